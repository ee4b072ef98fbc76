// CZolDeviceIO: the two threads of a port process, framing, the default
// handling of bus messages by kind, pass-through and the interface mode.
#include "common/device/ZolDeviceIO.h"
#include "common/device/DeviceCommandText.h"
#include "common/device/PortCommandText.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/enumtext/zol_enumtext.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"
#include "common/util/RepeatedLine.h"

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
// ZOLMain's list of one port's requests: at most 600, each a line of a
// few dozen bytes (ZOLMain writes it from a buffer of 16 KB).
constexpr size_t kLogListMax = 32768;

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
      m_iExit(0), m_uiRxMode(EIfMode_Automatic), m_uiTxMode(EIfMode_Automatic),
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
    m_clPortCmd.SetLineQueue(&m_clLines);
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

    LearnLogsInForce();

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

int CZolDeviceIO::LearnLogsInForce()
{
    if (m_szRoot[0] == '\0') return 0;
    // ZOLMain writes its list of this port's requests as the port's log
    // settings (its SAVECONFIG takes them from there), after each command.
    const std::string strPath = std::string(m_szRoot) + "/" + m_szDevName + "/" + kMainDevice + ".log";
    std::vector<char> text(kLogListMax);
    const int n = vl_GetStringExt(strPath.c_str(), text.data(), static_cast<int>(text.size()));
    if (n <= 0) return 0;
    if (n >= static_cast<int>(text.size()) - 1)
        vl_SysLog(3, "%s: ZOLMain's list of requests in force here holds more than %zu bytes; the rest not learned\n",
                  m_szDevName, text.size() - 1);
    const int learned = m_clPortCmd.LearnLogsInForce(m_clParser, text.data(), static_cast<size_t>(n));
    vl_SysLog(5, "%s: %d log request(s) in force on this port learned from ZOLMain's list\n", m_szDevName, learned);
    return learned;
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
    // Counts still waiting for their minute are written before the end.
    SayWaitingRepeatedLines();
    if (m_pclComm != nullptr) m_pclComm->UnRegister();
    m_ucAlive = 0;
    vl_SysLog(0, "#Exit call..\n");
    OSAL_Exit(code);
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

int CZolDeviceIO::IODataHandle()
{
    if (IsLoadingSettings()) {
        // What is typed meanwhile waits in the port (the line's or the
        // connection's buffer) until the saved settings are in force.
        vl_SleepTask(10);
        return 1;
    }
    // Said before the queue is looked at, so that room made meanwhile by
    // the bus thread is never missed.
    m_bReaderWaits.store(true);
    if (m_clLines.IsFull()) {
        // What is typed meanwhile waits with its sender until the bus
        // thread has taken some: read at the pace the lines leave.
        if (!m_bPauseNoted)
            vl_SysLog(7, "%s: %zu lines wait; reading paused until some are taken\n", m_szDevName,
                      m_clLines.LinesWaiting());
        m_bPauseNoted = true;
        WaitForInputRoom();
        return 1;
    }
    m_bPauseNoted = false;
    m_bReaderWaits.store(false);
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
    if (p.RecvData(reinterpret_cast<unsigned char*>(data), length) != 0)
        vl_SysLog(7, "IODataHanlde: CPBufPaticulate RecvData Fail");
    m_bLinesPushed = false;
    const int r = TakeFrames();
    // The bus thread, which may be in a long receive, takes them at once.
    if (m_bLinesPushed) SendWakeupMsg(m_szDevName);
    return r;
}

int CZolDeviceIO::TakeFrames()
{
    CCPBufParticipate& p = m_clBufParticipate;
    int iResult = 0;
    StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(m_acFrameMsg);
    char* pcFrame = m_acFrameMsg + ZOL_BUF_HEADER_SIZE;
    for (;;) {
        int r = p.HasData();
        if (r != ZOL_FRAMER_READY && r != ZOL_FRAMER_BADCHECK && r != ZOL_FRAMER_BADCHAR && r != ZOL_FRAMER_TOOLONG) break;
        int iType = 0;
        int iLen = ZOL_IO_FRAME_MSG_SIZE - ZOL_BUF_HEADER_SIZE;
        int g = p.GetData(&iType, pcFrame, &iLen);
        if (g == ZOL_FRAMER_BADCHECK) {
            // A sentence that failed its check: answered in its turn, naming
            // itself (its text before the checksum), and the search goes on
            // so that what follows it is not held back.
            PushBadCheck(pcFrame, iLen);
            m_bLinesPushed = true;
            iResult = 2;
            continue;
        }
        if (g == ZOL_FRAMER_TOOLONG) {
            // A line longer than any command: one answer, nothing runs.
            char szOut[64];
            int n = PortRespTooLong(szOut, sizeof(szOut));
            m_clLines.PushAnswered(m_ullInputConn, szOut, n);
            m_bLinesPushed = true;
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
            m_clLines.PushAnswered(m_ullInputConn, szOut, n);
            m_bLinesPushed = true;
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
            PushLine(pcFrame, iLen);
            m_bLinesPushed = true;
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
    ServeLines();
    m_clPortCmd.Refusals().ReportPending(m_szDevName, vl_GetSysTime());
    SayPendingRepeatedLines();
    char* pcBuf = m_acRcvArea + ZOL_BUF_HEADER_SIZE;
    unsigned long ulLen = 0;
    ECommType_t eType = ECommType_None;
    int r = 3;
    bool bOnRt = false;
    if (m_iSeparateRt && m_pclRTComm != nullptr) {
        // Command texts and responses on the "_rt" endpoint go first.
        while (m_pclRTComm->GetUnReadMsgLen() > 0) {
            ulLen = ZOL_IO_RCV_CAPACITY;
            r = m_pclRTComm->Receive(1, pcBuf, &ulLen, &eType, ECommType_Data);
            vl_SysLog(7, "Read _rtMsg %d,iRet %d\n", static_cast<int>(ulLen), r);
            if (r == 0 && eType != ECommType_None) {
                bOnRt = true;
                break;
            }
            r = 3;
        }
    }
    if (r != 0) {
        ulLen = ZOL_IO_RCV_CAPACITY;
        if (m_pclComm == nullptr) return 1;
        const int iTimeOut = LinesWaitMs(m_clPortCmd.RecvTimeoutMs(m_iRcvTimeOut));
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
            ZolNoteBadMessageSize(m_szDevName, ulLen >= ZOL_BUF_HEADER_SIZE ? pstMsg->uiSize : 0U, ulLen);
            return 0;
        }
        pstMsg->szDevName[sizeof(pstMsg->szDevName) - 1] = '\0';
        // ZOLMain's save request is broadcast to every endpoint of the bus:
        // this port hears it on both of its own, and saves once, on the main.
        if (bOnRt && pstMsg->uiType == ECommDataTyp_SAVECONFIG) return 0;
        int iRet = 0;
        if (ProcessMsg(pstMsg) != 0) iRet = MsgHandle_Default(pstMsg) != 0 ? 1 : 0;
        // A word awaited for a line may have come.
        ServeLines();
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
    case ECommDataTyp_LOGOUT:
        // The output of a LOG ... ONCE typed here goes to the client that
        // asked for it, after its answer (a class some transmit modes hold
        // back is not an answer's, and is written as it comes).
        if ((msg->uiSeq == EDataClass_Response || !IsTxFilteredClass(msg->uiSeq)) &&
            m_clPortCmd.TakeOnceOutput(msg->szDevName, pcBody, iBody))
            return 0;
        return WriteLogMsg(msg);
    case ECommDataTyp_SAVECONFIG: {
        int r = m_clSaveConfig.Save();
        m_ullHoldUntilMs = 0;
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
    case ECommDataTyp_SAVING_CONFIG:
        // A save under way: the lines typed here wait for its end.
        m_ullHoldUntilMs = vl_GetSysTime() + ZOL_IO_HOLD_SAVECONFIG * 10;
        return 0;
    case ECommDataTyp_SAVE_RESULT: return m_clPortCmd.OnSaveResult(pcBody, iBody);
    case ECommDataTyp_LOG_RESULT: return m_clPortCmd.OnLogResult(pcBody, iBody);
    default: return 0;
    }
}

int CZolDeviceIO::MsgHandle_Default_USRSTR(StBuf_t* msg) { return m_clPortCmd.HandleText(m_clParser, msg); }

// ---- the lines read from the port -------------------------------------------

void CZolDeviceIO::InputFrom(uint64_t conn)
{
    // What the client before typed without finishing its line goes.
    m_clBufParticipate.ClearBuffer();
    m_ullInputConn = conn;
}

void CZolDeviceIO::InputEnded(uint64_t conn)
{
    if (conn == m_ullInputConn) m_clBufParticipate.ClearBuffer();
    m_clLines.EndInput(conn);
    SendWakeupMsg(m_szDevName);
}

int CZolDeviceIO::WriteConnection(uint64_t, const char* data, int length) { return WriteDevice(data, length); }

void CZolDeviceIO::OnInputAnswered(uint64_t) {}

void CZolDeviceIO::WaitForInputRoom() { vl_SleepTask(kCommandPauseMs); }

void CZolDeviceIO::OnInputRoom() {}

void CZolDeviceIO::PushLine(const char* text, int length)
{
    // Never refused for the queue's size: past its bound the reader reads
    // no more (IODataHandle), so one read's lines at most go beyond it.
    m_clLines.PushLine(m_ullInputConn, text, length);
}

void CZolDeviceIO::PushBadCheck(const char* frame, int length)
{
    char szLine[ZOL_IO_CMDTEXT_MAX + 1];
    const int n = std::max(0, std::min(length, ZOL_IO_CMDTEXT_MAX));
    memcpy(szLine, frame, static_cast<size_t>(n));
    szLine[n] = '\0';
    char szShown[ZOL_IO_CMDTEXT_MAX + 8];
    MaskCommandSecrets(szShown, sizeof(szShown), szLine, sizeof(szLine));
    // The sentence as typed: its '$' (which the framer takes off) and its
    // checksum.
    std::string strEcho(szShown, strcspn(szShown, "\r\n"));
    if (strEcho.empty() || strEcho[0] != '$') strEcho.insert(0, 1, '$');
    if (strEcho.size() > 300) strEcho.resize(300);
    char szOut[ZOL_IO_RESPONSE_MAX + 1];
    const int k = NEMAPrintf(szOut, sizeof(szOut), "$command,%s,response: CRC Check Error!", strEcho.c_str());
    m_clPortCmd.Refusals().Note(CInputRefusals::EKind_Refused, m_szDevName, szShown, "CRC Check Error!",
                                vl_GetSysTime());
    m_clLines.PushAnswered(m_ullInputConn, szOut, k);
}

void CZolDeviceIO::ServeLines()
{
    uint64_t now = vl_GetSysTime();
    // What came on the "_rt" endpoint before a line was typed (a device
    // table naming a device that has just come on the bus) is taken first,
    // as when the lines themselves came that way.
    const bool bRtUnread = m_iSeparateRt && m_pclRTComm != nullptr && m_pclRTComm->GetUnReadMsgLen() > 0;
    while (!bRtUnread && !m_iExit.load() && now >= m_ullNextLineMs && now >= m_ullHoldUntilMs &&
           !m_clPortCmd.SaveWaiting() && !m_clPortCmd.SelfWaiting() &&
           m_clPortCmd.LogsWaiting() < CPortCommand::kLogsWaitingMax) {
        uint64_t ullConn = 0;
        std::string strLine;
        const uint64_t ullEntry = m_clLines.NextLine(&ullConn, &strLine);
        if (ullEntry == 0) break;
        CopyLineToDPassBy(strLine);
        const uint32_t uiTaken = m_clPortCmd.CommandsTaken();
        m_clPortCmd.RunLine(m_clParser, ullEntry, strLine.data(), static_cast<int>(strLine.size()));
        m_clLines.Ran(ullEntry);
        // The devices that act on a command typed here (ZOLMain above all)
        // get the pace they always had; lines refused or answered here cost
        // none.
        if (m_clPortCmd.CommandsTaken() != uiTaken) m_ullNextLineMs = m_clPortCmd.CommandTakenAtMs() + kCommandPauseMs;
        now = vl_GetSysTime();
    }
    WriteAnswers();
    // Lines have left: a reader waiting for room reads again.
    if (m_bReaderWaits.load() && !m_clLines.IsFull() && m_bReaderWaits.exchange(false)) OnInputRoom();
}

void CZolDeviceIO::CopyLineToDPassBy(const std::string& line)
{
    // The line as it came to this port over the bus before: the DPASSBY
    // destination gets every command text the port takes.
    if (m_stDPassBy.szDevName[0] == '\0') return;
    const size_t n = std::min<size_t>(line.size(), ZOL_IO_CMDTEXT_MAX);
    char* pcMsg = m_acRcvArea + ZOL_BUF_HEADER_SIZE;
    StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(pcMsg);
    memset(pstMsg, 0, sizeof(*pstMsg));
    pstMsg->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + n);
    pstMsg->uiType = ECommDataTyp_USRSTR;
    CopyName(pstMsg->szDevName, m_szDevName);
    memcpy(pcMsg + ZOL_BUF_HEADER_SIZE, line.data(), n);
    SendDPassByPkg(m_acRcvArea, static_cast<int>(pstMsg->uiSize), 0);
}

void CZolDeviceIO::CopyAnswerToDPassBy(const std::string& text)
{
    if (m_stDPassBy.szDevName[0] == '\0') return;
    const size_t n = std::min<size_t>(text.size(), ZOL_IO_RESPONSE_MAX);
    char* pcMsg = m_acRcvArea + ZOL_BUF_HEADER_SIZE;
    StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(pcMsg);
    memset(pstMsg, 0, sizeof(*pstMsg));
    pstMsg->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + n);
    pstMsg->uiType = ECommDataTyp_LOGOUT;
    pstMsg->uiSeq = EDataClass_Response;
    CopyName(pstMsg->szDevName, m_szDevName);
    memcpy(pcMsg + ZOL_BUF_HEADER_SIZE, text.data(), n);
    SendDPassByPkg(m_acRcvArea, static_cast<int>(pstMsg->uiSize), 0);
}

void CZolDeviceIO::WriteAnswers()
{
    std::vector<CPortLineQueue::Output> vecOut;
    std::vector<uint64_t> vecAnswered;
    m_clLines.TakeOutput(&vecOut, &vecAnswered);
    for (const CPortLineQueue::Output& o : vecOut) {
        // The DPASSBY destination gets each answer as the message it was
        // when answers came over the bus (kind 11), whether or not its
        // client is still there.
        if (!o.raw && !o.fromBus) CopyAnswerToDPassBy(o.text);
        // Answers go out in the transmit modes that let them through; an
        // acknowledgement the port writes itself in every mode. A port that
        // ends (FRESET) still writes what its last line was answered.
        const uint32_t tx = m_uiTxMode;
        if (!o.raw && tx != EIfMode_Automatic && (tx & 1) == 0) continue;
        if (WriteConnection(o.conn, o.text.data(), static_cast<int>(o.text.size())) >= 0) continue;
        if (m_uDropped != 0 && m_ullDroppedConn != o.conn) ReportDropped();
        m_ullDroppedConn = o.conn;
        ++m_uDropped;
    }
    for (uint64_t conn : vecAnswered) {
        if (m_uDropped != 0 && conn == m_ullDroppedConn) ReportDropped();
        OnInputAnswered(conn);
    }
}

void CZolDeviceIO::ReportDropped()
{
    vl_SysLog(5, "%s: %u answer(s) to a client that has gone dropped\n", m_szDevName, m_uDropped);
    m_uDropped = 0;
}

int CZolDeviceIO::LinesWaitMs(int timeoutMs) const
{
    if (m_clLines.LinesWaiting() == 0) return timeoutMs;
    // Lines held by a word to come (ZOLMain's on the LOGs waiting, the
    // store's on a save, a message the port sent itself coming back) are
    // looked at again when a message comes: the word is one, and so is the
    // wake-up the reader sends with new lines. Those whose turn comes with
    // time are looked at again then.
    if (m_clPortCmd.SaveWaiting() || m_clPortCmd.SelfWaiting() ||
        m_clPortCmd.LogsWaiting() >= CPortCommand::kLogsWaitingMax)
        return timeoutMs;
    const uint64_t now = vl_GetSysTime();
    const uint64_t until = std::max(m_ullNextLineMs, m_ullHoldUntilMs);
    const int iTurn = until > now ? static_cast<int>(std::min<uint64_t>(until - now, 1000)) : 1;
    return timeoutMs == 0 || timeoutMs > iTurn ? iTurn : timeoutMs;
}

int CZolDeviceIO::GetHoldCount() const
{
    const uint64_t now = vl_GetSysTime();
    return m_ullHoldUntilMs > now ? static_cast<int>((m_ullHoldUntilMs - now + 9) / 10) : 0;
}

int CZolDeviceIO::MsgHandle_Default_USRCMD(StBuf_t* msg) { return m_clPortCmd.HandleRecord(msg); }

