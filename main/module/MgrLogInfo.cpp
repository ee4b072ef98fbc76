// CMgrLogInfo: log requests into the registry, and its own logs each epoch.
#include "main/module/MgrLogInfo.h"


#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/cmd/cp_log.h"
#include "common/cmd/cp_provision.h"
#include "main/env/BBPeriod.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "main/standin/StandinLogFormatters.h"
#include "modules/event/EventMgr.h"
#include "common/util/ByteOrder.h"
#include "common/util/Aes256Cbc.h"

namespace {

// Identifiers that OnEpochData marks as changed in the registry: the raw one on every call, the
// two debug texts only when they are not empty, the odometer ones only on a due epoch with a new
// value.
constexpr uint32_t kBBDebugMsg = 57017;
constexpr uint32_t kPVTDebugMsg = 57018;
constexpr uint32_t kRawBBPKG = 57019;
constexpr uint32_t kOdometerB = 1067;
constexpr uint32_t kOdometerA = 1068;
constexpr uint32_t kOdometer10B = 1073;
constexpr uint32_t kOdometer10A = 1074;
constexpr uint32_t kCmdTev = 2005;

// SaveIonoSets marks both identifiers of a pair together, so a request for either one sees the
// change.
constexpr uint32_t kGpsIonA = 60018, kGpsIonB = 8, kGpsUtcA = 60021, kGpsUtcB = 19;
constexpr uint32_t kBdsIonA = 60019, kBdsIonB = 4, kBdsUtcA = 60022, kBdsUtcB = 2012;
constexpr uint32_t kBdsQIonUtcB = 3003;
constexpr uint32_t kQzssIonUtcB = 1347, kQzssIonUtcA = 60064;
constexpr uint32_t kGalIonA = 60020, kGalIonB = 9, kGalIonoB = 1127, kGalIonoA = 11608;
constexpr uint32_t kGalUtcA = 60023, kGalUtcB = 20, kGalClockB = 1121, kGalClockA = 11606;

// Provisioning record: u32 tag, u32 length, then HMAC, SERIALNUM, UNIQUEKEY
// and IV items of 132 bytes (u32 length, 128 bytes). The IV item is also
// kept in the area after the record.
constexpr size_t kUniqueKeyItem = 8 + 2 * 132;
// The provisioned items must state exactly these lengths, or SetDynamicKey refuses the command.
constexpr size_t kAesKeyBytes = 32;
constexpr size_t kAesIvBytes = 16;

// Absolute, not relative: a double that moves by 5e-8 counts as unchanged, one that moves by 2e-7
// as changed.
constexpr double kIonoTolerance = 1e-7;

// The set is kept and written to NVM as raw bytes at these offsets, so a changed layout must stop
// the build: 112 bytes of doubles, a 4-byte flag word and 32 bytes of second block make 148.
static_assert(offsetof(StBBIonoSet10_t, uiFlags) == 112, "ten-coefficient set: 14 doubles, then its flag word");
static_assert(offsetof(StBBIonoSet10_t, auiBlock2) + sizeof(StBBIonoSet10_t::auiBlock2) == ZOL_BDS_IONO10_SAVED_SIZE,
              "ten-coefficient set as saved");
// In both Galileo blocks the valid flag comes right after the saved bytes, so copying the saved
// size takes the whole set and leaves the flag out.
static_assert(offsetof(StBBStateBlockA_t, ucValid) == ZOL_GAL_IONO_SAVED_SIZE, "Galileo ionosphere as saved");
static_assert(offsetof(StBBStateBlockB_t, ucValid) == ZOL_GAL_UTC_SAVED_SIZE, "Galileo UTC and clock as saved");

// The 16-bit word made of the updated and changed bytes of a set.

bool DoublesDiffer(const uint8_t* a, const uint8_t* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::fabs(LoadLe<double>(a + 8 * i) - LoadLe<double>(b + 8 * i)) > kIonoTolerance) return true;
    return false;
}

// Galileo ionosphere: three doubles within the tolerance, then three bytes
// and a 16-bit word exactly.
bool GalIonoDiffers(const uint8_t* n, const uint8_t* s)
{
    // 24 + 5 = 29 bytes is the whole saved size, so every saved byte takes part in the comparison.
    return DoublesDiffer(n, s, 3) || memcmp(n + 24, s + 24, 5) != 0;
}

