// CZolMain: endpoints, receive order and the message dispatch of ZOLMain.
#include "main/dispatch/ZolMain.h"
#include "common/util/zol_util.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gnss/constants/GnssConstants.h"
#include "gnss/coord/Coord.h"
#include "gnss/time/EpochStep.h"
#include "main/dispatch/BBIntakeHost.h"
#include "main/dispatch/EpochDump.h"
#include "common/device/PortCommandText.h"
#include "main/env/BBPeriod.h"
#include "main/env/EnvInit.h"
#include "main/env/EpochBook.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/CountedRefusal.h"
#include "gnss/chan/EpochRec.h"
#include "gnss/ssr/SsrStoreRecords.h"
#include "common/util/ByteOrder.h"

namespace {

constexpr char kSendLogDefault[] = "/usr/local/bin/sendlog.sh";
constexpr char kSendLogEnv[] = "ZOL_SENDLOG_SCRIPT";
constexpr uint32_t kCmdMode = 7;
constexpr uint32_t kCmdCcbmi = 60030;
constexpr int kModePayloadSize = 104;
constexpr uint32_t kRtcmMinGapMs = 1001;
constexpr uint32_t kRtcmMaxGapMs = 8000;

void CopyName(char* dst, const char* src)
{
    CopyName32(dst, src);
}

// A command text as the system log may show it: secrets masked.
std::string LogSafe(const char* text, size_t max)
{
    // The text may fill its field without a terminating zero, so its length is bounded by the
    // field size the caller gives.
    size_t n = strnlen(text, max);
    std::string out(n + 16, '\0');
    MaskCommandSecrets(&out[0], static_cast<int>(out.size()), text, n);
    // The string was sized as a work buffer with 16 spare characters; it is cut at the first zero
    // so that the padding does not reach the log. The loop below then takes off the line ends,
    // since the caller's format adds its own.
    out.resize(strlen(out.c_str()));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

} // namespace

CZolMain::CZolMain()
    : uiNextBBSeq(0), iSentRtkNetMode(0), m_uiRefusedBaseRecords(0), m_uiRefusedBaseObs(0), m_uiRefusedOdometer(0),
      m_uiRefusedSsr(0)
{
    memset(m_astSsrDropped, 0, sizeof(m_astSsrDropped));
    memset(m_acLogLines, 0, sizeof(m_acLogLines));
}

CZolMain::~CZolMain() = default;

// Returns 0 when the device is ready and 1 at the first step that fails. The global environment
// must exist before the call, because its fields are written as soon as the base class has
// registered an endpoint. The endpoint is stored there first, then the context is set up, and the
// PRN offsets are compared last.
int CZolMain::Init(const char* name)
{
    StZolEnviroment_t* env = Env();
    if (CZolDeviceBase::Init(name) != 0 || m_pclComm == nullptr || !m_pclComm->IsRegistered()) {
        vl_SysLog(3, "Init ZolMain Error\n");
        return 1;
    }
    env->pclZolComm = m_pclComm;
    if (env->pclZolComm == nullptr) {
        vl_SysLog(3, "Get pclZolComm Error\n");
        return 1;
    }
    int r = InitEnvContext(env);
    vl_SetZolDebugLevel(6);
    if (r != 0) {
        vl_SysLog(3, "InitEnvContext Error\n");
        return 1;
    }
    // The rows stand in the order of aiPrnOffset, which the loop reads with the same index, so the
    // two must change together. An offset is sent as a command only where it differs from its
    // default: GLO at 37 sends nothing, GLO at 45 sends CONFIG PRNOFFSET GLO 45.
    static const struct {
        const char* pcFormat;
        int         iDefault;
    } kPrnOffsets[4] = {{"CONFIG PRNOFFSET GPS %d\r\n", 0},
                        {"CONFIG PRNOFFSET GLO %d\r\n", 37},
                        {"CONFIG PRNOFFSET BDS %d\r\n", 0},
                        {"CONFIG PRNOFFSET GAL %d\r\n", 0}};
    for (int i = 0; i < 4; ++i) {
        if (env->aiPrnOffset[i] == kPrnOffsets[i].iDefault) continue;
        char szText[64];
        snprintf(szText, sizeof(szText), kPrnOffsets[i].pcFormat, env->aiPrnOffset[i]);
        SendCommData_USRSTR(szText, nullptr);
    }
    return 0;
}

int CZolMain::InitRTComm()
{
    // A socket of its own: its unread bytes are separate from the main
    // endpoint's.
    std::string strRt = std::string("_rt") + m_szDevName;
    // HandleBBPackage sends the half epoch to this same name, "_rt" before the device name, so
    // both places must agree on the prefix. A failed registration is only logged and the method
    // still returns 0: ReceiveMsg tests IsRegistered and then works with the main endpoint alone.
    m_pclRTComm = new CComm(strRt.c_str(), 0);
    if (m_pclRTComm->Register() != 0) vl_SysLog(3, "%s: endpoint %s not registered\n", m_szDevName, strRt.c_str());
    return 0;
}

// Chooses which endpoint to read for one message. Unread bytes on the real-time endpoint come
// first; with none there and none on the main endpoint, the wait is on the real-time one. When
// only the main endpoint has something, the time left until the next baseband epoch decides
// whether it is served at once or after a wait for that epoch.
int CZolMain::ReceiveMsg(unsigned int timeout, char* buffer, unsigned long* length, ECommType_t* type,
                         ECommType_t filter)
{
    if (m_pclComm == nullptr) return 1;
    AskSavedSettingsAgain();
    if (m_pclRTComm == nullptr || !m_pclRTComm->IsRegistered())
        return m_pclComm->Receive(timeout, buffer, length, type, filter);
    // The real-time endpoint is waited on only for a while, so that commands
    // on the main endpoint are served also when no baseband package comes.
    // That holds when it has unread bytes too: they may be a registry table
    // update, which the receive takes in and then waits on for data.
    unsigned int uiRtWait = (timeout == 0 || timeout > ZOL_MAIN_RT_WAIT_MS) ? ZOL_MAIN_RT_WAIT_MS : timeout;
    if (m_pclRTComm->GetUnReadMsgLen() > 0) return m_pclRTComm->Receive(uiRtWait, buffer, length, type, filter);
    uint32_t uiNow = static_cast<uint32_t>(vl_GetSysTime());
    if (m_pclComm->GetUnReadMsgLen() <= 0) return m_pclRTComm->Receive(uiRtWait, buffer, length, type, filter);
    StZolEnviroment_t* env = Env();
    // Milliseconds until the next epoch is due, taken as a signed difference so that it stays
    // right when the 32-bit clock wraps. With the last epoch at 1000, a period of 50 and now 1030
    // it is 20, and the main endpoint is served; at 1045 it is 5, and the epoch is waited for
    // first. An overdue epoch gives a negative value and is waited for too.
    int32_t iAway = static_cast<int32_t>(env->uiLastBBEpochMs + static_cast<uint32_t>(env->iCurrentBBPeriod) - uiNow);
    if (iAway > 7 || env->clLogRegistry.GetMinPeriod() == 25)
        return m_pclComm->Receive(1, buffer, length, type, filter);
    int r = m_pclRTComm->Receive(uiRtWait, buffer, length, type, filter);
    // A baseband epoch that is due but does not come does not hold up the
    // messages waiting on the main endpoint.
    if (r == 3) r = m_pclComm->Receive(1, buffer, length, type, filter);
    return r;
}

int CZolMain::Send_Init_Cmd()
{
    RunSendLogScript();
    // The list as this start finds it, before any saved request comes back
    // (a count left by an earlier run, before a FRESET say, counts no more).
    WriteLogCount(-1);
    // The port is noted before the settings are asked for. Should the NVM device come on the bus
    // after this search, AskSavedSettingsAgain finds a port other than the noted one and asks
    // again; searching after the request could note a device that had missed it.
    if (m_pclComm != nullptr && m_pclComm->GetHandle() != nullptr)
        Comm_SearchPort(m_pclComm->GetHandle(), ZOL_NVM_DEVICE_NAME, &m_uiNvmPortAsked);
    Env()->clSaveConfig.Start(1, nullptr, 0);
    return 0;
}

void CZolMain::AskSavedSettingsAgain()
{
    // Runs at the start of ReceiveMsg, so it has to be cheap once the settings are in. ProcessMsg
    // sets m_bSettingsLoaded when the CONFIG_LOADED message arrives, and from then on this test
    // ends the method before any port search.
    if (m_bSettingsLoaded || m_pclComm == nullptr || m_pclComm->GetHandle() == nullptr) return;
    uint32_t uiPort = 0;
    Comm_SearchPort(m_pclComm->GetHandle(), ZOL_NVM_DEVICE_NAME, &uiPort);
    // One request for each port found: a device that is still absent, or already asked at this
    // port, is left alone. Without the second test the request would go out with each receive
    // until the settings came.
    if (uiPort == 0 || uiPort == m_uiNvmPortAsked) return;
    m_uiNvmPortAsked = uiPort;
    vl_SysLog(5, "%s: the NVM device came on the bus before the saved settings did: asked for them again\n",
              m_szDevName);
    Env()->clSaveConfig.LoadCmdfromNVM(0);
}

void CZolMain::SendFreset() { SendFresetRecord(); }

void CZolMain::ForwardQcom1()
{
    StZolEnviroment_t* env = Env();
    const StPassThroughFrame_t& f = env->stNavStores.stPassThrough;
    // Whole bytes only: 1025 bits give 128 bytes and the last bit is left out. The length is then
    // held to the size of the data array, as the bit count comes with the frame.
    size_t uLen = f.usBitLen / 8u;
    if (uLen > sizeof(f.aucData)) uLen = sizeof(f.aucData);
    // acSendBuffer belongs to the environment and is overwritten here. Only its header is cleared,
    // as the data behind it is copied over for the length that is sent; uiSize counts header and
    // data together.
    memset(env->acSendBuffer, 0, ZOL_BUF_HEADER_SIZE);
    StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(env->acSendBuffer);
    pstBuf->uiType = ECommDataTyp_LOGOUT;
    pstBuf->uiSize = static_cast<uint32_t>(uLen + ZOL_BUF_HEADER_SIZE);
    CopyName(pstBuf->szDevName, ZOL_MAIN_DEVICE_NAME);
    memcpy(env->acSendBuffer + ZOL_BUF_HEADER_SIZE, f.aucData, uLen);
    SendMsg("QCOM1", ECommType_Data, env->acSendBuffer, pstBuf->uiSize);
}

// Returns 2 for a null message and 1 for a type it does not handle; otherwise the handler's
// result, or 0. The steps before the switch run whatever the type is: the reset image check, the
// end of the protected time, the choice of the RTCM sender and the pass-through frame. Their order
// matters, since a reset image ends the call before anything else is touched.
int CZolMain::ProcessMsg(StBuf_t const* cmsg)
{
    StZolEnviroment_t* env = Env();
    if (cmsg == nullptr) return 2;
    // The message lies in this device's own receive buffer; a few handlers
    // write converted values back into it.
    StBuf_t* msg = const_cast<StBuf_t*>(cmsg);
    env->pstCurrentMsg = msg;
    if (vl_IsResetImage() == 1) {
        SendFreset();
        return 0;
    }
    // The protected time ends only when it has run out and the main endpoint has nothing unread,
    // so that queued commands are handled first. Until then HandleBBPackage stops short of the
    // modules. Once it ends, the period and the baseband commands are sent again.
    if (env->iPortectedTime > 0 &&
        vl_GetSysTime() - env->ullProtectStartMs > static_cast<uint64_t>(env->iPortectedTime) &&
        m_pclComm != nullptr && m_pclComm->GetUnReadMsgLen() == 0) {
        env->iPortectedTime = 0;
        SendBBPeriod(&env->stModuleTable);
        env->clLogRawBB.ResendBBCommands();
    }
    SelectRTCMSender(this);
    if (env->stNavStores.iQcomForward == 1) ForwardQcom1();
    // Tested ahead of the bound on the type below, so that bound has no say over a factory reset.
    if (msg->uiType == ECommDataTyp_FACTORY_RESET) {
        HandleFactoryReset(msg);
        return 0;
    }
    if (msg->uiType >= 40) return 1;
    // This flag is what stops AskSavedSettingsAgain from asking the NVM device again.
    if (msg->uiType == ECommDataTyp_CONFIG_LOADED) m_bSettingsLoaded = true;

    int size = static_cast<int>(msg->uiSize);
    switch (msg->uiType) {
    case ECommDataTyp_USRCMD: return HandleCommand(msg, size);
    case ECommDataTyp_SYSINFO: {
        size_t uBody = static_cast<size_t>(size) - ZOL_BUF_HEADER_SIZE;
        memcpy(&env->stSystemRecord, ZolBufBody(msg),
               uBody < sizeof(env->stSystemRecord) ? uBody : sizeof(env->stSystemRecord));
        return 0;
    }
    case ECommDataTyp_BBPKG: return HandleBBPackage(msg, size);
    case ECommDataTyp_RTCM: return HandleRtcm(msg, size);
    case ECommDataTyp_SAVECONFIG: return HandleSaveConfig();
    case ECommDataTyp_RTK_RESULT: env->clRtkMatched.HandleMatchedResult(env, msg); return 0;
    case ECommDataTyp_ODO1: return HandleOdometerA(msg, size);
    case ECommDataTyp_ODO2: return HandleOdometerB(msg, size);
    case ECommDataTyp_SSR1_ORBIT:
    case ECommDataTyp_SSR1_CLOCK:
    case ECommDataTyp_SSR1_CBIAS:
    case ECommDataTyp_SSR2_PBIAS:
    case ECommDataTyp_SSR_TYPE_TEST:
    case ECommDataTyp_SSR1_ORBCLK:
    case ECommDataTyp_SSR1_URA:
    case ECommDataTyp_SSR2_VTEC:
    case ECommDataTyp_SSR2_COMBBIAS: return HandleSsr(msg, size);
    case ECommDataTyp_EVENT: env->clEventMgr.HandleEventMsg(env, msg); return 0;
    case ECommDataTyp_BBPPS: env->clBBPPSMsgMgr.HandlePPSMsg(env, msg); return 0;
    case ECommDataTyp_BASEREC: return HandleBaseRecord(msg, size);
    default: return 1;
    }
}

// Takes a command record in four steps: the two commands that carry a base position update the
// environment, the command is logged with its secrets masked, the modules in the table are given
// it, and at last the settings to be saved are brought up to date. A record too short for both
// headers is dropped, which keeps uPayload below from going under zero.
int CZolMain::HandleCommand(StBuf_t* msg, int size)
{
    StZolEnviroment_t* env = Env();
    if (static_cast<size_t>(size) < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) {
        vl_SysLog(3, "Command record of %d bytes dropped\n", size);
        return 0;
    }
    StCmdHeader_t* pstCmd = reinterpret_cast<StCmdHeader_t*>(ZolBufBody(msg));
    char* pcPayload = ZolBufBody(msg) + ZOL_CMD_HEADER_SIZE;
    size_t uPayload = static_cast<size_t>(size) - ZOL_BUF_HEADER_SIZE - ZOL_CMD_HEADER_SIZE;

    // Forty bytes reach just to the end of the last value read: the mode word at 0, the station at
    // 4, and three doubles at 16, 24 and 32.
    if (pstCmd->uiCmdId == kCmdMode && uPayload >= 40) {
        uint32_t uiMode;
        int32_t iStation;
        memcpy(&uiMode, pcPayload, 4);
        memcpy(&iStation, pcPayload + 4, 4);
        if (uiMode == 2) {
            double dLat = LoadLe<double>(pcPayload + 16), dLon = LoadLe<double>(pcPayload + 24),
                   dHgt = LoadLe<double>(pcPayload + 32);
            // The same three fields carry either latitude, longitude and height or earth-centred
            // X, Y and Z, and the values tell which. One value outside its geographic range is
            // enough: -2148744, 4426641, 4044655 fails at the first test and is converted, while
            // 31.2, 121.5, 20 is kept as degrees and metres.
            if (dLat > 90 || dLat < -90 || dLon > 360 || dLon < -180 || dHgt > 30000 || dHgt < -30000) {
                StGeodeticPos_t stGeo = XyzToGeodetic(dLat, dLon, dHgt);
                dLat = stGeo.dLat * kRadToDegIcd;
                dLon = stGeo.dLon * kRadToDegIcd;
                dHgt = stGeo.dHeight;
                // The converted position replaces the one in the message itself, so the modules
                // called further down read degrees from the payload, whichever form the command
                // came in.
                StoreLe<double>(pcPayload + 16, dLat);
                StoreLe<double>(pcPayload + 24, dLon);
                StoreLe<double>(pcPayload + 32, dHgt);
                vl_SysLog(7, "XYZ to Lat %f ,Lon %f,G %f\n", dLat, dLon, dHgt);
            }
            env->uiBasePosKind = 3;
            env->adBasePos[0] = dLat;
            env->adBasePos[1] = dLon;
            env->adBasePos[2] = dHgt;
            // A station of -1 leaves the stored id as it was.
            if (iStation != -1) env->iBaseStationId = iStation;
        }
    } else if (pstCmd->uiCmdId == kCmdCcbmi && uPayload >= 27) {
        // Here each double is followed by one more byte, so the values start at 0, 9 and 18 and 27
        // bytes hold all three. Two of them are unaligned, which is why they are loaded through
        // LoadLe and not through a double pointer.
        double dLat = LoadLe<double>(pcPayload), dLon = LoadLe<double>(pcPayload + 9), dHgt = LoadLe<double>(pcPayload + 18);
        env->uiBasePosKind = 3;
        env->adBasePos[0] = dLat;
        env->adBasePos[1] = dLon;
        env->adBasePos[2] = dHgt;
        size_t uText = strnlen(pstCmd->szCmdText, 128);
        memset(env->szBmiText, 0, sizeof(env->szBmiText));
        memcpy(env->szBmiText, pstCmd->szCmdText, uText);
        env->clSaveConfig.Dispose(env->szBmiText, static_cast<int>(uText), ZOL_MAIN_DEVICE_NAME,
                                  ZOL_MAIN_DEVICE_NAME, CZolSaveConfig::ESaveType_Cmd, CZolSaveConfig::ESaveFormat_0,
                                  "BMICONFIG");
        // The position is put into a mode command and sent to this device's own endpoint. When it
        // is received, HandleCommand takes it through the kCmdMode branch and the modules get it
        // like a mode command from a port. The payload offsets must therefore match the ones read
        // in that branch.
        char acMode[ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + kModePayloadSize];
        memset(acMode, 0, sizeof(acMode));
        StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMode);
        pstBuf->uiSize = sizeof(acMode);
        pstBuf->uiType = ECommDataTyp_USRCMD;
        CopyName(pstBuf->szDevName, ZOL_MAIN_DEVICE_NAME);
        StCmdHeader_t* pstMode = reinterpret_cast<StCmdHeader_t*>(acMode + ZOL_BUF_HEADER_SIZE);
        pstMode->uiTotalLen = ZOL_CMD_HEADER_SIZE + kModePayloadSize;
        pstMode->uiCmdId = kCmdMode;
        snprintf(pstMode->szCmdText, sizeof(pstMode->szCmdText), "mode base %f %f %f\r\n", dLat, dLon, dHgt);
        CopyName(pstMode->szParseDev, ZOL_MAIN_DEVICE_NAME);
        CopyName(pstMode->szDestDev, ZOL_MAIN_DEVICE_NAME);
        char* pcMode = acMode + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
        uint32_t uiMode = 2;
        memcpy(pcMode, &uiMode, 4);
        StoreLe<double>(pcMode + 16, dLat);
        StoreLe<double>(pcMode + 24, dLon);
        StoreLe<double>(pcMode + 32, dHgt);
        if (env->pclZolComm != nullptr)
            env->pclZolComm->Send(ZOL_MAIN_DEVICE_NAME, ECommType_Data, acMode, sizeof(acMode));
    }

