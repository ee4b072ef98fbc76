// Command handling of a port device.
#include "common/device/PortCommand.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <strings.h>

#include "common/cmd/cp_log.h"
#include "common/device/DeviceCommandText.h"
#include "common/device/PortLogOutput.h"
#include "common/device/PortVlShell.h"
#include "osal/osal.h"
#include "common/parser/CommandParser.h"
#include "common/tables/CmdTables.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"

namespace {

constexpr char kMain[] = "ZOLMain";
constexpr char kNvm[] = "NVM";
constexpr char kBaseband[] = "ZOLBBController";
constexpr char kFResetText[] = "System should reset after Come to factory mode .......\r\n";
constexpr char kDefaultFail[] = "ECmdID_LOG failed to been sent to ZOLMain";

constexpr int kTextMax = 1024;  // a command text of this length or more is refused
constexpr int kSelfLineGapMs = 10;

enum : uint32_t {
    kIdLog = 1,
    kIdMode = 7,
    kIdReset = 18,
    kIdSaveConfig = 19,
    kIdFReset = 20,
    kIdUnlog = 36,
    kIdTev = ZOL_CMD_ID_TEV,
    kIdPassBy = 60020,
    kIdDPassBy = 60021,
};

enum : uint16_t { kLogPassBy = 57030, kLogDPassBy = 57031, kLogAll = 65535 };
constexpr uint32_t kTriggerOnce = 8;
// Where the request (StLogCmd_t, or the unlog payload) lies in a record kept
// with its bus header.
constexpr size_t kKeptRequestAt = ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
constexpr size_t kKeptDeadlineAt = ZOL_BUF_HEADER_SIZE + offsetof(StCmdHeader_t, aucReserved);

// Port processes are named COMn, ICOMn, NCOMn and QCOMn; a log goes only to
// one of them.
bool IsPortName(const char* name)
{
    size_t n = 0;
    for (const char* prefix : {"COM", "ICOM", "NCOM", "QCOM"})
        if (strncmp(name, prefix, strlen(prefix)) == 0) n = strlen(prefix);
    if (n == 0 || name[n] == '\0') return false;
    for (const char* p = name + n; *p != '\0'; ++p)
        if (*p < '0' || *p > '9' || p - (name + n) >= 2) return false;
    return true;
}

const StPortCmdRoute_t kRoutes[] = {
    {0, EPortCmd_Nothing, {}},
    {3, EPortCmd_InterfaceMode, {}},
    {kIdMode, EPortCmd_Forward, {"MRTK0", "RINEX", kMain}},
    {44, EPortCmd_Forward, {"RINEX", kMain}},
    {1020, EPortCmd_Forward, {"RINEX", kMain}},
    {1021, EPortCmd_Forward, {"RINEX", kMain}},
    {kIdReset, EPortCmd_Reset, {}},
    {kIdSaveConfig, EPortCmd_SaveConfig, {}},
    {kIdFReset, EPortCmd_FReset, {}},
    {kIdUnlog, EPortCmd_Unlog, {}},
    {38, EPortCmd_UnlogAllPassBy, {}},
    {97, EPortCmd_Forward, {"MRTK0", kMain}},
    {183, EPortCmd_Forward, {"MRTK0", kMain}},
    {951, EPortCmd_Forward, {"MRTK0", kMain}},
    {60004, EPortCmd_Forward, {"MRTK0", kMain}},
    {177, EPortCmd_Send, {}},
    {178, EPortCmd_SendHex, {}},
    {230, EPortCmd_ClockSwitch, {}},
    {1004, EPortCmd_NetPort, {}},
    {20026, EPortCmd_NetPort, {}},
    {1008, EPortCmd_LocalRecord, {}},
    {1014, EPortCmd_LocalRecord, {}},
    {1012, EPortCmd_Antenna, {}},
    {2001, EPortCmd_VlShell, {}},
    {5025, EPortCmd_Forward, {"MRTKH1", kMain}},
    {5026, EPortCmd_Forward, {"MRTK0", kMain}},
    {20019, EPortCmd_Forward, {"ZolEthDev"}},
    {60011, EPortCmd_GjbPrd, {}},
    {60012, EPortCmd_GjbRmo, {}},
    {60016, EPortCmd_BbCmd, {}},
    {60017, EPortCmd_BbDebug, {}},
    {60019, EPortCmd_SetDebugLevel, {}},
    {kIdPassBy, EPortCmd_PassBy, {}},
    {kIdDPassBy, EPortCmd_PassBy, {}},
    {60026, EPortCmd_CcPrd, {}},
    {60028, EPortCmd_CcRmo, {}},
    {60029, EPortCmd_CcSir, {}},
};

const StPortCmdRoute_t kDefaultRoute = {0xFFFFFFFFu, EPortCmd_Forward, {kMain}};

// A name field of `width` bytes as a terminated name of at most 31
// characters; false when it holds 32 characters or more.
bool CopyName(char* out, const void* field, size_t width)
{
    memset(out, 0, 32);
    size_t n = strnlen(static_cast<const char*>(field), width);
    if (n > 31) return false;
    memcpy(out, field, n);
    return true;
}

// The answer to a command naming a device by a name too long for any device
// (32 characters or more): that name, bounded by its field, and what it is.
int RespNameTooLong(char* out, int size, const char* cmd, const char* what, const void* field, size_t width)
{
    const size_t n = strnlen(static_cast<const char*>(field), width);
    char detail[256];
    snprintf(detail, sizeof(detail), "%s string length error: %.*s is longer than 31 characters", what,
             static_cast<int>(n), static_cast<const char*>(field));
    return PortRespError(out, size, cmd, detail);
}

// A message of the given kind whose body is the port's name (32 bytes).
using PortNameMsg_t = char[ZOL_BUF_HEADER_SIZE + 32];
void BuildPortNameMsg(PortNameMsg_t& buf, uint32_t kind, const char* port)
{
    memset(buf, 0, sizeof(buf));
    StBuf_t* head = reinterpret_cast<StBuf_t*>(buf);
    head->uiSize = sizeof(buf);
    head->uiType = kind;
    CopyName(buf + ZOL_BUF_HEADER_SIZE, port, 32);
}

// Overwrites a small state file of the board (bb.log, simumode.log).
void WriteTmpFile(const char* name, const char* text)
{
    char path[512];
    if (PortTmpFilePath(path, sizeof(path), name) == 0) return;
    // Under /tmp: never written through a link planted at the path.
    if (vl_SaveFile(path, text, static_cast<int>(strlen(text))) != 0) vl_SysLog(3, "Open file = %s error \r\n", path);
}

bool IsSelf(const char* device, const char* port) { return strncmp(device, port, 32) == 0; }

// The receiver's own answer (or prompt) typed back to it.
bool IsAnswerEcho(const CCommandParser& parser, const char* text, int length)
{
    char line[kTextMax + 3];
    const size_t n = strcspn(std::string(text, strnlen(text, static_cast<size_t>(length))).c_str(), "\r\n");
    if (n > static_cast<size_t>(kTextMax)) return false;
    memcpy(line, text, n);
    memcpy(line + n, "\r\n", 3);
    alignas(8) char out[ZOL_CMD_HEADER_SIZE + CMD_ERRTEXT_SIZE + 16];
    int outLen = 0;
    return parser.NameCheck(line, static_cast<int>(n + 2), out, &outLen) == CMD_RESULT_SKIP;
}

} // namespace

const StPortCmdRoute_t& FindPortCmdRoute(uint32_t cmdId)
{
    for (const StPortCmdRoute_t& r : kRoutes)
        if (r.uiCmdId == cmdId) return r;
    return kDefaultRoute;
}

CPortCommand::CPortCommand(CPortCommandHost* host) : m_pclHost(host)
{
    memset(m_acOut, 0, sizeof(m_acOut));
    memset(m_acHelp, 0, sizeof(m_acHelp));
    memset(m_acResp, 0, sizeof(m_acResp));
}

int CPortCommand::SendAnswer(const char* device, const char* text, int length)
{
    if (length <= 0) return 2;
    return m_pclHost->SendResponseStr(device, text, length) < 0 ? 2 : 0;
}

int CPortCommand::Answer(const char* device, const char* text, int length)
{
    if (length <= 0) return 2;
    if (m_ullEntry != 0 && IsSelf(device, m_pclHost->PortName())) {
        m_pclLines->AddAnswer(m_ullEntry, text, length);
        return 0;
    }
    return SendAnswer(device, text, length);
}

uint64_t CPortCommand::AwaitAnswer(const char* device)
{
    if (m_ullEntry == 0 || !IsSelf(device, m_pclHost->PortName())) return 0;
    m_pclLines->Await(m_ullEntry);
    return m_ullEntry;
}

void CPortCommand::AnswerLater(uint64_t entry, const char* device, const char* text, int length)
{
    if (entry != 0) {
        m_pclLines->AddAnswer(entry, text, length);
        m_pclLines->Arrived(entry);
        return;
    }
    SendAnswer(device, text, length);
}

int CPortCommand::RunLine(CCommandParser& parser, uint64_t entry, const char* text, int length)
{
    if (text == nullptr || length < 0) return 2;
    // As the line would come over the bus from this port: a command text
    // of the port's own, with its answers.
    alignas(8) char msg[ZOL_BUF_HEADER_SIZE + kTextMax + 8];
    if (length > kTextMax) length = kTextMax;
    StBuf_t* head = reinterpret_cast<StBuf_t*>(msg);
    memset(head, 0, sizeof(*head));
    head->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + length);
    head->uiType = ECommDataTyp_USRSTR;
    CopyName(head->szDevName, m_pclHost->PortName(), 32);
    memcpy(msg + ZOL_BUF_HEADER_SIZE, text, static_cast<size_t>(length));
    m_ullEntry = entry;
    const int r = HandleText(parser, head);
    m_ullEntry = 0;
    return r;
}

