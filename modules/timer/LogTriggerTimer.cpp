/*
 * Keeps one product-information block and the settings that status logs print, and turns commands
 * and epochs into log output. The constructor reads the board description, Init builds the block
 * from it, and SetBBVersion later replaces the baseband texts. OnEpochData refreshes the antenna
 * status and sends the block when the period is due. OnCommand stores or carries out settings,
 * lets AnswerOnce reply to one-time log requests, and hands the message on to OnLogCommand unless
 * AnswerOnce has settled it. Output goes through the environment's shared send buffer, so one
 * message must be finished before the next is built.
 */
#include "modules/timer/LogTriggerTimer.h"

#include <cstdio>
#include <cstring>

#include "common/cmd/cp_log.h"
#include "common/enumtext/zol_enumtext.h"
#include "main/env/ZolEnvironment.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/ByteOrder.h"

namespace {

enum : uint32_t {
    kCmdLog = 1,
    kCmdMask = 5,
    kCmdMode = 7,
    kCmdHeadingOffset = 1082,
    kCmdPdtInfo = 5001,
    kCmdSetL2Bias = 5022,
    kTriggerOnce = 8,
};

constexpr char kDate[] = "2020/06/22";
constexpr char kBasebandRelease[] = "1.4";
constexpr double kRelease = 5.0;
constexpr char kHandlerError[] = "Some error appeared!\r\n";

// Board description fields (offset, width).
struct StBspField_t {
    int iOff;
    int iLen;
};
// The last field ends at 424 + 33 = 457, exactly the size of m_aucBsp. BspText does not check that
// bound, so a wider entry would be read outside the buffer.
constexpr StBspField_t kBspBoard = {7, 33};
constexpr StBspField_t kBspBoard2 = {40, 32};
constexpr StBspField_t kBspBuild = {73, 65};
constexpr StBspField_t kBspText1 = {138, 33};
constexpr StBspField_t kBspComp1 = {171, 33};
constexpr StBspField_t kBspComp2 = {204, 220};
constexpr StBspField_t kBspText2 = {424, 33};

// A board-description text, cut at its field's end.
void BspText(const uint8_t* bsp, StBspField_t f, char* out, size_t size)
{
    // A field that is full has no terminating zero, so the search stops at its width instead of
    // running into the next field. The output size must be at least 1.
    size_t n = strnlen(reinterpret_cast<const char*>(bsp + f.iOff), static_cast<size_t>(f.iLen));
    if (n >= size) n = size - 1;
    memcpy(out, bsp + f.iOff, n);
    out[n] = '\0';
}

template <size_t N>
void SetText(char (&dst)[N], const char* src)
{
    // Cut at the field's size, like the board-description texts above.
    const size_t n = strnlen(src, N - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// i counts four-byte words, not bytes: Word(p, 49) reads bytes 196 to 199. The caller has to make
// sure they exist.
uint32_t Word(const uint8_t* p, int i) { return LoadLe<uint32_t>(p, 4 * i); }

float Float(const uint8_t* p, int i) { return LoadLe<float>(p, 4 * i); }

} // namespace

CLogTriggerTimer::CLogTriggerTimer()
    : m_stInfo(), m_aucBsp(), m_szModeText(), m_aucModePayload(), m_fHeadingOffset_deg(0.0f),
      m_fPitchOffset_deg(0.0f)
{
    vl_RunBoardScript(ZOL_CONFIG_BOARD_SCRIPT);
    memset(m_aucBsp, 0, sizeof m_aucBsp);
    vl_InitGPIO(vl_GetBSPInfo(m_aucBsp));
}

// Builds the block from the board description. A second call resets the baseband texts to none and
// N/A, but the firmware and release texts are filled only while empty and so keep their earlier
// value.
int CLogTriggerTimer::Init(void*)
{
    StProductInfo_t& p = m_stInfo;
    // Each local is one byte wider than its field, so a full field still fits with its terminating
    // zero.
    char szBoard[34], szBuild[66], szText1[34], szComp1[34], szComp2[221], szText2[34];
    BspText(m_aucBsp, kBspBoard, szBoard, sizeof szBoard);
    BspText(m_aucBsp, kBspBuild, szBuild, sizeof szBuild);
    BspText(m_aucBsp, kBspText1, szText1, sizeof szText1);
    BspText(m_aucBsp, kBspComp1, szComp1, sizeof szComp1);
    BspText(m_aucBsp, kBspComp2, szComp2, sizeof szComp2);
    BspText(m_aucBsp, kBspText2, szText2, sizeof szText2);

    const int iHw = szBoard[0] != '\0' ? GetHWType(szBoard) : 0;
    if (iHw > 0) {
        SetText(p.szBoardName, szBoard);
        p.uiHwType = static_cast<uint32_t>(iHw);
    } else {
        SetText(p.szBoardName, "QT710");
        p.uiHwType = 1;
    }
    memset(p.szReserved, 0, sizeof p.szReserved);
    memset(p.stComponent.szReserved, 0, sizeof p.stComponent.szReserved);
    if (p.szBoardName[0] == '\0') memcpy(p.szBoardName, m_aucBsp + kBspBoard2.iOff, kBspBoard2.iLen);
    if (p.szFwVersion[0] == '\0') SetText(p.szFwVersion, szBuild);
    snprintf(p.szComponent, sizeof p.szComponent, "%.32s-%.32s", szComp1, szComp2);
    SetText(p.szBoardText1, szText1);
    SetText(p.szBasebandName, "none");
    SetText(p.szBasebandVersion, "N/A");
    SetText(p.szBoardText2, szText2);
    SetText(p.szDate, kDate);

    StFwComponent_t& c = p.stComponent;
    p.uiComponentCount = 1;
    c.uiType = 3;
    memcpy(c.szBoard, p.szBoardName, 32);
    // With build text 1234 this gives R5.00Build1234; at most 20 characters of the build text are
    // used.
    if (c.szRelease[0] == '\0') snprintf(c.szRelease, sizeof c.szRelease, "R%.2fBuild%.20s", kRelease, szBuild);
    snprintf(c.szName, sizeof c.szName, "%.32s-%.32s", szComp1, szComp2);
    SetText(c.szBaseband, "none");
    SetText(c.szBasebandVersion, "N/A");
    SetText(c.szDate, p.szDate);
    return 0;
}

// Reads fixed offsets up to byte 43, so the caller must pass all 44 bytes. A format other than 1
// or 2 leaves the version as it was, while the baseband name is still replaced.
int CLogTriggerTimer::SetBBVersion(const void* msg)
{
    if (msg == nullptr) return 2;
    const uint8_t* m = static_cast<const uint8_t*>(msg);
    StProductInfo_t& p = m_stInfo;
    if (m[0] == 1) {
        // Copied because byte 6 need not be aligned for a 32-bit value. Bytes 34 12 CD AB print as
        // 0xabcd1234 on a little-endian machine.
        uint32_t v;
        memcpy(&v, m + 6, sizeof v);
        snprintf(p.szBasebandVersion, sizeof p.szBasebandVersion, "0x%08x", v);
        snprintf(p.stComponent.szBasebandVersion, sizeof p.stComponent.szBasebandVersion, "0x%08x", v);
    } else if (m[0] == 2) {
        // The length byte is taken only up to the 32 version bytes the
        // message holds.
        size_t n = m[1] < 32 ? m[1] : 32;
        memset(p.szBasebandVersion, 0, sizeof p.szBasebandVersion);
        memset(p.stComponent.szBasebandVersion, 0, sizeof p.stComponent.szBasebandVersion);
        memcpy(p.szBasebandVersion, m + 4, n);
        memcpy(p.stComponent.szBasebandVersion, m + 4, n);
    }
    // The name text fills the message's last 8 bytes.
    char szName[9];
    size_t n = strnlen(reinterpret_cast<const char*>(m + 36), 8);
    memcpy(szName, m + 36, n);
    szName[n] = '\0';
    SetText(p.szBasebandName, szName);
    BspText(m_aucBsp, kBspText1, p.szBoardText1, sizeof p.szBoardText1);
    snprintf(p.stComponent.szBaseband, sizeof p.stComponent.szBaseband, "%s-%s", kBasebandRelease, szName);
    return 0;
}

int CLogTriggerTimer::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    // Read before the period check, so logs answered on request also see a current antenna state
    // when no periodic output is set.
    const int iHigh = vl_GetGPIOLevel(ZOL_ANT_GPIO_HIGH);
    const int iLow = vl_GetGPIOLevel(ZOL_ANT_GPIO_LOW);
    const bool bValid = (iHigh == 0 || iHigh == 1) && (iLow == 0 || iLow == 1);
    // GPIO 114 counts 1 and GPIO 115 counts 2, so levels 1 and 0 give 1, and 0 and 1 give 2. If
    // either reading is not 0 or 1, 0 is stored.
    m_stInfo.uiAntStatus = bValid ? static_cast<uint32_t>(iLow + 2 * iHigh) : 0u;
    m_stInfo.uiAnt2Status = 0;
    m_stInfo.uiSpare = 0;
    const uint16_t usPeriod = GetOutputPeriod();
    // Also keeps the modulo below from dividing by zero.
    if (usPeriod == 0) return 2;
    OEM4_BINARY_HEADER* h = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    if (h->uiMs % usPeriod != 0) return 1;
    m_stInfo.uiRegistrySet = 1;
    m_stInfo.uiHeader = ProductHeader_Epoch;
    return SendLogData(env->acSendBuffer, h, &m_stInfo, ZOL_PRODUCT_INFO_SIZE);
}

// Wraps the text in a buffer header inside the shared send buffer and sends it to one device.
// Returns 2 for a length out of range or no endpoint, 1 when the send fails.
int CLogTriggerTimer::SendText(const char* device, const char* text, int len)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    if (m_pclComm == nullptr || len < 0 || len > ZOL_LOG_OUT_CAPACITY) return 2;
    StBuf_t* b = reinterpret_cast<StBuf_t*>(env->acSendBuffer);
    memset(b, 0, sizeof *b);
    // AnswerOnce passes text that already lies at this very place, so source and destination can
    // overlap, which memcpy does not allow.
    if (text != nullptr && len > 0) memmove(env->acSendBuffer + ZOL_BUF_HEADER_SIZE, text, static_cast<size_t>(len));
    b->uiType = ECommDataTyp_LOGOUT;
    b->uiSeq = 2;
    b->uiSize = static_cast<uint32_t>(len) + ZOL_BUF_HEADER_SIZE;
    char szDev[33];
    memset(szDev, 0, sizeof szDev);
    memcpy(szDev, device, strnlen(device, 32));
    if (m_pclComm->Send(szDev, ECommType_Data, env->acSendBuffer, b->uiSize) != 0) {
        // A port that is gone fails every log of every epoch.
        static RepeatedLine s_sendFailed;
        SayRepeated(s_sendFailed, 3, "ZOLMain send to %s data failed. (%u since the last report)\r\n", szDev);
        return 1;
    }
    return 0;
}