    // The precision of 32 keeps the print within the name fields, which may be full and without a
    // terminating zero.
    vl_SysLog(5, "ZolMain Recv cmd from [%.32s] to [%.32s]: %s\r\n", pstCmd->szParseDev, pstCmd->szDestDev,
              LogSafe(pstCmd->szCmdText, sizeof(pstCmd->szCmdText)).c_str());
    for (unsigned int i = 0; i < ZOL_MODULE_SLOTS; ++i) {
        CZolModule* m = nullptr;
        // A slot for which ModuleTable_Get returns anything but 0 is passed over; m is not used
        // then.
        if (ModuleTable_Get(&env->stModuleTable, i, &m) == 0) m->OnCommand(env, msg, size);
    }
    // Both saving steps come after the modules have had the command, so a change they make to the
    // log registry is saved with the same command and not with the next one.
    CreateSaveConfigCmds(this, pstCmd, uPayload);
    SaveLogLines();
    return 0;
}

// Saves the log list one port at a time: the registry writes a port's lines as text, and the text
// is handed to the save configuration under the name of that port. A port whose lines cannot be
// written, or that has no name, is passed over and the others are still saved.
void CZolMain::SaveLogLines()
{
    StZolEnviroment_t* env = Env();
    int iPorts = 0;
    env->clLogRegistry.GetPortCount(&iPorts);
    for (int p = 0; p < iPorts; ++p) {
        // Cleared for each port, because the length saved below is found with strlen and text of
        // the port before must not be left behind it.
        memset(m_acLogLines, 0, sizeof(m_acLogLines));
        char szPort[33];
        memset(szPort, 0, sizeof(szPort));
        if (env->clLogRegistry.WriteSavedLogLines(m_acLogLines, sizeof(m_acLogLines), p, szPort) == 0 &&
            szPort[0] != '\0')
            env->clSaveConfig.Dispose(m_acLogLines, static_cast<int>(strlen(m_acLogLines)), ZOL_MAIN_DEVICE_NAME,
                                      szPort, CZolSaveConfig::ESaveType_Log, CZolSaveConfig::ESaveFormat_1, nullptr);
    }
    // The count the ports and the log registry refuse a LOG by, after every
    // change of the list.
    WriteLogCount(-1);
}

