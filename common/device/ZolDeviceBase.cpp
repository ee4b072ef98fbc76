// CZolDeviceBase: message loop and default handling of a bus device.
#include "common/device/ZolDeviceBase.h"
#include "common/util/zol_util.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include <unistd.h>

#include "common/cmd/cp_provision.h"
#include "common/device/DeviceCommandText.h"
#include "common/device/PortCommandText.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"

namespace {

constexpr char kMainDevice[] = "ZOLMain";
constexpr int kWakeupSize = 104;
// Longest wait of Exit for the message thread: a handler ends well within it.
constexpr int kThreadStopMs = 5000;

// The device whose message thread this is (null on any other thread): Exit
// called from a handler does not wait for its own thread.
thread_local const CZolDeviceBase* t_pclThreadDevice = nullptr;

// Copies a name into a 32-byte field, cutting it at 31 characters.
void CopyName(char* pcDst, const char* pcSrc)
{
    CopyName32(pcDst, pcSrc);
}

// A command text as the system log may show it: provisioned key material,
// passwords and keys are masked.
std::string LogSafeText(const char* pcText, int iLen)
{
    std::string strText(pcText, strnlen(pcText, static_cast<size_t>(iLen > 0 ? iLen : 0)));
    std::string strOut(strText.size() + 1, '\0');
    TevMaskLine(strText.c_str(), &strOut[0], strOut.size());
    strOut.resize(strText.size());
    // Passwords and keys of the other commands as well.
    std::string strMasked(strOut.size() + 8, '\0');
    MaskCommandSecrets(&strMasked[0], static_cast<int>(strMasked.size()), strOut.c_str(), strOut.size());
    strMasked.resize(strlen(strMasked.c_str()));
    return strMasked;
}

} // namespace

CZolDeviceBase::CZolDeviceBase()
    : m_ucAlive(0), m_iMsgPriority(1), m_pclRTComm(nullptr), m_pclComm(nullptr), m_iRcvTimeOut(0), m_uiSeq(0),
      m_pfReplay(nullptr), m_pfRecord(nullptr), m_iStopThread(0), m_iThreadsRunning(0)
{
    memset(m_szDevName, 0, sizeof(m_szDevName));
    memset(m_acRcvArea, 0, sizeof(m_acRcvArea));
    memset(m_acUsrStrBuf, 0, sizeof(m_acUsrStrBuf));
    memset(m_acCmdSendBuf, 0, sizeof(m_acCmdSendBuf));
    memset(&m_stDPassBy, 0, sizeof(m_stDPassBy));
    vl_OpenLog(m_szDevName);
}

CZolDeviceBase::~CZolDeviceBase()
{
    // The "_rt" clone borrows the main endpoint's handle: it goes first.
    if (m_pclComm != nullptr) m_pclComm->SetNewerTableSource(nullptr);
    delete m_pclRTComm;
    m_pclRTComm = nullptr;
    delete m_pclComm;
    m_pclComm = nullptr;
}

int CZolDeviceBase::Init(char const* name)
{
    if (name == nullptr) return 2;
    CopyName(m_szDevName, name);
    if (m_pclComm != nullptr) m_pclComm->SetNewerTableSource(nullptr);
    delete m_pclRTComm;
    m_pclRTComm = nullptr;
    delete m_pclComm;
    m_pclComm = new CComm(m_szDevName, 0);
    // A name the registry refuses (a live process holds it) leaves the
    // device off the bus: the program ends instead of running unreachable.
    if (m_pclComm->Register() != 0) return 1;
    m_clParser.Initialize("", m_szDevName);
    m_ucAlive = 1;
    InitRTComm();
    // A device that reads its "_rt" endpoint first (on a socket of its own)
    // may take a command naming a device whose table entry still waits
    // unread on the main endpoint, which sends: the main endpoint looks in
    // the "_rt" one's table too. A clone shares the table, so it changes
    // nothing there.
    if (m_pclRTComm != nullptr) m_pclComm->SetNewerTableSource(m_pclRTComm);
    return 0;
}

int CZolDeviceBase::InitRTComm()
{
    std::string strRt = std::string("_rt") + m_szDevName;
    m_pclRTComm = m_pclComm != nullptr ? m_pclComm->Clone(strRt.c_str()) : nullptr;
    if (m_pclRTComm == nullptr) vl_SysLog(3, "%s: endpoint %s not registered\n", m_szDevName, strRt.c_str());
    return 0;
}

