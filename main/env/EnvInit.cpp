// InitEnvContext: the state ZOLMain starts with. CreateSaveConfigCmds: the
// saved-configuration files that bring each command back at the next start.
#include "main/env/EnvInit.h"
#include "main/env/NavRestore.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bus/Comm.h"
#include "main/env/ZolEnvironment.h"
#include "common/geoid/zol_geoid.h"
#include "osal/osal.h"
#include "logs/solution/forms/LogForms.h"
#include "common/util/ByteOrder.h"

namespace {

// Builds the environment ZOLMain starts with, then keeps it in step with the configuration
// commands that follow. InitEnvContext sets defaults, lays the stored NVM items over them and
// opens clSaveConfig. CreateSaveConfigCmds offers a command to three handlers in turn and then to
// the plain table; depending on the command, its text is saved under a name, written to NVM or
// kept for the configuration logs, and its payload updates environment fields. The helpers reach
// the environment through g_pstZolEnviroment, so it has to be set before a command arrives.
constexpr char kDev[] = "ZOLMain";
constexpr uint32_t kDefaultL2CMask = 0x75814971;
constexpr uint32_t kDefaultL5MASK = 0x25800021;
constexpr uint32_t kNavDataNvmBase = 129;

// Commands saved under one name, with the number of characters of the text
// kept for the configuration logs (0: none).
struct StSaveRow_t {
    uint32_t    uiId;
    const char* pcName;
    int         iKeep;
};

// A row's position here is also its row in aszKeptText, and the Kept_ rows follow on from the last
// one. The table is searched only for commands that the three handlers turned down, so an
// identifier they take would have no effect on saving here.
const StSaveRow_t kPlainRows[] = {
    {27, "ASSIGN", 0},           {28, "ASSIGNALL", 0},          {97, "RTKCOMMAND", 0},
    {98, "STANDALONE", 128},     {99, "HRTK", 128},             {127, "DGPSTIMEOUT", 128},
    {128, "EVENTCONFIG", 52},    {137, "LOCKOUT", 0},           {138, "UNLOCKOUT", 0},
    {160, "DATUM", 0},           {183, "RTKDYNAMICS", 0},       {383, "SETIMUTOANTOFFSET", 52},
    {493, "PSRDIFFSOURCE", 0},   {652, "SBASCONTROL", 128},     {861, "NMEATALKER", 0},
    {910, "RTKTIMEOUT", 128},    {951, "RTKNETWORK", 0},        {999, "DIFFSATCONTROL", 0},
    {1001, "TIMEREF", 0},        {1010, "ADRMSADJUST", 0},      {1013, "PSRSMOOTH", 0},
    {1082, "HEADINGOFFSET", 0},  {1135, "SETROVERID", 0},       {1205, "SETIMUTOANTOFFSET2", 52},
    {1206, "PPSDYNAMICMODE", 128}, {5021, "HEADINGMODE", 127},  {5024, "TDIF", 128},
    {5025, "HEADINGCONF", 127},  {5026, "HEADING2CONF", 127},   {5027, "RTKRELIABILITY", 128},
    {5028, "HEADRELIABILITY", 128}, {20003, "SETROTATANGLE", 52}, {20004, "SBASTIMEOUT", 0},
    {20005, "INSCOMMAND", 52},   {20006, "INSTIMEOUT", 52},     {20007, "SETALIGNMENTVEL", 52},
    {20008, "ODOCOMMAND", 0},    {20029, "SIMUCONFIG", 128},    {20030, "BD3CONFIG", 128},
    {20031, "CONFIG_NMEATYPE", 128}, {20033, "CONFIG_MSM", 128}, {20034, "L1MASTER", 128},
    {60023, "SETINSOFFSET", 52},
};
constexpr int kPlainRowCount = static_cast<int>(sizeof(kPlainRows) / sizeof(kPlainRows[0]));

// Kept-text rows of the commands with their own handling, after the plain
// rows.
enum {
    Kept_Undulation = kPlainRowCount,
    Kept_Pps,
    Kept_Pps1,
    Kept_IonoTrop,
    Kept_Ccprd,
    Kept_Ccpoo,
    Kept_Ccrmo,
    Kept_Ccsir,
    Kept_Mode,
    Kept_End
};
static_assert(Kept_End <= ZOL_KEPT_TEXT_ROWS, "kept texts fit the environment");

// Word i starts at byte 4 * i. The length is not checked here, so callers test Has first: word 2
// ends at byte 12 and needs Has(12).
uint32_t Word(const char* p, int i) { return LoadLe<uint32_t>(p, 4 * i); }

void Save(const char* text, size_t len, const char* name, CZolSaveConfig::ESaveType_t type = CZolSaveConfig::ESaveType_Cmd)
{
    g_pstZolEnviroment->clSaveConfig.Dispose(text, static_cast<int>(len), kDev, kDev, type,
                                             CZolSaveConfig::ESaveFormat_0, name);
}

// Puts a bare line end under the name, in place of the text of a command that another one has
// ruled out.
void Blank(const char* name) { Save("\r\n", 2, name); }

// The row is cleared first, so a short text leaves no tail of a longer one before it. Text beyond
// max is cut: an EVENTCONFIG text of 60 characters keeps 52. A row ends in a zero only where max,
// or the text, is shorter than ZOL_KEPT_TEXT_LEN.
void Keep(int row, const char* text, size_t len, int max)
{
    char* dst = g_pstZolEnviroment->aszKeptText[row];
    memset(dst, 0, ZOL_KEPT_TEXT_LEN);
    size_t n = len < static_cast<size_t>(max) ? len : static_cast<size_t>(max);
    memcpy(dst, text, n);
}

// The default applies when the variable is unset or empty. Base 16 takes digits with or without
// 0x, and a text without hex digits gives 0, not the default.
uint32_t HexMask(const char* var, uint32_t dflt)
{
    const char* pc = getenv(var);
    if (pc == nullptr || pc[0] == '\0') return dflt;
    return static_cast<uint32_t>(strtoul(pc, nullptr, 16));
}

} // namespace