// Lets the corrections of one sender through to the modules. The first two names seen are
// remembered with a count each, the one with the higher count is used, and buffers of the other or
// of a third sender are dropped. A buffer without a sender name skips the choice altogether and
// goes on to the modules.
int CZolMain::HandleRtcm(const StBuf_t* msg, int size)
{
    StZolEnviroment_t* env = Env();
    uint32_t uiNow = static_cast<uint32_t>(vl_GetSysTime());
    // One byte more than the 32 of the name field, so that a name filling the field is still
    // terminated.
    char szSender[33];
    memset(szSender, 0, sizeof(szSender));
    memcpy(szSender, msg->szDevName, 32);
    StRtcmSender_t* s = env->astRtcmSender;
    if (szSender[0] == '\0') {
        vl_SysLog(3, "RTCM buffer's senderName is null\n");
    } else {
        int iWho = -1;
        if (env->iRtcmSenderCount == 0) {
            CopyName(s[0].szName, szSender);
            s[0].uiLastMs = uiNow;
            s[0].uiCount = 1;
            env->iRtcmSenderCount = 1;
            vl_SysLog(0, "First RTCMSenderName: %s, 1 rtcm sender\n", szSender);
            iWho = 0;
        } else if (strncmp(s[0].szName, szSender, 32) == 0) {
            iWho = 0;
        } else if (env->iRtcmSenderCount >= 2 && strncmp(s[1].szName, szSender, 32) == 0) {
            iWho = 1;
        } else if (env->iRtcmSenderCount == 1) {
            CopyName(s[1].szName, szSender);
            s[1].uiLastMs = uiNow;
            env->iRtcmSenderCount = 2;
            vl_SysLog(0, "Second RTCMSenderName: %s, 2 rtcm sender: %s and %s\n", szSender, s[0].szName,
                      s[1].szName);
            iWho = 1;
        } else {
            return 0; // a third sender
        }
        // The gap is measured from the last counted buffer and not from the last received one, so
        // a burst counts once. With the last count at 0 ms, buffers at 300 and 900 ms add nothing
        // and one at 1100 ms adds one. Counting each buffer would favour the sender that splits
        // its data into more pieces.
        uint32_t uiGap = uiNow - s[iWho].uiLastMs;
        if (uiGap >= kRtcmMinGapMs && uiGap <= kRtcmMaxGapMs) {
            s[iWho].uiLastMs = uiNow;
            ++s[iWho].uiCount;
        }
        if (env->iRtcmSenderCount == 2) {
            // A tie goes to the first sender: at 5 and 5 it is used, at 5 and 6 the second takes
            // over. The count was updated just above, so the buffer that tips the balance is
            // itself let through.
            bool bFirstWins = s[0].uiCount >= s[1].uiCount;
            if ((bFirstWins && iWho == 1) || (!bFirstWins && iWho == 0)) return 0;
        }
    }
    for (unsigned int i = 0; i < ZOL_MODULE_SLOTS; ++i) {
        CZolModule* m = nullptr;
        if (ModuleTable_Get(&env->stModuleTable, i, &m) != 0) continue;
        env->clDebugLogInfo.FormatMessage("[RTCM Enter: %s ]\n", m->GetName());
        m->OnRtcmData(env, ZolBufBody(msg), size - ZOL_BUF_HEADER_SIZE);
    }
    // The text goes to MRTK0 only when the mode differs from the one last noted, not with each
    // buffer. A mode outside 0 to 2 has no text, yet it is noted too, so it is not looked at again
    // until it changes.
    if (env->iRtkNetMode != iSentRtkNetMode) {
        static const char* const kNetTexts[3] = {"RTKNETWORK DISABLE\r\n", "RTKNETWORK VRS\r\n",
                                                 "RTKNETWORK IMAX\r\n"};
        if (env->iRtkNetMode >= 0 && env->iRtkNetMode <= 2) SendCommData_USRSTR(kNetTexts[env->iRtkNetMode], "MRTK0");
        iSentRtkNetMode = env->iRtkNetMode;
    }
    return 0;
}

