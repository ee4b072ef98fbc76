// CMgrLogInfo: the module through which every log request reaches the log
// registry; it re-plans the baseband output period when an ONTIME schedule
// changed.
#ifndef ZOL_MAIN_MODULE_MGRLOGINFO_H
#define ZOL_MAIN_MODULE_MGRLOGINFO_H

#include "common/parser/CmdHeader.h"
#include "main/base/module/ZolModule.h"

#include "gnss/iono/IonoModels.h"

#define ZOL_BDS_IONO10_SAVED_SIZE 148
#define ZOL_GAL_IONO_SAVED_SIZE 29
#define ZOL_GAL_UTC_SAVED_SIZE 64

// The ionosphere and UTC sets of the baseband as kept in NVM, and the
// bookkeeping words around them.
struct StSavedIonoSets_t {
    uint8_t        aucBdsIono10[ZOL_BDS_IONO10_SAVED_SIZE]; // NVM 355: 14 doubles, flag word, 8 words
    uint32_t       uiBdsIono10Valid;
    StIonoParams_t stQzss; // NVM 358
    uint32_t       uiQzssValid;
    uint8_t        aucGalIono[ZOL_GAL_IONO_SAVED_SIZE]; // NVM 356
    uint8_t        aucGalIonoState[3];
    uint8_t        aucGalUtc[ZOL_GAL_UTC_SAVED_SIZE]; // NVM 357
    uint16_t       usGalUtcState;
    uint8_t        ucGalUtcByte;
    // Bookkeeping: saved and pending words per set, the reference words of
    // the BDS sets (reference time of the set; flag word of the
    // ten-coefficient set).
    uint32_t uiGpsSaved;
    uint32_t uiGpsPending;
    uint32_t uiBdsRefWord;
    uint32_t uiBdsValid;
    uint32_t uiBdsPending;
    uint32_t uiBds10RefWord;
    uint32_t uiQzssSaved;
    uint32_t uiQzssPending;
    uint32_t uiGalPending;
};

// Output-encryption keys: the device key and the initialisation vector come
// from the provisioning record, the dynamic key from #TEV SET DYN.
#define ZOL_DYN_KEY_SIZE 64

class CMgrLogInfo : public CZolModule {
public:
    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
    // Whether the command being handled is a log request that was refused
    // (not put in force): the modules after this one, which hand requests on,
    // leave it alone.
    bool LogRefused() const { return m_bLogRefused; }

private:
    // Applies a log request unless it came past its deadline, and tells the
    // ports concerned what was done. ApplyLogCommand's result, 1 when late.
    int DecideLog(StZolEnviroment_t* env, const StCmdHeader_t* cmd, const uint8_t* payload);
    int SetDynamicKey(StZolEnviroment_t* env, const uint8_t* payload, size_t length);
    void SaveIonoSets(StZolEnviroment_t* env, const StBBPackage_t* package);

    bool m_bLogRefused = false;
};

#endif // ZOL_MAIN_MODULE_MGRLOGINFO_H