// The result steers OnCommand: 0 or 1 ends the command there, -1 lets it go on to OnLogCommand. A
// log of another module gives 0, and a trigger other than ONCE gives -1 with nothing sent here.
int CLogTriggerTimer::AnswerOnce(StZolEnviroment_t* env, const uint8_t* payload, int len)
{
    if (len < static_cast<int>(sizeof(StLogCmd_t))) return 0;
    StLogCmd_t cmd;
    memcpy(&cmd, payload, sizeof cmd);
    if (m_pclRegistry == nullptr || m_pclRegistry->GetModuleIdByLogId(cmd.ulLogId) != GetId()) return 0;
    if (cmd.ulTrigger != kTriggerOnce) return -1;
    StLogOutPort_t stPort;
    memset(&stPort, 0, sizeof stPort);
    int iCount = 0;
    const StLogTypeEntry_t* pstEntry = nullptr;
    if (m_pclRegistry->GetDueOutputsEphem(&cmd, &stPort, &iCount, &pstEntry) != 0 || pstEntry == nullptr) return 1;
    m_stInfo.uiRegistrySet = 1;
    m_stInfo.uiHeader = ProductHeader_Template;
    char* pcOut = env->acSendBuffer + ZOL_BUF_HEADER_SIZE;
    int iOutLen = 0;
    int r = pstEntry->pfnHandler != nullptr
                ? pstEntry->pfnHandler(&m_stInfo, ZOL_PRODUCT_INFO_SIZE, &stPort, pcOut, &iOutLen, pstEntry)
                : 2;
    // A missing handler, a failure or an impossible length still gets an answer: the error text
    // replaces the output, without its terminating zero.
    if (r != 0 || iOutLen < 0 || iOutLen > ZOL_LOG_OUT_CAPACITY) {
        iOutLen = static_cast<int>(sizeof kHandlerError) - 1;
        memcpy(pcOut, kHandlerError, static_cast<size_t>(iOutLen));
    }
    SendText(stPort.szPortName, pcOut, iOutLen);
    return -1;
}