// Saves in two places: the command and log settings through clSaveConfig, and the baseband period
// and signal mask as NVM items written here. Then a message of a bare header is broadcast to tell
// the other devices to save as well.
int CZolMain::HandleSaveConfig()
{
    StZolEnviroment_t* env = Env();
    env->clSaveConfig.Save();
    vl_SysLog(0, "stBB_Init_Data.uiPeriodMs is %d\r\n", env->iCurrentBBPeriod);
    // The third word is the exclusive-or of the first two and so lets a reader check the record. A
    // period of 50 is written as 12, 50, 62.
    uint32_t auiInit[3] = {12, static_cast<uint32_t>(env->iCurrentBBPeriod),
                           static_cast<uint32_t>(env->iCurrentBBPeriod) ^ 12u};
    vl_WriteNVM(kNvmItemBBPeriod, auiInit, sizeof(auiInit));
    vl_WriteNVM(kNvmItemSignalMask, &env->stSignalMask, sizeof(env->stSignalMask));
    char acMsg[ZOL_BUF_HEADER_SIZE];
    memset(acMsg, 0, sizeof(acMsg));
    StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
    pstBuf->uiSize = ZOL_BUF_HEADER_SIZE;
    pstBuf->uiType = ECommDataTyp_SAVECONFIG;
    CopyName(pstBuf->szDevName, ZOL_MAIN_DEVICE_NAME);
    if (env->pclZolComm != nullptr) env->pclZolComm->BroadCast(ECommType_Data, acMsg, sizeof(acMsg));
    return 0;
}