// Builds the FRESET command by hand, as a user command from ZOLMain to the NVM device: message
// header, command header and four zero bytes of payload. Without a bus connection nothing is sent,
// and the result of the send is not passed on.
void SendFresetRecord()
{
    char acMsg[ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 4];
    memset(acMsg, 0, sizeof(acMsg));
    StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
    pstBuf->uiSize = sizeof(acMsg);
    pstBuf->uiType = ECommDataTyp_USRCMD;
    strncpy(pstBuf->szDevName, kDev, sizeof(pstBuf->szDevName) - 1);
    StCmdHeader_t* pstCmd = reinterpret_cast<StCmdHeader_t*>(acMsg + ZOL_BUF_HEADER_SIZE);
    // The command's length covers its own header and payload, while uiSize above also counts the
    // message header in front.
    pstCmd->uiTotalLen = ZOL_CMD_HEADER_SIZE + 4;
    pstCmd->uiCmdId = 20;
    strcpy(pstCmd->szCmdText, "FRESET\r\n");
    strncpy(pstCmd->szParseDev, kDev, sizeof(pstCmd->szParseDev) - 1);
    strncpy(pstCmd->szDestDev, "NVM", sizeof(pstCmd->szDestDev) - 1);
    CComm* pclComm = g_pstZolEnviroment->pclZolComm;
    if (pclComm != nullptr) pclComm->Send("NVM", ECommType_Data, acMsg, sizeof(acMsg));
}

// Writes the count only when it is above minCount. The log commands pass -1, so that a count of 0
// is written too and replaces an earlier, higher one.
void WriteLogCount(int minCount)
{
    // What this process holds, not what files an earlier one left.
    const int iCount = g_pstZolEnviroment->clLogRegistry.SavedRequestCount();
    if (iCount <= minCount) return;
    std::string strPath = std::string(vl_GetProcPath()) + "/logcount.conf";
    const std::string strText = std::to_string(iCount);
    vl_SaveFile(strPath.c_str(), strText.data(), static_cast<int>(strText.size()));
}

