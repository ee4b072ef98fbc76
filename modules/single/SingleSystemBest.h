// CSingleSystemBest: one solution from the signals of a single
// constellation, beside the receiver's combined one, for the per-system NMEA
// position sentences. Each instance runs its own single-point engine and its
// own in-process RTK engine on a copy of the epoch that keeps only its
// constellation's observations, packs the better of the two results into a
// best-solution record, copies it into the environment (where GPGGA and
// GPRMC read the GPS and BDS records) and hands it to its GGA log.
#ifndef ZOL_MODULES_SINGLE_SINGLESYSTEMBEST_H
#define ZOL_MODULES_SINGLE_SINGLESYSTEMBEST_H

#include <cstdint>

#include "engines/relative/artk/ARTKEngine.h"
#include "modules/records/best/BestSolution.h"
#include "engines/pvt/engine/PVT.h"
#include "main/base/module/ZolModule.h"
#include "gnss/obs/ObsRecords.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "gnss/sollog/ArtkSolution.h"

// System codes of the instances (Init's argument); any other code keeps no
// observation and has no GGA sentence.
enum ESingleSystem_t : uint32_t {
    SINGLE_SYSTEM_GPS = 0,
    SINGLE_SYSTEM_BDS = 2,
    SINGLE_SYSTEM_GAL = 3,
    SINGLE_SYSTEM_GLO = 4,
    SINGLE_SYSTEM_NONE = 6,
};

// The environment's records of the four instances, in this order.
enum ESingleRecord_t { SINGLE_RECORD_GPS = 0, SINGLE_RECORD_BDS, SINGLE_RECORD_GLO, SINGLE_RECORD_GAL, SINGLE_RECORDS };

// The GGA name a record's name reference (uiGgaNameRef) stands for: 1 + the
// record slot; null for 0 or an unknown reference.
const char* SingleSystemGgaName(uint32_t ref);

class CSingleSystemBest : public CZolModule {
public:
    CSingleSystemBest();
    ~CSingleSystemBest() override = default;

    // Argument: pointer to the system code (null: code 6). The environment
    // itself as argument only refreshes the RTK engine's age limit.
    int Init(void* arg) override;
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    void OnTimeWentBack(StZolEnviroment_t* env, const GPSTime& stNow) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // Builds the record of the current epoch and hands it out.
    int Calc(StZolEnviroment_t* env);

    uint32_t SystemCode() const { return m_uiSystem; }
    const char* GgaName() const { return m_pszGgaName; }
    StBestSolution_t* Record() const { return m_pstRecord; }
    const StRangeEpoch_t& SystemEpoch() const { return m_stEpoch; }
    const StArtkSolution_t& RtkSolution() const { return m_stRtk; }
    ARTKEngine& Engine() { return m_clArtk; }
    CL_PVT& Pvt() { return m_clPvt; }
    uint32_t RtkSetting() const { return m_uiRtkSetting; }
    uint32_t HeadingWord() const { return m_uiHeading; }
    // The epochs the RTK engine ran on, for tests and diagnostics.
    int RtkRuns() const { return m_iRtkRuns; }

private:
    bool Keeps(unsigned satIndex) const;
    void BuildSystemEpoch(const StRangeEpoch_t& E);
    void RunRtk(StZolEnviroment_t* env);
    bool RunPvt(StZolEnviroment_t* env);
    void FillFromRtk(StBestSolution_t& rec);
    void FillFromPvt(StBestSolution_t& rec);
    void ClearFixedPosition();
    void SetFixedPosition(double lat_deg, double lon_deg, double height_m);
    void ResetSolutions();

    StPvtSolutionSet_t m_stSet;
    CL_PVT m_clPvt;
    ARTKEngine m_clArtk;
    StArtkSolution_t m_stRtk;
    uint32_t m_uiRtkSetting;
    uint32_t m_uiHeading;
    StRangeEpoch_t m_stEpoch;
    uint32_t m_uiSystem;
    const char* m_pszGgaName;
    StBestSolution_t* m_pstRecord;
    int m_iRtkRuns;
};

#endif // ZOL_MODULES_SINGLE_SINGLESYSTEMBEST_H