void CZolMain::HandleFactoryReset(const StBuf_t* msg)
{
    StZolEnviroment_t* env = Env();
    const int n = env->clSaveConfig.Clear();
    // The items SAVECONFIG writes, emptied: read back, they are no setting.
    vl_WriteNVM(kNvmItemBBPeriod, nullptr, 0);
    vl_WriteNVM(kNvmItemSignalMask, nullptr, 0);
    vl_SysLog(5, "ZOLMain: factory reset from %.32s: %d saved setting(s) dropped; ending, to start again with the "
                 "factory settings\n",
              msg->szDevName, n);
    // Exit has to stay last: the saved settings and both NVM items are emptied before it, so the
    // next start does not find them.
    Exit(0);
}

// Brings an odometer time forward by the leap seconds, writes the converted record back into the
// message and keeps a copy in the environment. The record starts 8 bytes into the body, and the
// size test covers those bytes as well.
int CZolMain::HandleOdometerA(StBuf_t* msg, int size)
{
    StZolEnviroment_t* env = Env();
    if (static_cast<size_t>(size) < ZOL_BUF_HEADER_SIZE + 8 + sizeof(StOdoRecordA_t)) {
        vl_SysLog(3, "Odometer record of %d bytes dropped\n", size);
        return 0;
    }
    char* pc = ZolBufBody(msg) + 8;
    // Worked on as a local copy, since the bytes in the message need not be aligned for the
    // structure.
    StOdoRecordA_t st;
    memcpy(&st, pc, sizeof(st));
    // A time beyond the week cannot be carried into the next one.
    if (st.uiTimeMs >= 604800000u) {
        if (CountRefusal(m_uiRefusedOdometer))
            vl_SysLog(3, "Odometer record at %u ms of week dropped, %u dropped so far\n", st.uiTimeMs,
                      m_uiRefusedOdometer);
        return 0;
    }
    if (st.usDirection > 1)
        vl_SysLog(6, "Direct:%d, Speed:%d, Week:%d, Sec:%d\r\n", st.usDirection, static_cast<int>(st.uiSpeed),
                  st.usWeek, static_cast<int>(st.uiTimeMs));
    // With 18 leap seconds, 604790000 ms becomes 604808000, which is past the end of the week, and
    // turns into 8000 ms of the next week. One subtraction is enough because times of a whole week
    // or more were refused above.
    uint64_t t = 1000ull * static_cast<uint64_t>(static_cast<int64_t>(env->iLeapSeconds)) + st.uiTimeMs;
    if (t > 604799999ull) {
        t -= 604800000ull;
        ++st.usWeek;
    }
    st.uiTimeMs = static_cast<uint32_t>(t);
    memcpy(pc, &st, sizeof(st));
    // The flag is raised only for a time that differs from the stored one. A repeated record still
    // replaces the stored values but does not count as new. The comparison must come before the
    // assignment below, or it would find the two equal.
    if (!(st.uiTimeMs == env->stOdoA.uiTimeMs && st.usWeek == env->stOdoA.usWeek)) env->uiOdoANew = 1;
    env->stOdoA = st;
    return 0;
}

int CZolMain::HandleBaseRecord(StBuf_t* msg, int size)
{
    StZolEnviroment_t* env = Env();
    if (static_cast<size_t>(size) < 80 + sizeof(StBaseObsEpoch_t)) {
        if (CountRefusal(m_uiRefusedBaseRecords))
            vl_SysLog(3, "Base record of %d bytes dropped, %u dropped so far\n", size, m_uiRefusedBaseRecords);
        return 0;
    }
    // The record lies in this device's own receive buffer: checked, and its
    // unusable observations dropped, in place.
    StBaseObsEpoch_t* e = reinterpret_cast<StBaseObsEpoch_t*>(reinterpret_cast<char*>(msg) + 80);
    // The time test is written as a negated range so that a NaN, for which both comparisons are
    // false, is refused as well. The count is tested here, before the observations are gone
    // through, since it bounds that walk over the array.
    if (e->uiObsCount > MAX_RANGE_OBS || !(e->dSecOfWeek >= 0.0 && e->dSecOfWeek < kSecondsPerWeek_s) ||
        !StationBlockIsUsable(e->stStation)) {
        if (CountRefusal(m_uiRefusedBaseRecords))
            vl_SysLog(3, "Base record with a count, time or position out of range dropped, %u dropped so far\n",
                      m_uiRefusedBaseRecords);
        return 0;
    }
    // The count goes in as a local variable and comes back as the number of observations kept. It
    // has to be stored in the record again before the decoder reads it.
    uint32_t count = e->uiObsCount;
    const uint32_t dropped = DropUnusableRangeObs(e->astObs, count);
    e->uiObsCount = count;
    if (dropped != 0 && CountRefusal(m_uiRefusedBaseObs, dropped))
        vl_SysLog(3, "Base record observations with values out of range dropped, %u so far\n", m_uiRefusedBaseObs);
    env->clDecoder.HandleDerivedBaseObs(env, e);
    return 0;
}

int CZolMain::HandleOdometerB(const StBuf_t* msg, int size)
{
    StZolEnviroment_t* env = Env();
    if (static_cast<size_t>(size) < ZOL_BUF_HEADER_SIZE + 8 + sizeof(env->aucOdoB)) {
        vl_SysLog(3, "Odometer record of %d bytes dropped\n", size);
        return 0;
    }
    // Unlike the other odometer record, this one is kept as raw bytes and marked new each time,
    // without comparing it with the one before.
    env->uiOdoBNew = 1;
    memcpy(env->aucOdoB, ZolBufBody(msg) + 8, sizeof(env->aucOdoB));
    return 0;
}

namespace {

// Where a kind's satellite entries start in its record and how long each is.
struct StSsrEntries_t {
    size_t first;
    size_t size;
};

// The rows stand in the order orbit, clock, code bias, phase bias. StoreSsr uses its kind as index
// into this table, into kSsrKindName and into m_astSsrDropped, so the three must keep the same
// order.
constexpr StSsrEntries_t kSsrEntries[4] = {
    {offsetof(StSsrOrbitRecord_t, astSat), sizeof(StSsrOrbitSat_t)},
    {offsetof(StSsrClockRecord_t, astSat), sizeof(StSsrClockSat_t)},
    {offsetof(StSsrCodeBiasRecord_t, astSat), sizeof(StSsrCodeBiasSat_t)},
    {offsetof(StSsrPhaseBiasRecord_t, astSat), sizeof(StSsrPhaseBiasSat_t)},
};

const char* const kSsrKindName[4] = {"orbit", "clock", "code-bias", "phase-bias"};

// The slot picks the system's record within a store and its list of dropped satellites. Another
// letter gives -1, and StoreSsr leaves such a record out.
int SsrSystemSlot(char letter)
{
    switch (letter) {
    case 'G': return 0;
    case 'R': return 1;
    case 'C': return 2;
    case 'E': return 3;
    default: return -1;
    }
}

} // namespace

