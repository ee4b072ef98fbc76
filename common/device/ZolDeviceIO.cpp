// CZolDeviceIO: the two threads of a port process, framing, the default
// handling of bus messages by kind, pass-through and the interface mode.
#include "common/device/ZolDeviceIO.h"
#include "common/device/PortCommandText.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>

#include <unistd.h>

#include "common/enumtext/zol_enumtext.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"

extern "C" {
unsigned char blCOM1FirstWrite = 0;
unsigned char blCOM2FirstWrite = 0;
unsigned char blCOM3FirstWrite = 0;
unsigned char blRebootAfterSave = 0;
const char g_szFResetStr[] = "System should reset after Come to factory mode .......\r\n";
}

namespace {

constexpr char kMainDevice[] = "ZOLMain";
constexpr char kEventDevice[] = "ZolEventDev";
constexpr int kWakeupSize = 104;
constexpr int kExitMsgSize = 64;
// Longest wait of Exit for the threads to return: a port read or a held
// command text ends well within it.
constexpr int kThreadStopMs = 5000;

// The device whose thread this is (null on any other thread): Exit called
// on one of its own threads does not wait for itself.
thread_local const CZolDeviceIO* t_pclThreadDevice = nullptr;

void CopyName(char* pcDst, const char* pcSrc)
{
    CopyName32(pcDst, pcSrc);
}

std::string RtName(const char* pcDevice)
{
    // "_rt" and at most 28 characters of the name: a 32-byte field.
    return std::string("_rt") + std::string(pcDevice != nullptr ? pcDevice : "", pcDevice != nullptr ? strnlen(pcDevice, 28) : 0);
}

// Receive mode to framer type and the RTCM 3 mode flag; 0 for no framing.
int FramerOfRxMode(uint32_t rx, int* rtcm3Mode)
{
    *rtcm3Mode = 0;
    switch (rx) {
    case EIfMode_None:
    case EIfMode_Rtcm18: return 0;
    case EIfMode_Velmaro: return ERecvDataType_VMRCMD;
    case EIfMode_Rtcm: return ERecvDataType_RTCM23;
    case EIfMode_Cmr: return ERecvDataType_CMR;
    case EIfMode_Rtcmv3: return ERecvDataType_RTCM30;
    case EIfMode_Rtcmv3Mode1: *rtcm3Mode = 1; return ERecvDataType_RTCM30;
    case EIfMode_Automatic: return ERecvDataType_AUTO;
    default: return ERecvDataType_VMRCMD;
    }
}

} // namespace

CZolDeviceIO::CZolDeviceIO()
    : m_pclComm(nullptr), m_pclRTComm(nullptr), m_iSeparateRt(0), m_ucAlive(0), m_ucOutputEnabled(0),
      m_iReadPriority(74), m_iRecvPriority(75), m_iLoadSaved(0), m_iDefaultConfig(0), m_uiPass(0), m_iRcvTimeOut(0),
      m_iExit(0), m_iHoldCount(0), m_uiRxMode(EIfMode_Automatic), m_uiTxMode(EIfMode_Automatic),
      m_uiTxMode2(EIfMode_Automatic), m_uiResponses(1), m_ullLastRtcmMs(0), m_iCountdown(0), m_clHost(this), m_clPortCmd(&m_clHost),
      m_iPendingRxMode(-1), m_iThreadsRunning(0)
{
    memset(m_szDevName, 0, sizeof(m_szDevName));
    memset(m_acReadBuf, 0, sizeof(m_acReadBuf));
    memset(m_acRcvArea, 0, sizeof(m_acRcvArea));
    memset(m_acCmdArea, 0, sizeof(m_acCmdArea));
    memset(m_acHelpText, 0, sizeof(m_acHelpText));
    memset(m_acResponse, 0, sizeof(m_acResponse));
    memset(m_acFrameMsg, 0, sizeof(m_acFrameMsg));
    memset(m_szRtName, 0, sizeof(m_szRtName));
    memset(&m_stPassBy, 0, sizeof(m_stPassBy));
    memset(&m_stDPassBy, 0, sizeof(m_stDPassBy));
    memset(m_szRoot, 0, sizeof(m_szRoot));
    vl_InitNVM();
}

CZolDeviceIO::~CZolDeviceIO()
{
    // A cloned "_rt" endpoint borrows the main endpoint's handle: it goes
    // first.
    if (m_pclComm != nullptr) m_pclComm->SetNewerTableSource(nullptr);
    delete m_pclRTComm;
    m_pclRTComm = nullptr;
    delete m_pclComm;
    m_pclComm = nullptr;
}

int CZolDeviceIO::ExitSafety(int code)
{
    Exit(code);
    return 0;
}

int CZolDeviceIO::ReadPHYDevice(char*, int)
{
    vl_SleepTask(1000);
    return 0;
}

int CZolDeviceIO::WritePHYDevice(char const*, int)
{
    vl_SleepTask(1000);
    return 0;
}

int CZolDeviceIO::Send_Self_Init_Cmd() { return 0; }

int CZolDeviceIO::Send_Init_Cmd() { return 0; }

int CZolDeviceIO::Init(char const* name, int loadSaved, int defaultConfig, int separateChannel, int countdown)
{
    if (name == nullptr) return 2;
    CopyName(m_szDevName, name);
    CopyName(m_szRtName, RtName(m_szDevName).c_str());
    vl_OpenLog(m_szDevName);

    if (m_pclComm != nullptr) m_pclComm->SetNewerTableSource(nullptr);
    delete m_pclRTComm;
    m_pclRTComm = nullptr;
    delete m_pclComm;
    m_pclComm = nullptr;
    m_iSeparateRt = separateChannel == 1 ? 1 : 0;
    if (m_iSeparateRt) {
        // The "_rt" endpoint registers first, so that the device table the
        // main endpoint receives already holds it: the reader thread sends
        // the first command text there at once.
        m_pclRTComm = new CComm(m_szRtName, 0);
        if (m_pclRTComm->Register() != 0) {
            vl_SysLog(3, "DataComm Regester failed\n");
            return 1;
        }
    }
    m_pclComm = new CComm(m_szDevName, 0);
    if (m_pclComm->Register() != 0) {
        // Refused (a live process holds the name) or unsendable: the port
        // stays off the bus and its program ends.
        vl_SysLog(3, "Comm Regester failed\n");
        return 1;
    }
    if (!m_iSeparateRt) {
        m_pclRTComm = m_pclComm->Clone(m_szRtName);
        if (m_pclRTComm == nullptr) vl_SysLog(3, "DataComm Regester failed\n");
    } else {
        // Command texts come in on the "_rt" endpoint, which is read first:
        // its device table is at least as new as the command, while the
        // main endpoint's table naming a device that came on the bus since
        // may still wait unread. The main endpoint, which sends the command
        // on, looks there too.
        m_pclComm->SetNewerTableSource(m_pclRTComm);
    }
    m_ucAlive = 1;
    vl_SetZolDebugLevel(5);

    int r = m_clBufParticipate.Initialize(ERecvDataType_AUTO);
    if (r != 0) {
        vl_SysLog(7, " CZolDevicieIO: CPBufParticipate Initialize Fail!");
        return r;
    }
    m_uiRxMode = EIfMode_Automatic;
    m_iPendingRxMode = -1;
    if (m_clParser.Initialize("", m_szDevName) != 0) vl_SysLog(7, "CZolDevicieIO: CommandParser Initialize Fail!");

    // The run-time root is used whole; one too long for the store is
    // refused there with its own message.
    const char* pcRoot = getenv("ZOL20_PROC_PATH");
    if (pcRoot == nullptr || pcRoot[0] == '\0') pcRoot = "/tmp/zol20";
    if (strlen(pcRoot) >= sizeof(m_szRoot)) {
        vl_SysLog(3, "%s: run-time root too long (%zu characters)\n", m_szDevName, strlen(pcRoot));
    } else {
        snprintf(m_szRoot, sizeof(m_szRoot), "%s", pcRoot);
        if (m_clSaveConfig.Initialize(m_szRoot, m_szDevName, m_pclComm) == 0) m_clSaveConfig.Start(0, nullptr, 0);
    }

    m_iLoadSaved = loadSaved;
    m_iDefaultConfig = defaultConfig;
    m_ucOutputEnabled = loadSaved == 0 ? 1 : 0;
    m_ullLoadAskedMs = 0;
    m_iLoading.store(loadSaved != 0 ? 1 : 0);
    m_uiTxMode = m_uiTxMode2 = EIfMode_Automatic;
    m_iExit = 0;
    m_iRcvTimeOut = 0;
    m_iCountdown = countdown;
    m_clPortCmd.LoadProvision(countdown);
    SendWakeupMsg(m_szDevName);
    return 0;
}

