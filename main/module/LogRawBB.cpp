// CLogRawBB: raw baseband logs, receiver status file and baseband sentences.
#include "main/module/LogRawBB.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/cmd/cp_log.h"
#include "common/cmd/cp_satellite.h"
#include "common/device/PortCommandText.h"
#include "main/env/ZolEnvironment.h"
#include "main/module/DebugInfoBuffer.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/ByteOrder.h"

namespace {

// Connects receiver commands and epochs with the baseband controller. A command is checked for
// enough payload by its id, then becomes a "$..." sentence, a change of the shared environment or
// a call to the base module's log handling. Sentences go out through one send method, which also
// remembers the last one so that it can be repeated together with the event configuration. Each
// epoch package marks the raw-frame logs to publish, rewrites the status file and, when due, is
// sent as a log itself.
enum : uint32_t {
    kCmdLog = 1,
    kCmdMode = 7,
    kCmdAssignAll = 28,
    kCmdUnlog = 36,
    kCmdLog38 = 38,
    kCmdEventConfig = 128,
    kCmdLockout = 137,
    kCmdUnlockout = 138,
    kCmdSbasControl = 652,
    kCmdPpsConfig = 1011,
    kCmdPps1Config = 1018,
    kCmdGpsTracking = 20002,
    kCmdSimuMode = 20029,
    kCmdBd3 = 20030,
    kCmdL1Master = 20034,
    kCmdLockoutSystem = 60001,
    kCmdRefAutoSetup = 60002,
    kCmdUnlockoutAll = 60006,
    kCmdUnlockoutSystem = 60007,
    kCmdCcprd = 60026,
    kCmdCcpoo = 60027,
    kCmdCcsir = 60029,
};

constexpr uint32_t kBBDebugMsg = 57017;
constexpr size_t kCcprdSize = 58;

// Payload bytes each handled command needs before it is acted on.
size_t PayloadNeed(uint32_t id)
{
    // The sizes must cover the highest offset the handlers read, so a handler that reads further
    // needs a larger value here. Ids not listed need nothing and pass the check.
    switch (id) {
    case kCmdLog: return sizeof(StLogCmd_t);
    case kCmdMode:
    case kCmdSimuMode:
    case kCmdBd3:
    case kCmdL1Master:
    case kCmdRefAutoSetup: return 4;
    case kCmdAssignAll:
    case kCmdEventConfig:
    case kCmdGpsTracking: return 12;
    case kCmdSbasControl:
    case kCmdPpsConfig:
    case kCmdPps1Config: return 16;
    case kCmdLockout:
    case kCmdUnlockout:
    case kCmdLockoutSystem:
    case kCmdUnlockoutAll:
    case kCmdUnlockoutSystem: return ZOL_LOCKOUT_SIZE;
    case kCmdCcprd: return kCcprdSize;
    // Words at offsets 0, 5 and 9: the last one ends at byte 13.
    case kCmdCcpoo: return 13;
    case kCmdCcsir: return 8;
    default: return 0;
    }
}

// Raw-frame logs marked when their group of the package received frames.
struct StFrameLogs_t {
    uint32_t uiB;
    uint32_t uiA;
};

} // namespace

CLogRawBB::CLogRawBB()
{
    // An empty string stands for "nothing stored yet"; the resend skips such sentences.
    memset(m_szPpsConfig, 0, sizeof(m_szPpsConfig));
    memset(m_szEventConfig, 0, sizeof(m_szEventConfig));
    memset(m_szLastSentence, 0, sizeof(m_szLastSentence));
}

