// CZolDeviceIO: what the port device sends (on the bus, and to its port)
// and the operations its command handling (CPortCommand) asks of it
// through CZolDeviceIOHost. Nothing here calls back into the command
// handling or the line queue.
#include "common/device/ZolDeviceIO.h"

#include <cstring>
#include <string>

#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/zol_util.h"

namespace {

constexpr int kWakeupSize = 104;
constexpr int kExitMsgSize = 64;

// Gives "_rtCOM1" for "COM1" and a bare "_rt" for null. Names that agree in their first 28
// characters end up with the same result.
std::string RtName(const char* pcDevice)
{
    // "_rt" and at most 28 characters of the name: a 32-byte field.
    return std::string("_rt") + std::string(pcDevice != nullptr ? pcDevice : "", pcDevice != nullptr ? strnlen(pcDevice, 28) : 0);
}

} // namespace

// Returns 2 for bad arguments, 1 without a bus connection, and otherwise the result of Send. For
// data messages the buffer must be writable despite the const, because the sender name is stored
// into its header; do not pass constant data.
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

// Sends to the "_rt" name of the device instead of its plain name, with the same argument rules
// and sender stamping as SendMsg. The return value is that of the message, not of the wake-up that
// follows.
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
    // The wake-up goes to the plain name and comes after the message, so that the message has
    // already been handed over when the device is woken. It is sent even if the message failed.
    SendWakeupMsg(device);
    vl_SysLog(7, "RtSend  to [%s] return is %d\n", strRt.c_str(), r);
    return r;
}

// Null means this port itself. The message goes straight to Send, so its sender name stays zero,
// and a failure is only logged: the return value is 0 in either case.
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

// The length check protects the fixed buffer and also catches a negative length from a failed
// formatting call. The text travels without a terminator, so a receiver has to take its length
// from uiSize.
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
    return SendRTMsg(device, ECommType_Data, acMsg, pstBuf->uiSize);
}

// Unlike a response, the text is sent with its terminating zero: "ABC" makes a body of 4 bytes.
// That is why the buffer has one byte more than the longest text accepted. Null as the device
// sends the text to this port itself.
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
    int r = SendRTMsg(pcDest, ECommType_Data, acMsg, pstBuf->uiSize);
    vl_SysLog(7, "%s: Device %s send Data Msg to %s ret %d", "SendCommData_USRSTR", m_szDevName, pcDest, r);
    return r;
}

// Sends the exit message by the plain device name, without the "_rt" route or a wake-up. Null as
// the device addresses this port itself.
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

// Follows the return codes of SendMsg and also writes the sender name into data, but does not log
// a failed broadcast.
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


int CZolDeviceIO::WritePHYDevice(char const*, int)
{
    vl_SleepTask(1000);
    return 0;
}

// Output is dropped once an exit is requested or while output is disabled. A dropped write returns
// 0, so a caller cannot tell the reason from the result.
int CZolDeviceIO::WriteDevice(char const* data, int length)
{
    if (m_iExit || !m_ucOutputEnabled || data == nullptr || length <= 0) return 0;
    return WritePHYDevice(data, length);
}


// Only notes the requested mode in m_iPendingRxMode; nothing is switched at this point.
void CZolDeviceIO::SelectFramer(uint32_t rxMode)
{
    m_iPendingRxMode = static_cast<int>(rxMode);
}


// Takes over the receive, transmit and response modes from a command record and saves the command
// text under "INTERFACEMODE". Reached from the command routing as well as through
// CZolDeviceIOHost. The mode values are stored as they come, without a range check.
int CZolDeviceIO::SetInterfaceMode(StBuf_t* msg)
{
    if (msg == nullptr) return 2;
    // The payload must reach 44 bytes: 32 bytes before the modes and three 4-byte values, at
    // offsets 32, 36 and 40.
    if (msg->uiSize < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 44) return 2;
    const char* pcRec = ZolBufBody(msg);
    const char* pcPayload = pcRec + ZOL_CMD_HEADER_SIZE;
    uint32_t auiModes[3];
    // Copied rather than read through a pointer, so the payload needs no particular alignment.
    memcpy(auiModes, pcPayload + 32, sizeof(auiModes));
    m_uiRxMode = auiModes[0];
    m_uiTxMode = m_uiTxMode2 = auiModes[1];
    m_uiResponses = auiModes[2];
    SelectFramer(m_uiRxMode);
    const StCmdHeader_t* pstRec = reinterpret_cast<const StCmdHeader_t*>(pcRec);
    // The command text may fill its field without a terminator, so the length is bounded by the
    // field size.
    int iLen = static_cast<int>(strnlen(pstRec->szCmdText, sizeof(pstRec->szCmdText)));
    m_clSaveConfig.Dispose(pstRec->szCmdText, iLen, m_szDevName, m_szDevName, CZolSaveConfig::ESaveType_LastOne,
                           CZolSaveConfig::ESaveFormat_0, "INTERFACEMODE");
    return 0;
}


// ---- the port device as the host of its command handling --------------------

const char* CZolDeviceIOHost::PortName() const { return m_pclDev->m_szDevName; }

// The device stores its name into data here as well, so the caller's buffer must be writable for
// data messages.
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

// Turns Search's 0 for found into 1, and answers 0 for a null name or when the port has no bus
// connection.
int CZolDeviceIOHost::IsOnBus(const char* device)
{
    CComm* pclMain = m_pclDev->m_pclComm;
    return device != nullptr && pclMain != nullptr && pclMain->Search(device) == 0 ? 1 : 0;
}

int CZolDeviceIOHost::WriteDevice(const char* data, int length) { return m_pclDev->WriteDevice(data, length); }

// Saves under the port's own name with the same type and format that SetInterfaceMode uses, so
// settings from both routes are kept alike.
int CZolDeviceIOHost::SaveSetting(const char* name, const char* text, int length)
{
    return m_pclDev->m_clSaveConfig.Dispose(text, length, m_pclDev->m_szDevName, m_pclDev->m_szDevName,
                                            CZolSaveConfig::ESaveType_LastOne, CZolSaveConfig::ESaveFormat_0, name);
}

int CZolDeviceIOHost::SetInterfaceMode(StBuf_t* msg) { return m_pclDev->SetInterfaceMode(msg); }

// Only sets the flag; from then on WriteDevice drops its output.
void CZolDeviceIOHost::RequestExit() { m_pclDev->m_iExit = 1; }

// Drops the saved settings and logs how many there were. The exit flag is not set here, so ending
// the port takes a separate RequestExit.
void CZolDeviceIOHost::ClearSettings()
{
    const int n = m_pclDev->m_clSaveConfig.Clear();
    vl_SysLog(5, "%s: factory reset: %d saved setting(s) dropped; ending, to start again with the factory "
                 "settings\n",
              m_pclDev->m_szDevName, n);
}

// A negative time becomes 0; cast directly, -1 would turn into a wait of 4294967295.
void CZolDeviceIOHost::SleepMs(int ms) { vl_SleepTask(ms > 0 ? static_cast<unsigned int>(ms) : 0); }
