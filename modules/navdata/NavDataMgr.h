// CNavDataMgr: the module ("NavDataMgr", identifier 0) that keeps the
// broadcast navigation data across restarts. Each epoch it saves every
// ephemeris and parameter set the baseband intake marked new as one NVM item
// per satellite or set, and hands the new ephemerides to the ephemeris store
// (GPS L1C and L5 ones to the PVT engine). The items are read back at start.
#ifndef ZOL_MODULES_NAVDATA_NAVDATAMGR_H
#define ZOL_MODULES_NAVDATA_NAVDATAMGR_H

#include "common/util/RepeatedLine.h"

#include <cstdint>

#include "main/base/module/ZolModule.h"

// NVM items of the navigation data: item = first + satellite (or slot) number.
enum ENavNvmItem_t {
    NavNvm_GpsFirst = 129,   // 130-166
    NavNvm_GloFirst = 166,   // 167-190
    NavNvm_GalFirst = 203,   // 204-239
    NavNvm_BdsFirst = 289,   // 290-352
    NavNvm_GpsIonUtc = 353,
    NavNvm_BdsIonUtc = 354,
    NavNvm_GalIono = 356,
    NavNvm_GalUtc = 357,
    NavNvm_Bd3IonUtc = 359,
    NavNvm_QzssFirst = 359,  // 360-364
    NavNvm_Bd3First = 364,   // 365-427
    NavNvm_Bd3B1cFirst = 428, // 429-491
    NavNvm_Bd3B2aFirst = 492, // 493-555
    NavNvm_GpsL1cFirst = 556, // 557-593, the items the start-up restore reads
    NavNvm_GpsL5First = 636,  // 637-673
};

class CNavDataMgr : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // 0 before the first pass after start, 1 after it.
    uint32_t SaveState() const { return m_uiSaveState; }

private:
    void Pass(StZolEnviroment_t* env, bool first);
    void SayUnusedForTime(const StZolEnviroment_t* env);
    uint32_t m_uiSaveState = 0;
    // Epochs with tracked satellites unused for want of an ephemeris of
    // their time: said at the first, then counted once a minute.
    RepeatedLine m_clUnusedForTime;
};

#endif // ZOL_MODULES_NAVDATA_NAVDATAMGR_H
