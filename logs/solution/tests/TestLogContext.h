// A log context for the formatter tests: every answer is a member the test
// sets. TestLogContext() builds one per test program, installs it and
// gives it back reset (Reset() sets what a receiver starts with).
#ifndef ZOL_LOGS_SOLUTION_TESTS_TESTLOGCONTEXT_H
#define ZOL_LOGS_SOLUTION_TESTS_TESTLOGCONTEXT_H

#include <cstring>
#include <map>
#include <string>

#include "engines/pvt/pps/PpsRecords.h"
#include "gnss/obs/ObsRecords.h"
#include "logs/solution/context/LogContext.h"
#include "modules/records/best/BestSolution.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "modules/records/timer/ProductInfo.h"

// Getters hand out the public members below, as pointers into this object or as values, so a test
// changes an answer by writing the member, with no second install. Construction registers the
// object through InstallLogContext() and destruction installs null, so it has to outlive the
// formatter calls that use it.
class CTestLogContext final : public CLogContext {
public:
    CTestLogContext()
    {
        Reset();
        InstallLogContext(this);
    }
    ~CTestLogContext() override { InstallLogContext(nullptr); }
    // The installed pointer names one particular object. Destroying a copy would run
    // InstallLogContext(nullptr) and cut off the original, so copying is ruled out.
    CTestLogContext(const CTestLogContext&) = delete;
    CTestLogContext& operator=(const CTestLogContext&) = delete;

    // Runs from the constructor before the object is installed, and tests can call it again. It
    // does not touch the installation.
    void Reset()
    {
        // The records are cleared as raw bytes, padding included, which holds only while they stay
        // plain data. The strings and maps further down need their own clear() calls.
        memset(&stHeaderTemplate, 0, sizeof stHeaderTemplate);
        memset(&stRangeEpoch, 0, sizeof stRangeEpoch);
        memset(&stSecondEpoch, 0, sizeof stSecondEpoch);
        memset(&stPvtSolutionSet, 0, sizeof stPvtSolutionSet);
        memset(&stBestSolution, 0, sizeof stBestSolution);
        memset(aucClockRecord, 0, sizeof aucClockRecord);
        memset(aucProvision, 0, sizeof aucProvision);
        memset(aucProvisionTail, 0, sizeof aucProvisionTail);
        memset(aucSatVisRecord, 0, sizeof aucSatVisRecord);
        memset(&stPpsTimeResult, 0, sizeof stPpsTimeResult);
        memset(&stOdoA, 0, sizeof stOdoA);
        memset(aucOdoB, 0, sizeof aucOdoB);
        memset(&stVmrHeader, 0, sizeof stVmrHeader);
        memset(&stProductInfo, 0, sizeof stProductInfo);
        memset(asRotationAngle, 0, sizeof asRotationAngle);
        iLeapSeconds = 0;
        iUtcReceived = 0;
        dNewestBaseTime = 0.0;
        uiOdoCodeWord = 0;
        iNmeaTalker = 0;
        fElevationCutoff_deg = 0.0f;
        // The one scalar that does not start at zero: satellite clock output begins enabled, so a
        // test of the disabled case has to clear it.
        ucSatClockEnable = 1;
        iSatClockAddend = 0;
        sBBDebugText.clear();
        sPvtDebugText.clear();
        pstCurrentMsg = nullptr;
        sRunRoot.clear();
        sModeText.clear();
        keptCommands.clear();
        iRtkTimeoutS = 0;
        iClockSwitchLevel = 0;
        portAddresses.clear();
    }

