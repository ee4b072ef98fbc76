// What the configuration and setting logs read of the environment: the
// kept command texts (with the text in force before any command where
// ZOLMain starts with one) and the settings the commands leave.
#include "main/env/ConfigLogWiring.h"

#include "main/env/EnvInit.h"
#include "main/env/ZolEnvironment.h"
#include "modules/records/settings/ConfigLogSources.h"

namespace {

struct StTextRow_t {
    int      iItem;
    uint32_t uiCmdId; // 0: no command keeps this text
};

// Item and the command whose text it shows.
const StTextRow_t kTextRows[] = {
    {CfgText_Pps, 1011},
    {CfgText_Pps1, 1018},
    {CfgText_Ins, 20005},             // INSCOMMAND
    {CfgText_InsFurther0 + 0, 383},   // SETIMUTOANTOFFSET
    {CfgText_InsFurther0 + 1, 1205},  // SETIMUTOANTOFFSET2
    {CfgText_InsFurther0 + 2, 20006}, // INSTIMEOUT
    {CfgText_InsFurther0 + 3, 20007}, // SETALIGNMENTVEL
    {CfgText_InsFurther0 + 4, 20003}, // SETROTATANGLE
    {CfgText_InsFurther0 + 5, 60023}, // SETINSOFFSET
    {CfgText_Undulation, 214},
    {CfgText_Event, 128},
    {CfgText_DgpsTimeout, 127},
    {CfgText_RtkTimeout, 910},
    {CfgText_Tdif, 5024},
    {CfgText_Sbas, 652},
    {CfgText_Hrtk, 99},
    {CfgText_Standalone, 98},
    {CfgText_Heading, 5025},
    {CfgText_Heading2, 5026},
    {CfgText_Bd3, 20030},
    {CfgText_Simu, 20029},
    {CfgText_L1Master, 20034},
    {CfgText_NmeaType, 20031},
    {CfgText_RtkReliability, 5027},
    {CfgText_HeadReliability, 5028},
    {CfgText_PpsDynamicMode, 1206},
    {CfgText_Msm, 20033},
    {CfgText_IonoTrop, 20022},
    {CfgText_Sir, 60029},
    {CfgText_Rmo, 60028},
};

} // namespace

void SetConfigLogSources(StZolEnviroment_t* env)
{
    if (env == nullptr) return;
    StConfigLogSources_t s = {};
    for (const StTextRow_t& r : kTextRows) s.astText[r.iItem].pcSet = KeptCommandText(r.uiCmdId);
    s.astText[CfgText_Undulation].pcDefault = env->szUndulationText;
    s.astText[CfgText_Event].pcDefault = env->szEventText;
    s.astText[CfgText_DgpsTimeout].pcDefault = env->szDgpsTimeoutText;
    s.astText[CfgText_RtkTimeout].pcDefault = env->szRtkTimeoutText;
    s.astText[CfgText_IonoTrop].pcDefault = env->szIonoTropoText;
    s.pucFtp = env->aucFtpConfig;
    s.puiCvts = env->auiCvts;
    s.piPsrSmooth = &env->iPreprocessorOn;
    s.puiDgpsTxType = &env->uiDgpsTxWord;
    s.pcDgpsTxStation = env->szDgpsTxStation;
    s.puiMaskExcluded = &env->stSignalMask.uiExcluded;
    s.puiMaskElevation = &env->stSignalMask.uiElevationMasked;
    s.pfMaskAngle_deg = env->stSignalMask.afElevationCutoff_deg;
    s.pfHeadingOffset = env->afHeadingOffset_deg;
    s.piDgpsTimeout_s = &env->iDgpsTimeoutS;
    static_assert(sizeof(env->stSetPvtCmd.auiWord[0]) == sizeof(int32_t), "SETPVTCMD words");
    s.piSetPvt = reinterpret_cast<const int32_t*>(env->stSetPvtCmd.auiWord);
    // The timer module's product information: the component count and the
    // one entry right behind it.
    s.pucFwInfo = reinterpret_cast<const uint8_t*>(&env->clLogTriggerTimer.ProductInfo().uiComponentCount);
    s.iFwInfoMax = 1;
    s.puiSerial16 = env->auiSerialInfo16;
    s.puiSerial20 = env->auiSerialInfo20;
    ConfigLogs_SetSources(&s);
}
