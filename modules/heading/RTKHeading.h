// CRTKHeading ("RTKHeading"): the heading of the baseline between two
// antennas. The rover antenna's epochs are kept in a ring of the last two
// seconds; each base epoch of the other antenna (published by the correction
// decoding) meets the rover epoch of the same instant in the heading engine,
// whose computed solutions are published as the HEADING record of the
// environment and as the heading output record of this module's logs and of
// those of CRTKHeadingOutput ("RTKHeadingOutput"), which only owns logs.
#ifndef ZOL_MODULES_HEADING_RTKHEADING_H
#define ZOL_MODULES_HEADING_RTKHEADING_H

#include <cstdint>

#include "engines/relative/heading/HeadingEngine.h"
#include "modules/records/heading/HeadingRecords.h"
#include "main/base/module/ZolModule.h"
#include "gnss/obs/ObsRecords.h"

constexpr int HEADING_RING_SLOTS = 40;
constexpr uint32_t HEADING_RING_SLOT_MS = 50;

class CRTKHeading : public CZolModule {
public:
    CRTKHeading();
    // Hands the heading mode to the engine; 0.
    int Init(void* env) override;
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    // Keeps the environment's observation epoch in its ring slot; 2 on a
    // null argument, else 0.
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    void OnTimeWentBack(StZolEnviroment_t* env, const GPSTime& stNow) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // One base epoch of the other antenna: the engine runs with the rover
    // epoch of the same millisecond (within 2 ms) and a computed solution is
    // published. 2 on a null argument, else 0.
    int BaseStationHandle(StZolEnviroment_t* env, const StBaseObsEpoch_t* epoch);
    // 1 when the heading mode is LOWDYNAMIC and the epoch is at a multiple of
    // 100 ms, or when this module, the heading-output module or the
    // heading-log module is due (all three tests run); 0 on a null argument.
    int IsDue(OEM4_BINARY_HEADER* epochHeader, const OEM4_BINARY_HEADER* timeRef);
    // Sets the heading mode: default output period, engine mode, baseband
    // period.
    void SetHeadingMode(StZolEnviroment_t* env, uint32_t mode);
    // The second antenna's epoch of this instant that found no single-point
    // position when this module's turn came (the first epoch: the position
    // of an epoch is computed after this module): published now if the
    // position is there.
    void PublishPendingSecondAntenna(StZolEnviroment_t* env);

    HeadingEngine&         Engine() { return m_clEngine; }
    const StArtkSolution_t& Solution() const { return m_stSolution; }
    const StHeadingSet_t&  Set(int i) const { return m_astSet[i == 0 ? 0 : 1]; }
    const StHeadingOutput_t& Output() const { return m_stOutput; }
    const StRangeEpoch_t&  RingSlot(int i) const { return m_astRoverRing[i]; }

    char             m_szRtkDev[32];    // the RTK engine instance, "MRTK0"
    StRangeEpoch_t*  m_pstRover;        // the environment's observation epoch
    const void*      m_pvMatchedResult; // the matched module's latest StEpochRec_t
    uint32_t         m_uiHeadingMode;   // the engine's mode 0-4
    int              m_iBaseEpochsSeen;
    int              m_iSolutions;      // computed solutions published

private:
    void Publish(StZolEnviroment_t* env);
    void PublishSecondAntenna(StZolEnviroment_t* env);

    StRangeEpoch_t    m_astRoverRing[HEADING_RING_SLOTS];
    StBaseObsEpoch_t  m_stBase;
    HeadingEngine     m_clEngine;
    StArtkSolution_t  m_stSolution;
    StHeadingSet_t    m_astSet[2];
    StHeadingOutput_t m_stOutput;
    StBaseObsEpoch_t  m_stAntenna2Base;
    bool              m_bAntenna2Pending = false;
};

class CRTKHeadingOutput : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override { return OnLogCommand(env, msg, size); }
    int OnEpochData(StZolEnviroment_t*, StBBPackage_t*, int, int) override { return 0; }
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
};

// The base epoch the receiver's own second antenna gives at the instant of
// the epoch `rover`: station 999 at `position`, the second antenna's
// observations. False (nothing written) when the second antenna's record
// holds no observations of that instant.
bool BuildSecondAntennaBase(const StRangeEpoch_t& antenna2, const StRangeEpoch_t& rover, const CCoord& position,
                            StBaseObsEpoch_t& base);

// The heading and pitch offsets (HEADINGOFFSET) applied to a heading (kept
// within 0-360 degrees) and a pitch (folded back within +-90 degrees).
void HeadingApplyOffsets(float& heading_deg, float& pitch_deg, const float offsets_deg[2]);

#endif // ZOL_MODULES_HEADING_RTKHEADING_H