// One epoch of a system's corrections may come in several records (split by
// satellite, or sent again whole): a record of the epoch and SSR issue in
// store adds its satellites to those stored, a satellite already there taking
// the newer entry; a record of another epoch or issue starts the store
// afresh. Clearing the stored count on every record instead would leave only
// the last message's satellites, or none. Satellites beyond the
// record's room are dropped and named once per epoch in the system log.
template <size_t N>
void CZolMain::StoreSsr(int kind, StSsrStore_t<N>& store, const char* body, size_t len)
{
    const int iSys = SsrSystemSlot(body[0]);
    if (iSys < 0) return;
    uint8_t* rec = store.aucRec[iSys];
    const StSsrEntries_t e = kSsrEntries[kind];
    // The merge copies the common block up to kCount and leaves the count for last. Were a field
    // added behind the count, that copy would miss it, so the layout is held here at compile time.
    static_assert(offsetof(StSsrCommon_t, uiSatCount) + 4 == sizeof(StSsrCommon_t), "count ends the common block");
    constexpr size_t kCount = offsetof(StSsrCommon_t, uiSatCount);
    StSsrDropped_t& dropped = m_astSsrDropped[kind][iSys];
    // Bytes 4 to 11 hold the two epoch words. When they differ, the incoming record replaces the
    // stored one as a whole and the list of dropped satellites starts empty again.
    if (memcmp(rec + 4, body + 4, 8) != 0) {
        if (len > N) {
            vl_SysLog(3, "SSR record of %zu bytes cut to %zu\n", len, N);
            len = N;
        }
        memcpy(rec, body, len);
        memset(&dropped, 0, sizeof dropped);
        store.uiNewData = 1;
        return;
    }
    // The record was checked whole: its count is within its bytes and 32.
    uint32_t incoming;
    uint32_t stored;
    memcpy(&incoming, body + kCount, 4);
    memcpy(&stored, rec + kCount, 4);
    // A stored count beyond the array is taken as no satellites, so that neither the search nor
    // the append below runs past the entries.
    if (stored > static_cast<uint32_t>(SSR_MAX_SATS)) stored = 0;
    // The newer header (interval, multiple-message bit, datum, ...).
    memcpy(rec, body, kCount);
    // The fields that a kind has between the common block and its first satellite also come from
    // the newer record.
    memcpy(rec + sizeof(StSsrCommon_t), body + sizeof(StSsrCommon_t), e.first - sizeof(StSsrCommon_t));
    // Room for a comma and three digits per satellite, the most an 8-bit number needs, and one
    // terminating zero.
    char names[SSR_MAX_SATS * 4 + 1];
    size_t named = 0;
    names[0] = '\0';
    for (uint32_t i = 0; i < incoming; ++i) {
        // The first byte of an entry is its satellite number, and the search compares just that
        // byte. With 5 and 7 stored and 7 and 9 coming in, 7 overwrites the second entry, 9 is
        // added as the third and the count becomes 3.
        const uint8_t* in = reinterpret_cast<const uint8_t*>(body) + e.first + i * e.size;
        uint32_t j = 0;
        while (j < stored && rec[e.first + j * e.size] != in[0]) ++j;
        if (j == stored) {
            // Only a satellite that is not yet stored can be turned away here. One that already
            // has an entry is found by the search and gets its newer values even when the store is
            // full.
            if (stored == static_cast<uint32_t>(SSR_MAX_SATS)) {
                const uint8_t sat = in[0];
                // One bit per satellite number in 64-bit words: satellite 70 is bit 6 of word 1. A
                // bit already set means that the satellite was named in the log for this epoch, so
                // a repeated record does not name it again.
                uint64_t& word = dropped.aullSats[sat / 64];
                const uint64_t bit = 1ull << (sat % 64);
                if ((word & bit) == 0) {
                    word |= bit;
                    named += static_cast<size_t>(
                        snprintf(names + named, sizeof names - named, "%s%u", named ? "," : "", static_cast<unsigned>(sat)));
                    // snprintf returns the length it would have needed, so the position is pulled
                    // back into the buffer should the text have been cut.
                    if (named >= sizeof names) named = sizeof names - 1;
                }
                continue;
            }
            ++stored;
        }
        memcpy(rec + e.first + j * e.size, in, e.size);
    }
    // Written after the loop, so the stored count takes in the satellites just added.
    memcpy(rec + kCount, &stored, 4);
    store.uiNewData = 1;
    if (named != 0) {
        uint32_t epoch;
        memcpy(&epoch, body + offsetof(StSsrCommon_t, uiEpochTime_s), 4);
        vl_SysLog(3, "SSR %s record of %c epoch %u holds %d satellites: satellites %s of the epoch dropped\n",
                  kSsrKindName[kind], body[0], epoch, SSR_MAX_SATS, names);
    }
}

// Four of the types are stored: orbit, clock, code bias and phase bias. The others are logged and
// end in the first switch. A record to be stored passes the length test, then the check of its
// contents, and only then reaches StoreSsr, which relies on both.
int CZolMain::HandleSsr(const StBuf_t* msg, int size)
{
    StZolEnviroment_t* env = Env();
    size_t uBody = static_cast<size_t>(size) - ZOL_BUF_HEADER_SIZE;
    switch (msg->uiType) {
    case ECommDataTyp_SSR1_ORBIT: vl_SysLog(0, "ECommDataTyp_SSR1_ORBIT\r\n"); break;
    case ECommDataTyp_SSR1_CLOCK: vl_SysLog(0, "ECommDataTyp_SSR1_CLOCK, len:%d\r\n", static_cast<int>(uBody)); break;
    case ECommDataTyp_SSR1_CBIAS: vl_SysLog(0, "ECommDataTyp_SSR1_CBIAS\r\n"); break;
    case ECommDataTyp_SSR2_PBIAS: vl_SysLog(0, "ECommDataTyp_SSR2_PBIAS\r\n"); break;
    case ECommDataTyp_SSR_TYPE_TEST: vl_SysLog(0, "ECommDataTyp_SSR_TYPE_TEST\r\n"); return 0;
    case ECommDataTyp_SSR1_ORBCLK: vl_SysLog(0, "ECommDataTyp_SSR1_ORBCLK\r\n"); return 0;
    case ECommDataTyp_SSR1_URA: vl_SysLog(0, "ECommDataTyp_SSR1_URA\r\n"); return 0;
    case ECommDataTyp_SSR2_VTEC: vl_SysLog(0, "ECommDataTyp_SSR2_VTEC\r\n"); return 0;
    default: vl_SysLog(0, "ECommDataTyp_SSR2_COMBBIAS\r\n"); return 0;
    }
    // The letter and the two epoch words must have arrived.
    if (uBody < 12) {
        vl_SysLog(3, "SSR record of %zu bytes dropped\n", uBody);
        return 0;
    }
    const char* body = ZolBufBody(msg);
    // Counts within their arrays and bytes, corrections finite: a record
    // failing that is refused whole.
    if (!SsrRecordIsUsable(static_cast<int>(msg->uiType) - ECommDataTyp_SSR1_ORBIT, reinterpret_cast<const uint8_t*>(body), uBody)) {
        if (CountRefusal(m_uiRefusedSsr))
            vl_SysLog(3, "SSR record with a count or correction out of range dropped, %u dropped so far\n",
                      m_uiRefusedSsr);
        return 0;
    }
    switch (msg->uiType) {
    case ECommDataTyp_SSR1_ORBIT: StoreSsr(SsrKind_Orbit, env->stSsrOrbit, body, uBody); break;
    case ECommDataTyp_SSR1_CLOCK: StoreSsr(SsrKind_Clock, env->stSsrClock, body, uBody); break;
    case ECommDataTyp_SSR1_CBIAS: StoreSsr(SsrKind_CodeBias, env->stSsrCodeBias, body, uBody); break;
    default: StoreSsr(SsrKind_PhaseBias, env->stSsrPhaseBias, body, uBody); break;
    }
    return 0;
}