int CZolDeviceBase::ReceiveMsg(unsigned int timeout, char* buffer, unsigned long* length, ECommType_t* type,
                               ECommType_t filter)
{
    if (static_cast<int>(filter) < 0) return 2;
    if (m_pclComm == nullptr) return 1;
    return m_pclComm->Receive(timeout, buffer, length, type, filter);
}

int CZolDeviceBase::GetDeviceStatus(unsigned char* alive, int* status)
{
    if (alive != nullptr) *alive = m_ucAlive;
    if (status != nullptr) *status = 1;
    return 0;
}

int CZolDeviceBase::Send_Init_Cmd() { return 0; }

int CZolDeviceBase::SendMsg(char const* device, ECommType_t type, char const* data, unsigned long size)
{
    // A type-1 message is stamped in place, so it needs its whole header.
    if (device == nullptr || data == nullptr || static_cast<int>(type) < 0 ||
        (type == ECommType_Data && size < ZOL_BUF_HEADER_SIZE)) {
        vl_SysLog(3, "Error szDestDevName:%s, eType:%d, ulSize:%d\n", device != nullptr ? device : "(null)",
                  static_cast<int>(type), static_cast<int>(size));
        return 2;
    }
    if (type == ECommType_Data) {
        StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(const_cast<char*>(data));
        pstBuf->uiSeq = m_uiSeq++;
        memcpy(pstBuf->szDevName, m_szDevName, sizeof(pstBuf->szDevName));
    }
    if (m_pclComm == nullptr) return 1;
    return m_pclComm->Send(device, type, data, size);
}

int CZolDeviceBase::SendCommData_USRSTR(char const* text, char const* device)
{
    if (text == nullptr) return 2;
    size_t uLen = strlen(text);
    if (uLen > ZOL_BUF_MAX_SIZE) return 2;
    memset(m_acUsrStrBuf, 0, sizeof(m_acUsrStrBuf));
    StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(m_acUsrStrBuf);
    pstBuf->uiSize = static_cast<uint32_t>(uLen + ZOL_BUF_HEADER_SIZE);
    pstBuf->uiType = ECommDataTyp_USRSTR;
    memcpy(m_acUsrStrBuf + ZOL_BUF_HEADER_SIZE, text, uLen);
    int r = SendMsg(device != nullptr ? device : m_szDevName, ECommType_Data, m_acUsrStrBuf, pstBuf->uiSize);
    if (r != 0) DebugLog(ECommDebug_Error, "IODataHandle: Device %s send USRSTR Msg to Itself Fail", m_szDevName);
    return r;
}

void ZolNoteBadMessageSize(RepeatedLine& clLine, const char* pcDevice, uint32_t uiSize, unsigned long ulReceived)
{
    SayRepeated(clLine, 3,
                "%s: message dropped, size %u, received %lu; %u message(s) whose size disagrees since the last line\n",
                pcDevice, uiSize, ulReceived);
}

void ZolNoteBadMessageSize(const char* pcDevice, uint32_t uiSize, unsigned long ulReceived)
{
    static RepeatedLine s_clLine;
    ZolNoteBadMessageSize(s_clLine, pcDevice, uiSize, ulReceived);
}

