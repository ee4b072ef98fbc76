/*
 * Answers the log formatters' questions from the environment record behind g_pstZolEnviroment. One
 * object without data members serves the whole process, and its getters fetch the global pointer
 * anew, so an answer follows the record as it stands at the call. Pointers into the record are
 * handed out without copying, so their contents change with the next epoch. Env() is used without
 * a null check: the environment has to exist before a getter is called.
 */
#include "main/env/EnvLogContext.h"

#include "main/env/EnvInit.h"
#include "main/env/ZolEnvironment.h"

namespace {

// The byte getters below return bare pointers without a length, so readers depend on these fixed
// sizes; resizing an array in the record stops the build here.
static_assert(sizeof(StZolEnviroment_t::aucProvision) == 536, "provisioned items are 536 bytes");
static_assert(sizeof(StZolEnviroment_t::aucProvisionTail) == 132, "provision tail is 132 bytes");
static_assert(sizeof(StZolEnviroment_t::aucSatVisRecord) == 8040, "visibility record is 8040 bytes");
static_assert(sizeof(StZolEnviroment_t::aucOdoB) == LOG_ODOMETER_B_SIZE, "ODOMETER10 record is 28 bytes");
static_assert(sizeof(StRangeEpochHeader_t) == sizeof(OEM4_BINARY_HEADER), "epoch header is a binary header");

class CEnvLogContext final : public CLogContext {
public:
    const OEM4_BINARY_HEADER* EpochHeader() const override { return &Env()->stHeaderTemplate; }
    const OEM4_BINARY_HEADER* ObsEpochHeader() const override
    {
        // The cast needs both header types to agree field by field. The assertion above compares
        // only their sizes, so a reordered field would pass it unnoticed.
        return reinterpret_cast<const OEM4_BINARY_HEADER*>(&Env()->stRangeEpoch.stHeader);
    }
    const StPvtSolutionSet_t* PrimaryPvtSet() const override { return &Env()->stPvtSolutionSet; }
    int LeapSeconds() const override { return Env()->iLeapSeconds; }
    int UtcReceived() const override { return Env()->stNavStores.stGpsIonoUtc.ucUtcValid != 0 ? 1 : 0; }
    const uint8_t* ClockRecord() const override { return Env()->aucClockRecord; }
    double NewestBaseTimeAt(double t) const override { return ::NewestBaseTimeAt(Env(), t); }
    const StBestSolution_t* BestSolution() const override { return &Env()->stBestSolution; }
    const StRangeEpoch_t* BestSolutionEpoch(const StBestSolution_t* rec) const override
    {
        // The leading :: is essential: without it the name finds this member, which takes the same
        // argument, and the call would recurse without end. The same holds for KeptCommandText.
        return ::BestSolutionEpoch(rec);
    }
    const StRangeEpoch_t* RangeEpoch() const override { return &Env()->stRangeEpoch; }
    uint32_t OdoCodeWord() const override { return Env()->uiOdoCodeWord; }
    const uint8_t* Provision() const override { return Env()->aucProvision; }
    const uint8_t* ProvisionTail() const override { return Env()->aucProvisionTail; }
    const uint8_t* SatVisRecord() const override { return Env()->aucSatVisRecord; }
    int NmeaTalker() const override { return Env()->iNmeaTalker; }
    float ElevationCutoff_deg() const override { return Env()->stSignalMask.afElevationCutoff_deg[0]; }
    int SatClockEnabled() const override { return Env()->ucSatClockEnable != 0 ? 1 : 0; }
    const StPpsTimeResult_t* PpsTimeResult() const override { return &Env()->stPpsTimeResult; }
    int32_t SatClockAddend() const override
    {
        const StZolEnviroment_t* env = Env();
        // Both words are read as signed: 0xFFFFFFFF counts as -1, so words of -1 and 5 with an
        // offset of 10 give 14.
        return static_cast<int32_t>(env->auiCvts[0]) + static_cast<int32_t>(env->auiCvts[1]) + env->iSatClockOffset;
    }
    const StOdoRecordA_t* OdometerA() const override { return &Env()->stOdoA; }
    const uint8_t* OdometerB() const override { return Env()->aucOdoB; }
    const char* BBDebugText(size_t* len) const override
    {
        const StDebugText_t& t = Env()->stBBDebugText;
        // The length is capped at the buffer size, and readers should go by it rather than look
        // for a terminating zero.
        if (len != nullptr) *len = t.uiLen < sizeof t.acText ? t.uiLen : sizeof t.acText;
        return t.acText;
    }
    const char* PvtDebugText(size_t* len) const override
    {
        StDebugText_t& t = Env()->stPvtDebugText;
        int n = 0;
        // Despite being const, this call writes the text into the record's buffer afresh. The
        // length is clamped to 0..sizeof acText and goes only to the caller; uiLen is not set
        // here.
        Env()->clPvtMgr.WriteDebugMsg(t.acText, static_cast<int>(sizeof t.acText), &n);
        if (n < 0) n = 0;
        if (n > static_cast<int>(sizeof t.acText)) n = static_cast<int>(sizeof t.acText);
        if (len != nullptr) *len = static_cast<size_t>(n);
        return t.acText;
    }
    const StBuf_t* CurrentMessage() const override { return Env()->pstCurrentMsg; }
    const StVmrZolHeader_t* StatusHeader() const override { return &Env()->stVmrHeader; }
    const char* RunRoot() const override { return Env()->szRunRoot; }
    const char* ModeText() const override { return Env()->clLogTriggerTimer.ModeText(); }
    const StProductInfo_t* ProductInfo() const override { return &Env()->clLogTriggerTimer.ProductInfo(); }
    const int16_t* RotationAngles() const override { return Env()->clLogTriggerTimer.asRotationAngle; }
    const char* KeptCommandText(uint32_t cmdId) const override { return ::KeptCommandText(cmdId); }
    int RtkTimeout_s() const override { return Env()->iRtkTimeoutS; }
    int ClockSwitchLevel() const override { return Env()->iClockSwitchLevel; }
    int PortAddress(const char* name, uint8_t* addr) const override
    {
        return Env()->clLogRegistry.GetPortAddress(name, addr);
    }

private:
    static StZolEnviroment_t* Env() { return g_pstZolEnviroment; }
};

} // namespace

const CLogContext* EnvLogContext()
{
    // Built on the first call and kept until the process ends; the caller must not delete it.
    static const CEnvLogContext s_clContext;
    return &s_clContext;
}