int CZolDeviceIO::Restart(char const* name)
{
    if (name == nullptr) return 2;
    return Init(name, 1, 1, 0, 0);
}

extern "C" void* ZOLDeviceIOThread_RunReadDev(void* device)
{
    CZolDeviceIO* pclDev = static_cast<CZolDeviceIO*>(device);
    t_pclThreadDevice = pclDev;
    vl_SysLog(6, "%s RUN\n", "ZOLDeviceIOThread_RunReadDev");
    vl_SysLog(6, "%s %s RUN\n", pclDev->GetDevName(), "ZOLDeviceIOThread_RunReadDev");
    while (!pclDev->IsExiting()) {
        pclDev->IODataHandle();
        vl_SleepTask(1);
    }
    // Last touch of the device: Exit may tear it down from here on.
    pclDev->m_iThreadsRunning.fetch_sub(1);
    return nullptr;
}

extern "C" void* ZOLDeviceIOThread_RunRecvMsg(void* device)
{
    CZolDeviceIO* pclDev = static_cast<CZolDeviceIO*>(device);
    t_pclThreadDevice = pclDev;
    vl_SysLog(6, "%s RUN 1\n", pclDev->GetDevName());
    vl_SysLog(6, "%s RUN 2\n", pclDev->GetDevName());
    while (!pclDev->IsExiting()) pclDev->MsgHandle();
    pclDev->m_iThreadsRunning.fetch_sub(1);
    return nullptr;
}

int CZolDeviceIO::Run()
{
    if (!m_ucAlive) return 1;
    // Counted before the start, so that an Exit right after Run waits too.
    m_iThreadsRunning.fetch_add(1);
    int r = vl_StartTask(ZOLDeviceIOThread_RunRecvMsg, this, "ZOLDeviceIOThread_RunRecvMsg", 0, 0, m_iRecvPriority);
    if (r != 0) {
        m_iThreadsRunning.fetch_sub(1);
        return r;
    }
    m_iThreadsRunning.fetch_add(1);
    r = vl_StartTask(ZOLDeviceIOThread_RunReadDev, this, "ZOLDeviceIOThread_RunReadDev", 0, 0, m_iReadPriority);
    if (r != 0) m_iThreadsRunning.fetch_sub(1);
    return r;
}

bool CZolDeviceIO::StopThreads(int timeoutMs)
{
    m_iExit = 1;
    const int iOwn = t_pclThreadDevice == this ? 1 : 0;
    for (int waited = 0; m_iThreadsRunning.load() > iOwn; waited += 5) {
        if (waited >= timeoutMs) return false;
        vl_SleepTask(5);
    }
    return true;
}

int CZolDeviceIO::SetRunReadDevPrioprity(int priority)
{
    if (priority < 0) return 2;
    m_iReadPriority = priority;
    return 0;
}

int CZolDeviceIO::SetRunRecvMsgPrioprity(int priority)
{
    if (priority < 0) return 2;
    m_iRecvPriority = priority;
    return 0;
}

int CZolDeviceIO::SendMsg(char const* device, ECommType_t type, char const* data, unsigned long size)
{
    if (device == nullptr || data == nullptr || static_cast<int>(type) < 0) return 2;
    if (type == ECommType_Data) {
        // The sender field is written in place, so the whole header must be there.
        if (size < ZOL_BUF_HEADER_SIZE) return 2;
        memcpy(reinterpret_cast<StBuf_t*>(const_cast<char*>(data))->szDevName, m_szDevName, 32);
    }
    if (m_pclComm == nullptr) return 1;
    int r = m_pclComm->Send(device, type, data, size);
    if (r != 0) vl_SysLog(3, "Send to [%s] with len %d is failed\n", device, static_cast<int>(size));
    return r;
}

int CZolDeviceIO::SendRTMsg(char const* device, ECommType_t type, char const* data, unsigned long size)
{
    if (device == nullptr || data == nullptr || static_cast<int>(type) < 0) return 2;
    if (type == ECommType_Data) {
        if (size < ZOL_BUF_HEADER_SIZE) return 2;
        memcpy(reinterpret_cast<StBuf_t*>(const_cast<char*>(data))->szDevName, m_szDevName, 32);
    }
    if (m_pclComm == nullptr) return 1;
    std::string strRt = RtName(device);
    int r = m_pclComm->Send(strRt.c_str(), type, data, size);
    if (r != 0) vl_SysLog(3, "SendRT to [%s] with len %d is failed\n", strRt.c_str(), static_cast<int>(size));
    SendWakeupMsg(device);
    vl_SysLog(7, "RtSend  to [%s] return is %d\n", strRt.c_str(), r);
    return r;
}

int CZolDeviceIO::SendWakeupMsg(char const* device)
{
    const char* pcDest = device != nullptr ? device : m_szDevName;
    alignas(8) char acMsg[kWakeupSize];
    memset(acMsg, 0, sizeof(acMsg));
    StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
    pstBuf->uiSize = kWakeupSize;
    pstBuf->uiType = ECommDataTyp_WAKEUP;
    int r = m_pclComm != nullptr ? m_pclComm->Send(pcDest, ECommType_Wakeup, acMsg, sizeof(acMsg)) : 1;
    vl_SysLog(7, "SendWakeupmsg to %s ret %d\n", pcDest, r);
    return 0;
}

int CZolDeviceIO::SendResponseStr(char const* device, char const* text, int length)
{
    if (device == nullptr || text == nullptr || length < 0 || length > ZOL_IO_RESPONSE_MAX) return -1;
    alignas(8) char acMsg[ZOL_BUF_HEADER_SIZE + ZOL_IO_RESPONSE_MAX];
    memset(acMsg, 0, ZOL_BUF_HEADER_SIZE);
    StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
    pstBuf->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + length);
    pstBuf->uiType = ECommDataTyp_LOGOUT;
    pstBuf->uiSeq = EDataClass_Response;
    memcpy(acMsg + ZOL_BUF_HEADER_SIZE, text, static_cast<size_t>(length));
    // An answer to itself is counted with the lines: the reader writes its
    // own answers only once those before them are out.
    const bool bSelf = strcmp(device, m_szDevName) == 0;
    if (bSelf) m_iLinesQueued.fetch_add(1);
    const int r = SendRTMsg(device, ECommType_Data, acMsg, pstBuf->uiSize);
    if (bSelf && r != 0) LineHandled();
    return r;
}