// Gives 0 when the environment is complete, 2 for a null env, and 1 when the run-time root is too
// long or the saved configuration cannot be opened. After a 1 the settings further down have not
// been made, so the environment is not ready for use. pclZolComm has to be set beforehand, or no
// modules and logs are registered.
int InitEnvContext(StZolEnviroment_t* env)
{
    if (env == nullptr) return 2;
    env->iDefaultBBPeriod = 1000;
    env->iCurrentBBPeriod = 1000;
    env->iPortectedTime = 3000;
    env->iRtkNetMode = 0;
    vl_InitNVM(1000);

    memset(env->acSendBuffer, 0, sizeof(env->acSendBuffer));
    memset(&env->stHeaderTemplate, 0, sizeof(env->stHeaderTemplate));
    env->stHeaderTemplate.ucSync[0] = 0xAA;
    env->stHeaderTemplate.ucSync[1] = 0x44;
    env->stHeaderTemplate.ucSync[2] = 0x12;
    env->stHeaderTemplate.ucHeaderLen = 28;
    // The short binary header carries its sync from the start: a log
    // requested before the first epoch fills the rest is still framed.
    env->stVmrHeader.aucSync[0] = 0xAA;
    env->stVmrHeader.aucSync[1] = 0x44;
    env->stVmrHeader.aucSync[2] = 0xB5;
    env->clLogRegistry.SetDefaultPeriod(static_cast<uint32_t>(env->iDefaultBBPeriod));

    env->iRtkTimeoutS = 100;
    env->iDgpsTimeoutS = 300;
    snprintf(env->szRtkTimeoutText, sizeof(env->szRtkTimeoutText), "CONFIG RTK TIMEOUT %d", env->iRtkTimeoutS);
    snprintf(env->szDgpsTimeoutText, sizeof(env->szDgpsTimeoutText), "CONFIG DGPS TIMEOUT %d", env->iDgpsTimeoutS);

    if (env->pclZolComm != nullptr) RegisterModulesAndLogs(env->pclZolComm);

    env->iEventSwitch = 1;
    snprintf(env->szEventText, sizeof(env->szEventText), "%s", "CONFIG EVENT DISABLE");
    env->uiRefStationStatus = 1;
    env->iClockSwitchLevel = vl_GetGPIOLevel(59);

    // One byte more than the item should have, so that an oversized item shows up as a longer read
    // instead of passing for a whole one. The provision buffer below does the same.
    uint8_t aucMask[ZOL_SIGNAL_MASK_SIZE + 1];
    int iMaskLen = vl_ReadNVM(kNvmItemSignalMask, aucMask, sizeof(aucMask));
    if (iMaskLen == ZOL_SIGNAL_MASK_SIZE)
        memcpy(&env->stSignalMask, aucMask, ZOL_SIGNAL_MASK_SIZE);
    else if (iMaskLen > 0)
        // A damaged item is not used, and the user learns why the saved
        // signal selection did not come back.
        vl_SysLog(3, "NVM item 609 (signal mask) holds %s%d bytes, not %d: ignored, default signals used\n",
                  iMaskLen > ZOL_SIGNAL_MASK_SIZE ? "more than " : "",
                  iMaskLen > ZOL_SIGNAL_MASK_SIZE ? ZOL_SIGNAL_MASK_SIZE : iMaskLen, ZOL_SIGNAL_MASK_SIZE);
    uint8_t aucProv[ZOL_PROVISION_SIZE + 1];
    if (vl_ReadNVM(2080, aucProv, sizeof(aucProv)) == ZOL_PROVISION_SIZE) {
        memcpy(env->aucProvision, aucProv, ZOL_PROVISION_SIZE);
        // The tail, from byte 404 on, is kept a second time in a field of its own.
        memcpy(env->aucProvisionTail, aucProv + 404, ZOL_PROVISION_TAIL);
        vl_SysLog(0, "Read TEV content done");
    }

    // The run-time root is used whole; one the saved configuration cannot
    // hold is refused here.
    const char* pcRoot = vl_GetProcPath();
    if (strlen(pcRoot) >= sizeof(env->szRunRoot)) {
        vl_SysLog(3, "Run-time root %s is too long\n", pcRoot);
        return 1;
    }
    snprintf(env->szRunRoot, sizeof(env->szRunRoot), "%s", pcRoot);
    if (env->clSaveConfig.Initialize(env->szRunRoot, kDev, env->pclZolComm) != 0) {
        vl_SysLog(3, "Saved configuration under %s cannot be used\n", env->szRunRoot);
        return 1;
    }
    // The setting files a ZOLMain before this one wrote (it may have been
    // killed) hold what was in force then, saved or not: this start begins
    // from the saved texts and the ports' requests alone, and a save writes
    // only what they and later commands put in force.
    const int iDropped = env->clSaveConfig.ClearWritten();
    if (iDropped > 0)
        vl_SysLog(5, "%s: %d setting file(s) left by the process before dropped; the settings in force come from the "
                     "saved texts and the ports\n",
                  kDev, iDropped);

    env->iNmeaTalker = 1;
    memset(env->astSatVis, 0, sizeof(env->astSatVis));
    // The memset leaves a time of 0, which could be a real one; a negative time cannot be mistaken
    // for that.
    for (StSatVisTableEntry_t& e : env->astSatVis) e.dTime_s = -1.0;
    CanGetUndulationData();
    snprintf(env->szUndulationText, sizeof(env->szUndulationText), "%s", "CONFIG UNDULATION AUTO");

    env->iLeapSeconds = 18;
    memset(env->auiTimeoutWords, 0, sizeof(env->auiTimeoutWords));
    memset(&env->stSavedIono, 0, sizeof(env->stSavedIono));
    // Runs after the clearing above, since anything it restores into those fields would otherwise
    // be wiped again.
    RestoreNavDataFromNVM(kNavDataNvmBase, env);

    StSetPvtCmd_t stPvt;
    // The item is read into a local first and taken only at its exact size, so a short read cannot
    // leave a mix of old and new words in the environment. SETPVTCMD words written by command
    // 60018 come back this way.
    if (vl_ReadNVM(605, &stPvt, sizeof(stPvt)) == static_cast<int>(sizeof(stPvt))) env->stSetPvtCmd = stPvt;
    else memset(&env->stSetPvtCmd, 0, sizeof(env->stSetPvtCmd));

    env->iRtkFastSetting = 6;
    env->clRtkFast.m_iSetting = 6;
    env->clRtkFast.Init(env);

    // One byte longer than the read allows, so the text handed to strtod ends in a zero even when
    // all 36 bytes are used.
    char szBias[37];
    memset(szBias, 0, sizeof(szBias));
    env->fL2PL2CBias = 0.0f;
    if (vl_ReadNVM(604, szBias, 36) > 0) {
        double d = strtod(szBias, nullptr);
        // strtod also accepts "nan" and "inf", hence the test for a finite value. Anything beyond
        // 10 either way counts as no bias: "0.35" is taken, "12.5" gives 0.
        env->fL2PL2CBias = std::isfinite(d) && std::fabs(d) <= 10.0 ? static_cast<float>(d) : 0.0f;
    }
    env->stBBDebugText.uiLen = 0;

    env->uiL2CMask = HexMask("GPS_L2C_TRACKING", kDefaultL2CMask);
    env->uiL5Mask = HexMask("GPS_L5_TRACKING", kDefaultL5MASK);

    memset(env->aucLockout, 0, sizeof(env->aucLockout));
    memset(env->aucSatVisRecord, 0, sizeof(env->aucSatVisRecord));
    InitBinaryLogHeader(reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader));
    InitBinaryLogHeader(reinterpret_cast<OEM4_BINARY_HEADER*>(&env->astFurtherEpoch[0].stHeader));
    InitBinaryLogHeader(reinterpret_cast<OEM4_BINARY_HEADER*>(&env->astFurtherEpoch[1].stHeader));
    // The header sits at the start of the record, so it is filled in after the memset of the whole
    // record.
    InitBinaryLogHeader(reinterpret_cast<OEM4_BINARY_HEADER*>(env->aucSatVisRecord));

    // Room for four words although the item has three, so a longer item fails the length test
    // below.
    uint32_t auiInit[4] = {};
    int iRead = vl_ReadNVM(kNvmItemBBPeriod, auiInit, sizeof(auiInit));
    // The item holds its own length, the period, and the period XOR 12 as a check. For 200 the
    // words are 12, 200 and 196; a damaged word breaks the match and the default period is used.
    uint32_t p = auiInit[1];
    if (iRead == 12 && auiInit[0] == 12 && auiInit[2] == (p ^ 12u) &&
        (p == 50 || p == 100 || p == 200 || p == 500 || p == 1000)) {
        // SendBBPeriod works with this value while the protection lasts. With 100 restored and
        // nothing but requests of 1000, the divisor is 100, which is not faster than the saved
        // period, so no sentence goes out.
        env->iSavedBBPeriod = static_cast<int>(p);
    } else {
        env->iSavedBBPeriod = env->iDefaultBBPeriod;
        vl_SysLog(3, "Read saved BB Period failed,set iSavedBBPeriod = iDefaultBBPeriod");
    }
    if (env->iSavedBBPeriod == 0) {
        env->iSavedBBPeriod = env->iDefaultBBPeriod;
        vl_SysLog(3, "if iSavedBBPeriod == 0,set iSavedBBPeriod = iDefaultBBPeriod");
    }
    env->ullProtectStartMs = vl_GetSysTime();

    env->stSystemRecord.uiIdle = 40;
    memset(&env->stOdoA, 0, sizeof(env->stOdoA));
    env->stOdoA.usDirection = 1;
    env->uiOdoAWord = 1;
    memset(env->aucOdoB, 0, sizeof(env->aucOdoB));
    env->uiOdoANew = 0;
    env->uiOdoBNew = 0;

    memset(env->astRtcmSender, 0, sizeof(env->astRtcmSender));
    env->iRtcmSenderCount = 0;

    env->iFurtherSetting = 30;
    env->iBaseStationId = -1;
    env->iPreprocessorOn = 1;
    snprintf(env->szIonoTropoText, sizeof(env->szIonoTropoText), "%s", "CONFIG IONOTROP AUTO AUTO");
    env->iReceiverSwitches = 1;

    env->aiPrnOffset[0] = 0;
    env->aiPrnOffset[1] = 37;
    env->aiPrnOffset[2] = 0;
    env->aiPrnOffset[3] = 0;
    env->clPvtMgr.m_clPvt.SetIonoTropoConfig(16, 16, 0);
    return 0;
}