// Galileo UTC and clock: two doubles, five words exactly, one word not
// compared, two doubles, two words exactly.
bool GalUtcDiffers(const uint8_t* n, const uint8_t* s)
{
    // Bytes 36 to 39 are the word left out. A change there alone causes no save; the new value is
    // stored along with the next difference that counts.
    return DoublesDiffer(n, s, 2) || memcmp(n + 16, s + 16, 20) != 0 || DoublesDiffer(n + 40, s + 40, 2) ||
           memcmp(n + 56, s + 56, 8) != 0;
}

// Payload bytes a log command needs before the registry may read it.
size_t LogPayloadNeed(uint32_t cmdId)
{
    // A need of 0 marks a command that is not for the registry, and OnCommand then leaves the
    // registry alone. LOG needs the whole structure because DecideLog and SendLogResult copy all
    // of it out of the payload.
    switch (cmdId) {
    case LogCmd_Log: return sizeof(StLogCmd_t);
    // The 16-bit identifier is the last field needed, so a record that ends right after it is
    // accepted.
    case LogCmd_Unlog: return offsetof(StUnlogCmd_t, usLogId) + sizeof(uint16_t);
    case LogCmd_UnlogAll: return CMD_DEVNAME_SIZE;
    default: return 0;
    }
}

constexpr char kMainName[] = "ZOLMain";

// ZOLMain's decision on a log request goes back to the port that parsed it,
// which answers the LOG line on it, and to the port that handed it on when
// that is another, which keeps for a ZOLMain that starts again only what was
// taken.
void SendLogResult(StZolEnviroment_t* env, const StCmdHeader_t* pstCmd, const uint8_t* pucPayload, uint32_t uiResult,
                   const char* pszReason)
{
    // The names in the command header may fill their fields without a terminator. The extra zeroed
    // byte makes each copy a proper string.
    char aszTo[2][CMD_DEVNAME_SIZE + 1];
    memset(aszTo, 0, sizeof(aszTo));
    memcpy(aszTo[0], pstCmd->szParseDev, strnlen(pstCmd->szParseDev, CMD_DEVNAME_SIZE));
    memcpy(aszTo[1], pstCmd->szDestDev, strnlen(pstCmd->szDestDev, CMD_DEVNAME_SIZE));
    if (env->pclZolComm == nullptr) return;
    char acMsg[ZOL_BUF_HEADER_SIZE + LOGRESULT_REASON + LOGRESULT_REASON_MAX];
    memset(acMsg, 0, sizeof(acMsg));
    StBuf_t* pstHead = reinterpret_cast<StBuf_t*>(acMsg);
    pstHead->uiType = ECommDataTyp_LOG_RESULT;
    snprintf(pstHead->szDevName, sizeof(pstHead->szDevName), "%s", kMainName);
    char* pcBody = acMsg + ZOL_BUF_HEADER_SIZE;
    memcpy(pcBody + LOGRESULT_REQUEST, pucPayload, sizeof(StLogCmd_t));
    StoreLe<uint32_t>(pcBody + LOGRESULT_RESULT, uiResult);
    // The reserved bytes of the header carry the deadline that DecideLog tested; they go back
    // unchanged.
    memcpy(pcBody + LOGRESULT_DEADLINE, pstCmd->aucReserved, sizeof(pstCmd->aucReserved));
    snprintf(pcBody + LOGRESULT_REASON, LOGRESULT_REASON_MAX, "%s", pszReason != nullptr ? pszReason : "");
    // Only the text in use and its terminator count: an empty reason gives header +
    // LOGRESULT_REASON + 1 bytes.
    pstHead->uiSize =
        static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + LOGRESULT_REASON + strlen(pcBody + LOGRESULT_REASON) + 1);
    for (int i = 0; i < 2; ++i) {
        const char* pszTo = aszTo[i];
        // No message goes to an empty name or to ZOLMain itself, and a port that both parsed the
        // request and handed it on gets a single one.
        if (pszTo[0] == '\0' || strcmp(pszTo, kMainName) == 0 || (i == 1 && strcmp(pszTo, aszTo[0]) == 0)) continue;
        // A failed send is only logged. The decision already taken in the registry stands.
        if (env->pclZolComm->Send(pszTo, ECommType_Data, acMsg, pstHead->uiSize) != 0)
            vl_SysLog(7, "LOG result for %s not sent\n", pszTo);
    }
}