int CZolDeviceIO::SendCommData_USRSTR(char const* text, char const* device)
{
    if (text == nullptr) return 2;
    const char* pcDest = device != nullptr ? device : m_szDevName;
    size_t uLen = strlen(text);
    if (uLen > ZOL_IO_CMDTEXT_MAX) return 2;
    alignas(8) char acMsg[ZOL_BUF_HEADER_SIZE + ZOL_IO_CMDTEXT_MAX + 1];
    memset(acMsg, 0, ZOL_BUF_HEADER_SIZE);
    StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
    pstBuf->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + uLen + 1);
    pstBuf->uiType = ECommDataTyp_USRSTR;
    memcpy(acMsg + ZOL_BUF_HEADER_SIZE, text, uLen + 1);
    // A line to itself is counted with those of the reader thread: the bus
    // thread marks it handled like them.
    const bool bSelf = strcmp(pcDest, m_szDevName) == 0;
    if (bSelf) m_iLinesQueued.fetch_add(1);
    int r = SendRTMsg(pcDest, ECommType_Data, acMsg, pstBuf->uiSize);
    if (bSelf && r != 0) LineHandled();
    vl_SysLog(7, "%s: Device %s send Data Msg to %s ret %d", "SendCommData_USRSTR", m_szDevName, pcDest, r);
    return r;
}

int CZolDeviceIO::SendCommData_USRMSG(char const* device)
{
    const char* pcDest = device != nullptr ? device : m_szDevName;
    alignas(8) char acMsg[kExitMsgSize];
    memset(acMsg, 0, sizeof(acMsg));
    StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
    pstBuf->uiSize = kExitMsgSize;
    pstBuf->uiType = ECommDataTyp_EXIT;
    memcpy(acMsg + ZOL_BUF_HEADER_SIZE, "ExitFromUser", 12);
    int r = SendMsg(pcDest, ECommType_Data, acMsg, sizeof(acMsg));
    if (r != 0) vl_SysLog(3, "%s: Device %s send Data Msg to %s Failed", "SendCommData_USRMSG", m_szDevName, pcDest);
    return r;
}

int CZolDeviceIO::BroadCast(ECommType_t type, char* data, unsigned long size)
{
    if (data == nullptr || static_cast<int>(type) < 0) return 2;
    if (type == ECommType_Data) {
        if (size < ZOL_BUF_HEADER_SIZE) return 2;
        memcpy(reinterpret_cast<StBuf_t*>(data)->szDevName, m_szDevName, 32);
    }
    if (m_pclComm == nullptr) return 1;
    return m_pclComm->BroadCast(type, data, size);
}

void CZolDeviceIO::Exit(int code)
{
    vl_SysLog(0, "#Start Exit..\n");
    SendCommData_USRMSG(m_szRtName);
    vl_SleepTask(5);
    SendCommData_USRMSG(m_szDevName);
    vl_SleepTask(5);
    // The exit requests end the bus thread's receive; both threads return
    // before the endpoint closes and the process tears the device down, so
    // that none goes on inside a destroyed object.
    if (!StopThreads(kThreadStopMs)) {
        vl_SysLog(3, "%s: a thread did not stop within %d ms; ending without teardown\n", m_szDevName,
                  kThreadStopMs);
        fflush(nullptr);
        _exit(code);
    }
    if (m_pclComm != nullptr) m_pclComm->UnRegister();
    m_ucAlive = 0;
    vl_SysLog(0, "#Exit call..\n");
    OSAL_Exit(code);
}

int CZolDeviceIO::WriteDevice(char const* data, int length)
{
    if (m_iExit || !m_ucOutputEnabled || data == nullptr || length <= 0) return 0;
    return WritePHYDevice(data, length);
}

int CZolDeviceIO::NEMAPrintf(char* buffer, int size, char const* format, ...)
{
    // Room for at least "$*XX\r\n" and the NUL.
    if (buffer == nullptr || format == nullptr || size < 8) return 0;
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, static_cast<size_t>(size), format, ap);
    va_end(ap);
    int n = 0;
    for (int i = 0; buffer[i] != '\0'; ++i)
        if (buffer[i] != '\r' && buffer[i] != '\n') buffer[n++] = buffer[i];
    if (n > size - 6) n = size - 6;
    buffer[n] = '\0';
    // The checksum covers the characters between the leading '$' and '*'.
    int iFrom = buffer[0] == '$' ? 1 : 0;
    unsigned int uiSum = CalculateNMEACheckSum(n - iFrom, buffer + iFrom);
    snprintf(buffer + n, static_cast<size_t>(size - n), "*%02X\r\n", uiSum);
    return n + 5;
}

int CZolDeviceIO::UpdatePassByDevTable(StPassByInfo_t* info)
{
    if (info == nullptr) return 1;
    if (info->uiAction == 0) {
        std::lock_guard<std::mutex> lock(m_passByMutex);
        m_stPassBy = *info;
        m_stPassBy.szDevName[sizeof(m_stPassBy.szDevName) - 1] = '\0';
    } else if (info->uiAction == 1) {
        bool bCleared = false;
        {
            std::lock_guard<std::mutex> lock(m_passByMutex);
            bCleared = strncmp(info->szDevName, m_stPassBy.szDevName, sizeof(m_stPassBy.szDevName)) == 0;
            if (bCleared) memset(&m_stPassBy, 0, sizeof(m_stPassBy));
        }
        if (bCleared) {
            m_clSaveConfig.Dispose("", 0, m_szDevName, m_szDevName, CZolSaveConfig::ESaveType_LastOne,
                                   CZolSaveConfig::ESaveFormat_0, "PASSBY");
        }
    }
    return 0;
}

int CZolDeviceIO::UpdateDPassByDevTable(StPassByInfo_t* info)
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

int CZolDeviceIO::SendDPassByPkg(char* slot, int size, int)
{
    if (m_stDPassBy.szDevName[0] == '\0' || slot == nullptr || size < 0) return 0;
    char szDest[32];
    CopyName(szDest, m_stDPassBy.szDevName);
    // A device copying to itself would hear its own copies without end.
    if (strcmp(szDest, m_szDevName) == 0 || strcmp(szDest, m_szRtName) == 0) return 0;
    StBuf_t* pstHead = reinterpret_cast<StBuf_t*>(slot);
    memset(pstHead, 0, sizeof(*pstHead));
    pstHead->uiSize = static_cast<uint32_t>(size) + ZOL_BUF_HEADER_SIZE;
    pstHead->uiType = ECommDataTyp_DPASSBY_PKG;
    return SendMsg(szDest, ECommType_Data, slot, pstHead->uiSize);
}

int CZolDeviceIO::PasscomToASC(unsigned char const* data, int length, char* out, int capacity)
{
    if (data == nullptr || out == nullptr || capacity <= 0) return 0;
    int n = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = data[i];
        char sz[8];
        int k;
        if (c == '\\') {
            sz[0] = sz[1] = '\\';
            k = 2;
        } else if (c >= 0x20 && c < 0x7f) {
            sz[0] = static_cast<char>(c);
            k = 1;
        } else {
            k = snprintf(sz, sizeof(sz), "\\x%02x", c);
        }
        if (n + k >= capacity) break;
        memcpy(out + n, sz, static_cast<size_t>(k));
        n += k;
    }
    out[n] = '\0';
    return n;
}