// Returns the row that Keep rewrites in place, so a pointer fetched once goes on showing the
// latest text; SetConfigLogSources relies on that. Null comes back for a command that keeps no
// text, including a plain row whose iKeep is 0.
const char* KeptCommandText(uint32_t cmdId)
{
    int row = -1;
    switch (cmdId) {
    case 7: row = Kept_Mode; break;
    case 214: row = Kept_Undulation; break;
    case 1011: row = Kept_Pps; break;
    case 1018: row = Kept_Pps1; break;
    case 20022: row = Kept_IonoTrop; break;
    case 60026: row = Kept_Ccprd; break;
    case 60027: row = Kept_Ccpoo; break;
    case 60028: row = Kept_Ccrmo; break;
    case 60029: row = Kept_Ccsir; break;
    default:
        for (int i = 0; i < kPlainRowCount; ++i)
            if (kPlainRows[i].uiId == cmdId && kPlainRows[i].iKeep > 0) row = i;
        break;
    }
    return row < 0 ? nullptr : g_pstZolEnviroment->aszKeptText[row];
}

namespace {

// A configuration command as ZOLMain saves it: identifier, text and payload.
struct SavedCmd {
    uint32_t id;
    const char* text;
    size_t len;
    const char* pl;
    size_t payloadLen;
    bool Has(size_t n) const { return payloadLen >= n; }
};

// MODE, FIX, POSAVE, MOVINGBASESTATION and HEADING: each saved, and the
// others it rules out blanked.
bool SavePositionMode(const SavedCmd& c)
{
    // True means that the identifier belongs here, even if the payload was too short to use.
    // CreateSaveConfigCmds then stops looking; the two handlers below answer in the same way.
    StZolEnviroment_t* env = g_pstZolEnviroment;
    switch (c.id) {
    case 7:
        Save(c.text, c.len, "MODE");
        Keep(Kept_Mode, c.text, c.len, 128);
        // A payload without a mode word gives 0, which the DGPSTXID handling below treats as not
        // being a base.
        env->uiModeWord = c.Has(4) ? Word(c.pl, 0) : 0;
        Blank("MOVINGBASESTATION");
        Blank("HEADING");
        Blank("POSAVE");
        return true;
    case 44:
        Save(c.text, c.len, "FIX");
        // 28 bytes are the type word and the position behind it. The text is saved in any case,
        // but a shorter payload changes neither the environment nor the other entries.
        if (c.Has(28)) {
            env->uiFixType = Word(c.pl, 0);
            memcpy(env->adFixPos, c.pl + 4, sizeof(env->adFixPos));
            // Only type 3 rules out the other position modes; with another type their saved texts
            // stay.
            if (env->uiFixType == 3) {
                Blank("MOVINGBASESTATION");
                Blank("HEADING");
                Blank("POSAVE");
            }
        }
        return true;
    case 173:
        Save(c.text, c.len, "POSAVE");
        if (c.Has(20)) {
            memcpy(env->auiPosAve, c.pl, sizeof(env->auiPosAve));
            // A first word of 1 switches averaging on and rules out the others. With another value
            // the command is saved and the rest is left alone.
            if (env->auiPosAve[0] == 1) {
                Blank("MOVINGBASESTATION");
                Blank("HEADING");
                Blank("FIX");
            }
        }
        return true;
    case 763:
        Save(c.text, c.len, "MOVINGBASESTATION");
        if (c.Has(4) && Word(c.pl, 0) == 1) {
            Blank("FIX");
            Blank("HEADING");
        }
        return true;
    case 5020:
        Save(c.text, c.len, "HEADING");
        if (c.Has(4) && Word(c.pl, 0) == 1) {
            Blank("FIX");
            Blank("MOVINGBASESTATION");
        }
        return true;
    default: return false;
    }
}

// Log counts, debug buffers, undulation, PPS, tracking, ionosphere and
// troposphere, conversions and FTP.
bool SaveReceiverSetting(const SavedCmd& c)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    switch (c.id) {
    case 36:
    // The text of these log commands is not saved here; only the number of saved requests is
    // brought up to date.
    case 38: WriteLogCount(-1); return true;
    case 20001:
        if (c.Has(3)) {
            // Bits 0 and 1 of the first byte choose the buffers: 1 is the first, 2 the second, 3
            // both. They share the two settings in the bytes after it.
            for (int i = 0; i < 2; ++i)
                if ((static_cast<uint8_t>(c.pl[0]) >> i) & 1u)
                    DebugInfoBufferConfigure(&env->astDebugInfo[i], static_cast<uint8_t>(i), static_cast<uint8_t>(c.pl[1]),
                                             static_cast<uint8_t>(c.pl[2]));
        }
        return true;
    case 214:
        Save(c.text, c.len, "UNDULATION", CZolSaveConfig::ESaveType_Sequence);
        Keep(Kept_Undulation, c.text, c.len, 128);
        return true;
    case 1011:
    case 1018:
        if (c.Has(21)) {
            // The first payload byte, not the command's identifier, picks the name to save under,
            // so 1011 and 1018 can replace each other's entry. With another value nothing is
            // saved, yet the text is still kept for the logs.
            if (c.pl[0] == 1) Save(c.text, c.len, "BBPPSCONFIG");
            else if (c.pl[0] == 2) Save(c.text, c.len, "PVTPPSCONFIG");
            if (c.id == 1011) {
                memcpy(env->auiPpsConfig, c.pl, sizeof(env->auiPpsConfig));
                env->ucPpsByte20 = static_cast<uint8_t>(c.pl[20]);
                if (c.pl[2] == 4) {
                    // The board's PPS configuration file goes; no shell is needed for that.
                    char acPps[512];
                    if (vl_GetBoardFilePath(acPps, sizeof acPps, "ZOL_PPS_FILE", "/tmp/pps.bin", nullptr) > 0)
                        remove(acPps);
                }
            }
        }
        Keep(c.id == 1011 ? Kept_Pps : Kept_Pps1, c.text, c.len, 128);
        return true;
    case 20002: {
        char szText[128];
        // The saved text is made from the masks in the environment, not from the command, so they
        // must already hold the new values. Both lines go under the one name, as saving just the
        // changed mask would lose the other.
        int n = snprintf(szText, sizeof(szText), "GPSTRACKING L2C SET 0x%x\r\nGPSTRACKING L5 SET 0x%x\r\n",
                         env->uiL2CMask, env->uiL5Mask);
        Save(szText, static_cast<size_t>(n), "GPSTRACKING");
        return true;
    }
    case 20022:
        Save(c.text, c.len, "IONTROPCONFIG");
        if (c.Has(8)) env->clPvtMgr.m_clPvt.SetIonoTropoConfig(static_cast<int>(Word(c.pl, 0)), static_cast<int>(Word(c.pl, 1)), 0);
        Keep(Kept_IonoTrop, c.text, c.len, 128);
        return true;
    case 20023:
        Save(c.text, c.len, "CVTCONFIG");
        if (c.Has(12)) memcpy(env->auiCvts, c.pl, sizeof(env->auiCvts));
        return true;
    case 20032:
        Save(c.text, c.len, "FTPCONFIG");
        // The FTP settings are taken whole or not at all; a shorter payload leaves the old ones in
        // force, though the text is saved.
        if (c.Has(sizeof(env->aucFtpConfig))) memcpy(env->aucFtpConfig, c.pl, sizeof(env->aucFtpConfig));
        return true;
    default: return false;
    }
}