// Why a request is not in force, in the words of the answer to it.
void RefusalText(char* out, size_t size, ELogRefusal_t eWhy, const StLogCmd_t& stCmd)
{
    // The texts for the ports and the system log. The %.32s bounds a port name that has no
    // terminator, and each refusal without a case of its own gets the count text.
    switch (eWhy) {
    case LogRefusal_UnknownLog:
        snprintf(out, size, "ZOLMain sends no log %u", static_cast<unsigned>(stCmd.ulLogId));
        break;
    case LogRefusal_PortsFull:
        snprintf(out, size, "ZOLMain's log list has %d ports and no room for %.32s", ZOL_LOG_PORTS_MAX,
                 stCmd.szPortName);
        break;
    case LogRefusal_RequestsFull:
        snprintf(out, size, "ZOLMain's log list has no room for another request (%d held)", ZOL_LOG_REQUESTS_MAX);
        break;
    default: snprintf(out, size, "%s", kLogCountFullText); break;
    }
}

} // namespace

// Every path sets or confirms m_bLogRefused and answers the ports through SendLogResult before
// returning. The caller must have checked that the payload holds a whole StLogCmd_t, since it is
// copied without a length here.
int CMgrLogInfo::DecideLog(StZolEnviroment_t* env, const StCmdHeader_t* pstCmd, const uint8_t* pucPayload)
{
    StLogCmd_t stLog;
    memcpy(&stLog, pucPayload, sizeof(stLog));
    char szReason[LOGRESULT_REASON_MAX];
    szReason[0] = '\0';
    // A request whose port has stopped waiting for this word (and answered
    // it as failed) is not put in force late.
    const uint64_t ullDeadline = LoadLe<uint64_t>(pstCmd->aucReserved);
    const uint64_t ullNow = vl_GetSysTime();
    // A deadline of 0 means there is none, and arriving exactly on it is still in time: with a
    // deadline of 5000, a request handled at 5000 is applied and one handled at 5001 is refused as
    // 1 ms late.
    if (ullDeadline != 0 && ullNow > ullDeadline) {
        snprintf(szReason, sizeof(szReason), "it reached ZOLMain %llu ms past its deadline; nothing was changed",
                 static_cast<unsigned long long>(ullNow - ullDeadline));
        vl_SysLog(3, "LOG of log %u for %.32s refused: %s\r\n", static_cast<unsigned>(stLog.ulLogId),
                  stLog.szPortName, szReason);
        // This path leaves before the registry is touched, so the flag must be set here as well as
        // after ApplyLogCommand.
        m_bLogRefused = true;
        SendLogResult(env, pstCmd, pucPayload, 1u, szReason);
        return 1;
    }
    int iApplied = env->clLogRegistry.ApplyLogCommand(LogCmd_Log, pucPayload);
    // Read straight after ApplyLogCommand, because it explains the request just applied and the
    // next one may replace it.
    const ELogRefusal_t eWhy = env->clLogRegistry.LastRefusal();
    // The event device sends its own logs, which need no entry here.
    if (iApplied == 1 && eWhy == LogRefusal_UnknownLog && CEventMgr::DeviceSendsLog(stLog.ulLogId)) iApplied = 0;
    // Results 1 and 2 both mean not in force, though only 1 is logged here. Any other result, a
    // changed schedule included, counts as taken.
    m_bLogRefused = iApplied == 1 || iApplied == 2;
    if (m_bLogRefused) {
        RefusalText(szReason, sizeof(szReason), eWhy, stLog);
        if (iApplied == 1)
            vl_SysLog(3, "LOG of log %u for %.32s refused: %s\r\n", static_cast<unsigned>(stLog.ulLogId),
                      stLog.szPortName, szReason);
    }
    // The ports see 0 for every request in force, so the registry's own value for a changed
    // schedule stays inside ZOLMain.
    SendLogResult(env, pstCmd, pucPayload, m_bLogRefused ? static_cast<uint32_t>(iApplied) : 0u, szReason);
    return iApplied;
}