int CPortCommand::HandleText(CCommandParser& parser, const StBuf_t* msg)
{
    uint64_t entry = 0;
    if (m_ullEntry != 0 || !TakeSelf(msg, &entry) || entry == 0) return HandleTextNow(parser, msg);
    // A line a command of the queue expanded into: part of that line, with
    // its answers.
    m_ullEntry = entry;
    const int r = HandleTextNow(parser, msg);
    m_ullEntry = 0;
    m_pclLines->Arrived(entry);
    return r;
}

int CPortCommand::HandleTextNow(CCommandParser& parser, const StBuf_t* msg)
{
    if (msg == nullptr || msg->uiType != ECommDataTyp_USRSTR || msg->uiSize < ZOL_BUF_HEADER_SIZE) return 2;
    const int bodyLen = static_cast<int>(msg->uiSize - ZOL_BUF_HEADER_SIZE);
    const char* body = ZolBufBody(msg);
    char sender[32];
    CopyName(sender, msg->szDevName, sizeof(msg->szDevName));
    if (sender[0] == '\0') CopyName(sender, m_pclHost->PortName(), 32);

    // The line as text, with its secrets masked before it is logged.
    char line[kTextMax + 1];
    int lineLen = bodyLen < kTextMax ? bodyLen : kTextMax;
    memcpy(line, body, static_cast<size_t>(lineLen));
    line[lineLen] = '\0';
    char masked[kTextMax + 8];
    MaskCommandSecrets(masked, sizeof(masked), line, sizeof(line));
    vl_SysLog(7, "%s IO iBodyLen is %d, str:[%s]", "MsgHandle_Default_USRSTR", bodyLen, masked);

    // A text cut to 1024 bytes by the reader is refused whole: not even a
    // part of it is parsed.
    if (bodyLen >= kTextMax) {
        int n = PortRespTooLong(m_acResp, sizeof(m_acResp));
        Answer(sender, m_acResp, n);
        return 2;
    }

    char unwrapped[kTextMax + 3];
    int parseLen = bodyLen;
    const char* parseText = body;
    const ECmdSentence_t eSentence = UnwrapCommandSentence(body, bodyLen, unwrapped, sizeof(unwrapped), &parseLen);
    if (eSentence == ECmdSentence_Checked)
        parseText = unwrapped;
    else
        parseLen = bodyLen;

    memset(m_acOut, 0, sizeof(m_acOut));
    memset(m_acHelp, 0, sizeof(m_acHelp));
    char* recArea = m_acOut + ZOL_BUF_HEADER_SIZE;
    int outLen = 0;
    // A text without a line end (a saved command from the NVM device) is
    // one whole line.
    int r = ParseDeviceCommandText(parser, parseText, parseLen, m_acHelp, recArea, &outLen);
    // A short sentence is skipped by the parser like a short line, but its
    // wrong checksum is answered all the same; the receiver's own answers
    // coming back are not.
    if (eSentence == ECmdSentence_BadSum && (r != 11 || !IsAnswerEcho(parser, body, bodyLen))) {
        // A sentence whose checksum is wrong runs nothing; the receiver's own
        // answers coming back as input are still dropped silently.
        m_clRefusals.Note(CInputRefusals::EKind_Refused, m_pclHost->PortName(), masked, "CRC Check Error!",
                          vl_GetSysTime());
        if (msg->uiSeq != 1) {
            std::string echo(masked, strcspn(masked, "\r\n"));
            size_t star = echo.rfind('*');
            if (star != std::string::npos) echo.resize(star);
            if (!echo.empty() && echo[0] == '$') echo.erase(0, 1);
            int n = PortNmeaPrintf(m_acResp, sizeof(m_acResp), "$command,%s,response: CRC Check Error!", echo.c_str());
            Answer(sender, m_acResp, n);
        }
        return 2;
    }
    const StCmdHeader_t* rec = reinterpret_cast<const StCmdHeader_t*>(recArea);
    const bool silent = msg->uiSeq == 1;

    if (r == 11) {
        vl_SysLog(7, "%s  skipped", masked);
        return 0;
    }
    if (r == 8) {
        int n = PortRespHelp(m_acResp, sizeof(m_acResp), m_acHelp);
        Answer(sender, m_acResp, n);
        return 0;
    }
    const char* cmdText = rec->szCmdText[0] != '\0' ? rec->szCmdText : line;
    if (r != 0) {
        // The failure record carries the error text after the header; where
        // the parser wrote none, the error text of its result stands.
        const char* detail = recArea + ZOL_CMD_HEADER_SIZE;
        char fallback[CMD_ERRTEXT_SIZE];
        if (detail[0] == '\0') {
            snprintf(fallback, sizeof(fallback), "%s", r > 0 && r < CMD_ERRSTRING_COUNT ? g_errorstring[r] : "");
            detail = fallback;
        }
        char err[CMD_ERRTEXT_SIZE + 1];
        snprintf(err, sizeof(err), "%.*s", CMD_ERRTEXT_SIZE, detail);
        // The error text may quote a field of the line (a refused key): it is
        // masked for the log and for the answer alike.
        std::string safeErr = MaskResponseSecrets(line, sizeof(line), err, sizeof(err));
        // Counted, not logged line by line: a port flooded with lines that
        // run nothing keeps its log small.
        m_clRefusals.Note(r == CMD_RESULT_NO_MATCH ? CInputRefusals::EKind_NoCommand : CInputRefusals::EKind_Refused,
                          m_pclHost->PortName(), masked, safeErr.c_str(), vl_GetSysTime());
        if (!silent) {
            int n = PortRespError(m_acResp, sizeof(m_acResp), cmdText, safeErr.c_str());
            Answer(sender, m_acResp, n);
        }
        return 2;
    }
    if (outLen < ZOL_CMD_HEADER_SIZE || outLen > ZOL_CMD_HEADER_SIZE + ZOL_CMD_PAYLOAD_MAX ||
        rec->uiTotalLen != static_cast<uint32_t>(outLen)) {
        vl_SysLog(3, "Input:%s<bad record length %d\r\n", masked, outLen);
        return 2;
    }
    return SendParsedRecord(msg, cmdText, rec, outLen) == 0 ? 0 : 2;
}

int CPortCommand::PassByRefusal(uint32_t id, const char* cmdText, const uint8_t* payload, size_t payloadLen,
                                char* input, char* output)
{
    if (id == kIdUnlog) {
        uint16_t logId = 0;
        if (payloadLen >= 34) memcpy(&logId, payload + 32, sizeof(logId));
        if ((logId != kLogPassBy && logId != kLogDPassBy) || payloadLen < 68) return 0;
        char named[32];
        if (!CopyName(named, payload + 35, 33))
            return RespNameTooLong(m_acResp, sizeof(m_acResp), cmdText, "DeviceName", payload + 35, 33);
        if (logId == kLogPassBy && !m_pclHost->IsOnBus(named))
            return PortRespNoDevice(m_acResp, sizeof(m_acResp), cmdText, named);
        return 0;
    }
    // DPASSBY names its two devices as PASSBY does: one that is not on the
    // bus is refused, not answered OK and then failed at every message.
    if (payloadLen < 256) return -1;
    // A name too long for any device is refused by that name (the output
    // device's first, as the command checks them).
    static const struct {
        size_t at;
        const char* what;
    } kNames[] = {{128, "OutputDeviceName"}, {0, "InputDeviceName"}};
    for (const auto& f : kNames)
        if (strnlen(reinterpret_cast<const char*>(payload + f.at), 128) > 31)
            return RespNameTooLong(m_acResp, sizeof(m_acResp), cmdText, f.what, payload + f.at, 128);
    CopyName(input, payload, 128);
    CopyName(output, payload + 128, 128);
    if (output[0] == '\0') CopyName(output, m_pclHost->PortName(), 32);
    const char* missing = !m_pclHost->IsOnBus(input) ? input : !m_pclHost->IsOnBus(output) ? output : nullptr;
    return missing != nullptr ? PortRespNoDevice(m_acResp, sizeof(m_acResp), cmdText, missing) : 0;
}

