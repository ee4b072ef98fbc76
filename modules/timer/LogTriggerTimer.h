// CLogTriggerTimer: the module "LogTriggerTimer" (identifier 5) that owns the
// receiver's status and configuration logs. It keeps the product-information
// block they are formatted from, answers a ONCE request for one of its logs
// at the command, and stores the mask, mode, heading-offset and L2 bias
// settings that some of its logs print.
#ifndef ZOL_MODULES_TIMER_LOGTRIGGERTIMER_H
#define ZOL_MODULES_TIMER_LOGTRIGGERTIMER_H

#include <cstdint>

#include "main/base/module/ZolModule.h"
#include "modules/records/timer/ProductInfo.h"

#define ZOL_TIMER_MODULE_ID 5
#define ZOL_BSP_INFO_SIZE 457
#define ZOL_MODE_PAYLOAD_SIZE 104
#define ZOL_MASK_SIGNALS 23
#define ZOL_L2BIAS_NVM_ITEM 604
#define ZOL_ANT_GPIO_LOW 114
#define ZOL_ANT_GPIO_HIGH 115

// The script the board runs once when the module is built.
#define ZOL_CONFIG_BOARD_SCRIPT "/usr/local/bin/config_board.sh"

class CLogTriggerTimer : public CZolModule {
public:
    CLogTriggerTimer();

    int Init(void* env) override;
    int Exit() override { return 0; }
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }

    // The baseband's 44-byte version message: byte 0 format, byte 1 length,
    // the version from byte 4, the baseband's name from byte 36. 2 for null.
    int SetBBVersion(const void* msg);

    const StProductInfo_t& ProductInfo() const { return m_stInfo; }
    StProductInfo_t& ProductInfo() { return m_stInfo; }
    // The last MODE command line and payload (empty / zero before one).
    const char* ModeText() const { return m_szModeText; }
    const uint8_t* ModePayload() const { return m_aucModePayload; }
    float HeadingOffset() const { return m_fHeadingOffset_deg; }
    float PitchOffset() const { return m_fPitchOffset_deg; }

    // Rotation angles printed by ROTATANGLE; written by the INS manager only.
    int16_t asRotationAngle[3] = {0, 0, 0};

private:
    int AnswerOnce(StZolEnviroment_t* env, const uint8_t* payload, int len);
    // MASK and UNMASK act on the environment's signal-mask record, the one
    // the baseband intake applies and SAVECONFIG keeps.
    void ApplyMask(StZolEnviroment_t* env, const uint8_t* payload, int len);
    void SendPdtInfo(const char* device);
    void SetL2Bias(StZolEnviroment_t* env, float bias);
    int SendText(const char* device, const char* text, int len);

    StProductInfo_t    m_stInfo;
    uint8_t            m_aucBsp[ZOL_BSP_INFO_SIZE];
    char               m_szModeText[ZOL_MODE_TEXT_SIZE];
    uint8_t            m_aucModePayload[ZOL_MODE_PAYLOAD_SIZE];
    float              m_fHeadingOffset_deg;
    float              m_fPitchOffset_deg;
};

#endif // ZOL_MODULES_TIMER_LOGTRIGGERTIMER_H