// The base station's transmitter identifier, the PVT settings and the
// customer configuration commands.
bool SaveStationSetting(const SavedCmd& c)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    switch (c.id) {
    case 60018:
        if (c.Has(16)) {
            env->stSetPvtCmd.auiWord[0] = Word(c.pl, 0);
            // The low three bits of the first byte say which of words 1 to 3 to take. A value of 5
            // has bits 0 and 2 set, so words 1 and 3 change and word 2 keeps what it had.
            for (int i = 1; i <= 3; ++i)
                if (c.pl[0] & (1 << (i - 1))) env->stSetPvtCmd.auiWord[i] = Word(c.pl, i);
            vl_WriteNVM(605, &env->stSetPvtCmd, sizeof(env->stSetPvtCmd));
        }
        return true;
    case 60026:
        Keep(Kept_Ccprd, c.text, c.len, 128);
        // The closing zero is written along with the text when the text leaves room for one. A
        // text that fills szCmdText has none, and one byte more would come from beyond the field.
        vl_WriteNVM(613, c.text, static_cast<int>(c.len + 1 <= sizeof(StCmdHeader_t::szCmdText) ? c.len + 1 : c.len));
        return true;
    case 60027:
        if (c.Has(69)) {
            memcpy(env->aucCcpoo, c.pl, sizeof(env->aucCcpoo));
            // The item is 70 bytes long in either case; a payload of 69 leaves the last byte at 0.
            uint8_t auc70[70] = {};
            memcpy(auc70, c.pl, c.Has(70) ? 70 : 69);
            vl_WriteNVM(614, auc70, sizeof(auc70));
        }
        Keep(Kept_Ccpoo, c.text, c.len, 128);
        vl_WriteNVM(611, c.text, static_cast<int>(c.len + 1 <= sizeof(StCmdHeader_t::szCmdText) ? c.len + 1 : c.len));
        return true;
    case 144: {
        Save(c.text, c.len, "DGPSTXID");
        if (!c.Has(12)) return true;
        env->uiDgpsTxWord = Word(c.pl, 0);
        memset(env->szDgpsTxStation, 0, sizeof(env->szDgpsTxStation));
        memcpy(env->szDgpsTxStation, c.pl + 4, 8);
        // A base keeps its MODE text with the station in it.
        char* end = nullptr;
        long lId = strtol(env->szDgpsTxStation, &end, 10);
        // The station has to be a number throughout. With "12AB" the identifier itself is stored,
        // but the MODE text stays as it was.
        if (end == env->szDgpsTxStation || *end != '\0') return true;
        char szMode[128];
        // Stays at -1 when the mode word is neither 1 nor 2, so the kept text is not touched. With
        // mode word 1, station "0012" gives "MODE BASE 12". The entry saved under MODE is not
        // rewritten here.
        int n = -1;
        if (env->uiModeWord == 1)
            n = snprintf(szMode, sizeof(szMode), "MODE BASE %d", static_cast<int>(lId));
        else if (env->uiModeWord == 2)
            n = snprintf(szMode, sizeof(szMode), "MODE BASE %d %f %f %f", static_cast<int>(lId), env->adBasePos[0],
                         env->adBasePos[1], env->adBasePos[2]);
        if (n > 0) Keep(Kept_Mode, szMode, static_cast<size_t>(n), 128);
        return true;
    }
    case 60009: {
        if (!c.Has(sizeof(env->aucCcmss))) return true;
        memcpy(env->aucCcmss, c.pl, sizeof(env->aucCcmss));
        vl_SleepTask(1000);
        const uint8_t ucValue = env->aucCcmss[8];
        // Comparing 8 characters takes in the closing zero, so only "C" alone matches, not a
        // longer text starting with it. A ninth byte of 8 sends FRESET whatever the text is; 1, 2
        // and 5 do so only together with "C".
        const bool bKindC = strncmp(reinterpret_cast<const char*>(env->aucCcmss), "C", 8) == 0;
        if (ucValue == 8 || (bKindC && (ucValue == 1 || ucValue == 2 || ucValue == 5))) SendFresetRecord();
        return true;
    }
    case 60028:
        Save(c.text, c.len, "RMOCONFIG");
        if (c.Has(12)) {
            // The action is the third word, which is why 12 bytes are needed. 1 and 3 clear the
            // switch, 2 and 4 set it, and another value leaves it alone.
            const uint32_t uiAction = Word(c.pl, 2);
            if (uiAction == 1 || uiAction == 3) env->iGgaVdopSwitch = 0;
            else if (uiAction == 2 || uiAction == 4) env->iGgaVdopSwitch = 1;
        }
        Keep(Kept_Ccrmo, c.text, c.len, 128);
        return true;
    case 60029:
        // This command replaces the three others, so their kept texts are emptied before its own
        // is stored; the configuration logs would otherwise go on showing them.
        memset(env->aszKeptText[Kept_Ccpoo], 0, ZOL_KEPT_TEXT_LEN);
        memset(env->aszKeptText[Kept_Ccprd], 0, ZOL_KEPT_TEXT_LEN);
        memset(env->aszKeptText[Kept_Ccrmo], 0, ZOL_KEPT_TEXT_LEN);
        vl_SleepTask(10);
        Keep(Kept_Ccsir, c.text, c.len, 128);
        return true;
    default: return false;
    }
}