int CZolDeviceIO::PasscomPackageASCII(char const* text, int count, char const* port, char* out, int capacity,
                                      int* outLength, StVmrZolHeader_t& header)
{
    if (text == nullptr || port == nullptr || out == nullptr || capacity <= 16) return 2;
    const char* pcSys = GetGNSSSysString(header.ucGnssSys);
    const char* pcTime = GetGPSTimeStatus(header.ucTimeStatus);
    char szLog[48];
    snprintf(szLog, sizeof(szLog), "PASSBY%s", port);
    uint16_t usDelay = static_cast<uint16_t>(vl_GetSysTime() - header.ullTime);
    int n = snprintf(out, static_cast<size_t>(capacity), "#%s,%d,%s,%s,%u,%u,%x,%u,%u,%u;%d,%s", szLog,
                     header.ucIdle, pcSys != nullptr ? pcSys : "", pcTime != nullptr ? pcTime : "",
                     header.usWeek, header.uiMs, header.uiRxStatus, header.ucReserved, header.ucLeapSec, usDelay,
                     count, text);
    if (n < 0 || n + 12 >= capacity) return 1;
    unsigned int uiCrc = CalculateCRC32(out + 1, n - 1);
    n += snprintf(out + n, static_cast<size_t>(capacity - n), "*%08x\r\n", uiCrc);
    if (outLength != nullptr) *outLength = n;
    return 0;
}

int CZolDeviceIO::GetLogBinHeader(StVmrZolHeader_t* header)
{
    if (header == nullptr) return 2;
    std::string strPath = std::string(m_szRoot[0] != '\0' ? m_szRoot : "/tmp/zol20") + "/timefile.bin";
    int h = vl_OpenFile(strPath.c_str(), VL_FILE_READ);
    if (h < 0) return 1;
    StVmrZolHeader_t st;
    memset(&st, 0, sizeof(st));
    int n = vl_ReadFile(h, &st, sizeof(st));
    vl_CloseFile(h);
    // A short file leaves the fields it does not hold at zero.
    if (n < 0) return 1;
    *header = st;
    return 0;
}

int CZolDeviceIO::SendPassByPkg(char const* data, int length, int)
{
    if (data == nullptr || length <= 0) return 0;
    char szDest[32];
    {
        std::lock_guard<std::mutex> lock(m_passByMutex);
        CopyName(szDest, m_stPassBy.szDevName);
    }
    if (szDest[0] == '\0') return 0;
    StVmrZolHeader_t stHead;
    memset(&stHead, 0, sizeof(stHead));
    GetLogBinHeader(&stHead);
    // Both threads pass data through, so the work areas are their own.
    char acText[ZOL_IO_PASSBY_PIECE * 4 + 1];
    alignas(8) char acMsg[ZOL_BUF_HEADER_SIZE + sizeof(acText) + 200];
    for (int iOff = 0; iOff < length; iOff += ZOL_IO_PASSBY_PIECE) {
        int iPiece = length - iOff < ZOL_IO_PASSBY_PIECE ? length - iOff : ZOL_IO_PASSBY_PIECE;
        PasscomToASC(reinterpret_cast<const unsigned char*>(data) + iOff, iPiece, acText, sizeof(acText));
        int iOut = 0;
        memset(acMsg, 0, ZOL_BUF_HEADER_SIZE);
        if (PasscomPackageASCII(acText, iPiece, m_szDevName, acMsg + ZOL_BUF_HEADER_SIZE,
                                static_cast<int>(sizeof(acMsg)) - ZOL_BUF_HEADER_SIZE, &iOut, stHead) != 0) {
            vl_SysLog(3, "PasscomPackageASCII error.R\n");
            continue;
        }
        StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
        pstBuf->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + iOut);
        pstBuf->uiType = ECommDataTyp_PASSBY_PKG;
        SendMsg(szDest, ECommType_Data, acMsg, pstBuf->uiSize);
    }
    return 0;
}

void CZolDeviceIO::SelectFramer(uint32_t rxMode)
{
    m_iPendingRxMode = static_cast<int>(rxMode);
}

void CZolDeviceIO::ApplyPendingFramer()
{
    // Taken and cleared at once: a mode the bus thread selects meanwhile
    // waits for the next pass instead of being lost.
    int iMode = m_iPendingRxMode.exchange(-1);
    if (iMode < 0) return;
    int iRtcm3Mode = 0;
    int iType = FramerOfRxMode(static_cast<uint32_t>(iMode), &iRtcm3Mode);
    if (iType == 0) return; // no framing in this mode
    CCPBufParticipate& p = m_clBufParticipate;
    CRecModule* pclSel = p.GetSelected();
    int iOldType = pclSel != nullptr ? pclSel->GetType() : ERecvDataType_AUTO;
    int iOldMode = p.GetFramer(ERecvDataType_RTCM30) != nullptr
                       ? static_cast<CSentence_RTCM30*>(p.GetFramer(ERecvDataType_RTCM30))->GetMode()
                       : 0;
    p.SetRtcm3Mode(iRtcm3Mode);
    if (p.Initialize(static_cast<ERecvDataType_t>(iType)) != 0)
        vl_SysLog(7, " CZolDevicieIO: CPBufParticipate Initialize Fail!");
    if (iOldType != iType || (iType == ERecvDataType_RTCM30 && iOldMode != iRtcm3Mode)) p.ClearBuffer();
}

int CZolDeviceIO::SetDefaultConfig()
{
    m_uiRxMode = EIfMode_Automatic;
    m_uiTxMode = m_uiTxMode2 = EIfMode_Automatic;
    m_uiResponses = 1;
    SelectFramer(EIfMode_Automatic);
    return 0;
}

int CZolDeviceIO::SetAutoConfig()
{
    SetDefaultConfig();
    char szText[128];
    int n = snprintf(szText, sizeof(szText), "INTERFACEMODE %s %s %s ON\r\n", m_szDevName, "AUTOMATIC", "AUTOMATIC");
    return m_clSaveConfig.Dispose(szText, n, m_szDevName, m_szDevName, CZolSaveConfig::ESaveType_LastOne,
                                  CZolSaveConfig::ESaveFormat_0, "INTERFACEMODE") != 0
               ? 1
               : 0;
}

int CZolDeviceIO::SetInterfaceMode(StBuf_t* msg)
{
    if (msg == nullptr) return 2;
    if (msg->uiSize < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 44) return 2;
    const char* pcRec = ZolBufBody(msg);
    const char* pcPayload = pcRec + ZOL_CMD_HEADER_SIZE;
    uint32_t auiModes[3];
    memcpy(auiModes, pcPayload + 32, sizeof(auiModes));
    m_uiRxMode = auiModes[0];
    m_uiTxMode = m_uiTxMode2 = auiModes[1];
    m_uiResponses = auiModes[2];
    SelectFramer(m_uiRxMode);
    const StCmdHeader_t* pstRec = reinterpret_cast<const StCmdHeader_t*>(pcRec);
    int iLen = static_cast<int>(strnlen(pstRec->szCmdText, sizeof(pstRec->szCmdText)));
    m_clSaveConfig.Dispose(pstRec->szCmdText, iLen, m_szDevName, m_szDevName, CZolSaveConfig::ESaveType_LastOne,
                           CZolSaveConfig::ESaveFormat_0, "INTERFACEMODE");
    return 0;
}

int CZolDeviceIO::IODataHandle()
{
    if (IsLoadingSettings()) {
        // What is typed meanwhile waits in the port (the line's or the
        // connection's buffer) until the saved settings are in force.
        vl_SleepTask(10);
        return 1;
    }
    PumpLines();
    if (m_uLinesWaiting.load() >= kLinesWaitingMax) {
        // What is typed meanwhile waits in the port until the bus thread
        // has taken some of the lines read.
        vl_SleepTask(kCommandPauseMs);
        return 1;
    }
    int n = ReadPHYDevice(m_acReadBuf, ZOL_IO_READ_SIZE);
    if (n <= 0) return 1;
    if (n >= ZOL_IO_READ_DEFAULT_REQUEST) {
        SetDefaultConfig();
        ApplyPendingFramer();
        return 0;
    }
    if (n > ZOL_IO_READ_SIZE) n = ZOL_IO_READ_SIZE; // never more than was asked for
    SendPassByPkg(m_acReadBuf, n, 0);
    m_acReadBuf[n] = '\0';
    if (m_uiRxMode != EIfMode_None && m_uiRxMode != EIfMode_Rtcm18) return IODataHandle(m_acReadBuf, n);
    return 0;
}

