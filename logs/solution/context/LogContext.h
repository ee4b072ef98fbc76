// What log formatters read of the receiver besides the record they are
// given: the log context. Whoever runs the formatters (ZOLMain's framework,
// a test) installs a context at start-up; a formatter asks through the free
// functions below and never reaches the receiver's state itself, so the
// formatters sit below the framework that runs them.
//
// Until a context is installed (and after InstallLogContext(nullptr)) the
// answers are those of a receiver that has nothing yet: zero-filled records,
// numbers 0, empty texts, no kept command, no port address, no current
// message. The first such answer writes one system-log line, so a formatter
// run too early is seen, never a crash.
#ifndef ZOL_LOGS_SOLUTION_CONTEXT_LOGCONTEXT_H
#define ZOL_LOGS_SOLUTION_CONTEXT_LOGCONTEXT_H

#include <cstddef>
#include <cstdint>

#include "common/device/Oem4Header.h"
#include "common/device/ZolDeviceIO.h"
#include "common/device/ZolMsg.h"
#include "main/base/env/OdometerRecord.h"

struct StBestSolution_t;
struct StPpsTimeResult_t;
struct StPvtSolutionSet_t;
struct StProductInfo_t;
struct StRangeEpoch_t;

constexpr int LOG_ODOMETER_B_SIZE = 28;

// The answers a context gives; each one is documented at its free function
// below. Pointers returned stay valid while the context is installed.
class CLogContext {
public:
    virtual ~CLogContext() = default;

    virtual const OEM4_BINARY_HEADER* EpochHeader() const = 0;
    virtual const OEM4_BINARY_HEADER* ObsEpochHeader() const = 0;
    virtual const StPvtSolutionSet_t* PrimaryPvtSet() const = 0;
    virtual int LeapSeconds() const = 0;
    virtual int UtcReceived() const = 0;
    virtual const uint8_t* ClockRecord() const = 0;
    virtual double NewestBaseTimeAt(double t) const = 0;
    virtual const StBestSolution_t* BestSolution() const = 0;
    virtual const StRangeEpoch_t* BestSolutionEpoch(const StBestSolution_t* rec) const = 0;
    virtual const StRangeEpoch_t* RangeEpoch() const = 0;
    virtual uint32_t OdoCodeWord() const = 0;
    virtual const uint8_t* Provision() const = 0;
    virtual const uint8_t* ProvisionTail() const = 0;
    virtual const uint8_t* SatVisRecord() const = 0;
    virtual int NmeaTalker() const = 0;
    virtual float ElevationCutoff_deg() const = 0;
    virtual int SatClockEnabled() const = 0;
    virtual const StPpsTimeResult_t* PpsTimeResult() const = 0;
    virtual int32_t SatClockAddend() const = 0;
    virtual const StOdoRecordA_t* OdometerA() const = 0;
    virtual const uint8_t* OdometerB() const = 0;
    virtual const char* BBDebugText(size_t* len) const = 0;
    virtual const char* PvtDebugText(size_t* len) const = 0;
    virtual const StBuf_t* CurrentMessage() const = 0;
    virtual const StVmrZolHeader_t* StatusHeader() const = 0;
    virtual const char* RunRoot() const = 0;
    virtual const char* ModeText() const = 0;
    virtual const StProductInfo_t* ProductInfo() const = 0;
    virtual const int16_t* RotationAngles() const = 0;
    virtual const char* KeptCommandText(uint32_t cmdId) const = 0;
    virtual int RtkTimeout_s() const = 0;
    virtual int ClockSwitchLevel() const = 0;
    virtual int PortAddress(const char* name, uint8_t* addr) const = 0;
};

// Installs the context the formatters answer from (null: none, the empty
// answers again). The caller keeps it alive while it is installed.
void InstallLogContext(const CLogContext* context);
// Whether a context is installed.
bool LogContextInstalled();

// The epoch's binary header template and the observation epoch's header.
const OEM4_BINARY_HEADER* LogEpochHeader();
const OEM4_BINARY_HEADER* LogObsEpochHeader();
const StPvtSolutionSet_t* LogPrimaryPvtSet();
// Time logs: the receiver's leap-second count, whether broadcast GPS UTC
// parameters are stored, and the PPS clock record of the last whole second.
int LogLeapSeconds();
int LogUtcReceived();
const uint8_t* LogClockRecord();
// Time of the newest base-station epoch not after the epoch time t (the one
// a rover epoch of t pairs with; week x 604800 + seconds), 0 when none is
// known.
double LogNewestBaseTimeAt(double t);
// The best module's solution of this epoch and the current epoch as parsed.
const StBestSolution_t* LogBestSolution();
const StRangeEpoch_t* LogRangeEpoch();
// The binary header of the observation epoch a best-solution record refers
// to (its binary header opens it); null when it refers to none.
const OEM4_BINARY_HEADER* LogBestSolutionEpochHeader(const StBestSolution_t* rec);
// The odometer code word (direction in the low half).
uint32_t LogOdoCodeWord();
// The provisioned items (536 bytes) and the block behind them (132 bytes).
const uint8_t* LogProvision();
const uint8_t* LogProvisionTail();
// Satellite logs: the visibility record (8040 bytes), the NMEA talker
// setting (0 GP, 1 AUTO, 2 GB) and the first signal's elevation cut-off.
const uint8_t* LogSatVisRecord();
int LogNmeaTalker();
float LogElevationCutoff_deg();
// SATCLOCK: whether the output is enabled, the time solution's satellite
// clocks and what is added to each (the two CVT words and the offset).
int LogSatClockEnabled();
const StPpsTimeResult_t* LogPpsTimeResult();
int32_t LogSatClockAddend();
// Peripheral logs: the odometer records (kind 26, and the 28-byte kind of
// ODOMETER10), the baseband's debug text, the PVT manager's debug message
// (written into the receiver's text buffer on the call) and the bus message
// being handled (null outside a handler). Texts come with their length,
// never more than their buffer holds.
const StOdoRecordA_t* LogOdometerA();
const uint8_t* LogOdometerB();
const char* LogBBDebugText(size_t* len);
const char* LogPvtDebugText(size_t* len);
const StBuf_t* LogCurrentMessage();
// Status logs: the status-reply header, the run-time root in force (empty
// when none was set at start), the timer module's mode text, product block
// and rotation angles (three), the text kept for a command saved under its
// own name (null when none), the RTK time-out (s), the clock-switch level,
// and a port's address as the log registry knows it (0 found).
const StVmrZolHeader_t* LogStatusHeader();
const char* LogRunRoot();
const char* LogModeText();
const StProductInfo_t* LogProductInfo();
const int16_t* LogRotationAngles();
const char* LogKeptCommandText(uint32_t cmdId);
int LogRtkTimeout_s();
int LogClockSwitchLevel();
int LogPortAddress(const char* name, uint8_t* addr);

#endif // ZOL_LOGS_SOLUTION_CONTEXT_LOGCONTEXT_H