// A command of the plain table: saved under its name, its text kept where
// the table says so.
void SavePlainRow(const SavedCmd& c)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    // An identifier that is not in the table falls out of the loop, and nothing is saved for it.
    for (int i = 0; i < kPlainRowCount; ++i) {
        const StSaveRow_t& r = kPlainRows[i];
        if (r.uiId != c.id) continue;
        Save(c.text, c.len, r.pcName);
        // The index i is also the row of the kept text, the same one that KeptCommandText finds
        // for this identifier.
        if (r.iKeep > 0) Keep(i, c.text, c.len, r.iKeep);
        if (r.uiId == 861 && c.Has(4)) env->iNmeaTalker = static_cast<int>(Word(c.pl, 0));
        if (r.uiId == 1010 && c.Has(5)) {
            env->uiAdrmsWord = Word(c.pl, 0);
            env->ucAdrmsByte = static_cast<uint8_t>(c.pl[4]);
        }
        // A first word of 1 switches it on and another value off; a payload without that word
        // leaves the setting alone.
        if (r.uiId == 1013 && c.Has(4)) env->iPreprocessorOn = Word(c.pl, 0) == 1 ? 1 : 0;
        return;
    }
}

} // namespace

// payloadLen has to be the number of bytes really present behind the command header, since the
// handlers check their reads against nothing else. A null record is ignored.
void CreateSaveConfigCmds(CZolDeviceBase*, const StCmdHeader_t* record, size_t payloadLen)
{
    if (record == nullptr) return;
    // strnlen stops at the end of the field, so a text that fills it without a closing zero does
    // not run on into what follows.
    const SavedCmd c{record->uiCmdId, record->szCmdText, strnlen(record->szCmdText, sizeof(record->szCmdText)),
                     reinterpret_cast<const char*>(record) + ZOL_CMD_HEADER_SIZE, payloadLen};
    // The handlers are asked in this order and the first that knows the identifier ends the
    // search, so a command is handled once.
    if (SavePositionMode(c) || SaveReceiverSetting(c) || SaveStationSetting(c)) return;
    SavePlainRow(c);
}