int CPortCommand::SendParsedRecord(const StBuf_t* msg, const char* cmdText, const StCmdHeader_t* rec, int recLen)
{
    char sender[32];
    CopyName(sender, msg->szDevName, sizeof(msg->szDevName));
    if (sender[0] == '\0') CopyName(sender, m_pclHost->PortName(), 32);
    const bool silent = msg->uiSeq == 1;
    char parseDev[32];
    CopyName(parseDev, rec->szParseDev, sizeof(rec->szParseDev));
    char dest[32];
    CopyName(dest, rec->szDestDev, sizeof(rec->szDestDev));
    if (dest[0] == '\0') memcpy(dest, parseDev, sizeof(dest));
    if (dest[0] == '\0') CopyName(dest, m_pclHost->PortName(), 32);
    const uint32_t id = rec->uiCmdId;
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(rec) + ZOL_CMD_HEADER_SIZE;
    const size_t payloadLen = static_cast<size_t>(recLen - ZOL_CMD_HEADER_SIZE);
    uint64_t logDeadline = 0;

    // A log request names the port its output goes to: another device (one
    // that writes no log output) is no port and is refused like an absent one.
    if (!m_pclHost->IsOnBus(dest) || (id == kIdLog && strcmp(dest, parseDev) != 0 && !IsPortName(dest))) {
        if (!silent) {
            int n = PortRespNoDevice(m_acResp, sizeof(m_acResp), cmdText, dest);
            Answer(sender, m_acResp, n);
        }
        return 2;
    }
    // A command that names the device it acts on (SEND, SENDHEX, CONFIG
    // ICOMn) is refused whole when that device is not on the bus: the answer
    // says which, and nothing is sent anywhere.
    if ((id == 177 || id == 178 || id == 1004 || id == 20026) && payloadLen >= 32) {
        char named[32];
        if (CopyName(named, payload, 32) && named[0] != '\0' && !m_pclHost->IsOnBus(named)) {
            if (!silent) {
                int n = PortRespNoDevice(m_acResp, sizeof(m_acResp), cmdText, named);
                Answer(sender, m_acResp, n);
            }
            return 2;
        }
    }
    // A record the port passes on itself: a device it goes to that is not on
    // the bus is named in the answer instead of a plain OK (the record still
    // goes to the others).
    const char* missing = nullptr;
    bool bOkOnSend = false;
    if (strcmp(dest, m_pclHost->PortName()) == 0 && id != kIdUnlog && id != kIdPassBy && id != kIdTev) {
        const StPortCmdRoute_t& route = FindPortCmdRoute(id);
        if (route.eAction == EPortCmd_Forward)
            for (const char* dev : route.apszDest) {
                if (dev == nullptr) break;
                if (!m_pclHost->IsOnBus(dev)) {
                    missing = dev;
                    break;
                }
            }
    }
    if (missing != nullptr) {
        vl_SysLog(4, "Command %u: device %s is not on the bus\r\n", id, missing);
        if (!silent) {
            int n = PortRespNoDevice(m_acResp, sizeof(m_acResp), cmdText, missing);
            Answer(sender, m_acResp, n);
        }
    } else if (!silent && id == kIdSaveConfig) {
        // Answered once the stores have confirmed their writes (or failed).
        if (m_szSaveFor[0] != '\0') AnswerSave("FAILED another save was asked for");
        CopyName(m_szSaveFor, sender, sizeof(m_szSaveFor));
        m_ullSaveEntry = AwaitAnswer(sender);
        snprintf(m_szSaveText, sizeof(m_szSaveText), "%s", cmdText);
        m_ullSaveSinceMs = vl_GetSysTime();
        // Until the save is asked for below, no answer of NVM is this one's.
        m_ullSaveMark = 0;
    } else if (!silent && id == kIdLog && payloadLen >= 52 &&
               (!LogCountExempt(LoadLe<uint32_t>(payload + 32)) || LoadLe<uint32_t>(payload + 36) != kTriggerOnce)) {
        // ZOLMain may refuse it (its log list is full, by a count this port
        // may read before ZOLMain counted the lines typed just before; no
        // such log; no room): answered on ZOLMain's own word. The request
        // carries a deadline for ZOLMain, well before this port stops
        // waiting. The log list and the version asked for once, which the
        // limit never refuses, are answered at once.
        logDeadline = WaitLog(sender, cmdText, payload);
        if (logDeadline == 0) return 2;
    } else if (!silent && id != kIdUnlog && id != kIdPassBy && id != kIdDPassBy && id != kIdTev) {
        // OK once the record has left the port (below).
        bOkOnSend = true;
    }
    if (recLen < ZOL_CMD_HEADER_SIZE || recLen > ZOL_CMD_HEADER_SIZE + ZOL_CMD_PAYLOAD_MAX) return 2;
    char* area = m_acOut + ZOL_BUF_HEADER_SIZE;
    if (reinterpret_cast<const char*>(rec) != area) memmove(area, rec, static_cast<size_t>(recLen));
    StBuf_t* out = reinterpret_cast<StBuf_t*>(m_acOut);
    memset(out, 0, sizeof(*out));
    out->uiSize = static_cast<uint32_t>(recLen + ZOL_BUF_HEADER_SIZE);
    out->uiType = ECommDataTyp_USRCMD;
    if (id == kIdLog) StoreLe<uint64_t>(m_acOut + kKeptDeadlineAt, logDeadline);

    if (id == kIdUnlog) {
        const int refused = PassByRefusal(id, cmdText, payload, payloadLen, nullptr, nullptr);
        if (refused != 0) {
            if (refused > 0 && !silent) Answer(sender, m_acResp, refused);
            return 2;
        }
        bOkOnSend = !silent;
    } else if (id == kIdPassBy || id == kIdDPassBy) {
        char input[32];
        char output[32];
        const int refused = PassByRefusal(id, cmdText, payload, payloadLen, input, output);
        if (refused != 0) {
            if (refused > 0 && !silent) Answer(sender, m_acResp, refused);
            return 2;
        }
        // PASSBY is answered once the input device has taken the update
        // (kind 54), not when it has been sent.
        if (!silent && id == kIdPassBy)
            WaitPassBy(sender, cmdText, input, output);
        else
            bOkOnSend = !silent;
    } else if (id == kIdTev) {
        return HandleProvision(out, payload, payloadLen);
    }

    if (m_pclHost->SendMsg(dest, ECommType_Data, m_acOut, out->uiSize) != 0) {
        vl_SysLog(7, "Msg from %s fails to send to %s/%s ", sender, parseDev, dest);
        AnswerUnsent(sender, cmdText, dest, bOkOnSend, logDeadline, payload);
        return 2;
    }
    vl_SysLog(7, "Msg from %s has been sent to %s/%s successfully", sender, parseDev, dest);
    AnswerSent(sender, cmdText, bOkOnSend, silent);
    if (IsSelf(dest, m_pclHost->PortName()))
        ExpectSelf(ECommDataTyp_USRCMD, area, static_cast<size_t>(recLen));
    // Output asked for once, to this port: it goes to the client that asked,
    // after the answer.
    if (!silent && id == kIdLog && payloadLen >= 52 && LoadLe<uint32_t>(payload + 36) == kTriggerOnce &&
        IsSelf(dest, m_pclHost->PortName()) && m_ullEntry != 0 && IsSelf(sender, m_pclHost->PortName()))
        m_pclLines->AwaitOnce(m_ullEntry, payload, logDeadline, vl_GetSysTime());
    m_pclHost->SleepMs(strcmp(dest, parseDev) != 0 ? 5 : 1);
    return 0;
}

void CPortCommand::AnswerSent(const char* sender, const char* cmdText, bool okOnSend, bool silent)
{
    if (okOnSend) {
        int n = PortRespOk(m_acResp, sizeof(m_acResp), cmdText);
        Answer(sender, m_acResp, n);
    }
    // A command typed here paces the lines read behind it.
    if (!silent && strcmp(sender, m_pclHost->PortName()) == 0) {
        m_ullTakenAtMs = vl_GetSysTime();
        ++m_uiTaken;
    }
}

void CPortCommand::AnswerUnsent(const char* sender, const char* cmdText, const char* dest, bool okOnSend,
                                uint64_t logDeadline, const uint8_t* request)
{
    // OK says the record has left the port; one that did not is answered so
    // (a LOG at once, not after the wait for ZOLMain's word).
    char detail[96];
    snprintf(detail, sizeof(detail), "FAILED the record was not sent to %s", dest);
    if (logDeadline != 0) {
        for (size_t i = m_vecLogWait.size(); i-- > 0;)
            if (m_vecLogWait[i].ullDeadline == logDeadline && memcmp(m_vecLogWait[i].aucRequest, request, 52) == 0) {
                SettleKeptLog(request, true, logDeadline, false);
                char logDetail[112];
                snprintf(logDetail, sizeof(logDetail), "LOG %s", detail);
                AnswerLog(i, logDetail);
                return;
            }
    } else if (okOnSend) {
        int n = PortRespError(m_acResp, sizeof(m_acResp), cmdText, detail);
        Answer(sender, m_acResp, n);
    }
}

int CPortCommand::HandleProvision(StBuf_t* msg, const uint8_t* payload, size_t length)
{
    const char* ack = nullptr;
    switch (m_clProvision.Handle(payload, length, vl_GetSysTime(), &ack)) {
    case EProvision_Refused: return 2;
    case EProvision_Done: return 0;
    case EProvision_Acknowledge:
        // In the order of the lines, when it answers one typed here.
        if (ack != nullptr && m_ullEntry != 0)
            m_pclLines->AddAnswer(m_ullEntry, ack, static_cast<int>(strlen(ack)), true);
        else if (ack != nullptr)
            m_pclHost->WriteDevice(ack, static_cast<int>(strlen(ack)));
        return 0;
    case EProvision_ForwardDyn: return Forward(msg, kMain, "#TEV DYN failed to been sent to ZOLMain");
    }
    return 2;
}

int CPortCommand::Forward(StBuf_t* msg, const char* device, const char* failText)
{
    if (m_pclHost->SendMsg(device, ECommType_Data, reinterpret_cast<const char*>(msg), msg->uiSize) == 0) return 0;
    if (failText != nullptr)
        vl_SysLog(3, "%s", failText);
    else
        vl_SysLog(3, "Command record failed to been sent to %s\r\n", device);
    return 2;
}

int CPortCommand::SendDevText(const char* device, const char* text, int length)
{
    char buf[ZOL_BUF_HEADER_SIZE + 1200];
    if (length < 0 || length > static_cast<int>(sizeof(buf) - ZOL_BUF_HEADER_SIZE)) return 2;
    StBuf_t* head = reinterpret_cast<StBuf_t*>(buf);
    memset(head, 0, sizeof(*head));
    head->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + length);
    head->uiType = ECommDataTyp_DEVSTR;
    memcpy(buf + ZOL_BUF_HEADER_SIZE, text, static_cast<size_t>(length));
    if (m_pclHost->SendMsg(device, ECommType_Data, buf, head->uiSize) != 0) {
        vl_SysLog(3, "Text of %d bytes failed to been sent to %s\r\n", length, device);
        return 2;
    }
    return 0;
}

