// CDebugLogInfo: trace texts as the DebugInfo log.
#include "main/module/DebugLogInfo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "main/env/ZolEnvironment.h"

namespace {

// Publishes printf-style trace texts as a log. Log commands are handed to the base module; a trace
// text is formatted into the module's one text buffer, its log is marked as changed and the text
// is sent, while the formatter function appends such bytes unchanged to an output buffer.
constexpr uint32_t kDebugInfo = 57028;

} // namespace

int CDebugLogInfo::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0 || m_pclComm == nullptr) return 2;
    OnLogCommand(env, msg, size);
    return 0;
}

int CDebugLogInfo::FormatMessage(const char* format, ...)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    OEM4_BINARY_HEADER* pstEpoch = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    // Tested before formatting, so a text that is not due costs little and is dropped, not queued.
    if (format == nullptr || IsEpochDue(pstEpoch, &env->stSystemRecord.stTimeRef) == 0) return 0;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(m_acText, sizeof(m_acText), format, ap);
    va_end(ap);
    if (n <= 0) return 0;
    // Measured again because vsnprintf returns the uncut length, which may exceed the buffer.
    size_t uLen = strnlen(m_acText, sizeof(m_acText));
    env->clLogRegistry.SetOnChangedById(kDebugInfo, true);
    SendLogData(env->acSendBuffer, pstEpoch, m_acText, static_cast<int>(uLen));
    return 0;
}

int Log_DebugInfo(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t* entry)
{
    if (data == nullptr || length <= 0 || port == nullptr || out == nullptr || outLen == nullptr || entry == nullptr ||
        *outLen < 0)
        return 2;
    // A text that does not fit is refused whole, leaving the output and its length as they were.
    if (*outLen + length > ZOL_LOG_OUT_CAPACITY) return 1;
    memcpy(out + *outLen, data, static_cast<size_t>(length));
    *outLen += length;
    return 0;
}