int CZolDeviceBase::MsgHandle()
{
    if (!m_ucAlive) return 1;
    // Counts of repeated lines whose minute is up are written between
    // messages, whether or not their condition comes again.
    SayPendingRepeatedLines();
    unsigned long ulLen = ZOL_BUF_MAX_SIZE;
    ECommType_t eType = ECommType_None;
    char* pcBuf = m_acRcvArea + ZOL_BUF_HEADER_SIZE;
    int r = ReceiveMsg(static_cast<unsigned int>(m_iRcvTimeOut), pcBuf, &ulLen, &eType, ECommType_Data);
    // Exit began during the receive: what arrived is no longer handled (the
    // message may be Exit's own wake-up).
    if (m_iStopThread) return 1;
    if (r != 0) {
        if (m_pfReplay == nullptr) return r;
        StBuf_t stHead;
        if (fread(&stHead, 1, sizeof(stHead), m_pfReplay) != sizeof(stHead)) return -1;
        if (stHead.uiSize < ZOL_BUF_HEADER_SIZE || stHead.uiSize > ZOL_BUF_MAX_SIZE) return -1;
        memcpy(pcBuf, &stHead, sizeof(stHead));
        size_t uRest = stHead.uiSize - ZOL_BUF_HEADER_SIZE;
        if (fread(pcBuf + ZOL_BUF_HEADER_SIZE, 1, uRest, m_pfReplay) != uRest) return -1;
        ulLen = stHead.uiSize;
        eType = ECommType_Data;
    }
    if (eType == ECommType_None) return 0; // only a table update

    if (m_stDPassBy.szDevName[0] != '\0') SendDPassByPkg(m_acRcvArea, static_cast<int>(ulLen), 0);

    if (eType == ECommType_Data) {
        StBuf_t* pstMsg = RcvBuf();
        // The size field must agree with what arrived before anyone walks
        // the body by it.
        if (ulLen < ZOL_BUF_HEADER_SIZE || pstMsg->uiSize < ZOL_BUF_HEADER_SIZE || pstMsg->uiSize > ulLen) {
            ZolNoteBadMessageSize(m_clBadSizeLine, m_szDevName, ulLen >= ZOL_BUF_HEADER_SIZE ? pstMsg->uiSize : 0U, ulLen);
            return 0;
        }
        pstMsg->szDevName[sizeof(pstMsg->szDevName) - 1] = '\0';
        if (m_pfRecord != nullptr) {
            fwrite(pstMsg, 1, pstMsg->uiSize, m_pfRecord);
            fflush(m_pfRecord);
        }
        if (ProcessMsg(pstMsg) != 0) return MsgHandle_Default(pstMsg) != 0 ? 1 : 0;
        return 0;
    }
    if (eType == ECommType_Control && ulLen >= sizeof(StCommHeader_t)) {
        uint16_t usCode;
        memcpy(&usCode, pcBuf + offsetof(StCommHeader_t, usType), sizeof(usCode));
        if (usCode == ECommCtrl_Register) Send_Init_Cmd();
    }
    return 0;
}

int CZolDeviceBase::MsgHandle_Default(StBuf_t const* msg)
{
    if (msg == nullptr) return 2;
    switch (msg->uiType) {
    case ECommDataTyp_USRCMD:
        DebugLog(ECommDebug_Debug, "MsgHandle_Default_USRCMD Begin: ", strlen("MsgHandle_Default_USRCMD Begin: "));
        return MsgHandle_Default_USRCMD(msg);
    case ECommDataTyp_USRSTR:
        DebugLog(ECommDebug_Debug, "MsgHandle_Default_USRSTR Begin: ", strlen("MsgHandle_Default_USRSTR Begin: "));
        return MsgHandle_Default_USRSTR(msg);
    case ECommDataTyp_DPASSBY_UPDATE: {
        if (msg->uiSize < ZOL_BUF_HEADER_SIZE + sizeof(StPassByInfo_t)) return 2;
        StPassByInfo_t stInfo;
        memcpy(&stInfo, ZolBufBody(msg), sizeof(stInfo));
        stInfo.szDevName[sizeof(stInfo.szDevName) - 1] = '\0';
        return UpdateDPassByDevTable(&stInfo) != 0 ? 2 : 0;
    }
    default: return 0;
    }
}

int CZolDeviceBase::MsgHandle_Default_USRCMD(StBuf_t const* msg)
{
    if (msg == nullptr || msg->uiType != ECommDataTyp_USRCMD) return 2;
    if (SendMsg(kMainDevice, ECommType_Data, reinterpret_cast<const char*>(msg), msg->uiSize) != 0) {
        DebugLog(ECommDebug_Error, " failed to been sent to ZOLMain", strlen(" failed to been sent to ZOLMain"));
        return 2;
    }
    return 0;
}

