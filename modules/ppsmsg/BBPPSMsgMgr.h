// CBBPPSMSGMgr: the processing module "BBPPSMSG". It relays each PPS status
// message of the baseband controller to the BBPPSMSGB and BBPPSMSGA logs,
// whether or not an epoch is running.
#ifndef ZOL_MODULES_PPSMSG_BBPPSMSGMGR_H
#define ZOL_MODULES_PPSMSG_BBPPSMSGMGR_H

#include <cstdint>

#include "main/base/module/ZolModule.h"

#define ZOL_BBPPS_MODULE_ID 33
#define ZOL_BBPPS_RECORD_SIZE 108

class CBBPPSMSGMgr : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // Takes the 108 bytes behind the message header (a shorter message is
    // padded with zeros) and publishes them; 2 on a null argument.
    int HandlePPSMsg(StZolEnviroment_t* env, const StBuf_t* msg);

    const uint8_t* Record() const { return m_aucRecord; }

private:
    uint8_t m_aucRecord[ZOL_BBPPS_RECORD_SIZE] = {};
};

#endif // ZOL_MODULES_PPSMSG_BBPPSMSGMGR_H
