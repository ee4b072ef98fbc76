// CZolMain: the one device object of ZOLMain. It owns the main endpoint
// "ZOLMain" and a real-time endpoint "_rtZOLMain" with a socket of its own,
// and dispatches every received message to the modules.
#ifndef ZOL_MAIN_DISPATCH_ZOLMAIN_H
#define ZOL_MAIN_DISPATCH_ZOLMAIN_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/device/ServiceNotify.h"
#include "common/device/ZolDeviceBase.h"
#include "common/util/RepeatedLine.h"

struct StRangeEpoch_t;

#define ZOL_MAIN_DEVICE_NAME "ZOLMain"
#define ZOL_MAIN_LOGLINES_SIZE 16384
// Longest wait on the real-time endpoint before the main endpoint is
// looked at again.
#define ZOL_MAIN_RT_WAIT_MS 20

template <size_t N>
struct StSsrStore_t;

// Satellite numbers dropped from one SSR record of the epoch in store
// because the record was full (named once in the system log).
struct StSsrDropped_t {
    uint64_t aullSats[4];
};

class CZolMain : public CZolDeviceBase {
public:
    CZolMain();
    ~CZolMain() override;

    int Init(const char* name);
    int InitRTComm() override;
    int ReceiveMsg(unsigned int timeout, char* buffer, unsigned long* length, ECommType_t* type,
                   ECommType_t filter) override;
    int ProcessMsg(StBuf_t const* msg) override;
    int Send_Init_Cmd() override;

    uint32_t GetNextBBSeq() const { return uiNextBBSeq; }
    // Base records and odometer records refused for values out of range, and
    // base-record observations dropped.
    uint32_t RefusedBaseRecords() const { return m_uiRefusedBaseRecords; }
    uint32_t RefusedBaseObservations() const { return m_uiRefusedBaseObs; }
    uint32_t RefusedOdometerRecords() const { return m_uiRefusedOdometer; }
    uint32_t RefusedSsrRecords() const { return m_uiRefusedSsr; }

private:
    int HandleCommand(StBuf_t* msg, int size);
    int HandleRtcm(const StBuf_t* msg, int size);
    int HandleSaveConfig();
    // FRESET typed on a port: drops the saved settings and ends, to be
    // started again with the factory settings.
    void HandleFactoryReset(const StBuf_t* msg);
    int HandleOdometerA(StBuf_t* msg, int size);
    int HandleOdometerB(const StBuf_t* msg, int size);
    int HandleSsr(const StBuf_t* msg, int size);
    template <size_t N>
    void StoreSsr(int kind, StSsrStore_t<N>& store, const char* body, size_t len);
    int HandleBaseRecord(StBuf_t* msg, int size);
    int HandleBBPackage(StBuf_t* msg, int size);
    void SendFreset();
    void ForwardQcom1();
    void SaveLogLines();
    // Asks the NVM device for the saved settings again when it has come on
    // the bus (or come again) since they were asked for and they have not
    // come: a ZOLMain started before it would otherwise run on its defaults,
    // and a save would write those over the saved settings.
    void AskSavedSettingsAgain();

    uint32_t uiNextBBSeq;
    int      iSentRtkNetMode;
    uint32_t m_uiRefusedBaseRecords;
    uint32_t m_uiRefusedBaseObs;
    uint32_t m_uiRefusedOdometer;
    uint32_t m_uiRefusedSsr;
    RepeatedLine m_stLateEpochs; // epochs left out as late
    uint32_t m_uiTimeStepsBack = 0; // steps back of the receiver's time
    RepeatedLine m_stStepsBack;     // the steps back, said as any repeated line
    double m_dLargestStepBack_s = 0.0; // the largest step back since its last line
    // The receiver's epoch as the last epoch taken left it: a late one, read
    // into the environment before it is judged, gives way to it again.
    std::unique_ptr<StRangeEpoch_t> m_pstTakenEpoch;
    StSsrDropped_t m_astSsrDropped[4][4]; // [kind][system]
    char     m_acLogLines[ZOL_MAIN_LOGLINES_SIZE];
    uint32_t m_uiNvmPortAsked = 0;    // the NVM device's bus port when the settings were asked for (0: not there)
    bool     m_bSettingsLoaded = false; // the NVM device said the saved settings were sent
};

// Runs the start-up script ("/usr/local/bin/sendlog.sh", or the path in
// ZOL_SENDLOG_SCRIPT) without a shell and waits for it. 0 when it ran and
// ended with 0, 1 when it is missing or could not be run.
int RunSendLogScript();

// NotifyServiceReady: device/ServiceNotify.h.

#endif // ZOL_MAIN_DISPATCH_ZOLMAIN_H