// Applies the command to the registry first and then lets the base class refresh this module's
// output state from it. Returns 2 for bad arguments or a refused #TEV record; a dropped or refused
// log command still gives 0, its outcome being told by LogRefused and the answer to the ports.
int CMgrLogInfo::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0) return 2;
    // Too short for a full command header, so the registry is not touched; OnLogCommand checks for
    // itself whether the command identifier can be read.
    if (static_cast<size_t>(size) < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) return OnLogCommand(env, msg, size);
    const StCmdHeader_t* pstCmd = reinterpret_cast<const StCmdHeader_t*>(ZolBufBody(msg));
    uint32_t uiCmdId = pstCmd->uiCmdId;
    size_t uNeed = LogPayloadNeed(uiCmdId);
    // Cleared for each command so that LogRefused speaks of this one; from here on only DecideLog
    // sets it.
    m_bLogRefused = false;
    if (uiCmdId == kCmdTev) {
        // The size test above keeps this subtraction of unsigned values from wrapping below zero.
        size_t uPayload = static_cast<size_t>(size) - ZOL_BUF_HEADER_SIZE - ZOL_CMD_HEADER_SIZE;
        if (SetDynamicKey(env, reinterpret_cast<const uint8_t*>(ZolBufBody(msg)) + ZOL_CMD_HEADER_SIZE, uPayload) != 0)
            return 2;
    } else if (uNeed != 0) {
        size_t uPayload = static_cast<size_t>(size) - ZOL_BUF_HEADER_SIZE - ZOL_CMD_HEADER_SIZE;
        if (uPayload < uNeed) {
            vl_SysLog(3, "Log command %u with %zu payload bytes dropped\r\n", uiCmdId, uPayload);
        } else {
            const uint8_t* pucPayload = reinterpret_cast<const uint8_t*>(ZolBufBody(msg)) + ZOL_CMD_HEADER_SIZE;
            // Only LOG is answered to the ports. The two UNLOG commands go straight to the
            // registry and send no result.
            const int iApplied = uiCmdId == LogCmd_Log ? DecideLog(env, pstCmd, pucPayload)
                                                       : env->clLogRegistry.ApplyLogCommand(uiCmdId, pucPayload);
            // A new ONTIME schedule may need another baseband output rate, so the period is
            // planned again once the registry holds the request.
            if (iApplied == LogApply_ScheduleChanged) SendBBPeriod(&env->stModuleTable);
            // A request for a log that has nothing to send (the parser
            // refuses AHGH, the only such log) is kept but says so once.
            if (uiCmdId == LogCmd_Log && (iApplied == 0 || iApplied == LogApply_ScheduleChanged))
                ReportStandinLogRequest(env->clLogRegistry, LoadLe<uint32_t>(pucPayload + offsetof(StLogCmd_t, ulLogId)));
        }
    }
    // Must follow the registry change: OnLogCommand rebuilds the slots and output modes from the
    // requests as they now stand, and run earlier it would miss the one just added or removed.
    OnLogCommand(env, msg, size);
    return 0;
}