int CPortCommand::SendToSelf(const char* lines, int length, int gapMs)
{
    const uint64_t now = vl_GetSysTime();
    int pos = 0;
    while (pos < length) {
        int n = PortNextLine(lines + pos, length - pos);
        if (n <= 0) break;
        const int copy = n < PORT_TRANSLATE_MAX ? n : PORT_TRANSLATE_MAX;
        // As SendCommData_USRSTR sends it: the text and its NUL.
        std::string body(lines + pos, static_cast<size_t>(copy));
        body.resize(strnlen(body.c_str(), body.size()));
        body.push_back('\0');
        m_pclLines->AwaitSelf(m_ullEntry, ECommDataTyp_USRSTR, body, gapMs, now);
        pos += n;
    }
    PumpSelf(now);
    return 0;
}

void CPortCommand::ExpectSelf(uint32_t kind, const char* body, size_t length)
{
    if (m_ullEntry != 0) m_pclLines->AwaitSelf(m_ullEntry, kind, std::string(body, length), 0, vl_GetSysTime());
}

void CPortCommand::PumpSelf(uint64_t nowMs)
{
    uint64_t wait = 0;
    std::string body;
    while (m_pclLines->NextDueText(nowMs, &wait, &body)) {
        if (m_pclHost->SendCommData_USRSTR(body.c_str(), nullptr) == 0) continue;
        vl_SysLog(3, "%s: \"%.*s\" not sent to itself\n", m_pclHost->PortName(),
                  static_cast<int>(strcspn(body.c_str(), "\r\n")), body.c_str());
        m_pclLines->EndWait(wait);
    }
}

void CPortCommand::CheckSelf(uint64_t nowMs)
{
    std::vector<CPortLineQueue::Lapsed> lapsed;
    m_pclLines->LapseSelf(nowMs, &lapsed);
    for (const CPortLineQueue::Lapsed& l : lapsed)
        vl_SysLog(3, "%s: %s sent to itself did not come back within %u ms; its line ends without it\n",
                  m_pclHost->PortName(), l.value == ECommDataTyp_USRCMD ? "a command record" : "a command text",
                  static_cast<unsigned>(CPortLineQueue::kSelfBackMs));
}

bool CPortCommand::TakeSelf(const StBuf_t* msg, uint64_t* entry)
{
    if (msg == nullptr || msg->uiSize < ZOL_BUF_HEADER_SIZE ||
        strncmp(msg->szDevName, m_pclHost->PortName(), sizeof(msg->szDevName)) != 0)
        return false;
    return m_pclLines->TakeSelf(msg->uiType, ZolBufBody(msg), msg->uiSize - ZOL_BUF_HEADER_SIZE, entry);
}

int CPortCommand::RecvTimeoutMs(int otherwise) const
{
    int ms = m_clProvision.RecvTimeoutMs(otherwise);
    if ((m_szSaveFor[0] != '\0' || !m_vecLogWait.empty() || !m_vecPassBy.empty() || m_pclLines->OnceWaiting() > 0 ||
         m_pclLines->SelfWaiting()) &&
        (ms == 0 || ms > kSaveCheckMs))
        ms = kSaveCheckMs;
    // A line expanded into goes when its turn comes.
    if (const uint64_t due = m_pclLines->NextSelfDueMs()) {
        const uint64_t now = vl_GetSysTime();
        const int left = due > now ? static_cast<int>(std::min<uint64_t>(due - now, 1000)) : 1;
        if (ms == 0 || ms > left) ms = left;
    }
    // The bus table is looked at after every receive: a restart of
    // ZOLMain is noticed within this time even when nothing arrives.
    if (ms == 0 || ms > kWatchMs) ms = kWatchMs;
    return ms;
}

bool CPortCommand::TakeOnceOutput(const char* from, const char* body, int length)
{
    if (body == nullptr || length <= 0) return false;
    if (from != nullptr && strncmp(from, m_pclHost->PortName(), 32) == 0) return false; // an answer of this port
    // The logs in force on this port that write output of this form.
    std::vector<uint32_t> inForce;
    LogsInForceWriting(body, static_cast<size_t>(length), &inForce);
    // Come before ZOLMain's word on the request, it still goes out after
    // the answer: the hold comes after the LOG's entry.
    if (m_pclLines->TakeLogOutput(body, static_cast<size_t>(length), inForce)) return true;
    // Of a request given up: ZOLMain writes it when the log is next made (a
    // baseband paused, a cold start); it is nobody's now, nor is any copy
    // of it. Output that a request in force may have asked for (of that
    // log, or of another writing the same sentence) is written as it comes.
    uint32_t logId = 0;
    if (!m_pclLines->GivenUp(body, static_cast<size_t>(length), &logId) || !inForce.empty()) return false;
    char name[33];
    PortLogName(logId, name, sizeof(name));
    // A log made again and again (a request in force the port does not
    // know of) would say this at every output.
    SayRepeated(m_clLateOnceDropped, 5,
                "%s: output of log %s asked for once, come after its wait, dropped (%u since the last line)\n",
                m_pclHost->PortName(), name);
    return true;
}

int CPortCommand::LearnLogsInForce(CCommandParser& parser, const char* text, size_t length)
{
    int learned = 0;
    size_t at = 0;
    while (at < length && text[at] != '\0') {
        size_t end = at;
        while (end < length && text[end] != '\0' && text[end] != '\r' && text[end] != '\n') ++end;
        std::string line(text + at, end - at);
        at = end + 1;
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        line += "\r\n";
        memset(m_acOut, 0, sizeof(m_acOut));
        char* recArea = m_acOut + ZOL_BUF_HEADER_SIZE;
        int outLen = 0;
        const int r = parser.CommandParsing(line.c_str(), static_cast<int>(line.size()), m_acHelp, recArea, &outLen);
        const StCmdHeader_t* rec = reinterpret_cast<const StCmdHeader_t*>(recArea);
        const uint8_t* payload = reinterpret_cast<const uint8_t*>(recArea) + ZOL_CMD_HEADER_SIZE;
        // Only what this port would have handed on for itself: a request of
        // a log on this port, other than once.
        const bool ours = r == 0 && rec->uiCmdId == kIdLog && outLen >= ZOL_CMD_HEADER_SIZE + 52 &&
                          outLen <= ZOL_CMD_HEADER_SIZE + ZOL_CMD_PAYLOAD_MAX &&
                          rec->uiTotalLen == static_cast<uint32_t>(outLen) &&
                          strncmp(reinterpret_cast<const char*>(payload), m_pclHost->PortName(), 32) == 0 &&
                          LoadLe<uint32_t>(payload + 36) != kTriggerOnce;
        StBuf_t* head = reinterpret_cast<StBuf_t*>(m_acOut);
        head->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + (ours ? outLen : 0));
        head->uiType = ECommDataTyp_USRCMD;
        CopyName(head->szDevName, m_pclHost->PortName(), 32);
        uint8_t request[52];
        if (ours) memcpy(request, payload, sizeof(request));
        if (!ours || !KeepLogRequest(head, kIdLog, payload, static_cast<size_t>(outLen - ZOL_CMD_HEADER_SIZE))) {
            line.resize(line.size() - 2);
            vl_SysLog(3, "%s: \"%.80s\" of ZOLMain's list of requests in force here is no request of this port; "
                         "not kept\n",
                      m_pclHost->PortName(), line.c_str());
            continue;
        }
        // Kept with no deadline: in force, as ZOLMain says.
        SettleKeptLog(request, true, 0, true);
        ++learned;
    }
    return learned;
}

void CPortCommand::LogsInForceWriting(const char* body, size_t length, std::vector<uint32_t>* ids) const
{
    for (const StKeptLog_t& k : m_vecLogRequests)
        if (!k.bUnlog && strncmp(k.szPort, m_pclHost->PortName(), 32) == 0 && IsPortLogOutput(k.uiLogId, body, length))
            ids->push_back(k.uiLogId);
}

void CPortCommand::CheckOnce(uint64_t nowMs)
{
    std::vector<CPortLineQueue::Lapsed> lapsed;
    m_pclLines->LapseOnce(nowMs, &lapsed);
    for (const CPortLineQueue::Lapsed& l : lapsed) {
        char name[33];
        PortLogName(l.value, name, sizeof(name));
        vl_SysLog(4, "%s: no output of log %s (%u) asked for once within %u ms; its request ends without it\n",
                  m_pclHost->PortName(), name, static_cast<unsigned>(l.value),
                  static_cast<unsigned>(m_pclLines->OnceWaitMs()));
    }
}

