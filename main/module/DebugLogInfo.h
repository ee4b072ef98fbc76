// CDebugLogInfo: turns trace lines of the main device into the DebugInfo
// log.
#ifndef ZOL_MAIN_MODULE_DEBUGLOGINFO_H
#define ZOL_MAIN_MODULE_DEBUGLOGINFO_H

#include "main/base/module/ZolModule.h"

#define ZOL_DEBUGINFO_TEXT_SIZE 51200

class CDebugLogInfo : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t*, StBBPackage_t*, int, int) override { return 0; }
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // Formats one trace text and publishes it as DebugInfo when the
    // module's output is due. 0.
    int FormatMessage(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

private:
    char m_acText[ZOL_DEBUGINFO_TEXT_SIZE];
};

// DebugInfo formatter: passes the text through unchanged.
int Log_DebugInfo(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t* entry);

#endif // ZOL_MAIN_MODULE_DEBUGLOGINFO_H