int CZolDeviceIO::IODataHandle(char* data, int length)
{
    if (data == nullptr || length < 0) return 2;
    ApplyPendingFramer();
    CCPBufParticipate& p = m_clBufParticipate;
    if (IsInputStopped()) {
        p.ClearBuffer();
        return 0;
    }
    if (p.RecvData(reinterpret_cast<unsigned char*>(data), length) != 0)
        vl_SysLog(7, "IODataHanlde: CPBufPaticulate RecvData Fail");
    const int r = TakeFrames(data, length);
    // The answers gathered from this read go out in one write.
    FlushAnswers();
    return r;
}

int CZolDeviceIO::TakeFrames(const char* data, int length)
{
    CCPBufParticipate& p = m_clBufParticipate;
    int iResult = 0;
    StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(m_acFrameMsg);
    char* pcFrame = m_acFrameMsg + ZOL_BUF_HEADER_SIZE;
    for (;;) {
        // Lines of a client that has gone meanwhile are not run.
        if (IsInputStopped()) {
            p.ClearBuffer();
            break;
        }
        int r = p.HasData();
        if (r != ZOL_FRAMER_READY && r != ZOL_FRAMER_BADCHECK && r != ZOL_FRAMER_BADCHAR && r != ZOL_FRAMER_TOOLONG) break;
        int iType = 0;
        int iLen = ZOL_IO_FRAME_MSG_SIZE - ZOL_BUF_HEADER_SIZE;
        int g = p.GetData(&iType, pcFrame, &iLen);
        if (g == 4) {
            // A sentence that failed its check: answered, and the search goes
            // on so that what follows it is not held back.
            char szEcho[301];
            int k = 0;
            for (; k < length && k < 300 && data[k] != '\0'; ++k) szEcho[k] = data[k];
            szEcho[k] = '\0';
            char szOut[512];
            int n = NEMAPrintf(szOut, sizeof(szOut), "$command,%s,response: CRC Check Error!", szEcho);
            QueueAnswer(szOut, n);
            iResult = 2;
            continue;
        }
        if (g == ZOL_FRAMER_TOOLONG) {
            // A line longer than any command: one answer, nothing runs.
            char szOut[64];
            int n = PortRespTooLong(szOut, sizeof(szOut));
            QueueAnswer(szOut, n);
            iResult = 2;
            continue;
        }
        if (g == ZOL_FRAMER_BADCHAR) {
            // A line holding a byte no command holds: refused whole, once,
            // and shown with that byte written out.
            char szEcho[301];
            int k = 0;
            for (int i = 0; i < iLen - 1 && k < 296; ++i) { // the text and its line break, not the closing NUL
                unsigned char c = static_cast<unsigned char>(pcFrame[i]);
                if (c == '\r' || c == '\n') continue;
                if (c >= 0x20 && c < 0x7f && c != '*' && c != '$' && c != ',') {
                    szEcho[k++] = static_cast<char>(c);
                } else {
                    k += snprintf(szEcho + k, sizeof(szEcho) - static_cast<size_t>(k), "\\x%02x", c);
                }
            }
            szEcho[k] = '\0';
            char szOut[512];
            int n = NEMAPrintf(szOut, sizeof(szOut), "$command,%s,response: %s", szEcho, g_errorstring[3]);
            m_clPortCmd.Refusals().Note(CInputRefusals::EKind_BadByte, m_szDevName, szEcho, "bad character",
                                        vl_GetSysTime());
            QueueAnswer(szOut, n);
            iResult = 2;
            continue;
        }
        if (g != 0) break;
        if (iLen <= 0 || iLen > ZOL_IO_FRAME_MSG_SIZE - ZOL_BUF_HEADER_SIZE) break;
        memset(pstMsg, 0, sizeof(*pstMsg));
        switch (iType) {
        case ERecvDataType_VMRCMD:
        case ERecvDataType_NEMACMD: {
            if (iLen > ZOL_IO_CMDTEXT_MAX) iLen = ZOL_IO_CMDTEXT_MAX;
            if (AnswerNoCommand(pcFrame, iLen)) break;
            // The answers of the lines before it go first.
            FlushAnswers();
            QueueLine(pcFrame, iLen);
            break;
        }
        case ERecvDataType_RTCM23:
        case ERecvDataType_RTCM30:
        case ERecvDataType_CMR:
            pstMsg->uiSize = static_cast<uint32_t>(iLen + ZOL_BUF_HEADER_SIZE);
            pstMsg->uiType = ECommDataTyp_RTCM;
            m_ullLastRtcmMs = vl_GetSysTime();
            if (SendMsg(kMainDevice, ECommType_Data, m_acFrameMsg, pstMsg->uiSize) != 0) {
                vl_SysLog(7, "IODataHanlde: RTCM Data sent to ZOLMain Fail\n");
                return 2;
            }
            break;
        case ERecvDataType_ODOMETER: {
            uint16_t usRecType = 0;
            memcpy(&usRecType, pcFrame + 4, sizeof(usRecType));
            if (usRecType == 1)
                pstMsg->uiType = ECommDataTyp_ODO1;
            else if (usRecType == 16)
                pstMsg->uiType = ECommDataTyp_ODO2;
            else
                return 1;
            pstMsg->uiSize = static_cast<uint32_t>(iLen + ZOL_BUF_HEADER_SIZE);
            SendMsg(kMainDevice, ECommType_Data, m_acFrameMsg, pstMsg->uiSize);
            break;
        }
        default: break;
        }
    }
    return iResult;
}

void CZolDeviceIO::WatchMain()
{
    // A new bus port for ZOLMain means a new ZOLMain, which knows none of the
    // requests this port made of the one before; a new ZolEventDev has lost
    // the event logs ZOLMain handed it, and gets them when ZOLMain is given
    // the requests again. One that comes on the bus only after this port
    // took requests (started late, as a board may start it) gets them too.
    if (m_pclComm == nullptr || m_pclComm->GetHandle() == nullptr) return;
    struct Watched {
        const char* name;
        uint32_t* seen;
    } watched[] = {{kMainDevice, &m_uiMainPort}, {kEventDevice, &m_uiEventDevPort}};
    for (const Watched& w : watched) {
        uint32_t uiPort = 0;
        Comm_SearchPort(m_pclComm->GetHandle(), w.name, &uiPort);
        if (uiPort == 0) continue;
        if (*w.seen != 0 && uiPort != *w.seen) m_clPortCmd.ReplayLogRequests(w.name);
        else if (*w.seen == 0 && m_clPortCmd.KeptLogRequests() > 0) m_clPortCmd.ReplayLogRequests(w.name, true);
        *w.seen = uiPort;
    }
}