int CLogRawBB::SendBBText(const char* text)
{
    if (text == nullptr) return 1;
    // Copied first: the text may be one of the stored sentences.
    char szText[ZOL_BB_SENTENCE_SIZE];
    snprintf(szText, sizeof(szText), "%s", text);
    // Stored before the length and connection checks, so a sentence that could not be sent is
    // still there for a later resend, and a text too short to send replaces the last sentence too.
    snprintf(m_szLastSentence, sizeof(m_szLastSentence), "%s", szText);
    const size_t uLen = strlen(szText);
    if (uLen <= 1) return 1;
    char acMsg[ZOL_BUF_HEADER_SIZE + ZOL_BB_SENTENCE_SIZE];
    // Clearing the header is enough, as the body is copied in with its terminator. It also keeps
    // the device name terminated after the strncpy below.
    memset(acMsg, 0, ZOL_BUF_HEADER_SIZE);
    StBuf_t* b = reinterpret_cast<StBuf_t*>(acMsg);
    // Counts header, text and terminator: "$BBMSG2AP,1" has 11 characters and adds 12 to the
    // header size.
    b->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + uLen + 1);
    b->uiType = ECommDataTyp_DEVSTR;
    strncpy(b->szDevName, "ZOLMain", sizeof(b->szDevName) - 1);
    memcpy(acMsg + ZOL_BUF_HEADER_SIZE, szText, uLen + 1);
    StZolEnviroment_t* env = g_pstZolEnviroment;
    CComm* comm = env->pclZolComm;
    if (comm == nullptr) return 1;
    return comm->Send(ZOL_BB_CONTROLLER_NAME, ECommType_Data, acMsg, b->uiSize);
}

int CLogRawBB::ResendBBCommands()
{
    char szEvent[ZOL_BB_SENTENCE_SIZE], szLast[ZOL_BB_SENTENCE_SIZE];
    // Both are copied before anything is sent, because sending the event configuration overwrites
    // the last sentence. Sending the saved last sentence second also puts it back as the last one.
    memcpy(szEvent, m_szEventConfig, sizeof(szEvent));
    memcpy(szLast, m_szLastSentence, sizeof(szLast));
    if (szEvent[0] != '\0') SendBBText(szEvent);
    if (szLast[0] != '\0') SendBBText(szLast);
    return 0;
}

int CLogRawBB::WriteStatusFile(StZolEnviroment_t* env)
{
    char acPath[PATH_MAX];
    const int n = snprintf(acPath, sizeof(acPath), "%s/timefile.bin",
                           env->szRunRoot[0] != '\0' ? env->szRunRoot : vl_GetProcPath());
    // A path that was cut is refused, since it would name a different file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(acPath)) return 1;
    // Replaced whole: a reader never sees half a header, nor a planted link.
    return vl_SaveFile(acPath, &env->stVmrHeader, sizeof(env->stVmrHeader)) == 0 ? 0 : 1;
}

int CLogRawBB::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* pkg, int, int)
{
    if (env == nullptr || pkg == nullptr || m_pclComm == nullptr) return 2;
    LogRequestTable& reg = env->clLogRegistry;
    // Sets the changed flag of both logs of a pair, so they are always marked together.
    auto mark = [&reg](StFrameLogs_t l) {
        reg.SetOnChangedById(l.uiB, true);
        reg.SetOnChangedById(l.uiA, true);
    };
    // The byte-sized counts are read as signed values.
    auto above0 = [](uint8_t c) { return static_cast<int8_t>(c) > 0; };
    // A count byte from 128 up reads as negative and marks nothing: 200 becomes -56.
    if (above0(pkg->stRawBd2.ucCount)) mark({1695, 11428});
    if (above0(pkg->stRawBd3.ucCount)) mark({11406, 11616});
    if (above0(pkg->stRawGps.ucCount)) mark({25, 11572});
    if (above0(pkg->stRawQzss.ucCount)) mark({1330, 60048});
    if (above0(pkg->stRawGlo.ucCount)) mark({722, 11563});
    mark({1414, 11580});
    if (pkg->stRawGal.uiE5aCount != 0) mark({1413, 11579});
    if (above0(pkg->stRawSbas.ucCount)) mark({973, 60047});

    // The result is not used: a failed write does not hold back the log below.
    WriteStatusFile(env);

    OEM4_BINARY_HEADER* pstEpoch = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    if (IsEpochDue(pstEpoch, &env->stSystemRecord.stTimeRef) != 0)
        SendLogData(env->acSendBuffer, pstEpoch, pkg, static_cast<int>(sizeof(StBBPackage_t)));
    return 0;
}

