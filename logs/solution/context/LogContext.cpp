/*
 * Forwards each question a formatter asks to the installed context, or to a built-in empty one
 * when none is installed. The choice is made anew on every call through one atomic pointer, so two
 * questions from the same formatter can be answered by different contexts if an install falls
 * between them. The empty context answers from its own zeroed members, and its first use after an
 * install or a reset is logged once.
 */
#include "logs/solution/context/LogContext.h"

#include <atomic>

#include "engines/pvt/pps/PpsRecords.h"
#include "gnss/obs/ObsRecords.h"
#include "modules/records/best/BestSolution.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "modules/records/timer/ProductInfo.h"
#include "osal/osal.h"

namespace {

// The answers of a receiver that has nothing yet. Every record is a
// zero-filled object of its own type, so a formatter reads what it would
// read before the first epoch and never a null.
class CEmptyLogContext final : public CLogContext {
public:
    // Both header questions share one zeroed object here, so their addresses are equal.
    const OEM4_BINARY_HEADER* EpochHeader() const override { return &m_stHeader; }
    const OEM4_BINARY_HEADER* ObsEpochHeader() const override { return &m_stHeader; }
    const StPvtSolutionSet_t* PrimaryPvtSet() const override { return &m_stPvtSet; }
    int LeapSeconds() const override { return 0; }
    int UtcReceived() const override { return 0; }
    const uint8_t* ClockRecord() const override { return m_aucClockRecord; }
    double NewestBaseTimeAt(double) const override { return 0.0; }
    const StBestSolution_t* BestSolution() const override { return &m_stBest; }
    // One of the few null answers: no epoch belongs to the empty record.
    // LogBestSolutionEpochHeader passes the null on, so callers have to test for it.
    const StRangeEpoch_t* BestSolutionEpoch(const StBestSolution_t*) const override { return nullptr; }
    const StRangeEpoch_t* RangeEpoch() const override { return &m_stEpoch; }
    uint32_t OdoCodeWord() const override { return 0; }
    const uint8_t* Provision() const override { return m_aucProvision; }
    const uint8_t* ProvisionTail() const override { return m_aucProvisionTail; }
    const uint8_t* SatVisRecord() const override { return m_aucSatVis; }
    int NmeaTalker() const override { return 0; }
    float ElevationCutoff_deg() const override { return 0.0f; }
    int SatClockEnabled() const override { return 0; }
    const StPpsTimeResult_t* PpsTimeResult() const override { return &m_stPpsTime; }
    int32_t SatClockAddend() const override { return 0; }
    const StOdoRecordA_t* OdometerA() const override { return &m_stOdoA; }
    const uint8_t* OdometerB() const override { return m_aucOdoB; }
    const char* BBDebugText(size_t* len) const override { return NoText(len); }
    const char* PvtDebugText(size_t* len) const override { return NoText(len); }
    const StBuf_t* CurrentMessage() const override { return nullptr; }
    const StVmrZolHeader_t* StatusHeader() const override { return &m_stStatus; }
    const char* RunRoot() const override { return ""; }
    const char* ModeText() const override { return ""; }
    const StProductInfo_t* ProductInfo() const override { return &m_stProduct; }
    const int16_t* RotationAngles() const override { return m_asAngles; }
    const char* KeptCommandText(uint32_t) const override { return nullptr; }
    int RtkTimeout_s() const override { return 0; }
    int ClockSwitchLevel() const override { return 0; }
    // Nonzero means the port is not known. The address is left unwritten, so a caller may read it
    // only after a 0.
    int PortAddress(const char*, uint8_t*) const override { return 1; }

private:
    // The length is optional. The text is a literal, so the pointer stays valid whatever happens
    // to the context.
    static const char* NoText(size_t* len)
    {
        if (len != nullptr) *len = 0;
        return "";
    }

    // The braces are needed on each member: s_clEmpty is a const object declared without an
    // initialiser, which the language accepts only when its members have defaults.
    OEM4_BINARY_HEADER m_stHeader{};
    StPvtSolutionSet_t m_stPvtSet{};
    uint8_t m_aucClockRecord[PPS_CLOCK_RECORD_SIZE]{};
    StBestSolution_t m_stBest{};
    StRangeEpoch_t m_stEpoch{};
    // This and the next two sizes are the lengths promised for LogProvision, LogProvisionTail and
    // LogSatVisRecord. A reader walks the full length without asking, so a smaller array would be
    // read past its end.
    uint8_t m_aucProvision[536]{};
    uint8_t m_aucProvisionTail[132]{};
    uint8_t m_aucSatVis[8040]{};
    StPpsTimeResult_t m_stPpsTime{};
    StOdoRecordA_t m_stOdoA{};
    uint8_t m_aucOdoB[LOG_ODOMETER_B_SIZE]{};
    StVmrZolHeader_t m_stStatus{};
    StProductInfo_t m_stProduct{};
    int16_t m_asAngles[3]{};
};

// Borrowed, never deleted here. The release store in InstallLogContext pairs with the acquire
// loads, so a thread that sees the pointer also sees the context fully built.
std::atomic<const CLogContext*> s_pclInstalled{nullptr};
std::atomic<bool> s_bToldEmpty{false};

// Always gives a usable object, which is why the free functions below call through it without a
// null test.
const CLogContext& Context()
{
    const CLogContext* c = s_pclInstalled.load(std::memory_order_acquire);
    if (c != nullptr) return *c;
    // Built on the first call that needs it; the language makes that initialisation happen once
    // even when several threads arrive together.
    static const CEmptyLogContext s_clEmpty;
    // The exchange returns the old value and sets the flag in one step, so of several threads
    // arriving together only one writes the line.
    if (!s_bToldEmpty.exchange(true))
        vl_SysLog(3, "log context: a log was formatted before any context was installed; it reads an empty receiver\r\n");
    return s_clEmpty;
}

} // namespace