int CZolDeviceIO::MsgHandle()
{
    ++m_uiPass;
    if (!m_ucAlive) {
        vl_SleepTask(1);
        return 1;
    }
    // Before a receive, with the last message handled: a LOG is given up
    // only when ZOLMain's word on it cannot be waiting in the queue of a
    // bus thread that was held up past the wait.
    m_clPortCmd.CheckLogWait(vl_GetSysTime(), m_pclComm == nullptr || m_pclComm->GetUnReadMsgLen() <= 0);
    ResetLinesIfIdle();
    PumpLines();
    m_clPortCmd.Refusals().ReportPending(m_szDevName, vl_GetSysTime());
    char* pcBuf = m_acRcvArea + ZOL_BUF_HEADER_SIZE;
    unsigned long ulLen = 0;
    ECommType_t eType = ECommType_None;
    int r = 3;
    if (m_iSeparateRt && m_pclRTComm != nullptr) {
        // Command texts and responses on the "_rt" endpoint go first.
        while (m_pclRTComm->GetUnReadMsgLen() > 0) {
            ulLen = ZOL_IO_RCV_CAPACITY;
            r = m_pclRTComm->Receive(1, pcBuf, &ulLen, &eType, ECommType_Data);
            vl_SysLog(7, "Read _rtMsg %d,iRet %d\n", static_cast<int>(ulLen), r);
            if (r == 0 && eType != ECommType_None) break;
            r = 3;
        }
    }
    if (r != 0) {
        ulLen = ZOL_IO_RCV_CAPACITY;
        if (m_pclComm == nullptr) return 1;
        int iTimeOut = m_clPortCmd.RecvTimeoutMs(m_iRcvTimeOut);
        // Lines waiting for their turn are looked at again when it comes.
        if (m_uLinesWaiting.load() != 0) {
            const uint64_t ullNow = vl_GetSysTime();
            const uint64_t ullNext = m_ullNextLineMs.load();
            const int iTurn = ullNext > ullNow ? static_cast<int>(std::min<uint64_t>(ullNext - ullNow, kCommandPauseMs)) : 1;
            if (iTimeOut == 0 || iTimeOut > iTurn) iTimeOut = iTurn;
        }
        r = m_pclComm->Receive(static_cast<unsigned int>(iTimeOut), pcBuf, &ulLen, &eType, ECommType_Data);
    }
    m_clPortCmd.OnBusPass(vl_GetSysTime());
    m_clPortCmd.CheckSave(vl_GetSysTime());
    m_clPortCmd.CheckPassBy(vl_GetSysTime());
    CheckSettingsLoad(vl_GetSysTime());
    WatchMain();
    if (r != 0) {
        vl_SysLog(7, "CZolDeviceIO MsgHandle: Receive Msg Fail");
        return r;
    }
    if (eType == ECommType_None) return 0;

    if (m_stDPassBy.szDevName[0] != '\0') SendDPassByPkg(m_acRcvArea, static_cast<int>(ulLen), 0);

    if (m_iLoadSaved) {
        m_iLoadSaved = 0;
        if (m_clSaveConfig.LoadCmdfromNVM(0) != 0)
            EndSettingsLoad("not asked for (the NVM device is not on the bus)");
        else
            m_ullLoadAskedMs = vl_GetSysTime();
    }
    if (m_iDefaultConfig) {
        m_iDefaultConfig = 0;
        if (SetDefaultConfig() != 0) vl_SysLog(0, "SetDefaultLog failed\n");
    }

    if (eType == ECommType_Data || eType == ECommType_Wakeup) {
        StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(pcBuf);
        // The size field must agree with what arrived before the body is
        // walked by it.
        if (ulLen < ZOL_BUF_HEADER_SIZE || pstMsg->uiSize < ZOL_BUF_HEADER_SIZE || pstMsg->uiSize > ulLen) {
            vl_SysLog(3, "%s: message dropped, size %u, received %lu\n", m_szDevName,
                      ulLen >= ZOL_BUF_HEADER_SIZE ? pstMsg->uiSize : 0U, ulLen);
            return 0;
        }
        pstMsg->szDevName[sizeof(pstMsg->szDevName) - 1] = '\0';
        const bool bOwnLine = (pstMsg->uiType == ECommDataTyp_USRSTR || pstMsg->uiType == ECommDataTyp_LOGOUT) &&
                              strcmp(pstMsg->szDevName, m_szDevName) == 0;
        int iRet = 0;
        if (ProcessMsg(pstMsg) != 0) iRet = MsgHandle_Default(pstMsg) != 0 ? 1 : 0;
        if (bOwnLine) LineHandled();
        PumpLines();
        return iRet;
    }
    if (eType == ECommType_Control && ulLen >= sizeof(StCommHeader_t)) {
        uint16_t usCode;
        memcpy(&usCode, pcBuf + offsetof(StCommHeader_t, usType), sizeof(usCode));
        if (ProcessMsg(reinterpret_cast<StBuf_t*>(pcBuf)) == 1 && usCode == ECommCtrl_Register) {
            vl_SysLog(5, "RCV Load Saveconfig.singal......\n");
            Send_Self_Init_Cmd();
        }
    }
    return 0;
}

void CZolDeviceIO::EndSettingsLoad(const char* why)
{
    if (!IsLoadingSettings()) return;
    vl_SysLog(3, "%s: saved settings %s; the port runs without them\n", m_szDevName, why);
    m_ucOutputEnabled = 1;
    m_iLoading.store(0);
}

void CZolDeviceIO::CheckSettingsLoad(uint64_t nowMs)
{
    if (IsLoadingSettings() && m_ullLoadAskedMs != 0 && nowMs - m_ullLoadAskedMs >= kSettingsLoadMs)
        EndSettingsLoad("not loaded (no answer from the NVM device)");
}

int CZolDeviceIO::WriteLogMsg(StBuf_t* msg)
{
    uint32_t uiClass = msg->uiSeq;
    uint32_t tx = m_uiTxMode;
    bool bWrite = true;
    if (tx != EIfMode_Automatic) {
        switch (uiClass) {
        case EDataClass_Response: bWrite = (tx & 1) != 0; break;
        case EDataClass_Cmr: bWrite = tx == EIfMode_Cmr; break;
        case EDataClass_Rtcm3: bWrite = tx == EIfMode_Rtcmv3; break;
        case EDataClass_Rtcm2: bWrite = tx == EIfMode_Rtcm; break;
        case EDataClass_Rtcm3M: bWrite = tx == EIfMode_Rtcmv3Mode1; break;
        default: break;
        }
    }
    if (!bWrite || m_iExit) return 0;
    const unsigned char* pucBody = reinterpret_cast<const unsigned char*>(ZolBufBody(msg));
    int iBody = static_cast<int>(msg->uiSize - ZOL_BUF_HEADER_SIZE);
    if (iBody >= 6 && pucBody[0] == 0xAA && pucBody[1] == 0x44 && pucBody[2] == 0x12 && pucBody[3] == 0x1C &&
        LoadLe<uint16_t>(pucBody + 4) == 7012)
        return 0;
    int n = WriteDevice(reinterpret_cast<const char*>(pucBody), iBody);
    return n < iBody ? 2 : 0;
}