int CLogRawBB::OnGpsTracking(StZolEnviroment_t* env, const uint8_t* pl)
{
    uint32_t* puiMask;
    const char* pcFormat;
    // The command handler writes 4 for L2C and 5 for L5; 2 and 3 are the
    // older codes of the same signals.
    switch (LoadLe<uint32_t>(pl)) {
    // The signal code picks the mask and the sentence together, so the two cannot disagree further
    // down.
    case 2:
    case 4:
        puiMask = &env->uiL2CMask;
        pcFormat = "$L2CSAT,0x%x\r\n";
        break;
    case 3:
    case 5:
        puiMask = &env->uiL5Mask;
        pcFormat = "$L5SAT,0x%x\r\n";
        break;
    default: return 1;
    }
    const uint32_t uiBits = LoadLe<uint32_t>(pl + 8);
    // 0 replaces the mask, 1 adds bits and 2 removes them. From 0x5, adding 0x2 gives 0x7, and
    // removing 0x1 from that gives 0x6. An unknown operation returns with the mask unchanged and
    // nothing sent.
    switch (LoadLe<uint32_t>(pl + 4)) {
    case 0: *puiMask = uiBits; break;
    case 1: *puiMask |= uiBits; break;
    case 2: *puiMask &= ~uiBits; break;
    default: return 1;
    }
    char sz[ZOL_BB_SENTENCE_SIZE];
    // The sentence carries the whole resulting mask, not just the bits of this command.
    snprintf(sz, sizeof(sz), pcFormat, *puiMask);
    SendBBText(sz);
    return 0;
}

void CLogRawBB::OnAssignAll(StZolEnviroment_t* env, const uint8_t* pl)
{
    const uint32_t s = LoadLe<uint32_t>(pl + 8);
    int32_t iValue;
    // Numbers 38 to 61 are not sent as they are: the value comes from the frequency field of the
    // satellite's observation in the current range epoch.
    if (s >= 38 && s <= 61) {
        const StRangeEpoch_t& e = env->stRangeEpoch;
        // Limits the search to the array, whatever the stored count says.
        const uint32_t n = e.uiObsCount < MAX_RANGE_OBS ? e.uiObsCount : MAX_RANGE_OBS;
        uint32_t i = 0;
        while (i < n && e.astObs[i].usSatIndex != s) ++i;
        // Without an observation of the satellite its frequency is unknown, and no sentence is
        // sent.
        if (i == n) return;
        iValue = static_cast<int32_t>(e.astObs[i].usGloFreq) + 1;
    } else if (s >= 161 && s <= 223) {
        // Renumbered from 1: 161 becomes 1 and 223 becomes 63.
        iValue = static_cast<int32_t>(s - 160);
    } else if (s == 0xFFFFFFFFu) {
        return;
    } else {
        iValue = static_cast<int32_t>(s);
    }
    char sz[ZOL_BB_SENTENCE_SIZE];
    snprintf(sz, sizeof(sz), "$ASSIGNALL,%d,%d,%d\r\n", LoadLe<int32_t>(pl), LoadLe<int32_t>(pl + 4), iValue);
    SendBBText(sz);
}

void CLogRawBB::OnCcpoo(const uint8_t* pl)
{
    const uint32_t m = LoadLe<uint32_t>(pl);
    // These words start at odd offsets because a single byte, which is not read, follows the first
    // word.
    const int32_t f = LoadLe<int32_t>(pl + 5), g = LoadLe<int32_t>(pl + 9);
    if (f != 1 && f != 2) return;
    static const int kAll[4] = {2, 0, 3, 4};
    int aiCodes[4];
    int iCount = 0;
    // Maps the number to a system code of the sentence: 7 gives code 0, and 16 gives all four
    // codes, one sentence each. Numbers outside the ranges, such as 0, 5 or 17, leave the count at
    // 0 and send nothing.
    if (m >= 1 && m <= 4) aiCodes[iCount++] = 2;
    else if (m >= 6 && m <= 10) aiCodes[iCount++] = 0;
    else if (m == 11 || m == 12) aiCodes[iCount++] = 3;
    else if (m >= 13 && m <= 15) aiCodes[iCount++] = 4;
    else if (m == 16)
        for (int c : kAll) aiCodes[iCount++] = c;
    for (int i = 0; i < iCount; ++i) {
        char sz[ZOL_BB_SENTENCE_SIZE];
        snprintf(sz, sizeof(sz), "$ASSIGNALL,%d,%d,%d\r\n", aiCodes[i], f, g);
        vl_SysLog(7, "Send to BB:%s\r\n", sz);
        // Each call replaces the last sentence, so after a run of four a resend repeats just the
        // one with code 4.
        SendBBText(sz);
    }
}