int CZolDeviceBase::MsgHandle_Default_USRSTR(StBuf_t const* msg)
{
    if (msg == nullptr || msg->uiType != ECommDataTyp_USRSTR || msg->uiSize < ZOL_BUF_HEADER_SIZE) return 2;
    const char* pcText = ZolBufBody(msg);
    int iTextLen = static_cast<int>(msg->uiSize - ZOL_BUF_HEADER_SIZE);
    vl_SysLog(6, "Input %s\n", LogSafeText(pcText, iTextLen).c_str());

    char* pcHelp = m_acCmdSendBuf + ZOL_BUF_HEADER_SIZE + ZOL_CMD_RECORD_AREA;
    char* pcRecord = m_acCmdSendBuf + ZOL_BUF_HEADER_SIZE;
    memset(pcHelp, 0, ZOL_HELP_TEXT_AREA);
    int iOutLen = 0;
    // A text without a line end (a saved command from the NVM device) is
    // one whole line.
    int r = ParseDeviceCommandText(m_clParser, pcText, iTextLen, pcHelp, pcRecord, &iOutLen);
    StCmdHeader_t* pstRec = reinterpret_cast<StCmdHeader_t*>(pcRecord);
    const char* pcAfter = pcRecord + ZOL_CMD_HEADER_SIZE;
    int iCmdLen = static_cast<int>(strnlen(pstRec->szCmdText, sizeof(pstRec->szCmdText)));
    int iAfterLen = static_cast<int>(strnlen(pcAfter, ZOL_CMD_RECORD_AREA - ZOL_CMD_HEADER_SIZE));
    // The text after the record may quote a field of the line (a refused
    // key, say): its secrets are masked as well.
    std::string strAfter = MaskResponseSecrets(pstRec->szCmdText, static_cast<size_t>(iCmdLen), pcAfter,
                                               static_cast<size_t>(iAfterLen));
    if (r == 8) {
        vl_SysLog(4, "Abbreviated ASCII Syntax:\r\n%.*s\r\n", static_cast<int>(strnlen(pcHelp, ZOL_HELP_TEXT_AREA)),
                  pcHelp);
        return 0;
    }
    if (r != 0) {
        vl_SysLog(4, "Input:%s<%s\r\n", LogSafeText(pstRec->szCmdText, iCmdLen).c_str(), strAfter.c_str());
        return 0;
    }
    // A record longer than its area cannot have come from the parser.
    if (iOutLen < ZOL_CMD_HEADER_SIZE || iOutLen > ZOL_CMD_RECORD_AREA) {
        vl_SysLog(3, "Input:%s<bad record length %d\r\n", LogSafeText(pstRec->szCmdText, iCmdLen).c_str(), iOutLen);
        return 2;
    }
    char szDest[32];
    CopyName(szDest, pstRec->szDestDev);
    if (m_pclComm == nullptr || m_pclComm->Search(szDest) != 0) {
        vl_SysLog(4, "Input:%s<NO_MATCH_DEVICE: %s\r\n", LogSafeText(pstRec->szCmdText, iCmdLen).c_str(),
                  strAfter.c_str());
        return 0;
    }
    StBuf_t* pstOut = reinterpret_cast<StBuf_t*>(m_acCmdSendBuf);
    memset(pstOut, 0, sizeof(*pstOut));
    pstOut->uiSize = static_cast<uint32_t>(iOutLen + ZOL_BUF_HEADER_SIZE);
    pstOut->uiType = ECommDataTyp_USRCMD;
    char szParseDev[32];
    CopyName(szParseDev, pstRec->szParseDev);
    char szFrom[32];
    CopyName(szFrom, msg->szDevName);
    if (SendMsg(szDest, ECommType_Data, m_acCmdSendBuf, pstOut->uiSize) != 0) {
        DebugLog(ECommDebug_Error, "Msg from %s fails to send to %s/%s ", szFrom, szParseDev, szDest);
        return 2;
    }
    DebugLog(ECommDebug_Debug, "Msg from %s has been sent to %s/%s successfully", szFrom, szParseDev, szDest);
    return 0;
}

int CZolDeviceBase::UpdateDPassByDevTable(StPassByInfo_t* info)
{
    if (info == nullptr) return 1;
    if (info->uiAction == 0) {
        m_stDPassBy = *info;
        m_stDPassBy.szDevName[sizeof(m_stDPassBy.szDevName) - 1] = '\0';
    } else if (info->uiAction == 1) {
        if (strncmp(info->szDevName, m_stDPassBy.szDevName, sizeof(m_stDPassBy.szDevName)) == 0)
            memset(&m_stDPassBy, 0, sizeof(m_stDPassBy));
    }
    return 0;
}

int CZolDeviceBase::SendDPassByPkg(char const* slot, int size, int)
{
    if (m_stDPassBy.szDevName[0] == '\0' || slot == nullptr || size < 0) return 0;
    StBuf_t* pstHead = reinterpret_cast<StBuf_t*>(const_cast<char*>(slot));
    memset(pstHead, 0, sizeof(*pstHead));
    pstHead->uiSize = static_cast<uint32_t>(size) + ZOL_BUF_HEADER_SIZE;
    pstHead->uiType = ECommDataTyp_DPASSBY_PKG;
    char szDest[32];
    CopyName(szDest, m_stDPassBy.szDevName);
    SendMsg(szDest, ECommType_Data, slot, pstHead->uiSize);
    return 0;
}