// Checks lengths, action, item and provisioning in turn, and stores the key only after all of them
// and the deciphering succeed. Every failure returns 2 and leaves the dynamic key and its length
// as they were.
int CMgrLogInfo::SetDynamicKey(StZolEnviroment_t* env, const uint8_t* payload, size_t length)
{
    // This first check covers the action and item words, so a record of another kind is reported
    // by its codes below. The length of the value is checked only once the kind is known.
    if (length < offsetof(StTevCmd_t, aucValue)) {
        vl_SysLog(3, "#TEV record of %zu payload bytes dropped\n", length);
        return 2;
    }
    const uint32_t uiAction = LoadLe<uint32_t>(payload), uiItem = LoadLe<uint32_t>(payload + 4);
    if (uiAction != ETevAction_Set || uiItem != ETevItem_Dyn) {
        vl_SysLog(0, "cmd is %d,type is %d\n", static_cast<int>(uiAction), static_cast<int>(uiItem));
        return 2;
    }
    if (length < offsetof(StTevCmd_t, aucValue) + ZOL_DYN_KEY_SIZE) {
        vl_SysLog(3, "#TEV record of %zu payload bytes dropped\n", length);
        return 2;
    }
    // Labels only: key material is never written to the log.
    vl_SysLog(0, "TEV DYN: enciphered dynamic key\n");
    vl_SysLog(0, "TEV DYN: device key\n");
    vl_SysLog(0, "TEV DYN: initialisation vector\n");
    // Points at the item's length word: 8 bytes of tag and length plus two items of 132 give
    // offset 272, and the key itself starts 4 bytes later.
    const uint8_t* pucKeyItem = env->aucProvision + kUniqueKeyItem;
    const uint8_t* pucIvItem = env->aucProvisionTail;
    // Without a provisioned device key and vector the value cannot be
    // unwrapped into anything usable.
    if (LoadLe<uint32_t>(pucKeyItem) != kAesKeyBytes || LoadLe<uint32_t>(pucIvItem) != kAesIvBytes) {
        vl_SysLog(0, "Err in des");
        return 2;
    }
    uint8_t aucIv[kAesIvBytes];
    // The cipher is given a copy, so the provisioned vector stays as it is for the next command.
    memcpy(aucIv, pucIvItem + 4, sizeof(aucIv));
    uint8_t aucPlain[ZOL_DYN_KEY_SIZE];
    // The 64 bytes are four whole AES blocks, so the plain value has the same length as the
    // enciphered one.
    if (ZolAes256Cbc(false, pucKeyItem + 4, aucIv, payload + offsetof(StTevCmd_t, aucValue), ZOL_DYN_KEY_SIZE,
                     aucPlain) != 0) {
        vl_SysLog(0, "Err in des");
        return 2;
    }
    // Reached only after a complete deciphering, so a half-made key never replaces the one in use.
    memcpy(env->aucDynKey, aucPlain, ZOL_DYN_KEY_SIZE);
    env->uiDynKeyLen = ZOL_DYN_KEY_SIZE;
    // Wipes the plain key from the stack; the copy in the environment is the one that remains.
    ZolCleanse(aucPlain, sizeof(aucPlain));
    return 0;
}

