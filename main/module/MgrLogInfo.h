// CMgrLogInfo: the module through which every log request reaches the log
// registry; it re-plans the baseband output period when an ONTIME schedule
// changed.
#ifndef ZOL_MAIN_MODULE_MGRLOGINFO_H
#define ZOL_MAIN_MODULE_MGRLOGINFO_H

#include "module/ZolModule.h"

class CMgrLogInfo : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
};

#endif // ZOL_MAIN_MODULE_MGRLOGINFO_H