bool CPortCommand::KeepLogRequest(const StBuf_t* msg, uint32_t id, const uint8_t* payload, size_t len)
{
    StKeptLog_t kept;
    kept.bUnlog = id == kIdUnlog;
    kept.bPending = false;
    kept.ullDeadline = 0;
    if (id == kIdLog) {
        // What ZOLMain must be told again after it restarts: a log in force,
        // not one given once.
        if (len < 52 || LoadLe<uint32_t>(payload + 36) == kTriggerOnce) return true;
        kept.uiLogId = LoadLe<uint32_t>(payload + 32);
        kept.bPending = true;
        kept.ullDeadline = LoadLe<uint64_t>(reinterpret_cast<const char*>(msg) + kKeptDeadlineAt);
    } else if (id == kIdUnlog) {
        if (len < 34) return true;
        const uint16_t logId = LoadLe<uint16_t>(payload + 32);
        if (logId == kLogPassBy || logId == kLogDPassBy) return true;
        if (logId == kLogAll) {
            m_vecLogRequests.clear();
            return true;
        }
        kept.uiLogId = logId;
    } else {
        return true;
    }
    CopyName(kept.szPort, reinterpret_cast<const char*>(payload), 32);
    if (kept.bUnlog) {
        // An UNLOG ends whatever came before it for that log, taken or not.
        for (size_t i = m_vecLogRequests.size(); i-- > 0;) {
            const StKeptLog_t& k = m_vecLogRequests[i];
            if (k.uiLogId == kept.uiLogId && strcmp(k.szPort, kept.szPort) == 0)
                m_vecLogRequests.erase(m_vecLogRequests.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (m_vecLogRequests.size() >= kLogRequestsKeptMax) DropLapsedLogs(vl_GetSysTime());
    if (m_vecLogRequests.size() >= kLogRequestsKeptMax) {
        if (!kept.bUnlog) return false;
        // Only an UNLOG of a log never asked for here can come this far.
        vl_SysLog(4, "%s: more than %u log requests kept, the oldest is dropped\n", m_pclHost->PortName(),
                  static_cast<unsigned>(kLogRequestsKeptMax));
        m_vecLogRequests.erase(m_vecLogRequests.begin());
    }
    kept.strMsg.assign(reinterpret_cast<const char*>(msg), msg->uiSize);
    m_vecLogRequests.push_back(std::move(kept));
    return true;
}

void CPortCommand::RefuseUnkeptLog(const StCmdHeader_t* rec, const uint8_t* payload)
{
    // Refused here as ZOLMain refuses: the port where it was typed answers it.
    char word[LOGRESULT_REASON + LOGRESULT_REASON_MAX];
    memset(word, 0, sizeof(word));
    memcpy(word + LOGRESULT_REQUEST, payload, 52);
    StoreLe<uint32_t>(word + LOGRESULT_RESULT, 1u);
    memcpy(word + LOGRESULT_DEADLINE, rec->aucReserved, sizeof(rec->aucReserved));
    snprintf(word + LOGRESULT_REASON, LOGRESULT_REASON_MAX, "%s holds %u log requests and no room for another",
             m_pclHost->PortName(), static_cast<unsigned>(kLogRequestsKeptMax));
    vl_SysLog(3, "%s: LOG refused: %s\n", m_pclHost->PortName(), word + LOGRESULT_REASON);
    const int length = static_cast<int>(LOGRESULT_REASON + strlen(word + LOGRESULT_REASON) + 1);
    char parseDev[32];
    CopyName(parseDev, rec->szParseDev, sizeof(rec->szParseDev));
    if (parseDev[0] == '\0' || strcmp(parseDev, m_pclHost->PortName()) == 0) {
        OnLogResult(word, length);
        return;
    }
    char buf[ZOL_BUF_HEADER_SIZE + sizeof(word)];
    memset(buf, 0, ZOL_BUF_HEADER_SIZE);
    StBuf_t* head = reinterpret_cast<StBuf_t*>(buf);
    head->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + length);
    head->uiType = ECommDataTyp_LOG_RESULT;
    memcpy(buf + ZOL_BUF_HEADER_SIZE, word, static_cast<size_t>(length));
    m_pclHost->SendMsg(parseDev, ECommType_Data, buf, head->uiSize);
}

void CPortCommand::DropLapsedLogs(uint64_t nowMs)
{
    // The port where it was typed has answered it FAILED by now: it is never
    // handed on again.
    for (size_t i = m_vecLogRequests.size(); i-- > 0;) {
        const StKeptLog_t& k = m_vecLogRequests[i];
        if (k.bPending && k.ullDeadline != 0 && nowMs >= k.ullDeadline + (kLogAnswerMs - kLogDeadlineMs))
            m_vecLogRequests.erase(m_vecLogRequests.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CPortCommand::SettleKeptLog(const uint8_t* request, bool deadlineKnown, uint64_t deadline, bool taken)
{
    for (size_t i = 0; i < m_vecLogRequests.size(); ++i) {
        StKeptLog_t& k = m_vecLogRequests[i];
        if (!k.bPending || k.strMsg.size() < kKeptRequestAt + 52 ||
            memcmp(k.strMsg.data() + kKeptRequestAt, request, 52) != 0 || (deadlineKnown && k.ullDeadline != deadline))
            continue;
        if (!taken) {
            m_vecLogRequests.erase(m_vecLogRequests.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
        // In force now: given again as it is, with no deadline, and in place
        // of what came before it for that log.
        k.bPending = false;
        k.ullDeadline = 0;
        memset(&k.strMsg[kKeptDeadlineAt], 0, 8);
        const uint32_t logId = k.uiLogId;
        const std::string port = k.szPort;
        for (size_t j = i; j-- > 0;) {
            const StKeptLog_t& e = m_vecLogRequests[j];
            if (e.uiLogId == logId && port == e.szPort)
                m_vecLogRequests.erase(m_vecLogRequests.begin() + static_cast<std::ptrdiff_t>(j));
        }
        return;
    }
}

int CPortCommand::ReplayLogRequests(const char* who, bool bFirst)
{
    // A LOG whose deadline has passed unanswered is not put in force by a
    // new ZOLMain: the port where it was typed answers it FAILED.
    const uint64_t now = vl_GetSysTime();
    for (size_t i = m_vecLogRequests.size(); i-- > 0;) {
        const StKeptLog_t& k = m_vecLogRequests[i];
        if (k.bPending && k.ullDeadline != 0 && now > k.ullDeadline)
            m_vecLogRequests.erase(m_vecLogRequests.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A ZOLMain started again holds no request given up here.
    if (who == nullptr || strcmp(who, kMain) == 0) m_pclLines->ForgetGivenUp(CPortLineQueue::kAllLogs);
    int result = 0;
    vl_SysLog(5, bFirst ? "%s: %s came on the bus, %u log request(s) sent again\n"
                        : "%s: %s started again, %u log request(s) sent again\n",
              m_pclHost->PortName(), who != nullptr ? who : kMain, static_cast<unsigned>(m_vecLogRequests.size()));
    for (const StKeptLog_t& kept : m_vecLogRequests) {
        if (kept.strMsg.size() > sizeof(m_acOut)) continue;
        memcpy(m_acOut, kept.strMsg.data(), kept.strMsg.size());
        if (Forward(reinterpret_cast<StBuf_t*>(m_acOut), kMain, kDefaultFail) != 0) result = 2;
    }
    return result;
}

void CPortCommand::OnBusPass(uint64_t nowMs)
{
    PumpSelf(nowMs);
    CheckOnce(nowMs);
    if (m_clProvision.OnBusPass(nowMs) != 0) m_pclHost->SendCommData_USRSTR("LOG VMRSERB\r\n", nullptr);
}

int CPortCommand::HandleRecord(StBuf_t* msg)
{
    uint64_t entry = 0;
    if (m_ullEntry != 0 || !TakeSelf(msg, &entry) || entry == 0) return HandleRecordNow(msg);
    // The record of a line of the queue, come back to this port: what it
    // sets off (its answers, the lines it expands into) is part of that line.
    m_ullEntry = entry;
    const int r = HandleRecordNow(msg);
    m_ullEntry = 0;
    m_pclLines->Arrived(entry);
    return r;
}

int CPortCommand::HandleRecordNow(StBuf_t* msg)
{
    if (msg == nullptr || msg->uiType != ECommDataTyp_USRCMD) return 2;
    if (msg->uiSize < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) {
        vl_SysLog(3, "Command record of %u bytes dropped\n", msg->uiSize);
        return 2;
    }
    const StCmdHeader_t* rec = reinterpret_cast<const StCmdHeader_t*>(ZolBufBody(msg));
    const uint32_t avail = msg->uiSize - ZOL_BUF_HEADER_SIZE;
    if (rec->uiTotalLen < ZOL_CMD_HEADER_SIZE || rec->uiTotalLen > avail) {
        vl_SysLog(3, "Command record %u of length %u dropped, %u bytes received\n", rec->uiCmdId, rec->uiTotalLen,
                  avail);
        return 2;
    }
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(rec) + ZOL_CMD_HEADER_SIZE;
    const size_t len = rec->uiTotalLen - ZOL_CMD_HEADER_SIZE;
    const uint32_t id = rec->uiCmdId;
    vl_SysLog(7, " %s  ID:%d ", "MsgHandle_Default_USRCMD", static_cast<int>(id));

    if (!KeepLogRequest(msg, id, payload, len)) {
        RefuseUnkeptLog(rec, payload);
        return 2;
    }
    // A request of a log on this port: the output that comes from now on
    // may be its.
    if ((id == kIdLog || id == kIdUnlog) && len >= 34 && strncmp(reinterpret_cast<const char*>(payload),
                                                                  m_pclHost->PortName(), 32) == 0) {
        const uint32_t logId = id == kIdLog ? LoadLe<uint32_t>(payload + 32) : LoadLe<uint16_t>(payload + 32);
        m_pclLines->ForgetGivenUp(id == kIdUnlog && logId == kLogAll ? CPortLineQueue::kAllLogs : logId);
    }
    const StPortCmdRoute_t& route = FindPortCmdRoute(id);
    auto needs = [&](size_t bytes) {
        if (len >= bytes) return true;
        vl_SysLog(3, "Command record %u: payload of %u bytes, %u needed\n", id, static_cast<unsigned>(len),
                  static_cast<unsigned>(bytes));
        return false;
    };

    switch (route.eAction) {
    case EPortCmd_Nothing: return 0;
    case EPortCmd_Forward: {
        int result = 0;
        for (const char* dev : route.apszDest) {
            if (dev == nullptr) break;
            // A device that is missing does not keep the record from the
            // others.
            if (Forward(msg, dev, &route == &kDefaultRoute ? kDefaultFail : nullptr) != 0) result = 2;
        }
        return result;
    }
    case EPortCmd_InterfaceMode: return m_pclHost->SetInterfaceMode(msg) == 0 ? 0 : 2;
    case EPortCmd_Reset:
        m_pclHost->SleepMs(100);
        if (Forward(msg, kNvm, "ECmdID_COM failed to been sent to ZOLRxconfigDev") != 0) return 2;
        m_pclHost->RequestExit();
        return 0;
    case EPortCmd_SaveConfig: return ActSaveConfig();
    case EPortCmd_FReset: return ActFReset(msg);
    case EPortCmd_Unlog: return ActUnlog(msg, rec, payload, len);
    case EPortCmd_UnlogAllPassBy: {
        m_pclHost->SaveSetting("PASSBY", " ", 1);
        int r1 = Forward(msg, kMain, "ECmdID_UNLOGALL failed to been sent to ZOLMain");
        int r2 = Forward(msg, "ZolEthDev", "ECmdID_UNLOGALL failed to been sent to ZolEthDev");
        return r1 != 0 || r2 != 0 ? 2 : 0;
    }
    case EPortCmd_Send: return ActSend(payload, len);
    case EPortCmd_SendHex: return ActSendHex(payload, len);
    case EPortCmd_ClockSwitch: return ActClockSwitch(rec, payload, len);
    case EPortCmd_NetPort: return ActNetPort(msg, payload, len);
    case EPortCmd_LocalRecord:
        if (m_pclHost->SendRTMsg("LOCALRECORD", ECommType_Data, reinterpret_cast<const char*>(msg), msg->uiSize) !=
            0) {
            vl_SysLog(3, "Command record %u failed to been sent to LOCALRECORD\r\n", id);
            return 2;
        }
        return 0;
    case EPortCmd_Antenna:
        if (!needs(4)) return 2;
        return ActAntenna(payload);
    case EPortCmd_VlShell: {
        size_t max = len < 1024 ? len : 1024;
        return RunVlShell(reinterpret_cast<const char*>(payload), max) == 0 ? 0 : 2;
    }
    case EPortCmd_GjbPrd: {
        char line[128];
        if (PortGjbPrdLine(line, sizeof(line), payload, len) <= 0) return 2;
        int r1 = SendToSelf(line, static_cast<int>(strlen(line)), kSelfLineGapMs);
        int r2 = Forward(msg, kMain, "ECmdID_GJBPRD failed to been sent to ZOLMain");
        return r1 != 0 || r2 != 0 ? 2 : 0;
    }
    case EPortCmd_GjbRmo: {
        if (!needs(sizeof(StGjbRmoRecord_t))) return 2;
        StGjbRmoRecord_t gjb;
        memcpy(&gjb, payload, sizeof(gjb));
        char lines[PORT_TRANSLATE_MAX];
        int n = 0;
        TranslatetoZol20_CCRMO(&gjb, lines, n);
        return SendToSelf(lines, n, kSelfLineGapMs);
    }
    case EPortCmd_BbCmd: return ActBbCmd(msg, payload, len);
    case EPortCmd_BbDebug: {
        if (!needs(4)) return 2;
        char lines[256];
        int n = PortBbDebugLines(lines, sizeof(lines), static_cast<int>(LoadLe<uint32_t>(payload)));
        return SendToSelf(lines, n, kSelfLineGapMs);
    }
    case EPortCmd_SetDebugLevel:
        if (!needs(1)) return 2;
        if (payload[0] < '0' || payload[0] > '9') return 2;
        vl_SetZolDebugLevel(payload[0] - '0');
        return 0;
    case EPortCmd_PassBy: return ActPassBy(rec, payload, len);
    case EPortCmd_CcPrd: {
        char lines[128];
        int n = PortCcPrdLines(lines, sizeof(lines), payload, len);
        if (n <= 0) {
            needs(58);
            return 2;
        }
        int r1 = SendToSelf(lines, n, kSelfLineGapMs);
        int r2 = Forward(msg, kMain, "ECmdID_CCPRD failed to been sent to ZOLMain");
        return r1 != 0 || r2 != 0 ? 2 : 0;
    }
    case EPortCmd_CcRmo: {
        char lines[256];
        int n = PortCcRmoLines(lines, sizeof(lines), payload, len);
        if (n <= 0) {
            needs(16);
            return 2;
        }
        int r1 = SendToSelf(lines, n, kSelfLineGapMs);
        int r2 = Forward(msg, kMain, "ECmdID_CCRMO failed to been sent to ZOLMain");
        return r1 != 0 || r2 != 0 ? 2 : 0;
    }
    case EPortCmd_CcSir: return ActCcSir(msg, payload, len);
    }
    return 2;
}

// SEND: the quoted text to the named port.
int CPortCommand::ActSend(const uint8_t* payload, size_t length)
{
    char port[32];
    char text[200];
    int n = PortSendText(text, sizeof(text), port, payload, length);
    if (n <= 0 || port[0] == '\0') {
        vl_SysLog(3, "SEND record without a port or a quoted message dropped\n");
        return 2;
    }
    return SendDevText(port, text, n);
}

// SENDHEX: the bytes of the hex digits to the named port.
int CPortCommand::ActSendHex(const uint8_t* payload, size_t length)
{
    char port[32];
    uint8_t bytes[500];
    int n = PortSendHexBytes(bytes, sizeof(bytes), port, payload, length);
    if (n < 0 || port[0] == '\0') {
        vl_SysLog(3, "SENDHEX record with a bad port, count or digits dropped\n");
        return 2;
    }
    return SendDevText(port, reinterpret_cast<const char*>(bytes), n);
}

// CONFIG ANTENNA: the payload's first word to the GPIO device (item 18).
int CPortCommand::ActAntenna(const uint8_t* payload)
{
    char buf[60];
    memset(buf, 0, sizeof(buf));
    StBuf_t* head = reinterpret_cast<StBuf_t*>(buf);
    head->uiSize = sizeof(buf);
    head->uiType = 2;
    uint32_t word = 18;
    memcpy(buf + ZOL_BUF_HEADER_SIZE, &word, 4);
    memcpy(buf + ZOL_BUF_HEADER_SIZE + 4, payload, 4);
    if (m_pclHost->SendMsg("ZOLGPIODEV", ECommType_Data, buf, sizeof(buf)) != 0) {
        vl_SysLog(3, "CONFIG ANTENNA failed to been sent to ZOLGPIODEV\r\n");
        return 2;
    }
    return 0;
}

void CPortCommand::AnswerSave(const char* result)
{
    if (m_szSaveFor[0] == '\0') return;
    std::string text(m_szSaveText, strcspn(m_szSaveText, "\r\n"));
    int n = strcmp(result, "OK") == 0
                ? PortRespOk(m_acResp, sizeof(m_acResp), text.c_str())
                : PortNmeaPrintf(m_acResp, sizeof(m_acResp), "$command,%s,response: SAVE %s", text.c_str(), result);
    // Cleared first: what the answer sets off finds no save waiting.
    char szFor[32];
    CopyName(szFor, m_szSaveFor, 32);
    const uint64_t ullEntry = m_ullSaveEntry;
    m_szSaveFor[0] = '\0';
    m_ullSaveEntry = 0;
    AnswerLater(ullEntry, szFor, m_acResp, n);
}

int CPortCommand::OnSaveResult(const char* body, int length)
{
    if (body == nullptr || length <= 0) return 2;
    // The save the answer is about: the deadline this port set, after a NUL
    // (an answer without it is taken as that of the save waiting).
    const int textLen = static_cast<int>(strnlen(body, static_cast<size_t>(length)));
    if (textLen + 1 + 8 == length) {
        const uint64_t mark = LoadLe<uint64_t>(body + textLen + 1);
        if (mark != m_ullSaveMark) {
            vl_SysLog(5, "Save result \"%.*s\" of an earlier save, not the one waiting\n", textLen < 200 ? textLen : 200,
                      body);
            return 0;
        }
    }
    length = textLen;
    char result[256];
    int n = length < static_cast<int>(sizeof(result)) - 1 ? length : static_cast<int>(sizeof(result)) - 1;
    for (int i = 0; i < n; ++i) result[i] = body[i] >= 0x20 && body[i] < 0x7f && body[i] != '*' ? body[i] : ' ';
    result[n] = '\0';
    if (m_szSaveFor[0] == '\0') {
        vl_SysLog(5, "Save result \"%s\" with no save waiting\n", result);
        return 0;
    }
    if (strcmp(result, "OK") != 0) vl_SysLog(3, "SAVECONFIG: %s\n", result);
    AnswerSave(result);
    return 0;
}

void CPortCommand::CheckSave(uint64_t nowMs)
{
    if (m_szSaveFor[0] != '\0' && nowMs - m_ullSaveSinceMs >= kSaveAnswerMs) {
        vl_SysLog(3, "SAVECONFIG: no answer from %s\n", kNvm);
        AnswerSave("FAILED no answer from NVM");
    }
}

void CPortCommand::WaitPassBy(const char* sender, const char* cmdText, const char* input, const char* output)
{
    // A bound on what waits: the oldest is given up when it is full.
    constexpr size_t kMaxWaiting = 16;
    if (m_vecPassBy.size() >= kMaxWaiting) AnswerPassBy(0, "FAILED too many at once");
    StPassByWait_t w;
    memset(&w, 0, sizeof(w));
    CopyName(w.szFor, sender, sizeof(w.szFor));
    snprintf(w.szText, sizeof(w.szText), "%s", cmdText);
    CopyName(w.szInput, input, sizeof(w.szInput));
    CopyName(w.szOutput, output, sizeof(w.szOutput));
    w.ullSinceMs = vl_GetSysTime();
    w.ullEntry = AwaitAnswer(sender);
    m_vecPassBy.push_back(w);
}

int CPortCommand::FindPassBy(const char* input, const char* output) const
{
    for (size_t i = 0; i < m_vecPassBy.size(); ++i)
        if (strcmp(m_vecPassBy[i].szInput, input) == 0 && strcmp(m_vecPassBy[i].szOutput, output) == 0)
            return static_cast<int>(i);
    return -1;
}

void CPortCommand::AnswerPassBy(size_t index, const char* result)
{
    if (index >= m_vecPassBy.size()) return;
    const StPassByWait_t& w = m_vecPassBy[index];
    std::string text(w.szText, strcspn(w.szText, "\r\n"));
    int n = strcmp(result, "OK") == 0
                ? PortRespOk(m_acResp, sizeof(m_acResp), text.c_str())
                : PortNmeaPrintf(m_acResp, sizeof(m_acResp), "$command,%s,response: PASSBY %s", text.c_str(), result);
    const StPassByWait_t done = w;
    m_vecPassBy.erase(m_vecPassBy.begin() + static_cast<std::ptrdiff_t>(index));
    AnswerLater(done.ullEntry, done.szFor, m_acResp, n);
}

int CPortCommand::OnPassByTaken(const char* from, const char* body, int length)
{
    if (from == nullptr || body == nullptr || length < static_cast<int>(sizeof(StPassByInfo_t))) return 2;
    char input[32];
    char output[32];
    CopyName(input, from, 32);
    CopyName(output, body, 32);
    int i = FindPassBy(input, output);
    if (i < 0) {
        vl_SysLog(5, "%s took PASSBY to %s with no PASSBY waiting\n", input, output);
        return 0;
    }
    AnswerPassBy(static_cast<size_t>(i), "OK");
    return 0;
}

void CPortCommand::CheckPassBy(uint64_t nowMs)
{
    while (!m_vecPassBy.empty() && nowMs - m_vecPassBy[0].ullSinceMs >= kPassByAnswerMs) {
        char why[64];
        snprintf(why, sizeof(why), "FAILED no answer from %s", m_vecPassBy[0].szInput);
        vl_SysLog(3, "PASSBY: no answer from %s\n", m_vecPassBy[0].szInput);
        AnswerPassBy(0, why);
    }
}

uint64_t CPortCommand::WaitLog(const char* sender, const char* cmdText, const uint8_t* request)
{
    if (m_vecLogWait.size() >= kLogsWaitingMax) {
        vl_SysLog(3, "LOG: %u requests wait for %s, \"%.*s\" refused\n", static_cast<unsigned>(m_vecLogWait.size()),
                  kMain, static_cast<int>(strcspn(cmdText, "\r\n")), cmdText);
        char detail[64];
        snprintf(detail, sizeof(detail), "LOG FAILED %u requests wait for ZOLMain",
                 static_cast<unsigned>(m_vecLogWait.size()));
        int n = PortRespError(m_acResp, sizeof(m_acResp), cmdText, detail);
        Answer(sender, m_acResp, n);
        return 0;
    }
    StLogWait_t w;
    memset(&w, 0, sizeof(w));
    CopyName(w.szFor, sender, sizeof(w.szFor));
    snprintf(w.szText, sizeof(w.szText), "%s", cmdText);
    memcpy(w.aucRequest, request, sizeof(w.aucRequest));
    w.ullSinceMs = vl_GetSysTime();
    w.ullDeadline = w.ullSinceMs + kLogDeadlineMs;
    w.ullEntry = AwaitAnswer(sender);
    m_vecLogWait.push_back(w);
    return w.ullDeadline;
}

void CPortCommand::AnswerLog(size_t index, const char* detail)
{
    if (index >= m_vecLogWait.size()) return;
    const StLogWait_t& w = m_vecLogWait[index];
    int n = detail == nullptr ? PortRespOk(m_acResp, sizeof(m_acResp), w.szText)
                              : PortRespError(m_acResp, sizeof(m_acResp), w.szText, detail);
    char szFor[32];
    CopyName(szFor, w.szFor, 32);
    const uint64_t ullEntry = w.ullEntry;
    uint8_t aucRequest[52];
    memcpy(aucRequest, w.aucRequest, sizeof(aucRequest));
    const uint64_t ullDeadline = w.ullDeadline;
    m_vecLogWait.erase(m_vecLogWait.begin() + static_cast<std::ptrdiff_t>(index));
    AnswerLater(ullEntry, szFor, m_acResp, n);
    if (detail != nullptr) m_pclLines->EndOnce(aucRequest, ullDeadline);
}

int CPortCommand::OnLogResult(const char* body, int length)
{
    if (body == nullptr || length < LOGRESULT_RESULT + 4) return 2;
    const uint8_t* request = reinterpret_cast<const uint8_t*>(body);
    const uint32_t result = LoadLe<uint32_t>(request + LOGRESULT_RESULT);
    // The deadline names the request among copies of the same line; a word
    // without one names the oldest copy.
    const bool deadlineKnown = length >= LOGRESULT_REASON;
    const uint64_t deadline = deadlineKnown ? LoadLe<uint64_t>(request + LOGRESULT_DEADLINE) : 0;
    char reason[LOGRESULT_REASON_MAX];
    reason[0] = '\0';
    if (length > LOGRESULT_REASON) {
        const int n = length - LOGRESULT_REASON;
        snprintf(reason, sizeof(reason), "%.*s", n, body + LOGRESULT_REASON);
        for (char* p = reason; *p != '\0'; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == '*' || *p == '$') *p = ' ';
    }
    SettleKeptLog(request, deadlineKnown, deadline, result == 0);
    for (size_t i = 0; i < m_vecLogWait.size(); ++i) {
        if (memcmp(m_vecLogWait[i].aucRequest, request, 52) != 0) continue;
        if (deadlineKnown && m_vecLogWait[i].ullDeadline != deadline) continue;
        if (result == 0) {
            AnswerLog(i, nullptr);
        } else if (result == 2) {
            // As the parser answers the same refusal when it reads the count.
            char detail[CMD_ERRTEXT_SIZE];
            snprintf(detail, sizeof(detail), "%s,%s", g_errorstring[CMD_RESULT_GRAMMAR], kLogCountFullText);
            AnswerLog(i, detail);
        } else {
            char detail[LOGRESULT_REASON_MAX + 16];
            snprintf(detail, sizeof(detail), "LOG FAILED %s", reason[0] != '\0' ? reason : "refused by ZOLMain");
            AnswerLog(i, detail);
        }
        return 0;
    }
    // A request given again after a restart of ZOLMain, sent silently, or
    // handed on by this port for another that parsed it.
    vl_SysLog(7, "LOG result %u with no LOG waiting\n", result);
    return 0;
}

void CPortCommand::CheckLogWait(uint64_t nowMs, bool queueEmpty)
{
    const uint64_t waitMs = queueEmpty ? kLogAnswerMs : 2 * kLogAnswerMs;
    while (!m_vecLogWait.empty() && nowMs - m_vecLogWait[0].ullSinceMs >= waitMs) {
        vl_SysLog(3, "LOG: no answer from %s to \"%.*s\"\n", kMain,
                  static_cast<int>(strcspn(m_vecLogWait[0].szText, "\r\n")), m_vecLogWait[0].szText);
        // Withdrawn: ZOLMain refuses it past its deadline, and it is not
        // given to a ZOLMain that starts again.
        SettleKeptLog(m_vecLogWait[0].aucRequest, true, m_vecLogWait[0].ullDeadline, false);
        AnswerLog(0, "LOG FAILED no answer from ZOLMain");
    }
    if (queueEmpty) {
        DropLapsedLogs(nowMs);
        CheckSelf(nowMs);
    }
}

int CPortCommand::ActSaveConfig()
{
    StBuf_t head;
    memset(&head, 0, sizeof(head));
    head.uiSize = ZOL_BUF_HEADER_SIZE;
    head.uiType = ECommDataTyp_SAVING_CONFIG;
    m_pclHost->BroadCast(ECommType_Data, reinterpret_cast<char*>(&head), sizeof(head));
    // The NVM device learns that a save is under way before any store
    // writes, so that it can tell this port whether every text was kept.
    // The deadline lies well before this port gives up waiting: a store held
    // up past it (stopped, say) drops the save, so a save answered FAILED
    // here is not written later.
    char begin[ZOL_BUF_HEADER_SIZE + 32 + 8];
    memset(begin, 0, sizeof(begin));
    StoreLe<uint32_t>(begin, sizeof(begin));
    StoreLe<uint32_t>(begin + 4, ECommDataTyp_SAVE_BEGIN);
    CopyName(begin + ZOL_BUF_HEADER_SIZE, m_pclHost->PortName(), 32);
    m_ullSaveMark = vl_GetSysTime() + kSaveDeadlineMs;
    StoreLe<uint64_t>(begin + ZOL_BUF_HEADER_SIZE + 32, m_ullSaveMark);
    if (!m_pclHost->IsOnBus(kNvm) || m_pclHost->SendMsg(kNvm, ECommType_Data, begin, sizeof(begin)) != 0) {
        vl_SysLog(3, "SAVECONFIG: %s is not on the bus\n", kNvm);
        AnswerSave("FAILED NVM is not on the bus");
    }
    memset(&head, 0, sizeof(head));
    head.uiSize = ZOL_BUF_HEADER_SIZE;
    head.uiType = ECommDataTyp_SAVECONFIG;
    if (m_pclHost->SendMsg(kMain, ECommType_Data, reinterpret_cast<const char*>(&head), sizeof(head)) != 0) {
        vl_SysLog(3, "CZolSaveConfig failed to send \" SaveFConfig\" to ZolMain\r\n");
        AnswerSave("FAILED ZOLMain did not get the request");
        return 2;
    }
    return 0;
}

int CPortCommand::ActFReset(StBuf_t* msg)
{
    // To the client that typed it, in the order of its answers; the port
    // writes it in every transmit mode.
    if (m_ullEntry != 0)
        m_pclLines->AddAnswer(m_ullEntry, kFResetText, static_cast<int>(strlen(kFResetText)), true);
    else
        m_pclHost->WriteDevice(kFResetText, static_cast<int>(strlen(kFResetText)));
    WriteTmpFile("bb.log", "freset");
    const char kBbText[] = "$freset\r\n";
    int r1 = SendDevText(kBaseband, kBbText, static_cast<int>(strlen(kBbText)));
    // The port ends only when the reset reached the NVM device: otherwise
    // the board would lose its port and not reset.
    if (Forward(msg, kNvm, "ECmdID_FRESET failed to been sent to NVM") != 0) return 2;
    // Every device (this port too) drops what it would save and ends, to be
    // started again with the factory settings: a setting kept in a running
    // device would otherwise be saved again by the next SAVECONFIG.
    m_pclHost->ClearSettings();
    PortNameMsg_t reset;
    BuildPortNameMsg(reset, ECommDataTyp_FACTORY_RESET, m_pclHost->PortName());
    m_pclHost->BroadCast(ECommType_Data, reset, sizeof(reset));
    m_pclHost->RequestExit();
    return r1;
}

int CPortCommand::ActUnlog(StBuf_t* msg, const StCmdHeader_t* rec, const uint8_t* payload, size_t length)
{
    if (length < 68) {
        vl_SysLog(3, "UNLOG record with a payload of %u bytes dropped\n", static_cast<unsigned>(length));
        return 2;
    }
    uint16_t logId;
    memcpy(&logId, payload + 32, sizeof(logId));
    if (logId == kLogPassBy || logId == kLogDPassBy) {
        StPassByInfo_t info;
        memset(&info, 0, sizeof(info));
        CopyName(info.szDevName, payload + 35, 33);
        info.uiAction = 1;
        char dest[32];
        CopyName(dest, rec->szDestDev, sizeof(rec->szDestDev));
        if (dest[0] == '\0') CopyName(dest, m_pclHost->PortName(), 32);
        char buf[ZOL_BUF_HEADER_SIZE + sizeof(StPassByInfo_t)];
        StBuf_t* head = reinterpret_cast<StBuf_t*>(buf);
        memset(head, 0, sizeof(*head));
        head->uiSize = sizeof(buf);
        head->uiType = logId == kLogPassBy ? ECommDataTyp_PASSBY_UPDATE : ECommDataTyp_DPASSBY_UPDATE;
        memcpy(buf + ZOL_BUF_HEADER_SIZE, &info, sizeof(info));
        if (m_pclHost->SendMsg(dest, ECommType_Data, buf, sizeof(buf)) != 0) {
            vl_SysLog(3, "PASSCOM failed to been broadcast to all relative devices");
            return 2;
        }
        return 0;
    }
    if (logId == kLogAll) {
        StPassByInfo_t info;
        memset(&info, 0, sizeof(info));
        CopyName(info.szDevName, payload, 32);
        info.uiAction = 1;
        char buf[ZOL_BUF_HEADER_SIZE + sizeof(StPassByInfo_t)];
        StBuf_t* head = reinterpret_cast<StBuf_t*>(buf);
        for (uint32_t kind : {ECommDataTyp_PASSBY_UPDATE, ECommDataTyp_DPASSBY_UPDATE}) {
            memset(head, 0, sizeof(*head));
            head->uiSize = sizeof(buf);
            head->uiType = kind;
            memcpy(buf + ZOL_BUF_HEADER_SIZE, &info, sizeof(info));
            m_pclHost->BroadCast(ECommType_Data, buf, sizeof(buf));
        }
    }
    return Forward(msg, kMain, "ECmdID_UNLOG failed to been sent to ZOLMain");
}

int CPortCommand::ActClockSwitch(const StCmdHeader_t* rec, const uint8_t* payload, size_t length)
{
    if (length < 4) return 2;
    const uint32_t sw = LoadLe<uint32_t>(payload);
    const char* requested = sw != 0 ? "EXTERNALCLK_10MHZ" : "INTERNALCLK_10MHZ";
    char current[33];
    memset(current, 0, sizeof(current));
    int got = vl_ReadNVM(2100, current, 32);
    vl_SysLog(5, "Read CLOCK_SETTING: eSwitch = %d, iRetValue = %d, achCurClkSetting = %s \r\n", static_cast<int>(sw),
              got, current);
    if (got <= 0 || current[0] == '\0') snprintf(current, sizeof(current), "%s", "INTERNALCLK_10MHZ");
    if (strcmp(current, requested) == 0) {
        const char kSame[] = "Current Clock Setting is same to your requested. So needn't switch\r\n";
        char parseDev[32];
        CopyName(parseDev, rec->szParseDev, sizeof(rec->szParseDev));
        if (parseDev[0] == '\0') CopyName(parseDev, m_pclHost->PortName(), 32);
        return Answer(parseDev, kSame, static_cast<int>(strlen(kSame)));
    }
    char stored[32];
    memset(stored, 0, sizeof(stored));
    snprintf(stored, sizeof(stored), "%s", requested);
    int wrote = vl_WriteNVM(2100, stored, sizeof(stored));
    vl_SysLog(5, "write CLOCK_SETTING: eSwitch = %d, iRetValue = %d, szBufPtr = %s \r\n", static_cast<int>(sw), wrote,
              stored);
    if (wrote == 0) {
        vl_SysLog(3, "ECmdID_CLOCKSWITCH failed to save EXTERNALCLK into flash\r\n");
        return 2;
    }
    m_pclHost->SleepMs(1000);
    vl_Reboot();
    return 0;
}

int CPortCommand::ActNetPort(StBuf_t* msg, const uint8_t* payload, size_t length)
{
    if (length < 72) {
        vl_SysLog(3, "Network-port record with a payload of %u bytes dropped\n", static_cast<unsigned>(length));
        return 2;
    }
    char device[32];
    CopyName(device, payload, 32);
    if (device[0] != '\0') return Forward(msg, device, nullptr);
    // Without a device only the disabled form can go to every network port.
    const uint32_t protocol = LoadLe<uint32_t>(payload + 64);
    if (protocol != 2) {
        vl_SysLog(3, "MsgHandle_Default_USRCMD:ECmdID_NETPORTCONFIG failed for Mode");
        return 2;
    }
    return Forward(msg, "ICOM", nullptr);
}

int CPortCommand::ActBbCmd(StBuf_t* msg, const uint8_t* payload, size_t length)
{
    size_t n = strnlen(reinterpret_cast<const char*>(payload), length < 130 ? length : 130);
    if (n == 0) return 2;
    const char* text = reinterpret_cast<const char*>(payload);
    int result = SendDevText(kBaseband, text, static_cast<int>(n));
    if (n >= 10 && strncmp(text, "$BD2INJECT", 10) == 0) {
        char flag[16];
        snprintf(flag, sizeof(flag), "%08x", 1);
        if (vl_WriteNVM(601, flag, 8) == 0) {
            vl_SysLog(3, "BD2INJECT flag could not be written to NVM\r\n");
            result = 2;
        }
    }
    if (n >= 8 && strncmp(text, "$SIMMOD,", 8) == 0 &&
        Forward(msg, kMain, "ECmdID_BBCMD failed to been sent to ZOLMain") != 0)
        result = 2;
    return result;
}

int CPortCommand::ActPassBy(const StCmdHeader_t* rec, const uint8_t* payload, size_t length)
{
    if (length < 256) {
        vl_SysLog(3, "PASSBY record with a payload of %u bytes dropped\n", static_cast<unsigned>(length));
        return 2;
    }
    char input[32];
    StPassByInfo_t info;
    memset(&info, 0, sizeof(info));
    if (!CopyName(input, payload, 128) || !CopyName(info.szDevName, payload + 128, 128) || input[0] == '\0') {
        // Named by the record's own fields, bounded: a name too long for a
        // device is no device's.
        vl_SysLog(3, "PASSCOM failed to been sent to %.*s (output %.*s): no device has such a name\r\n",
                  static_cast<int>(strnlen(reinterpret_cast<const char*>(payload), 128)),
                  reinterpret_cast<const char*>(payload),
                  static_cast<int>(strnlen(reinterpret_cast<const char*>(payload + 128), 128)),
                  reinterpret_cast<const char*>(payload + 128));
        return 2;
    }
    if (info.szDevName[0] == '\0') CopyName(info.szDevName, m_pclHost->PortName(), 32);
    info.uiAction = 0;
    char buf[ZOL_BUF_HEADER_SIZE + sizeof(StPassByInfo_t)];
    StBuf_t* head = reinterpret_cast<StBuf_t*>(buf);
    memset(head, 0, sizeof(*head));
    head->uiSize = sizeof(buf);
    head->uiType = rec->uiCmdId == kIdPassBy ? ECommDataTyp_PASSBY_UPDATE : ECommDataTyp_DPASSBY_UPDATE;
    memcpy(buf + ZOL_BUF_HEADER_SIZE, &info, sizeof(info));
    if (m_pclHost->SendMsg(input, ECommType_Data, buf, sizeof(buf)) != 0) {
        vl_SysLog(3, "PASSCOM failed to been sent to %s.\r\n", input);
        int i = rec->uiCmdId == kIdPassBy ? FindPassBy(input, info.szDevName) : -1;
        if (i >= 0) {
            char why[64];
            snprintf(why, sizeof(why), "FAILED not sent to %s", input);
            AnswerPassBy(static_cast<size_t>(i), why);
        }
        return 2;
    }
    if (rec->uiCmdId == kIdPassBy) {
        size_t n = strnlen(rec->szCmdText, sizeof(rec->szCmdText));
        m_pclHost->SaveSetting("PASSBY", rec->szCmdText, static_cast<int>(n));
    }
    return 0;
}

int CPortCommand::ActCcSir(StBuf_t* msg, const uint8_t* payload, size_t length)
{
    if (length < 12) {
        vl_SysLog(3, "CCSIR record with a payload of %u bytes dropped\n", static_cast<unsigned>(length));
        return 2;
    }
    WriteTmpFile("simumode.log", LoadLe<uint32_t>(payload + 4) > 4 ? "$SIMUMODEEN,0\r\n" : "$SIMUMODEEN,1\r\n");
    int r1 = Forward(msg, kNvm, "ECmdID_LOG failed to been sent to NVM");
    int r2 = Forward(msg, kMain, kDefaultFail);
    m_pclHost->SleepMs(300);
    WriteTmpFile("bb.log", "freset");
    return r1 != 0 || r2 != 0 ? 2 : 0;
}