// Takes sets from two places: the navigation stores, whose updated and changed bytes say what is
// new, and the package, whose completion bits say which sets it carries. New sets go to NVM and
// their logs are marked as changed, to be sent when the registry finds them due.
void CMgrLogInfo::SaveIonoSets(StZolEnviroment_t* env, const StBBPackage_t* pkg)
{
    LogRequestTable& reg = env->clLogRegistry;
    StBBNavStores_t& nav = env->stNavStores;
    StSavedIonoSets_t& sv = env->stSavedIono;

    // BDS: the extra block, then the ionosphere and UTC set.
    if (LoadLe<uint16_t>(&nav.stIonoUtcSet.ucUpdated) != 0)
        vl_WriteNVM(359, nav.stIonoUtcSet.aucData, BB_IONOUTCSET_SIZE);
    StBBIonoUtcRecord_t& bds = nav.stBdsIonoUtc;
    // Updated and changed bytes are read together as one word, so either of them leads to a write.
    // The logs below are marked only for the part whose own changed byte is 1.
    if (LoadLe<uint16_t>(&bds.ucUpdated) != 0) {
        vl_WriteNVM(354, &bds.stParams, sizeof(bds.stParams));
        sv.uiBdsRefWord = bds.stParams.uiRefTime_s;
        sv.uiBdsValid = 1;
        sv.uiBdsPending = 0;
    }
    if (bds.ucIonoChanged == 1) {
        reg.SetOnChangedById(kBdsIonA, true);
        reg.SetOnChangedById(kBdsIonB, true);
        sv.uiBdsPending = 0;
    }
    if (bds.ucUtcChanged == 1) {
        reg.SetOnChangedById(kBdsUtcA, true);
        reg.SetOnChangedById(kBdsUtcB, true);
        sv.uiBdsPending = 0;
    }
    // Without a package no bit is set, so the package parts are passed over while the navigation
    // stores are still handled.
    const uint32_t uiBits = pkg != nullptr ? pkg->auiCompletion[0] : 0;
    if (pkg != nullptr && (uiBits & (1u << BBBIT_IONOSET10)) != 0) {
        const StBBIonoSet10_t& q = pkg->stIonoSet10;
        const uint8_t* src = reinterpret_cast<const uint8_t*>(&q);
        constexpr size_t kIonoPart = offsetof(StBBIonoSet10_t, uiFlags);
        uint8_t aucBefore[ZOL_BDS_IONO10_SAVED_SIZE];
        // Kept for the comparison below, since the two blocks are merged into the saved set in
        // place.
        memcpy(aucBefore, sv.aucBdsIono10, sizeof(aucBefore));
        const bool bWasValid = sv.uiBdsIono10Valid == 1;
        if (q.ucValid1 != 0) {
            // Flag bits gather over time instead of being replaced: a saved 0x1 and a new 0x4 give
            // 0x5.
            uint32_t uiSaved = LoadLe<uint32_t>(sv.aucBdsIono10 + kIonoPart);
            memcpy(sv.aucBdsIono10, src, kIonoPart);
            uiSaved |= q.uiFlags;
            memcpy(sv.aucBdsIono10 + kIonoPart, &uiSaved, sizeof(uiSaved));
        }
        if (q.ucValid2 != 0)
            memcpy(sv.aucBdsIono10 + offsetof(StBBIonoSet10_t, auiBlock2), q.auiBlock2, sizeof(q.auiBlock2));
        if (q.ucValid1 != 0 || q.ucValid2 != 0) sv.uiBdsIono10Valid = 1;
        // True from the first valid block on, so the log is marked each time the package brings
        // this set, even when it repeats the saved one. NVM is written only for the first set or a
        // real change.
        if (sv.uiBdsIono10Valid == 1) {
            sv.uiBds10RefWord = LoadLe<uint32_t>(sv.aucBdsIono10 + offsetof(StBBIonoSet10_t, uiFlags));
            sv.uiBdsPending = 0;
            reg.SetOnChangedById(kBdsQIonUtcB, true);
            // NVM only when the kept set changed.
            if (!bWasValid || memcmp(aucBefore, sv.aucBdsIono10, sizeof(aucBefore)) != 0)
                vl_WriteNVM(355, sv.aucBdsIono10, ZOL_BDS_IONO10_SAVED_SIZE);
        }
    }

    // GPS.
    StBBIonoUtcRecord_t& gps = nav.stGpsIonoUtc;
    // Handled as the BDS record above, but without a reference word to keep.
    if (LoadLe<uint16_t>(&gps.ucUpdated) != 0) {
        sv.uiGpsSaved = 1;
        sv.uiGpsPending = 0;
        vl_WriteNVM(353, &gps.stParams, sizeof(gps.stParams));
    }
    if (gps.ucIonoChanged == 1) {
        reg.SetOnChangedById(kGpsIonA, true);
        reg.SetOnChangedById(kGpsIonB, true);
        sv.uiGpsPending = 0;
    }
    if (gps.ucUtcChanged == 1) {
        reg.SetOnChangedById(kGpsUtcA, true);
        reg.SetOnChangedById(kGpsUtcB, true);
        sv.uiGpsPending = 0;
    }
    // The sets from the navigation stores are done by now; what follows reads the package itself.
    if (pkg == nullptr) return;

    // QZSS eight-coefficient set.
    if ((uiBits & (1u << BBBIT_IONOSET8)) != 0) {
        const StBBIonoUtcRecord_t& q = pkg->stIonoUtc8;
        // The structure splits here: ionosphere terms before uiRefWeek, UTC terms from it to the
        // end. Each half is copied only when valid, so one that is missing keeps its earlier
        // values.
        constexpr size_t kUtcAt = offsetof(StIonoParams_t, uiRefWeek);
        const StIonoParams_t stBefore = sv.stQzss;
        const bool bWasValid = sv.uiQzssValid == 1;
        if (q.ucIonoValid != 0) memcpy(&sv.stQzss, &q.stParams, kUtcAt);
        if (q.ucUtcValid != 0)
            memcpy(reinterpret_cast<uint8_t*>(&sv.stQzss) + kUtcAt,
                   reinterpret_cast<const uint8_t*>(&q.stParams) + kUtcAt, sizeof(StIonoParams_t) - kUtcAt);
        if (q.ucIonoValid != 0 || q.ucUtcValid != 0) sv.uiQzssValid = 1;
        if (sv.uiQzssValid == 1) {
            reg.SetOnChangedById(kQzssIonUtcB, true);
            reg.SetOnChangedById(kQzssIonUtcA, true);
            sv.uiQzssSaved = 1;
            sv.uiQzssPending = 0;
            // Both copies are compared bytewise, and an unchanged set is not written to NVM again.
            if (!bWasValid || memcmp(&stBefore, &sv.stQzss, sizeof(stBefore)) != 0)
                vl_WriteNVM(358, &sv.stQzss, sizeof(sv.stQzss));
        }
    }

    // Galileo sets: written only when they differ from the saved copies.
    if ((uiBits & (1u << BBBIT_STATEBLOCK)) != 0) {
        const StBBStateBlocks_t& g = pkg->stStateBlocks;
        const uint8_t* pIono = reinterpret_cast<const uint8_t*>(&g.stA);
        // Unlike the QZSS set, a repeated Galileo set does nothing at all: its logs are marked and
        // NVM is written only when the values differ.
        if (g.stA.ucValid == 1 && GalIonoDiffers(pIono, sv.aucGalIono)) {
            memcpy(sv.aucGalIono, pIono, ZOL_GAL_IONO_SAVED_SIZE);
            sv.aucGalIonoState[0] = 1;
            sv.aucGalIonoState[1] = 0;
            sv.aucGalIonoState[2] = 1;
            for (uint32_t id : {kGalIonA, kGalIonB, kGalIonoB, kGalIonoA}) reg.SetOnChangedById(id, true);
            sv.uiGalPending = 0;
            vl_WriteNVM(356, sv.aucGalIono, ZOL_GAL_IONO_SAVED_SIZE);
        }
        const uint8_t* pUtc = reinterpret_cast<const uint8_t*>(&g.stB);
        // Judged apart from the ionosphere set, so either one can be saved without the other.
        if (g.stB.ucValid == 1 && GalUtcDiffers(pUtc, sv.aucGalUtc)) {
            memcpy(sv.aucGalUtc, pUtc, ZOL_GAL_UTC_SAVED_SIZE);
            sv.usGalUtcState = 1;
            sv.ucGalUtcByte = 1;
            for (uint32_t id : {kGalUtcA, kGalUtcB, kGalClockB, kGalClockA}) reg.SetOnChangedById(id, true);
            sv.uiGalPending = 0;
            vl_WriteNVM(357, sv.aucGalUtc, ZOL_GAL_UTC_SAVED_SIZE);
        }
    }
}