    const OEM4_BINARY_HEADER* EpochHeader() const override { return &stHeaderTemplate; }
    const OEM4_BINARY_HEADER* ObsEpochHeader() const override
    {
        // Views the range epoch's own header as the general binary header. This depends on both
        // types sharing the layout of the fields read through it.
        return reinterpret_cast<const OEM4_BINARY_HEADER*>(&stRangeEpoch.stHeader);
    }
    const StPvtSolutionSet_t* PrimaryPvtSet() const override { return &stPvtSolutionSet; }
    int LeapSeconds() const override { return iLeapSeconds; }
    int UtcReceived() const override { return iUtcReceived; }
    const uint8_t* ClockRecord() const override { return aucClockRecord; }
    // The answer is never later than the time asked about: with the member at 100.0, asking at
    // 90.0 gives 90.0 and asking at 120.0 gives 100.0.
    double NewestBaseTimeAt(double t) const override { return dNewestBaseTime > t ? t : dNewestBaseTime; }
    const StBestSolution_t* BestSolution() const override { return &stBestSolution; }
    const StRangeEpoch_t* BestSolutionEpoch(const StBestSolution_t* rec) const override
    {
        // The record holds a reference value, not a pointer, and it is resolved here. Any value
        // other than these two yields null, which is how a record of no epoch ends up without a
        // header. The record itself must not be null.
        if (rec->uiEpochRef == BEST_EPOCH_PRIMARY) return &stRangeEpoch;
        if (rec->uiEpochRef == BEST_EPOCH_SECOND_ANTENNA) return &stSecondEpoch;
        return nullptr;
    }
    const StRangeEpoch_t* RangeEpoch() const override { return &stRangeEpoch; }
    uint32_t OdoCodeWord() const override { return uiOdoCodeWord; }
    const uint8_t* Provision() const override { return aucProvision; }
    const uint8_t* ProvisionTail() const override { return aucProvisionTail; }
    const uint8_t* SatVisRecord() const override { return aucSatVisRecord; }
    int NmeaTalker() const override { return iNmeaTalker; }
    float ElevationCutoff_deg() const override { return fElevationCutoff_deg; }
    // Any nonzero setting is reported as exactly 1.
    int SatClockEnabled() const override { return ucSatClockEnable != 0 ? 1 : 0; }
    const StPpsTimeResult_t* PpsTimeResult() const override { return &stPpsTimeResult; }
    int32_t SatClockAddend() const override { return iSatClockAddend; }
    const StOdoRecordA_t* OdometerA() const override { return &stOdoA; }
    const uint8_t* OdometerB() const override { return aucOdoB; }
    const char* BBDebugText(size_t* len) const override { return Text(sBBDebugText, len); }
    const char* PvtDebugText(size_t* len) const override { return Text(sPvtDebugText, len); }
    const StBuf_t* CurrentMessage() const override { return pstCurrentMsg; }
    const StVmrZolHeader_t* StatusHeader() const override { return &stVmrHeader; }
    const char* RunRoot() const override { return sRunRoot.c_str(); }
    const char* ModeText() const override { return sModeText.c_str(); }
    const StProductInfo_t* ProductInfo() const override { return &stProductInfo; }
    const int16_t* RotationAngles() const override { return asRotationAngle; }
    // Null means no command is kept under this identifier, while a kept but empty command gives an
    // empty string. The pointer belongs to the map entry and lasts until that entry is changed or
    // erased.
    const char* KeptCommandText(uint32_t cmdId) const override
    {
        auto it = keptCommands.find(cmdId);
        return it != keptCommands.end() ? it->second.c_str() : nullptr;
    }
    int RtkTimeout_s() const override { return iRtkTimeoutS; }
    int ClockSwitchLevel() const override { return iClockSwitchLevel; }
    int PortAddress(const char* name, uint8_t* addr) const override
    {
        // The lookup builds a std::string from the name, so the name must not be null. For an
        // unknown port the result is 1 and *addr keeps its old value.
        auto it = portAddresses.find(name);
        if (it == portAddresses.end()) return 1;
        *addr = it->second;
        return 0;
    }

    OEM4_BINARY_HEADER stHeaderTemplate;
    StRangeEpoch_t stRangeEpoch;
    StRangeEpoch_t stSecondEpoch; // the second antenna's epoch
    StPvtSolutionSet_t stPvtSolutionSet;
    StBestSolution_t stBestSolution;
    uint8_t aucClockRecord[PPS_CLOCK_RECORD_SIZE];
    uint8_t aucProvision[536];
    uint8_t aucProvisionTail[132];
    uint8_t aucSatVisRecord[8040];
    StPpsTimeResult_t stPpsTimeResult;
    StOdoRecordA_t stOdoA;
    uint8_t aucOdoB[LOG_ODOMETER_B_SIZE];
    StVmrZolHeader_t stVmrHeader;
    StProductInfo_t stProductInfo;
    int16_t asRotationAngle[3];
    int iLeapSeconds;
    int iUtcReceived;
    double dNewestBaseTime;
    uint32_t uiOdoCodeWord;
    int iNmeaTalker;
    float fElevationCutoff_deg;
    uint8_t ucSatClockEnable;
    int32_t iSatClockAddend;
    std::string sBBDebugText;
    std::string sPvtDebugText;
    // Borrowed, not owned: the test keeps the message alive while handlers may read it. Reset()
    // only drops the pointer.
    const StBuf_t* pstCurrentMsg;
    std::string sRunRoot;
    std::string sModeText;
    std::map<uint32_t, std::string> keptCommands;
    int iRtkTimeoutS;
    int iClockSwitchLevel;
    std::map<std::string, uint8_t> portAddresses;

private:
    // The length is optional and counts embedded zero bytes, which the returned C string alone
    // would hide. The pointer is valid until the string is next modified.
    static const char* Text(const std::string& s, size_t* len)
    {
        if (len != nullptr) *len = s.size();
        return s.c_str();
    }
};

// The test program's context, installed on first use.
inline CTestLogContext& TestLogContext()
{
    // Built on the first call, when the constructor resets and installs it. Later calls return the
    // same object with the values earlier tests left in it, so a test that depends on starting
    // values must set them or call Reset().
    static CTestLogContext s_clContext;
    return s_clContext;
}

#endif // ZOL_LOGS_SOLUTION_TESTS_TESTLOGCONTEXT_H