// Takes a baseband package from its bytes to the modules. The intake fills the range epoch,
// repeated and late epochs are left out, the epoch is prepared and copied for the engines, and
// then each module is called in turn. Several returns on the way end the work for this package, so
// a step placed further down does not run for each package received.
int CZolMain::HandleBBPackage(StBuf_t* msg, int size)
{
    StZolEnviroment_t* env = Env();
    uiNextBBSeq = msg->uiSeq + 1;
    vl_FeedSoftWatchDogByCMD(3000);

    // Per-package state.
    StBBPackage_t& pkg = env->stBBPackage;
    // Cleared ahead of the size test, so a message that is too short does not leave the completion
    // bits and headers of the package before it standing.
    std::memset(pkg.auiCompletion, 0, sizeof(pkg.auiCompletion));
    pkg.uiMsgCount = 0;
    std::memset(&pkg.stSatVis, 0, sizeof(pkg.stSatVis));
    std::memset(&env->stRangeEpoch.stHeader, 0, sizeof(env->stRangeEpoch.stHeader));
    std::memset(&pkg.stHeader, 0, sizeof(pkg.stHeader));
    StBBPackageCopy_t& copy = env->stPackageCopy;
    copy.stHalf.uiLength = 0;
    env->stVmrHeader.ullTime = vl_GetSysTime();
    if (size < ZOL_BUF_HEADER_SIZE + 8) {
        vl_SysLog(3, "BB package message of %d bytes dropped\r\n", size);
        return 0;
    }
    // The message header and the 8 bytes in front of the package are kept, so that with the half
    // the intake writes into the copy they form a message that can be sent again as it lies.
    std::memcpy(copy.aucMsgHeader, msg, sizeof(copy.aucMsgHeader));
    std::memcpy(copy.aucPreamble, reinterpret_cast<const char*>(msg) + ZOL_BUF_HEADER_SIZE, sizeof(copy.aucPreamble));

    CZolMainBBHost host(env);
    StBBIntakeContext_t ctx;
    BuildBBIntakeContext(env, &host, &ctx);
    const int iResult = ProcessBBPackage(reinterpret_cast<const uint8_t*>(msg) + ZOL_BUF_HEADER_SIZE + 8,
                                         size - ZOL_BUF_HEADER_SIZE - 8, &pkg, &copy.stHalf, &ctx);
    // ReceiveMsg adds the period to this time to tell when the next epoch is due.
    env->uiLastBBEpochMs = env->stBBRecords.uiLastTimeStamp_ms;

    const bool bEpoch = (pkg.auiCompletion[0] & 1u) != 0;
    StRangeEpochHeader_t& hdr = env->stRangeEpoch.stHeader;
    if (env->clLogRegistry.GetMinPeriod() == 25 && env->iCurrentBBPeriod == 50 && bEpoch) {
        const uint32_t uiNow = static_cast<uint32_t>(vl_GetSysTime());
        // The half epoch goes to this device's own real-time endpoint and comes back as a package
        // of its own. It is sent only from an epoch whose milliseconds end in 0, so the one that
        // comes back, ending in 5, does not send another.
        if (hdr.uiMsOfWeek % 10 == 0 && copy.stHalf.uiLength > 68 && uiNow - env->uiLastBBEpochMs < 25) {
            const uint32_t uiTotal = copy.stHalf.uiLength + ZOL_BUF_HEADER_SIZE + 8;
            // The copied header still has the length of the whole package; its first word is
            // replaced by the length of what is sent now.
            std::memcpy(copy.aucMsgHeader, &uiTotal, sizeof(uiTotal));
            if (env->pclZolComm != nullptr)
                env->pclZolComm->Send("_rt" ZOL_MAIN_DEVICE_NAME, ECommType_Data, reinterpret_cast<const char*>(&copy),
                                      uiTotal);
            env->ullLastHalfEpochSendMs = vl_GetSysTime();
        }
        if (hdr.uiMsOfWeek % 10 == 5) hdr.uiTimeStamp_ms = uiNow;
    }
    if (!bEpoch || (pkg.stHeader.ucSource & 1) != 0) return 0;

    hdr.ucIdle = static_cast<uint8_t>(env->stSystemRecord.uiIdle);
    if (hdr.ucTimeStatus == kTimeStatusFine) {
        if (hdr.usWeek == env->usLastFineWeek && hdr.uiMsOfWeek == env->uiLastFineMs) {
            vl_SysLog(3, "Last time is (%d,%d) ,current is (%d,%d) %d\n", env->usLastFineWeek,
                      static_cast<int>(env->uiLastFineMs), hdr.usWeek, static_cast<int>(hdr.uiMsOfWeek),
                      pkg.stHeader.ucSource);
            return 0;
        }
        // One rule for an epoch behind the last one handled: a late one
        // (queued behind a newer epoch, such as the half epoch re-sent at a
        // 25-ms log period) is left out and the results of the newer one
        // stand; further behind, the receiver's time went back and every
        // engine starts again.
        if (env->usLastFineWeek != 0) {
            // Weeks and milliseconds are joined into one count of seconds so that the change of
            // week is an ordinary step: 0.050 s of week 2300 comes 0.1 s after 604799.950 s of
            // week 2299.
            const double dNow_s = hdr.usWeek * kSecondsPerWeek_s + hdr.uiMsOfWeek * 0.001;
            const double dLast_s = env->usLastFineWeek * kSecondsPerWeek_s + env->uiLastFineMs * 0.001;
            const EpochStep step = StepOfEpoch(dNow_s, dLast_s);
            if (step == EpochStep::Late) {
                SayRepeated(m_stLateEpochs, 4,
                            "Epoch %u/%.3f came after %u/%.3f: left out, the results of the later one stand (%u late "
                            "epochs since the last report)\n",
                            hdr.usWeek, hdr.uiMsOfWeek * 0.001, env->usLastFineWeek, env->uiLastFineMs * 0.001);
                // The intake has already written the late epoch over stRangeEpoch, so the last
                // epoch taken is put back for those who read it later.
                if (m_pstTakenEpoch) env->stRangeEpoch = *m_pstTakenEpoch;
                return 0;
            }
            if (step == EpochStep::Back) {
                // Said as every repeated line: the first step whole, then
                // once a minute with the count and the largest step since the
                // line before (a time source that keeps stepping back would
                // push the log's history out). Every step restarts the engines.
                ++m_uiTimeStepsBack;
                const double dStep_s = dLast_s - dNow_s;
                // A count of 0 means that nothing is waiting to be reported, so the largest step
                // starts over from this one.
                if (m_stStepsBack.Count() == 0 || dStep_s > m_dLargestStepBack_s) m_dLargestStepBack_s = dStep_s;
                SayRepeated(m_stStepsBack, 3,
                            "PVT: receiver time went back %.3f s (%u/%.3f after %u/%.3f): the engines, their filters, "
                            "smoothing, averages and corrections start again as at a fresh start (%u times so far; "
                            "the largest step %.3f s of the %u since the last report)\n",
                            dStep_s, hdr.usWeek, hdr.uiMsOfWeek * 0.001, env->usLastFineWeek,
                            env->uiLastFineMs * 0.001, m_uiTimeStepsBack, m_dLargestStepBack_s);
                ForgetLaterTime(env, GPSTime(hdr.usWeek, hdr.uiMsOfWeek * 0.001));
            }
        }
        // Set after a step back as well. The next epoch is then measured against the earlier time,
        // and one backward step does not make all the epochs after it look late.
        env->usLastFineWeek = hdr.usWeek;
        env->uiLastFineMs = hdr.uiMsOfWeek;
    }
    // Placed after the repeated and late epochs are left out and before the lockout filter and the
    // preprocessor, so the dump shows the observations of an epoch as the intake delivered them.
    EpochDumpWrite(env->stRangeEpoch);
    std::memcpy(&env->stHeaderTemplate, &hdr, sizeof(env->stHeaderTemplate));
    PrepareEpochRecords(env);
    env->astFurtherEpoch[0].stHeader.ucIdle = hdr.ucIdle;
    env->astFurtherEpoch[1].stHeader.ucIdle = hdr.ucIdle;
    // While the receiver has no time yet, week and milliseconds are both 0, and one epoch in each
    // second of the system clock goes on. At a period of 50 ms that is about one in twenty.
    if (env->stHeaderTemplate.usWeek == 0 && env->stHeaderTemplate.uiMs == 0) {
        const uint32_t uiSecond = static_cast<uint32_t>(vl_GetSysTime()) / 1000;
        if (uiSecond == env->uiLastNoTimeSecond) return 0;
        env->uiLastNoTimeSecond = uiSecond;
    }
    if (env->stRangeEpoch.uiObsCount > 0) {
        CheckSatVisibility();
        if (env->aucLockout[0] != 0) FilterLockoutObs(env);
    }
    // The engines get a copy of their own, which the preprocessor may replace, while stRangeEpoch
    // keeps the observations without preprocessing. The second copy is the one put back when a
    // late epoch arrives; its memory is allocated once and used again.
    env->stRangeEpochEngine = env->stRangeEpoch;
    if (!m_pstTakenEpoch) m_pstTakenEpoch = std::make_unique<StRangeEpoch_t>();
    *m_pstTakenEpoch = env->stRangeEpoch;
    if (env->iPreprocessorOn == 1) {
        const StRangeEpoch_t* pstUse = env->clObsPreprocessor.Process(env->stRangeEpochEngine);
        // Process may hand back the epoch it was given or another one; only another one needs
        // copying.
        if (pstUse != &env->stRangeEpochEngine) env->stRangeEpochEngine = *pstUse;
    }
    AgeEphemerides(env);
    bool bPeriodAsked = false;
    // A rate of 0 is passed over, which also keeps the division valid. A rate of 20 gives a period
    // of 50 ms, and only a change of period is sent to the baseband.
    if (pkg.stHeader.ucRateHz != 0) {
        const int iPeriod = 1000 / pkg.stHeader.ucRateHz;
        if (iPeriod != env->iCurrentBBPeriod) {
            env->iCurrentBBPeriod = iPeriod;
            SendBBPeriod(&env->stModuleTable);
            bPeriodAsked = true;
        }
    }
    // A period the baseband could not be told (it was not on the bus yet) is
    // asked for again with each epoch until the sentence goes out.
    if (!bPeriodAsked && env->iBBPeriodUnsent != 0 && env->iPortectedTime <= 0) SendBBPeriod(&env->stModuleTable);
    if (env->iPortectedTime > 0) {
        SendBBPeriod(&env->stModuleTable);
        const uint64_t ullNow = vl_GetSysTime();
        // If the system clock went back, the start is moved to the present. Otherwise the unsigned
        // difference in ProcessMsg would turn into a huge number and end the protected time at
        // once.
        if (ullNow < env->ullProtectStartMs) env->ullProtectStartMs = ullNow;
        return 0;
    }
    HandleTimeout();
    ++env->ullEpochCount;
    for (unsigned int i = 0; i < ZOL_MODULE_SLOTS; ++i) {
        CZolModule* m = nullptr;
        if (ModuleTable_Get(&env->stModuleTable, i, &m) != 0) continue;
        env->clDebugLogInfo.FormatMessage("[BB Enter: %s ]\n", m->GetName());
        m->OnEpochData(env, &pkg, 0, 0);
        if (pkg.uiMsgCount == 0 || iResult != 0) {
            env->stBBDebugText.uiLen = 0;
            env->stPvtDebugText.uiLen = 0;
            return 0;
        }
    }
    // The state of the epoch is reset only after the last module has been called, since they all
    // work on the same environment.
    ResetEpochState(this);
    vl_Yield();
    return 0;
}