// Marks changes and saves the sets on every call, then sends only if the epoch is due. The saving
// comes before the due test so that NVM keeps up even when no log is requested. Returns 0 in every
// case.
int CMgrLogInfo::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr) return 0;
    LogRequestTable& reg = env->clLogRegistry;
    reg.SetOnChangedById(kRawBBPKG, true);
    if (env->stBBDebugText.uiLen != 0) reg.SetOnChangedById(kBBDebugMsg, true);
    if (env->stPvtDebugText.uiLen != 0) reg.SetOnChangedById(kPVTDebugMsg, true);
    SaveIonoSets(env, package);

    OEM4_BINARY_HEADER* pstEpoch = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    // Leaving here keeps the odometer words and the registry's changed marks, so they are still
    // there for the next due epoch.
    if (IsEpochDue(pstEpoch, &env->stSystemRecord.stTimeRef) == 0) return 0;
    if (env->uiOdoBNew == 1) {
        reg.SetOnChangedById(kOdometer10B, true);
        reg.SetOnChangedById(kOdometer10A, true);
    }
    if (env->uiOdoANew == 1) {
        reg.SetOnChangedById(kOdometerB, true);
        reg.SetOnChangedById(kOdometerA, true);
    }
    // Without a package nothing is sent, and the changed marks stay set because it is SendLogData
    // that clears them.
    if (package != nullptr)
        SendLogData(env->acSendBuffer, pstEpoch, package, sizeof(StBBPackage_t));
    // Cleared only on a due epoch, after the logs have been marked and sent.
    if (env->uiOdoBNew == 1) env->uiOdoBNew = 0;
    if (env->uiOdoANew == 1) env->uiOdoANew = 0;
    return 0;
}