int CZolDeviceIO::MsgHandle_Default(StBuf_t* msg)
{
    if (msg == nullptr) return 2;
    const char* pcBody = ZolBufBody(msg);
    int iBody = static_cast<int>(msg->uiSize) - ZOL_BUF_HEADER_SIZE;
    if (iBody < 0) return 2;
    switch (msg->uiType) {
    case ECommDataTyp_USRCMD: return MsgHandle_Default_USRCMD(msg);
    case ECommDataTyp_USRSTR: return MsgHandle_Default_USRSTR(msg);
    case ECommDataTyp_CONFIG_LOADED: {
        Send_Init_Cmd();
        m_ucOutputEnabled = 1;
        char szOut[32];
        int n = NEMAPrintf(szOut, sizeof(szOut), "$devicename,%s", m_szDevName);
        if (!m_iExit) {
            unsigned char* pbFirst = nullptr;
            if (strcmp(m_szDevName, "COM1") == 0) pbFirst = &blCOM1FirstWrite;
            if (strcmp(m_szDevName, "COM2") == 0) pbFirst = &blCOM2FirstWrite;
            if (strcmp(m_szDevName, "COM3") == 0) pbFirst = &blCOM3FirstWrite;
            if (pbFirst == nullptr || !*pbFirst) {
                WriteDevice(szOut, n);
                if (pbFirst != nullptr) *pbFirst = 1;
            }
        }
        vl_SysLog(5, "%s LoadSaveCOnfigDone. %d %d\n", m_szDevName, static_cast<int>(m_uiRxMode),
                  static_cast<int>(m_uiTxMode));
        // Last: from here on input is taken and the port says it listens.
        m_iLoading.store(0);
        return 0;
    }
    case ECommDataTyp_DATALOG:
    case ECommDataTyp_LOGOUT: return WriteLogMsg(msg);
    case ECommDataTyp_SAVECONFIG: {
        int r = m_clSaveConfig.Save();
        m_iHoldCount = 0;
        if (r != 0) return 2;
        if (blRebootAfterSave) {
            blRebootAfterSave = 0;
            SendCommData_USRSTR("reset 2000\r\n", m_szDevName);
        }
        return 0;
    }
    case ECommDataTyp_PASSBY_UPDATE:
    case ECommDataTyp_DPASSBY_UPDATE: {
        if (iBody < static_cast<int>(sizeof(StPassByInfo_t))) return 2;
        StPassByInfo_t stInfo;
        memcpy(&stInfo, pcBody, sizeof(stInfo));
        stInfo.szDevName[sizeof(stInfo.szDevName) - 1] = '\0';
        if (msg->uiType == ECommDataTyp_DPASSBY_UPDATE) return UpdateDPassByDevTable(&stInfo);
        int r = UpdatePassByDevTable(&stInfo);
        // The port where PASSBY was typed answers once this port copies its
        // input: it is told so.
        if (r == 0 && stInfo.uiAction == 0 && msg->szDevName[0] != '\0') {
            char szTo[32];
            CopyName(szTo, msg->szDevName);
            alignas(8) char acTaken[ZOL_BUF_HEADER_SIZE + sizeof(StPassByInfo_t)];
            memset(acTaken, 0, ZOL_BUF_HEADER_SIZE);
            StBuf_t* pstTaken = reinterpret_cast<StBuf_t*>(acTaken);
            pstTaken->uiSize = sizeof(acTaken);
            pstTaken->uiType = ECommDataTyp_PASSBY_TAKEN;
            const StPassByInfo_t stNow = GetPassBy();
            memcpy(acTaken + ZOL_BUF_HEADER_SIZE, &stNow, sizeof(stNow));
            if (SendMsg(szTo, ECommType_Data, acTaken, sizeof(acTaken)) != 0) r = 2;
        }
        return r;
    }
    case ECommDataTyp_PASSBY_TAKEN: return m_clPortCmd.OnPassByTaken(msg->szDevName, pcBody, iBody);
    case ECommDataTyp_PASSBY_PKG:
    case ECommDataTyp_DPASSBY_PKG:
        if ((m_uiTxMode == EIfMode_Velmaro || m_uiTxMode == EIfMode_Automatic) && !m_iExit)
            WriteDevice(pcBody, iBody);
        return 0;
    case ECommDataTyp_DEVSTR:
        SendPassByPkg(pcBody, iBody, 0);
        WriteDevice(pcBody, iBody);
        return 0;
    case ECommDataTyp_EXIT: m_iExit = 1; return 0;
    case ECommDataTyp_FACTORY_RESET:
        m_clHost.ClearSettings();
        m_iExit = 1;
        return 0;
    case ECommDataTyp_SAVING_CONFIG: m_iHoldCount = ZOL_IO_HOLD_SAVECONFIG; return 0;
    case ECommDataTyp_SAVE_RESULT: return m_clPortCmd.OnSaveResult(pcBody, iBody);
    case ECommDataTyp_LOG_RESULT: return m_clPortCmd.OnLogResult(pcBody, iBody);
    default: return 0;
    }
}

int CZolDeviceIO::MsgHandle_Default_USRSTR(StBuf_t* msg)
{
    m_bHoldAsked = false;
    const int r = m_clPortCmd.HandleText(m_clParser, msg);
    // A line the reader held for that did not start a save (refused, say)
    // lets the input go again at once.
    if (!m_bHoldAsked && msg != nullptr && msg->uiSize > ZOL_BUF_HEADER_SIZE &&
        IsSaveConfigLine(ZolBufBody(msg), static_cast<int>(msg->uiSize - ZOL_BUF_HEADER_SIZE)))
        m_iHoldCount.store(0);
    return r;
}

bool CZolDeviceIO::IsSaveConfigLine(const char* text, int length)
{
    static const char kName[] = "SAVECONFIG";
    constexpr int kNameLen = sizeof(kName) - 1;
    if (text == nullptr || length <= 0) return false;
    int i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < length && (text[i] == '$' || text[i] == '#')) ++i;
    if (length - i < kNameLen) return false;
    for (int k = 0; k < kNameLen; ++k)
        if (toupper(static_cast<unsigned char>(text[i + k])) != kName[k]) return false;
    i += kNameLen;
    // The name ends the word: "SAVECONFIGX" is another command.
    return i == length || text[i] == '\0' || text[i] == ' ' || text[i] == '\t' || text[i] == ',' || text[i] == '*' ||
           text[i] == '\r' || text[i] == '\n';
}

bool CZolDeviceIO::AnswerNoCommand(const char* text, int length)
{
    char szAnswer[ZOL_IO_RESPONSE_MAX + 1];
    char szShown[ZOL_IO_CMDTEXT_MAX + 8];
    const int n = PortNoCommandAnswer(m_clParser, text, length, szAnswer, sizeof(szAnswer), szShown, sizeof(szShown));
    if (n == 0) return false;
    if (n < 0) return true; // the receiver's own answer come back: none
    // Answered here only when every line before it has been answered: else
    // it goes to the bus thread behind them, which answers it the same way
    // in turn, and the reader does not wait.
    if (m_uLinesWaiting.load() != 0 || m_iLinesQueued.load() != 0 || m_clPortCmd.AnswersHeld() != 0) return false;
    m_clPortCmd.Refusals().Note(CInputRefusals::EKind_NoCommand, m_szDevName, szShown, szAnswer, vl_GetSysTime());
    // Written as the bus thread writes an answer: in the transmit modes that
    // let answers through.
    const uint32_t tx = m_uiTxMode;
    if (tx != EIfMode_Automatic && (tx & 1) == 0) return true;
    QueueAnswer(szAnswer, n);
    return true;
}

void CZolDeviceIO::QueueAnswer(const char* text, int length)
{
    if (text == nullptr || length <= 0) return;
    if (m_iAnswers + length > static_cast<int>(sizeof(m_acAnswers))) FlushAnswers();
    if (length > static_cast<int>(sizeof(m_acAnswers))) {
        WriteDevice(text, length);
        return;
    }
    memcpy(m_acAnswers + m_iAnswers, text, static_cast<size_t>(length));
    m_iAnswers += length;
}

void CZolDeviceIO::FlushAnswers()
{
    if (m_iAnswers > 0) WriteDevice(m_acAnswers, m_iAnswers);
    m_iAnswers = 0;
}

void CZolDeviceIO::DropPendingInput()
{
    m_clBufParticipate.ClearBuffer();
    {
        std::lock_guard<std::mutex> lock(m_lineMutex);
        m_dqLines.clear();
        m_uLinesWaiting.store(0);
    }
    m_iInputStopped.store(0);
}

void CZolDeviceIO::QueueLine(const char* text, int length)
{
    {
        std::lock_guard<std::mutex> lock(m_lineMutex);
        m_dqLines.emplace_back(text, static_cast<size_t>(length));
        m_uLinesWaiting.store(m_dqLines.size());
    }
    PumpLines();
    // A line that waits for its turn: the bus thread, which may be in a
    // long receive, looks again when the turn comes.
    if (m_uLinesWaiting.load() != 0) SendWakeupMsg(m_szDevName);
}

