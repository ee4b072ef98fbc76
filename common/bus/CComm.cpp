// CComm: one device's endpoint on the bus, a thin owner of a bus handle.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/bus/Comm.h"
#include "osal/osal.h"

CComm::CComm(char const* name, int flags) : m_pstHandle(nullptr), m_iFlags(flags), m_iRegistered(0)
{
    memset(m_szName, 0, sizeof(m_szName));
    // A name that does not fit is not kept; such an endpoint cannot register.
    if (name != nullptr && strlen(name) < sizeof(m_szName)) memcpy(m_szName, name, strlen(name));
}

CComm::~CComm()
{
    if (m_iRegistered) UnRegister();
}

int CComm::Register()
{
    if (m_iRegistered) return 0;
    if (m_szName[0] == '\0') {
        vl_SysLog(2, "Comm_Register Error, socket:%d, name:%s, handle:%d\n", -1, m_szName, -1);
        return 1;
    }
    int r = Comm_Open(&m_pstHandle, m_szName, m_iFlags);
    // Only a registration that went through counts.
    m_iRegistered = (r == 0) ? 1 : 0;
    return r;
}

int CComm::Register(void* handle)
{
    m_pstHandle = static_cast<StCommHandle_t*>(handle);
    m_iFlags = 1;
    return Register();
}

int CComm::UnRegister()
{
    if (!m_iRegistered) return 0;
    int r = 0;
    // A clone borrows its owner's handle; the owner closes it.
    if ((m_iFlags & 1) == 0) r = Comm_Close(m_pstHandle);
    m_pstHandle = nullptr;
    m_iRegistered = 0;
    return r;
}

CComm* CComm::Clone(char const* name)
{
    if (!m_iRegistered || m_pstHandle == nullptr) return nullptr;
    CComm* pclClone = new CComm(name, 1);
    if (pclClone->Register(m_pstHandle) != 0) {
        delete pclClone;
        return nullptr;
    }
    return pclClone;
}

void CComm::CatchUp(char const* name)
{
    // Two endpoints of one process each get every device table on their own
    // socket; the one read first may already name a device that came on the
    // bus while the table naming it still waits unread here.
    if (m_pclTableSource != nullptr && m_pclTableSource->m_pstHandle != nullptr && name != nullptr)
        Comm_TakeNewerTable(m_pstHandle, m_pclTableSource->m_pstHandle, name);
}

int CComm::Send(char const* name, ECommType_t type, char const* data, unsigned long length)
{
    CatchUp(name);
    return Comm_Send(m_pstHandle, name, type, data, length);
}

int CComm::SendParts(char const* name, ECommType_t type, const StCommPart_t* parts, int count)
{
    CatchUp(name);
    return Comm_SendParts(m_pstHandle, name, type, parts, count);
}

int CComm::BroadCast(ECommType_t type, char const* data, unsigned long length)
{
    return Comm_BroadCast(m_pstHandle, type, data, length);
}

int CComm::Search(char const* name)
{
    CatchUp(name);
    return Comm_Search(m_pstHandle, name);
}

int CComm::TakeNewerTable(CComm& from, char const* name)
{
    return Comm_TakeNewerTable(m_pstHandle, from.m_pstHandle, name);
}

int CComm::GetUnReadMsgLen() { return Comm_GetUnReadMsgLen(m_pstHandle); }

int CComm::Receive(unsigned int timeout, char* buffer, unsigned long* length, ECommType_t* type, ECommType_t)
{
    return Comm_Receive(timeout, m_pstHandle, buffer, length, type);
}

int CComm::DebugLog(ECommModuleID_t module, ECommDebugLevel_t level, char const* text, unsigned long length)
{
    return Comm_DebugLog(m_pstHandle, module, level, text, length);
}

int CComm::DebugLog(ECommModuleID_t module, ECommDebugLevel_t level, char const* format, ...)
{
    if (format == nullptr) return 1;
    char szText[10000];
    va_list ap;
    va_start(ap, format);
    vsnprintf(szText, sizeof(szText), format, ap);
    va_end(ap);
    return Comm_DebugLog(m_pstHandle, module, level, szText, strlen(szText));
}

int CComm::ReceiveLog(char const*, ECommModuleID_t, ECommDebugLevel_t) { return Comm_ReceiveLog(m_pstHandle); }