// Runs the start-up script and waits for it to end, so the start goes no further until the script
// is done. Returns 0 only for a script that ended with status 0; one that is not executable,
// cannot be forked or is killed by a signal gives 1.
int RunSendLogScript()
{
    const char* pcEnv = getenv(kSendLogEnv);
    // A variable that is set but empty counts as not set, and the default path is used.
    std::string strPath = (pcEnv != nullptr && pcEnv[0] != '\0') ? pcEnv : kSendLogDefault;
    if (access(strPath.c_str(), X_OK) != 0) {
        vl_SysLog(6, "Start-up script %s not run: %s\n", strPath.c_str(), strerror(errno));
        return 1;
    }
    pid_t child = fork();
    if (child < 0) {
        vl_SysLog(3, "Start-up script %s: fork failed: %s\n", strPath.c_str(), strerror(errno));
        return 1;
    }
    if (child == 0) {
        char* argv[] = {const_cast<char*>(strPath.c_str()), nullptr};
        // The child would otherwise hand the open sockets and files of this process on to the
        // script. Standard input, output and error stay open.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execv(argv[0], argv);
        // Reached only when execv fails. _exit leaves out the exit handlers and the flushing of
        // stdio buffers, which belong to the parent and would otherwise run twice.
        _exit(127);
    }
    int status = 0;
    // A signal that arrives during the wait ends the call with EINTR although the child is still
    // running, so the wait is taken up again.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