void CLogRawBB::OnRefAutoSetup(StZolEnviroment_t* env, uint32_t w)
{
    if (w != 0 && w != 1) return;
    // The mode is stored before the position is looked at, so it takes effect even when there is
    // no valid solution to announce.
    env->iRefAutoSetupMode = static_cast<int>(w);
    const StLatestPosition_t& p = env->stLatestPosition;
    if (p.uiStatus != 0) return;
    StRefPosNotify_t n;
    // The cleared record is already the "clear" notification of kind 0; mode 1 fills in kind 3 and
    // the position.
    memset(&n, 0, sizeof(n));
    if (w == 1) {
        n.uiKind = 3;
        n.dLat_deg = p.dLat_deg;
        n.dLon_deg = p.dLon_deg;
        n.dHeight_m = p.dHeight_m;
    }
    CZolModule* const apTargets[3] = {&env->clPvtMgr, &env->clDecoder, &env->clEncoder};
    // Called directly, one module after the other, with the same record on this stack frame.
    for (CZolModule* m : apTargets) m->OnNotify(ZOL_REF_POSITION_EVENT, &n, static_cast<int>(sizeof(n)));
}

void CLogRawBB::OnPpsConfig(const uint8_t* pl)
{
    // Built from payload bytes 1 to 15; the sixth value is a constant 0. The sentence is kept for
    // PpsConfig() and saved to a file, but not sent from here.
    snprintf(m_szPpsConfig, sizeof(m_szPpsConfig), "$PPSCONFIG,%d,%d,%d,%d,%d,%d,%d,%d\r\n", pl[1], pl[2], pl[3],
             LoadLe<int32_t>(pl + 4), LoadLe<int16_t>(pl + 8), 0, LoadLe<int16_t>(pl + 10), LoadLe<int32_t>(pl + 12));
    char szPath[512];
    // Without a path no file is written, yet the stored sentence is already the new one.
    if (PortTmpFilePath(szPath, sizeof(szPath), "ppsconfig.log") == 0) return;
    vl_SaveFile(szPath, m_szPpsConfig, static_cast<int>(strlen(m_szPpsConfig)));
}

