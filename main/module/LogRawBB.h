// CLogRawBB: the raw-baseband module. It publishes the raw baseband logs,
// writes the receiver status record to timefile.bin each epoch, turns the
// users' baseband commands into sentences for the baseband controller and
// announces a self-surveyed reference position to the modules that use it.
#ifndef ZOL_MAIN_MODULE_LOGRAWBB_H
#define ZOL_MAIN_MODULE_LOGRAWBB_H

#include <cstddef>
#include <cstdint>

#include "main/base/module/ZolModule.h"

#define ZOL_BB_SENTENCE_SIZE 128
#define ZOL_BB_CONTROLLER_NAME "ZOLBBController"
#define ZOL_REF_POSITION_EVENT 60015

// Reference-position notification (event 60015), 28 bytes.
#pragma pack(push, 1)
struct StRefPosNotify_t {
    uint32_t uiKind; // 3 set the reference position, 0 clear it
    double   dLat_deg;
    double   dLon_deg;
    double   dHeight_m;
};
#pragma pack(pop)
static_assert(sizeof(StRefPosNotify_t) == 28, "reference-position notification is 28 bytes");

// The latest position solution as the PVT manager leaves it for others.
struct StLatestPosition_t {
    uint32_t uiStatus; // 0: a valid solution
    double   dLat_deg;
    double   dLon_deg;
    double   dHeight_m;
};

class CLogRawBB : public CZolModule {
public:
    CLogRawBB();
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // 1 for a text of at most one character (nothing sent); else the
    // result of the send. The text becomes the last sentence.
    int SendBBText(const char* text);
    // Sends the event configuration and then the last sentence again. 0.
    int ResendBBCommands();

    const char* PpsConfig() const { return m_szPpsConfig; }
    const char* EventConfig() const { return m_szEventConfig; }
    const char* LastSentence() const { return m_szLastSentence; }

private:
    int OnGpsTracking(StZolEnviroment_t* env, const uint8_t* pl);
    void OnAssignAll(StZolEnviroment_t* env, const uint8_t* pl);
    void OnCcpoo(const uint8_t* pl);
    void OnRefAutoSetup(StZolEnviroment_t* env, uint32_t mode);
    void OnPpsConfig(const uint8_t* pl);
    int WriteStatusFile(StZolEnviroment_t* env);

    char m_szPpsConfig[ZOL_BB_SENTENCE_SIZE];
    char m_szEventConfig[ZOL_BB_SENTENCE_SIZE];
    char m_szLastSentence[ZOL_BB_SENTENCE_SIZE];
};

#endif // ZOL_MAIN_MODULE_LOGRAWBB_H