int CZolDeviceBase::SetRcvTimeOut(int ms)
{
    m_iRcvTimeOut = ms < 0 ? 0 : ms;
    return 0;
}

int CZolDeviceBase::SetMsgHandle_Priority(int priority)
{
    if (priority < 0) return 2;
    m_iMsgPriority = priority;
    return 0;
}

extern "C" void* ZolDeviceBaseThread_RunMsgHandle(void* device)
{
    CZolDeviceBase* pclDev = static_cast<CZolDeviceBase*>(device);
    t_pclThreadDevice = pclDev;
    // Runs for the life of the device: only Exit ends it.
    while (!pclDev->m_iStopThread) pclDev->MsgHandle();
    // Last touch of the device: Exit may tear it down from here on.
    pclDev->m_iThreadsRunning.fetch_sub(1);
    return nullptr;
}

int CZolDeviceBase::Run()
{
    if (!m_ucAlive) return 1;
    // Counted before the start, so that an Exit right after Run waits too.
    m_iThreadsRunning.fetch_add(1);
    int r = vl_StartTask(ZolDeviceBaseThread_RunMsgHandle, this, "ZolDeviceBaseThread_RunMsgHandle", 0, 0,
                         m_iMsgPriority);
    if (r != 0) m_iThreadsRunning.fetch_sub(1);
    return r;
}

bool CZolDeviceBase::StopThreads(int timeoutMs)
{
    m_iStopThread = 1;
    const int iOwn = t_pclThreadDevice == this ? 1 : 0;
    if (m_iThreadsRunning.load() <= iOwn) return true;
    // A receive without time-out returns on the wake-up message.
    alignas(8) char acWake[kWakeupSize];
    memset(acWake, 0, sizeof(acWake));
    StBuf_t* pstWake = reinterpret_cast<StBuf_t*>(acWake);
    pstWake->uiSize = kWakeupSize;
    pstWake->uiType = ECommDataTyp_WAKEUP;
    if (m_pclComm != nullptr) m_pclComm->Send(m_szDevName, ECommType_Wakeup, acWake, sizeof(acWake));
    for (int waited = 0; m_iThreadsRunning.load() > iOwn; waited += 5) {
        if (waited >= timeoutMs) return false;
        vl_SleepTask(5);
    }
    return true;
}

void CZolDeviceBase::Exit(int code)
{
    // The message thread returns before the endpoint closes and the process
    // tears the device down, so that it never goes on inside a released
    // handle or a destroyed device.
    if (!StopThreads(kThreadStopMs)) {
        vl_SysLog(3, "%s: the message thread did not stop within %d ms; ending without teardown\n", m_szDevName,
                  kThreadStopMs);
        fflush(nullptr);
        _exit(code);
    }
    // Counts still waiting for their minute are written before the end.
    SayWaitingRepeatedLines();
    if (m_pclComm != nullptr) m_pclComm->UnRegister();
    m_ucAlive = 0;
    OSAL_Exit(code);
}

int CZolDeviceBase::Restart(char const* name)
{
    if (name == nullptr) return 2;
    return Init(name);
}

int CZolDeviceBase::DebugLog(ECommDebugLevel_t level, char const* text, unsigned long length)
{
    if (text == nullptr || length == 0 || static_cast<int>(level) < 0) return 2;
    // Debug texts go to the system log at the debug level, bounded by the
    // given length.
    vl_SysLog(7, "%.*s", static_cast<int>(strnlen(text, length)), text);
    return 0;
}

int CZolDeviceBase::DebugLog(ECommDebugLevel_t level, char const* format, ...)
{
    if (format == nullptr || static_cast<int>(level) < 0) return 2;
    char szText[10240];
    va_list ap;
    va_start(ap, format);
    vsnprintf(szText, sizeof(szText), format, ap);
    va_end(ap);
    return DebugLog(level, szText, static_cast<unsigned long>(strlen(szText)));
}

int CZolDeviceBase::GetSysCurrentTime(StBuf_t const* msg, OEM4_BINARY_HEADER* header)
{
    if (msg == nullptr) return 2;
    if (header != nullptr) {
        memset(header, 0, sizeof(*header));
        header->ucSync[0] = 0xAA;
        header->ucSync[1] = 0x44;
        header->ucSync[2] = 0x12;
        header->ucHeaderLen = 28;
        header->usMsgId = 43;
        header->ucPortAddr = 32;
        header->usSequence = 230;
        header->usWeek = 1234;
        header->uiMs = 4456778;
        header->usRxSwVersion = 112;
    }
    return 2;
}