int CLogRawBB::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0) return 2;
    // Must come before the header is read; it also keeps the payload subtraction below from
    // wrapping.
    if (static_cast<size_t>(size) < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) return 0;
    const StCmdHeader_t* pstCmd = reinterpret_cast<const StCmdHeader_t*>(ZolBufBody(msg));
    const uint8_t* pl = reinterpret_cast<const uint8_t*>(ZolBufBody(msg)) + ZOL_CMD_HEADER_SIZE;
    const size_t uPayload = static_cast<size_t>(size) - ZOL_BUF_HEADER_SIZE - ZOL_CMD_HEADER_SIZE;
    const uint32_t id = pstCmd->uiCmdId;
    if (uPayload < PayloadNeed(id)) {
        vl_SysLog(3, "Command %u with %zu payload bytes not taken by %s\n", id, uPayload, m_szName);
        // A log command too short for the check here is still passed on to the base handling. The
        // other two ids need no payload and go through the switch.
        if (id == kCmdLog || id == kCmdUnlog || id == kCmdLog38) OnLogCommand(env, msg, size);
        return 0;
    }
    char sz[ZOL_BB_SENTENCE_SIZE];
    switch (id) {
    case kCmdLog:
        if (LoadLe<uint32_t>(pl + offsetof(StLogCmd_t, ulLogId)) == kBBDebugMsg) {
            // Level 15 turns on long status lines and text messages, and rate 1 prints at every
            // time word. The two buffers take identifiers 0 and 1. They are set before the
            // sentence goes out, so they are ready for the messages that follow it.
            DebugInfoBufferConfigure(&env->astDebugInfo[0], 0, 15, 1);
            DebugInfoBufferConfigure(&env->astDebugInfo[1], 1, 15, 1);
            SendBBText("$BBMSG2AP,1");
        }
        OnLogCommand(env, msg, size);
        return 0;
    case kCmdUnlog:
    case kCmdLog38: OnLogCommand(env, msg, size); return 0;
    case kCmdMode: {
        const uint32_t m = LoadLe<uint32_t>(pl);
        // Modes 1 and 2 send 1, modes 3 to 10 send 0, and other values send nothing.
        if (m == 1 || m == 2) SendBBText("$TRACKMODE,1\r\n");
        else if (m >= 3 && m <= 10) SendBBText("$TRACKMODE,0\r\n");
        return 0;
    }
    case kCmdAssignAll: OnAssignAll(env, pl); return 0;
    case kCmdEventConfig:
        // Written to the member and not to the local text, because ResendBBCommands() sends it
        // again.
        snprintf(m_szEventConfig, sizeof(m_szEventConfig), "$EVENTCONFIG,%d,%d,%d\r\n", LoadLe<int32_t>(pl), LoadLe<int32_t>(pl + 4),
                 LoadLe<int32_t>(pl + 8));
        vl_SysLog(0, "Send to BB: %s", m_szEventConfig);
        SendBBText(m_szEventConfig);
        return 0;
    case kCmdLockout:
    case kCmdUnlockout:
    case kCmdLockoutSystem:
    case kCmdUnlockoutAll:
    case kCmdUnlockoutSystem: {
        // The one lock-out state of the receiver: each record is a change.
        static_assert(sizeof(StLockoutInfo_t) == ZOL_LOCKOUT_SIZE, "lock-out record and state agree");
        // Worked on as a local copy, since the environment holds the state as plain bytes; the
        // copy is written back after the change.
        StLockoutInfo_t stState;
        StLockoutInfo_t stChange;
        memcpy(&stState, env->aucLockout, sizeof(stState));
        memcpy(&stChange, pl, sizeof(stChange));
        if (ApplyLockoutChange(&stState, id, stChange) == 1)
            vl_SysLog(4, "Command %u: nothing of it was locked out\n", id);
        memcpy(env->aucLockout, &stState, sizeof(stState));
        return 0;
    }
    case kCmdSbasControl:
        snprintf(sz, sizeof(sz), "$SBASCONTROL,%d,%d,%d,%d\r\n", LoadLe<int32_t>(pl), LoadLe<int32_t>(pl + 4), LoadLe<int32_t>(pl + 8), LoadLe<int32_t>(pl + 12));
        SendBBText(sz);
        return 0;
    case kCmdPpsConfig:
    case kCmdPps1Config: OnPpsConfig(pl); return 0;
    // Unlike the other cases, this one can return 1, for an unknown signal or operation code.
    case kCmdGpsTracking: return OnGpsTracking(env, pl);
    case kCmdSimuMode:
        snprintf(sz, sizeof(sz), "$SIMUMODEEN,%d", LoadLe<int32_t>(pl));
        SendBBText(sz);
        return 0;
    case kCmdBd3:
        snprintf(sz, sizeof(sz), "$BD3EN,%d", LoadLe<int32_t>(pl));
        SendBBText(sz);
        return 0;
    case kCmdL1Master:
        snprintf(sz, sizeof(sz), "$L1MASTER,%d", LoadLe<int32_t>(pl));
        SendBBText(sz);
        return 0;
    case kCmdRefAutoSetup: OnRefAutoSetup(env, LoadLe<uint32_t>(pl)); return 0;
    // Stored as raw bytes; the size check above guarantees that all 58 are there.
    case kCmdCcprd: memcpy(env->aucCcprd, pl, kCcprdSize); return 0;
    case kCmdCcpoo: OnCcpoo(pl); return 0;
    case kCmdCcsir:
        // The second word decides: 0 to 4 enable, larger values disable. It is read unsigned, so a
        // -1 counts as large and disables.
        snprintf(sz, sizeof(sz), "$SIMUMODEEN,%d", LoadLe<uint32_t>(pl + 4) <= 4 ? 1 : 0);
        SendBBText(sz);
        return 0;
    default: return 0;
    }
}
