// What log formatters read of the environment besides the record they are
// given. The framework answers these from the environment it holds; a
// formatter never reads the environment itself.
#ifndef ZOL_MAIN_BASE_ENV_LOGCONTEXT_H
#define ZOL_MAIN_BASE_ENV_LOGCONTEXT_H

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

const OEM4_BINARY_HEADER* LogEpochHeader();
const OEM4_BINARY_HEADER* LogObsEpochHeader();
const StPvtSolutionSet_t* LogPrimaryPvtSet();
// Time logs: the receiver's leap-second count, whether broadcast GPS UTC
// parameters are stored, and the PPS clock record of the last whole second.
int LogLeapSeconds();
int LogUtcReceived();
const uint8_t* LogClockRecord();
// Time of the newest base-station epoch (week x 604800 + seconds), 0 before
// the first.
double LogNewestBaseTime();
// Time of the newest base-station epoch not after the epoch time t (the one
// a rover epoch of t pairs with), 0 when none is known.
double LogNewestBaseTimeAt(double t);
// The best module's solution of this epoch and the current epoch as parsed.
const StBestSolution_t* LogBestSolution();
const StRangeEpoch_t* LogRangeEpoch();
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
// (written into the environment's text buffer on the call) and the bus
// message being handled (null outside a handler). Texts come with their
// length, never more than their buffer holds.
const StOdoRecordA_t* LogOdometerA();
const uint8_t* LogOdometerB();
constexpr int LOG_ODOMETER_B_SIZE = 28;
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

#endif // ZOL_MAIN_BASE_ENV_LOGCONTEXT_H