// Words 0, 1 and 25 set bits; words 49, 50 and 74 clear them. Words 2 to 24 hold the cutoffs and
// 26 to 48 the thresholds, one for each of the 23 signals.
void CLogTriggerTimer::ApplyMask(StZolEnviroment_t* env, const uint8_t* p, int len)
{
    // Words past the payload that arrived read as 0.
    uint8_t w[392] = {};
    memcpy(w, p, static_cast<size_t>(len < static_cast<int>(sizeof w) ? len : static_cast<int>(sizeof w)));
    StSignalMask_t& m = env->stSignalMask;
    // Clears before it sets, so a signal named in both words ends up excluded. With 0x5 stored, 1
    // in word 49 and 0 in word 0, 0x4 remains.
    m.uiExcluded = (m.uiExcluded & ~Word(w, 49)) | Word(w, 0);
    for (int i = 0; i < ZOL_MASK_SIGNALS; ++i) {
        const uint32_t bit = 1u << i;
        if (Word(w, 1) & bit) {
            m.uiElevationMasked |= bit;
            m.afElevationCutoff_deg[i] = Float(w, 2 + i);
        }
        if (Word(w, 25) & bit) {
            m.uiCn0Masked |= bit;
            m.afCn0Threshold_dBHz[i] = Float(w, 26 + i);
        }
        // Removal comes after setting, so a signal named in both words ends up unmasked, unlike
        // the exclusion above. -90 degrees is a cutoff that no elevation falls below.
        if (Word(w, 50) & bit) {
            m.uiElevationMasked &= ~bit;
            m.afElevationCutoff_deg[i] = -90.0f;
        }
        if (Word(w, 74) & bit) {
            m.uiCn0Masked &= ~bit;
            m.afCn0Threshold_dBHz[i] = 0.0f;
        }
    }
}

