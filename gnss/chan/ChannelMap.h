// Per-channel building blocks of the engines that track satellites from epoch
// to epoch: the satellite-to-channel map, the two-frequency code smoother and
// the single-frequency carrier-smoothed code filter.
#ifndef GNSS_CHAN_CHANNELMAP_H
#define GNSS_CHAN_CHANNELMAP_H

#include <cstdint>

#include "gnss/time/GPSTime.h"

constexpr int PRN_MAP_CHANNELS = 70;
constexpr int PRN_MAP_SATS = 224;     // SatIndex 0..223
constexpr int PRN_MAP_MAX_AGE = 30;   // a channel not asked for in 31 epochs is freed

// Every free entry holds -1.
struct StPrnChannelMap_t {
    int32_t aiChanToSat[PRN_MAP_CHANNELS];
    int32_t aiSatToChan[PRN_MAP_SATS];
    int32_t aiAge[PRN_MAP_CHANNELS];
};
static_assert(sizeof(StPrnChannelMap_t) == 364 * 4, "channel map is 364 integers");

void PrnChannelMapInit(StPrnChannelMap_t* pMap);
void PrnChannelMapReset(StPrnChannelMap_t* pMap);
void PrnChannelMapDestruct(StPrnChannelMap_t* pMap);
// The channel of a satellite, taking the lowest free one when it has none.
// False for a SatIndex outside 1..223 or when all 70 channels are in use.
bool PrnChannelMapGetOrAdd(StPrnChannelMap_t* pMap, unsigned uSatIndex, int* piChannel);
// Once per epoch, after the epoch's channels were asked for.
void PrnChannelMapAge(StPrnChannelMap_t* pMap);

// Divergence-free smoothing of the codes of two frequencies.
#pragma pack(push, 4)
struct StDualFreqSmoother_t {
    double dL1Prev_m;
    double dL2Prev_m;
    double dS1_m;
    double dS2_m;
    double dUnused;
    uint32_t uiCount;
};
#pragma pack(pop)
static_assert(sizeof(StDualFreqSmoother_t) == 44, "dual-frequency smoother is 44 bytes");

void DualFreqSmootherInit(StDualFreqSmoother_t* pState);
int DualFreqSmootherReset(StDualFreqSmoother_t* pState);
void DualFreqSmootherDestruct(StDualFreqSmoother_t* pState);
// Codes and carriers in metres, gamma = (f1 / f2)^2. 1 when smoothed values
// were written to the outputs, 0 when the filter failed and was reset (the
// factor is then 1.0 and the codes are not written).
int DualFreqSmootherUpdate(StDualFreqSmoother_t* pState, double dP1, double dL1, double dP2, double dL2,
                           double dGamma, double* pdS1, double* pdS2, double* pdFactor);

// Two Hatch filters on the same code and carrier, restarted half a window
// apart so that one of them always carries a long history.
class CL_L1CodeSmoother {
public:
    CL_L1CodeSmoother();
    virtual ~CL_L1CodeSmoother() = default;

    int Reset(const GPSTime& stTime);
    void SetWindow(uint32_t uiWindow_s);
    double GetWeight(uint32_t uiEpochs) const;
    // Code and carrier in metres. 1 when the output continues or begins a
    // smoothing run, 0 when the input was refused or the run broke.
    int Update(const GPSTime& stTime, double dCode_m, double dCarrier_m, double* pdSmoothed_m,
               uint32_t* puiCount, uint16_t usSatIndex);

    uint16_t FollowedSatIndex() const { return m_usSatIndex; }
    uint32_t Window() const { return m_uiWindow_s; }

private:
    void StartRun(const GPSTime& stTime, double dCode, double dCarrier);

    GPSTime m_stStart1;
    double m_dPrevCarrier_m = 0.0;
    double m_dS1_m = 0.0;
    double m_dS2_m = 0.0;
    uint32_t m_uiCount1 = 0;
    uint32_t m_uiCount2 = 0;
    GPSTime m_stSpare;
    GPSTime m_stStart2;
    uint32_t m_uiWindow_s = 200;
    uint32_t m_uiHalfWindow_s = 100;
    uint16_t m_usSatIndex = 0;
};

#endif
