// Base coordinate check and initial baseline: the station and baseline
// records, geodetic conversions, and the two least-squares solutions on
// pseudoranges (single point of the base; single differences rover minus base).
#ifndef MATCHEDRTK_ENGINE_HDBASELINE_H
#define MATCHEDRTK_ENGINE_HDBASELINE_H

#include <cstdint>

#include "gnss/chan/ChannelTable.h"
#include "gnss/chan/EpochRec.h"
#include "gnss/constants/GnssConstants.h"
#include "matchedrtk/engine/HdSupport.h"
#include "gnss/matrix/HdMatrix.h"

// One receiver epoch as the engine reads it: observations and the satellite
// positions computed for them.
struct HdEpochView {
    const StObsList_t* obs = nullptr;
    const StChannelTable_t* sats = nullptr;
};
constexpr double HD_WGS84_E2 = 0.0066943799901413;
constexpr double HD_WGS84_1ME2 = 0.9933056200098587;

// ECEF <-> geodetic (latitude, longitude in radians, height) of a triple.
void HdToGeodetic(const HdCoord& ecef, HdCoord& geo);
void HdToEcef(const HdCoord& geo, HdCoord& ecef);
double DegMinToRad(double v);
double RadToDegMin(double v);

class HdStation {
public:
    HdStation();
    HdStation(const HdStation& o);
    HdStation& operator=(const HdStation& o);

    void UpdateRotation();
    int Set(const HdCoord& pos, int32_t status, const char* label, const HdCoord& offset,
            int32_t value, int ecef);
    int SetWithCov(const char* label, const HdCoord& pos, const HdCoord& offset,
                   const HdMatrix* cov, int ecef, int32_t status);
    void SetEcef(const HdCoord& ecef);
    void SetOffset(const HdCoord& offset) { m_Offset = offset; }
    void ResetCheck();
    int CheckCoordinate(int force, const char* label, const HdBitSet& S, const HdEpochView& epoch);

    char m_Label[5];
    HdCoord m_Ecef;
    HdCoord m_Geodetic;
    HdCoord m_Offset;
    HdMatrix m_Rotation;  // ECEF to north, east, up
    HdMatrix m_Cov;
    uint8_t m_Accepted = 0;
    int32_t m_Status = 0;
    int32_t m_Value = 0;

private:
    void SetLabel(const char* label);
};

int ComputeBaseCoord(const HdBitSet& S, const HdEpochView& base, const void* unused, HdCoord& out);

class HdBaseline;
int InitBaseline(HdBaseline& B, const HdBitSet& S, const HdEpochView& base,
                 const HdEpochView& rover, const HdStation& baseStation, const void* unused,
                 HdCoord& outBaseline, HdCoord& outVelocity);

class HdBaseline {
public:
    HdBaseline() { Reset(); }
    void Reset();
    void SetFromVector(const HdStation& base, const HdCoord& baseline);
    void SetKnown(const HdStation& base, const HdStation& rover);
    void SetKnownCoord(const HdStation& base, const HdCoord& baseline, const HdCoord& offset,
                       const HdMatrix* cov);
    int Init(const HdBitSet& S, const HdEpochView& base, const HdEpochView& rover,
             const HdStation& baseStation, const void* unused);

    HdCoord m_Baseline;
    HdStation m_Rover;
    int32_t m_Status = 0;
};

#endif