// Only swaps the pointer. It does not wait for formatters that are still using the former context
// or its records, so the owner must let those finish before destroying it.
void InstallLogContext(const CLogContext* context)
{
    s_pclInstalled.store(context, std::memory_order_release);
    // A later formatter run without a context is told again.
    s_bToldEmpty.store(false);
}

// Reads the pointer directly instead of going through Context(), so asking neither writes the log
// line nor uses up its one chance.
bool LogContextInstalled() { return s_pclInstalled.load(std::memory_order_acquire) != nullptr; }

const OEM4_BINARY_HEADER* LogEpochHeader() { return Context().EpochHeader(); }
const OEM4_BINARY_HEADER* LogObsEpochHeader() { return Context().ObsEpochHeader(); }
const StPvtSolutionSet_t* LogPrimaryPvtSet() { return Context().PrimaryPvtSet(); }
int LogLeapSeconds() { return Context().LeapSeconds(); }
int LogUtcReceived() { return Context().UtcReceived(); }
const uint8_t* LogClockRecord() { return Context().ClockRecord(); }
double LogNewestBaseTimeAt(double t) { return Context().NewestBaseTimeAt(t); }
const StBestSolution_t* LogBestSolution() { return Context().BestSolution(); }
const StRangeEpoch_t* LogRangeEpoch() { return Context().RangeEpoch(); }

const OEM4_BINARY_HEADER* LogBestSolutionEpochHeader(const StBestSolution_t* rec)
{
    // Compares sizes only. The cast below also relies on both types laying out their fields alike,
    // which has to be kept by hand when either changes.
    static_assert(sizeof(StRangeEpochHeader_t) == sizeof(OEM4_BINARY_HEADER), "epoch header is a binary header");
    // Tested before Context() is reached, so a null record does not set off the empty-context
    // line.
    if (rec == nullptr) return nullptr;
    const StRangeEpoch_t* e = Context().BestSolutionEpoch(rec);
    // The result points into the epoch itself, not to a copy, so it is good only as long as that
    // epoch is.
    return e != nullptr ? reinterpret_cast<const OEM4_BINARY_HEADER*>(&e->stHeader) : nullptr;
}

uint32_t LogOdoCodeWord() { return Context().OdoCodeWord(); }
const uint8_t* LogProvision() { return Context().Provision(); }
const uint8_t* LogProvisionTail() { return Context().ProvisionTail(); }
const uint8_t* LogSatVisRecord() { return Context().SatVisRecord(); }
int LogNmeaTalker() { return Context().NmeaTalker(); }
float LogElevationCutoff_deg() { return Context().ElevationCutoff_deg(); }
int LogSatClockEnabled() { return Context().SatClockEnabled(); }
const StPpsTimeResult_t* LogPpsTimeResult() { return Context().PpsTimeResult(); }
int32_t LogSatClockAddend() { return Context().SatClockAddend(); }
const StOdoRecordA_t* LogOdometerA() { return Context().OdometerA(); }
const uint8_t* LogOdometerB() { return Context().OdometerB(); }
const char* LogBBDebugText(size_t* len) { return Context().BBDebugText(len); }
const char* LogPvtDebugText(size_t* len) { return Context().PvtDebugText(len); }
const StBuf_t* LogCurrentMessage() { return Context().CurrentMessage(); }
const StVmrZolHeader_t* LogStatusHeader() { return Context().StatusHeader(); }
const char* LogRunRoot() { return Context().RunRoot(); }
const char* LogModeText() { return Context().ModeText(); }
const StProductInfo_t* LogProductInfo() { return Context().ProductInfo(); }
const int16_t* LogRotationAngles() { return Context().RotationAngles(); }
// Null is an ordinary answer here, meaning no text is kept, so it must be tested before use as a
// string.
const char* LogKeptCommandText(uint32_t cmdId) { return Context().KeptCommandText(cmdId); }
int LogRtkTimeout_s() { return Context().RtkTimeout_s(); }
int LogClockSwitchLevel() { return Context().ClockSwitchLevel(); }
int LogPortAddress(const char* name, uint8_t* addr) { return Context().PortAddress(name, addr); }
