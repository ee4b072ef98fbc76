// ObsPreprocessor: replaces the codes of an observation epoch by
// dual-frequency carrier-smoothed codes before the engines see the epoch.
// One instance lives in the environment; its channel map, smoother banks and
// last epoch time carry over from epoch to epoch.
#ifndef ZOL_MAIN_PREPROC_OBSPREPROCESSOR_H
#define ZOL_MAIN_PREPROC_OBSPREPROCESSOR_H

#include <cstdint>

#include "gnss/chan/ChannelMap.h"
#include "gnss/obs/ObsRecords.h"
#include "gnss/time/GPSTime.h"

#define OBSPRE_MAX_SATS 45
#define OBSPRE_SLOTS 5
#define OBSPRE_BANKS 3
// Bit of the tracking status that marks a smoothed code.
#define OBSPRE_SMOOTHED_BIT (1u << 29)

// One signal of a satellite, copied from its observation.
struct StObsPreSlot_t {
    double   dPsr;
    float    fPsrStd;
    double   dAdr;
    float    fAdrStd;
    float    fDoppler;
    float    fCn0;
    float    fLockTime;
    uint32_t uiTrackStatus;
    double   dWavelength_m; // 0 when the signal has no usable wavelength
    int      iQuality;      // 0 locked and clean, 4 partly, 12 no phase lock
    int      iPresent;
};

struct StObsPreSat_t {
    uint16_t       usSatIndex;
    uint16_t       usFreq; // GLONASS and Galileo: the observation's field; else 0
    int            iSys;   // 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS
    StObsPreSlot_t astSlot[OBSPRE_SLOTS];
};

// The working record of one epoch.
struct StObsPreEpoch_t {
    uint16_t      usWeek;
    double        dSecOfWeek;
    int           iSatCount;
    StObsPreSat_t astSat[OBSPRE_MAX_SATS];
};

class ObsPreprocessor {
public:
    ObsPreprocessor();

    // The epoch to use: the input itself when its time equals the last
    // processed one, else the result epoch (valid until the next call).
    const StRangeEpoch_t* Process(const StRangeEpoch_t& epoch);
    // The receiver's time went back: the channels and the smoothing of the
    // later time are dropped, as at start; the next epoch starts them again.
    void ForgetHistory();

    // Exposed for the log of the smoother state and for tests.
    const StDualFreqSmoother_t& Smoother(int bank, int channel) const { return m_astBank[bank][channel]; }
    const StPrnChannelMap_t& ChannelMap() const { return m_stMap; }

    // System code of a tracking status (0 GPS, 1 GLONASS, 2 Galileo,
    // 3 BDS, 4 SBAS, 5 QZSS, 7 other).
    static int SystemOfStatus(uint32_t status);
    // Slot 0 to 4 of a signal type of a system, -1 when it has none.
    static int SlotOf(int sys, unsigned type);
    // Carrier wavelength of a slot; 0 when it has none.
    static double Wavelength(int sys, int slot, unsigned freqField);
    static int Quality(uint32_t status);

private:
    void BuildWorkingRecord(const StRangeEpoch_t& epoch);
    void SmoothAndWriteBack(const StObsPreSat_t& sat, int channel);

    StPrnChannelMap_t    m_stMap;
    GPSTime              m_stLastTime;
    StDualFreqSmoother_t m_astBank[OBSPRE_BANKS][PRN_MAP_CHANNELS];
    StObsPreEpoch_t      m_stWork;
    StRangeEpoch_t       m_stResult;
};

#endif // ZOL_MAIN_PREPROC_OBSPREPROCESSOR_H
