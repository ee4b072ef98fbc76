/*
 * Turns settings that devices have saved as text files, and the name of the receiving port, into
 * ASCII logs added to the caller's output area. The handlers for saved texts differ only in the
 * log name, device, file, size and skip count they pass to SavedTextLog, which reads, masks and
 * appends. The binary handlers all end in Log_EmptyOutput. Every handler here returns
 * LogResult_Sent even when it added nothing, so only *outLen shows whether a log was written.
 */
#include "logs/solution/settings/NetConfigLogs.h"

#include <cstdio>
#include <cstring>

#include "logs/solution/settings/ConfigLineLogs.h"
#include "common/device/PortCommandText.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"

// A completely full area (*outLen equal to ZOL_LOG_OUT_ROOM) also passes, so true does not promise
// any room. The length is only tested for being non-negative; a handler that reads fields from the
// record must check it further, as Log_FIXA does.
bool SettingLogUsable(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen)
{
    return data != nullptr && length >= 0 && port != nullptr && out != nullptr && outLen != nullptr &&
           *outLen >= 0 && *outLen <= ZOL_LOG_OUT_ROOM;
}

int SavedTextLog(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const char* name,
                 const char* device, const char* file, int size, int skip, const char* fallback)
{
    if (!SettingLogUsable(data, length, port, out, outLen)) return LogResult_Sent;
    char szText[260];
    // Keeps the read inside szText whatever size a caller passes.
    if (size > static_cast<int>(sizeof(szText))) size = sizeof(szText);
    if (ReadSavedSnippet(device, file, szText, size) <= 0) {
        if (fallback == nullptr) return LogResult_Sent;
        snprintf(szText, sizeof(szText), "%s", fallback);
    }
    // The text is printed as saved, line ends included, but a password in
    // it never leaves the receiver.
    char szMasked[600];
    // The result buffer is larger than the source because masking can lengthen the text: a
    // one-character password becomes four asterisks. Masking runs before the skip, so it sees the
    // whole saved command, and a fallback text passes through it too.
    MaskCommandSecrets(szMasked, sizeof(szMasked), szText, sizeof(szText));
    const int n = static_cast<int>(strlen(szMasked));
    // A text no longer than the skip gives an empty body instead of a pointer beyond its end: 17
    // characters with a skip of 17 still produce a log, with nothing after the header.
    const char* body = n > skip ? szMasked + skip : "";
    AppendAsciiLog(out, outLen, port, LogEpochHeader(), name, body, static_cast<int>(strlen(body)));
    return LogResult_Sent;
}

ZOL_NETLOG_HANDLER(Log_EmptyOutput)
{
    (void)data;
    (void)length;
    (void)port;
    (void)out;
    (void)outLen;
    (void)entry;
    return LogResult_Sent;
}

ZOL_NETLOG_HANDLER(Log_NETCONFIGB) { return Log_EmptyOutput(data, length, port, out, outLen, entry); }
ZOL_NETLOG_HANDLER(Log_NETSTATUSB) { return Log_EmptyOutput(data, length, port, out, outLen, entry); }
ZOL_NETLOG_HANDLER(Log_DATASERVERCONFIGB) { return Log_EmptyOutput(data, length, port, out, outLen, entry); }
ZOL_NETLOG_HANDLER(Log_NETUPLOADB) { return Log_EmptyOutput(data, length, port, out, outLen, entry); }
ZOL_NETLOG_HANDLER(Log_DEVICENAMEB) { return Log_EmptyOutput(data, length, port, out, outLen, entry); }

ZOL_NETLOG_HANDLER(Log_NETCONFIGA)
{
    (void)entry;
    return SavedTextLog(data, length, port, out, outLen, "#NETCONFIG", "ZolEthDev", "NETCONFIG.config", 256, 0, nullptr);
}

ZOL_NETLOG_HANDLER(Log_NETSTATUSA)
{
    (void)entry;
    return SavedTextLog(data, length, port, out, outLen, "#NETSTATUS", "ZolEthDev", "NETSTATUS.cmd", 256, 0, nullptr);
}

ZOL_NETLOG_HANDLER(Log_DATASERVERCONFIGA)
{
    (void)entry;
    // "DATASERVERCONFIG " is 17 characters: the body is the arguments.
    return SavedTextLog(data, length, port, out, outLen, "#DATASERVERCONFIG", "LOCALRECORD", "DATASERVERCONFIG.cmd",
                        256, 17, nullptr);
}

ZOL_NETLOG_HANDLER(Log_NETUPLOADA)
{
    (void)entry;
    return SavedTextLog(data, length, port, out, outLen, "#NETUPLOAD", "LOCALRECORD", "NETUPLOAD.cmd", 255, 0, nullptr);
}

ZOL_NETLOG_HANDLER(Log_DEVICENAMEA)
{
    (void)entry;
    if (!SettingLogUsable(data, length, port, out, outLen)) return LogResult_Sent;
    // The extra byte ends the name even when it fills the whole port field.
    char szName[sizeof(port->szPortName) + 1];
    memcpy(szName, port->szPortName, sizeof(port->szPortName));
    szName[sizeof(port->szPortName)] = '\0';
    AppendAsciiLog(out, outLen, port, LogEpochHeader(), "#DEVICENAME", szName, static_cast<int>(strlen(szName)));
    return LogResult_Sent;
}