void CZolDeviceIO::CountHoldDown(uint64_t nowMs)
{
    // The hold is counted down in its 10-ms steps as time passes; a hold the
    // bus thread ends or renews meanwhile is never overwritten with a stale
    // count. Under m_lineMutex.
    int iHold = m_iHoldCount.load();
    if (iHold <= 0) {
        m_ullHoldSeenMs = 0;
        return;
    }
    if (m_ullHoldSeenMs == 0 || nowMs < m_ullHoldSeenMs) m_ullHoldSeenMs = nowMs;
    const uint64_t ullSteps = (nowMs - m_ullHoldSeenMs) / 10;
    if (ullSteps == 0) return;
    const int iLeft = ullSteps >= static_cast<uint64_t>(iHold) ? 0 : iHold - static_cast<int>(ullSteps);
    if (m_iHoldCount.compare_exchange_strong(iHold, iLeft)) m_ullHoldSeenMs += ullSteps * 10;
}

void CZolDeviceIO::PumpLines()
{
    std::lock_guard<std::mutex> lock(m_lineMutex);
    while (!m_dqLines.empty()) {
        // Lines of a client that has gone are not run.
        if (m_iExit.load() || IsInputStopped()) {
            m_dqLines.clear();
            m_uLinesWaiting.store(0);
            break;
        }
        if (m_iLinesQueued.load() >= kLinesInFlight) break;
        const uint64_t now = vl_GetSysTime();
        CountHoldDown(now);
        if (m_iHoldCount.load() > 0) break;
        // The pause after each command typed here that the bus thread sent
        // on: the devices that act on them (ZOLMain above all) get the pace
        // they always had; lines refused or answered here cost none.
        const uint32_t uiTaken = m_clPortCmd.CommandsTaken();
        if (uiTaken != m_uiTakenSeen) {
            const uint32_t n = uiTaken - m_uiTakenSeen;
            m_uiTakenSeen = uiTaken;
            // From when the bus thread sent it on, not from this look.
            m_ullNextLineMs.store(std::max(m_ullNextLineMs.load() + static_cast<uint64_t>(kCommandPauseMs) * n,
                                           m_clPortCmd.CommandTakenAtMs() + kCommandPauseMs));
        }
        if (now < m_ullNextLineMs) break;
        const std::string& strLine = m_dqLines.front();
        const int iLen = static_cast<int>(strLine.size());
        StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(m_acLineMsg);
        memset(pstMsg, 0, sizeof(*pstMsg));
        memcpy(m_acLineMsg + ZOL_BUF_HEADER_SIZE, strLine.data(), strLine.size());
        pstMsg->uiSize = static_cast<uint32_t>(iLen + ZOL_BUF_HEADER_SIZE);
        pstMsg->uiType = ECommDataTyp_USRSTR;
        // The lines behind a save wait until it has ended: held from here,
        // before the line goes to the bus thread, so that the next line is
        // held however long that thread takes to get to this one.
        const bool bSave = IsSaveConfigLine(strLine.data(), iLen);
        m_dqLines.pop_front();
        m_uLinesWaiting.store(m_dqLines.size());
        if (bSave) {
            m_iHoldCount.store(ZOL_IO_HOLD_SAVECONFIG);
            m_ullHoldSeenMs = now;
        }
        // Counted before it is sent: the bus thread may handle it first.
        m_iLinesQueued.fetch_add(1);
        if (SendRTMsg(m_szDevName, ECommType_Data, m_acLineMsg, pstMsg->uiSize) != 0) {
            int v = m_iLinesQueued.load();
            while (v > 0 && !m_iLinesQueued.compare_exchange_weak(v, v - 1)) {
            }
            if (bSave) m_iHoldCount.store(0);
            vl_SysLog(3, "IODataHandle: Device %s send USRSTR Msg to Itself Fail\n", m_szDevName);
            continue;
        }
        vl_SysLog(6, "IODataHandle: send USRCMD to RTself is OK with len %d\n", static_cast<int>(pstMsg->uiSize));
    }
}

void CZolDeviceIO::LineHandled()
{
    int v = m_iLinesQueued.load();
    while (v > 0 && !m_iLinesQueued.compare_exchange_weak(v, v - 1)) {
    }
}

void CZolDeviceIO::ResetLinesIfIdle()
{
    if (m_iLinesQueued.load() == 0) return;
    // Under the lock the reader sends its lines with: none is half sent.
    std::lock_guard<std::mutex> lock(m_lineMutex);
    if (m_pclComm == nullptr || m_pclComm->GetUnReadMsgLen() > 0) return;
    if (m_pclRTComm != nullptr && m_pclRTComm->GetUnReadMsgLen() > 0) return;
    const int n = m_iLinesQueued.exchange(0);
    if (n > 0) vl_SysLog(5, "%s: %d line(s) or answer(s) of its own never came back from the bus\n", m_szDevName, n);
}

int CZolDeviceIO::MsgHandle_Default_USRCMD(StBuf_t* msg) { return m_clPortCmd.HandleRecord(msg); }

// ---- the port device as the host of its command handling --------------------

const char* CZolDeviceIOHost::PortName() const { return m_pclDev->m_szDevName; }

int CZolDeviceIOHost::SendMsg(const char* device, ECommType_t type, const char* data, unsigned long size)
{
    return m_pclDev->SendMsg(device, type, data, size);
}

int CZolDeviceIOHost::SendRTMsg(const char* device, ECommType_t type, const char* data, unsigned long size)
{
    return m_pclDev->SendRTMsg(device, type, data, size);
}

int CZolDeviceIOHost::BroadCast(ECommType_t type, char* data, unsigned long size)
{
    return m_pclDev->BroadCast(type, data, size);
}

int CZolDeviceIOHost::SendResponseStr(const char* device, const char* text, int length)
{
    return m_pclDev->SendResponseStr(device, text, length);
}

int CZolDeviceIOHost::SendCommData_USRSTR(const char* text, const char* device)
{
    return m_pclDev->SendCommData_USRSTR(text, device);
}

int CZolDeviceIOHost::IsOnBus(const char* device)
{
    CComm* pclMain = m_pclDev->m_pclComm;
    return device != nullptr && pclMain != nullptr && pclMain->Search(device) == 0 ? 1 : 0;
}

int CZolDeviceIOHost::WriteDevice(const char* data, int length) { return m_pclDev->WriteDevice(data, length); }

int CZolDeviceIOHost::SaveSetting(const char* name, const char* text, int length)
{
    return m_pclDev->m_clSaveConfig.Dispose(text, length, m_pclDev->m_szDevName, m_pclDev->m_szDevName,
                                            CZolSaveConfig::ESaveType_LastOne, CZolSaveConfig::ESaveFormat_0, name);
}

int CZolDeviceIOHost::SetInterfaceMode(StBuf_t* msg) { return m_pclDev->SetInterfaceMode(msg); }

void CZolDeviceIOHost::SetHoldCounter(int steps)
{
    m_pclDev->m_bHoldAsked = true;
    m_pclDev->m_iHoldCount.store(steps);
}

void CZolDeviceIOHost::RequestExit() { m_pclDev->m_iExit = 1; }

void CZolDeviceIOHost::ClearSettings()
{
    const int n = m_pclDev->m_clSaveConfig.Clear();
    vl_SysLog(5, "%s: factory reset: %d saved setting(s) dropped; ending, to start again with the factory "
                 "settings\n",
              m_pclDev->m_szDevName, n);
}

void CZolDeviceIOHost::SleepMs(int ms) { vl_SleepTask(ms > 0 ? static_cast<unsigned int>(ms) : 0); }