void CLogTriggerTimer::SendPdtInfo(const char* device)
{
    char szText[512];
    int n = snprintf(szText, sizeof szText, "<PDTINFO,%s,%s,%s,%s\r\n", m_stInfo.szBoardName, m_stInfo.szReserved,
                     m_stInfo.szBoardName, m_stInfo.szFwVersion);
    if (n < 0) return;
    // snprintf returns the length the full text would have had, so a cut text must be brought back
    // to 511 characters before it is sent.
    if (n >= static_cast<int>(sizeof szText)) n = static_cast<int>(sizeof szText) - 1;
    // The text goes with its terminating zero.
    SendText(device, szText, n + 1);
}

void CLogTriggerTimer::SetL2Bias(StZolEnviroment_t* env, float bias)
{
    env->fL2PL2CBias = bias;
    char szBias[32];
    // The whole 32-byte buffer is written to NVM, so the bytes behind the text have to be defined.
    memset(szBias, 0, sizeof szBias);
    snprintf(szBias, sizeof szBias, "%.3f", static_cast<double>(bias));
    vl_WriteNVM(ZOL_L2BIAS_NVM_ITEM, szBias, sizeof szBias);
    vl_SleepTask(1000);
    vl_Reboot(0);
}

int CLogTriggerTimer::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (msg == nullptr || size <= 0 || env == nullptr || m_pstTable == nullptr) return 2;
    const int iRecord = size - ZOL_BUF_HEADER_SIZE;
    if (iRecord < 8) return OnLogCommand(env, msg, size);
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(ZolBufBody(msg));
    uint32_t uiCmd;
    memcpy(&uiCmd, rec + offsetof(StCmdHeader_t, uiCmdId), sizeof uiCmd);
    const uint8_t* payload = rec + ZOL_CMD_HEADER_SIZE;
    // Short messages are not refused here: a missing payload counts as length 0 and a cut header
    // as null, and the cases below check these before they read.
    const int iPayload = iRecord > ZOL_CMD_HEADER_SIZE ? iRecord - ZOL_CMD_HEADER_SIZE : 0;
    const StCmdHeader_t* hdr = iRecord >= ZOL_CMD_HEADER_SIZE ? reinterpret_cast<const StCmdHeader_t*>(rec) : nullptr;

    switch (uiCmd) {
    case kCmdLog: {
        int r = AnswerOnce(env, payload, iPayload);
        if (r >= 0) return r;
        break;
    }
    case kCmdMask: ApplyMask(env, payload, iPayload); break;
    case kCmdMode:
        if (hdr != nullptr) {
            memset(m_szModeText, 0, sizeof m_szModeText);
            memcpy(m_szModeText, hdr->szCmdText, strnlen(hdr->szCmdText, sizeof hdr->szCmdText));
            memset(m_aucModePayload, 0, sizeof m_aucModePayload);
            memcpy(m_aucModePayload, payload,
                   static_cast<size_t>(iPayload < ZOL_MODE_PAYLOAD_SIZE ? iPayload : ZOL_MODE_PAYLOAD_SIZE));
        }
        break;
    case kCmdHeadingOffset:
        if (iPayload >= 12) {
            // Bit 0 takes the heading, bit 1 the pitch. Flags 2 with 30 and 2.5 changes only the
            // pitch, to 2.5.
            const uint32_t uiFlags = Word(payload, 0);
            if (uiFlags & 1u) m_fHeadingOffset_deg = Float(payload, 1);
            if (uiFlags & 2u) m_fPitchOffset_deg = Float(payload, 2);
            // The HEADINGOFFSET log reads them from the environment.
            env->afHeadingOffset_deg[0] = m_fHeadingOffset_deg;
            env->afHeadingOffset_deg[1] = m_fPitchOffset_deg;
        }
        break;
    case kCmdPdtInfo:
        if (hdr != nullptr) SendPdtInfo(hdr->szParseDev);
        break;
    case kCmdSetL2Bias:
        if (iPayload >= 4) SetL2Bias(env, Float(payload, 0));
        break;
    default: break;
    }
    return OnLogCommand(env, msg, size);
}
