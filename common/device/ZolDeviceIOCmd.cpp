// CZolDeviceIO: command texts typed on the port (answered with "$command"
// sentences, records sent on) and the routing of binary command records.
#include <cstdio>
#include <cstring>
#include <string>

#include "cmd/cp_log.h"
#include "cmd/cp_serial.h"
#include "device/ZolDeviceIO.h"
#include "osal.h"
#include "parser/CmdHeader.h"

namespace {

constexpr char kMainDevice[] = "ZOLMain";
// Bounds the echoed command so that it fits the 512-byte reply buffer together with the words
// around it: a full echo in the OK reply takes 9 + 300 + 13 = 322 characters.
constexpr int kEchoMax = 300;
constexpr uint32_t kCmdIdSaveConfig = 19;
constexpr uint32_t kCmdIdProvision = 2005;

// pcDst must have room for 32 bytes: all are cleared and at most 31 are filled, so the result is
// terminated even when pcSrc fills its field. A null source gives an empty name.
void CopyName(char* pcDst, const char* pcSrc, size_t max = 31)
{
    memset(pcDst, 0, 32);
    if (pcSrc != nullptr) strncpy(pcDst, pcSrc, max < 31 ? max : 31);
}

// The command line of a text, without its line end, cut for echoing.
std::string EchoText(const char* pcText, int iLen)
{
    int n = 0;
    while (n < iLen && n < kEchoMax && pcText[n] != '\0' && pcText[n] != '\r' && pcText[n] != '\n') ++n;
    return std::string(pcText, static_cast<size_t>(n));
}

// Gives 0 to 15, or -1 for a character that is no hex digit, the terminating zero included; the
// SENDHEX loop relies on that to stop at the end of the text. 'B' gives 66 - 65 + 10 = 11.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// Has m_clParser turn the text into a binary record, checks that the devices it names are on the
// bus, answers the sender and sends the record to its destination. Returns 0 also for skipped,
// help and faulty commands, since those are finished once answered; 2 means that the message was
// refused or the record could not be delivered.
int CZolDeviceIO::MsgHandle_Default_USRSTR(StBuf_t* msg)
{
    // Without this check a size below the header would make iBody negative, and the string built
    // from it enormous.
    if (msg == nullptr || msg->uiSize < ZOL_BUF_HEADER_SIZE) return 2;
    int iBody = static_cast<int>(msg->uiSize) - ZOL_BUF_HEADER_SIZE;
    const char* pcBody = ZolBufBody(msg);
    char szFrom[32];
    CopyName(szFrom, msg->szDevName);
    // A sequence value of 1 asks for no replies. The command still runs; only the refusal of an
    // overlong text below is sent regardless.
    const bool bSilent = msg->uiSeq == 1;
    char szOut[512];

    // The text ends at the message's size, whatever it holds.
    std::string strText(pcBody, static_cast<size_t>(iBody));
    // Cuts the text at its first zero byte, so a 7-byte body "ABC", zero, "xyz" is parsed as the 3
    // characters "ABC".
    strText = strText.c_str();
    vl_SysLog(7, "%s IO iBodyLen is %d, str:[%s]", "MsgHandle_Default_USRSTR", iBody,
              EchoText(strText.c_str(), static_cast<int>(strText.size())).c_str());
    // The limit applies to the body size, not to the text before the first zero, and a body of
    // exactly ZOL_IO_CMDTEXT_MAX bytes is already refused.
    if (iBody >= ZOL_IO_CMDTEXT_MAX) {
        int n = NEMAPrintf(szOut, sizeof(szOut), "$command is to long!");
        SendResponseStr(szFrom, szOut, n);
        return 2;
    }

    // The parser writes the record behind a gap of one message header, so that the header can be
    // filled in later without moving the record.
    char* pcRecord = m_acCmdArea + ZOL_BUF_HEADER_SIZE;
    memset(m_acHelpText, 0, sizeof(m_acHelpText));
    int iOutLen = 0;
    int r = m_clParser.CommandParsing(strText.c_str(), static_cast<int>(strText.size()), m_acHelpText, pcRecord,
                                      &iOutLen);
    std::string strEcho = EchoText(strText.c_str(), static_cast<int>(strText.size()));
    if (r == CMD_RESULT_SKIP) {
        vl_SysLog(7, "%s  skipped", strEcho.c_str());
        return 0;
    }
    if (r == CMD_RESULT_HELP) {
        if (!bSilent) {
            int n = NEMAPrintf(szOut, sizeof(szOut), "$command,help,response:%s", m_acHelpText);
            SendResponseStr(szFrom, szOut, n);
        }
        return 0;
    }
    // On an error the same area holds the error text instead, so these fields mean something only
    // after the result check below.
    StCmdHeader_t* pstRec = reinterpret_cast<StCmdHeader_t*>(pcRecord);
    if (r != CMD_RESULT_OK) {
        if (!bSilent) {
            char szErr[CMD_ERRTEXT_SIZE + 1];
            memset(szErr, 0, sizeof(szErr));
            // The error text counts as present only when the parser reports exactly this length;
            // otherwise the reply ends with an empty reason. The extra zeroed byte in szErr
            // terminates a text that fills its whole field.
            if (iOutLen == CMD_ERRTEXT_SIZE) memcpy(szErr, pcRecord + ZOL_CMD_HEADER_SIZE, CMD_ERRTEXT_SIZE);
            int n = NEMAPrintf(szOut, sizeof(szOut), "$command,%s,response: %s", strEcho.c_str(), szErr);
            SendResponseStr(szFrom, szOut, n);
        }
        return 0;
    }
    // The header fields are read next and the payload size is a subtraction, so the record must
    // hold at least a full header and stay within the parser's output limit.
    if (iOutLen < ZOL_CMD_HEADER_SIZE || iOutLen > CMD_OUTPUT_SIZE) return 2;
    char szDest[32];
    // An explicit destination wins; without one the record goes to the device in szParseDev.
    CopyName(szDest, pstRec->szDestDev[0] != '\0' ? pstRec->szDestDev : pstRec->szParseDev);
    const char* pcPayload = pcRecord + ZOL_CMD_HEADER_SIZE;
    int iPayload = iOutLen - ZOL_CMD_HEADER_SIZE;

    // Returns the handler's failure code, so a check can answer and leave in a single return
    // statement.
    auto Missing = [&](const char* pcDev) {
        if (!bSilent) {
            int n = NEMAPrintf(szOut, sizeof(szOut), "$command,%s,response can't found device %s", strEcho.c_str(),
                               pcDev);
            SendResponseStr(szFrom, szOut, n);
        }
        return 2;
    };
    // Search reports a found device with 0. Without a bus connection every device counts as
    // missing.
    auto OnBus = [&](const char* pcDev) { return m_pclComm != nullptr && m_pclComm->Search(pcDev) == 0; };

    if (!OnBus(szDest)) return Missing(szDest);
    // Both ends are checked before OK is answered. An empty output device passes, because
    // MsgHandle_Default_USRCMD puts the receiving device's own name in its place.
    if (pstRec->uiCmdId == CMD_ID_PASSBY || pstRec->uiCmdId == CMD_ID_DPASSBY) {
        if (iPayload < static_cast<int>(sizeof(StPassByCmd_t))) return 2;
        StPassByCmd_t stPass;
        memcpy(&stPass, pcPayload, sizeof(stPass));
        stPass.szInputDev[sizeof(stPass.szInputDev) - 1] = '\0';
        stPass.szOutputDev[sizeof(stPass.szOutputDev) - 1] = '\0';
        if (!OnBus(stPass.szInputDev)) return Missing(stPass.szInputDev);
        if (stPass.szOutputDev[0] != '\0' && !OnBus(stPass.szOutputDev)) return Missing(stPass.szOutputDev);
    }
    if (pstRec->uiCmdId == kCmdIdSaveConfig) m_iHoldCount = ZOL_IO_HOLD_SAVECONFIG;
    // OK goes out before the record is sent. It says that the command was parsed and its devices
    // found, not that it was carried out; a failed send after it is only logged.
    if (!bSilent && pstRec->uiCmdId != kCmdIdProvision) {
        int n = NEMAPrintf(szOut, sizeof(szOut), "$command,%s,response: OK", strEcho.c_str());
        SendResponseStr(szFrom, szOut, n);
    }

    // Fills the gap left before the record. The size covers both parts, and SendMsg adds this
    // port's name as the sender.
    StBuf_t* pstOut = reinterpret_cast<StBuf_t*>(m_acCmdArea);
    memset(pstOut, 0, sizeof(*pstOut));
    pstOut->uiSize = static_cast<uint32_t>(iOutLen + ZOL_BUF_HEADER_SIZE);
    pstOut->uiType = ECommDataTyp_USRCMD;
    char szParseDev[32];
    CopyName(szParseDev, pstRec->szParseDev);
    if (SendMsg(szDest, ECommType_Data, m_acCmdArea, pstOut->uiSize) != 0) {
        vl_SysLog(7, "Msg from %s fails to send to %s/%s ", szFrom, szParseDev, szDest);
        return 2;
    }
    vl_SysLog(7, "Msg from %s has been sent to %s/%s successfully", szFrom, szParseDev, szDest);
    vl_SleepTask(pstRec->szDestDev[0] != '\0' ? 5 : 1);
    return 0;
}

// msg must not be null. SendMsg overwrites the sender name inside msg, so the receiver sees this
// port as the sender and the original name is gone afterwards.
int CZolDeviceIO::SendRecordTo(char const* device, StBuf_t* msg)
{
    return SendMsg(device, ECommType_Data, reinterpret_cast<const char*>(msg), msg->uiSize);
}

// Chooses by command id: some records are carried out here or turned into other bus messages, the
// rest go on to the main device. Returns 0 when handled and 2 when the record is too short or a
// send fails.
int CZolDeviceIO::MsgHandle_Default_USRCMD(StBuf_t* msg)
{
    if (msg == nullptr || msg->uiSize < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) return 2;
    // Works on a copy so that the names can be terminated without changing msg, which may still be
    // forwarded as it came.
    StCmdHeader_t stRec;
    memcpy(&stRec, ZolBufBody(msg), sizeof(stRec));
    stRec.szDestDev[sizeof(stRec.szDestDev) - 1] = '\0';
    stRec.szParseDev[sizeof(stRec.szParseDev) - 1] = '\0';
    const char* pcPayload = ZolBufBody(msg) + ZOL_CMD_HEADER_SIZE;
    int iPayload = static_cast<int>(msg->uiSize) - ZOL_BUF_HEADER_SIZE - ZOL_CMD_HEADER_SIZE;
    vl_SysLog(7, " %s  ID:%d ", "MsgHandle_Default_USRCMD", static_cast<int>(stRec.uiCmdId));

    switch (stRec.uiCmdId) {
    case 0: return 0;
    case CMD_ID_RXMODE: return SetInterfaceMode(msg);
    case CMD_ID_UNLOG: {
        if (iPayload < static_cast<int>(sizeof(StUnlogCmd_t))) return 2;
        StUnlogCmd_t stUnlog;
        memcpy(&stUnlog, pcPayload, sizeof(stUnlog));
        stUnlog.szPortName[sizeof(stUnlog.szPortName) - 1] = '\0';
        stUnlog.szPassBy[sizeof(stUnlog.szPassBy) - 1] = '\0';
        // Cancelling one pass-by becomes an update message with action 1, sent to the record's
        // destination or, if that is empty, to this port. The main device is not told in this
        // case.
        if (stUnlog.usLogId == LOG_ID_PASSBY || stUnlog.usLogId == LOG_ID_DPASSBY) {
            alignas(8) char acMsg[ZOL_BUF_HEADER_SIZE + sizeof(StPassByInfo_t)];
            memset(acMsg, 0, sizeof(acMsg));
            StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
            pstBuf->uiSize = sizeof(acMsg);
            pstBuf->uiType = stUnlog.usLogId == LOG_ID_PASSBY ? ECommDataTyp_PASSBY_UPDATE : ECommDataTyp_DPASSBY_UPDATE;
            StPassByInfo_t stInfo;
            memset(&stInfo, 0, sizeof(stInfo));
            CopyName(stInfo.szDevName, stUnlog.szPassBy);
            stInfo.uiAction = 1;
            memcpy(acMsg + ZOL_BUF_HEADER_SIZE, &stInfo, sizeof(stInfo));
            const char* pcDest = stRec.szDestDev[0] != '\0' ? stRec.szDestDev : m_szDevName;
            if (SendMsg(pcDest, ECommType_Data, acMsg, sizeof(acMsg)) != 0) {
                vl_SysLog(7, "PASSCOM failed to been broadcast to all relative devices");
                return 2;
            }
            return 0;
        }
        // Cancelling everything broadcasts one update for each pass-by kind and then continues to
        // the forwarding below, so the main device gets the request too. The broadcast results do
        // not affect the return value.
        if (stUnlog.usLogId == LOG_ID_ALL_LOGS) {
            alignas(8) char acMsg[ZOL_BUF_HEADER_SIZE + sizeof(StPassByInfo_t)];
            for (uint32_t uiKind : {static_cast<uint32_t>(ECommDataTyp_PASSBY_UPDATE),
                                    static_cast<uint32_t>(ECommDataTyp_DPASSBY_UPDATE)}) {
                memset(acMsg, 0, sizeof(acMsg));
                StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
                pstBuf->uiSize = sizeof(acMsg);
                pstBuf->uiType = uiKind;
                StPassByInfo_t stInfo;
                memset(&stInfo, 0, sizeof(stInfo));
                CopyName(stInfo.szDevName, stUnlog.szPortName[0] != '\0' ? stUnlog.szPortName : m_szDevName);
                stInfo.uiAction = 1;
                memcpy(acMsg + ZOL_BUF_HEADER_SIZE, &stInfo, sizeof(stInfo));
                BroadCast(ECommType_Data, acMsg, sizeof(acMsg));
            }
        }
        if (SendRecordTo(kMainDevice, msg) != 0) {
            vl_SysLog(7, "ECmdID_UNLOG failed to been sent to ZOLMain");
            return 2;
        }
        return 0;
    }
    case CMD_ID_SENDHEX: {
        if (iPayload < static_cast<int>(sizeof(StSendHex_t))) return 2;
        StSendHex_t stHex;
        memcpy(&stHex, pcPayload, sizeof(stHex));
        stHex.szPort[sizeof(stHex.szPort) - 1] = '\0';
        stHex.szHex[sizeof(stHex.szHex) - 1] = '\0';
        alignas(8) char acMsg[ZOL_BUF_HEADER_SIZE + 512];
        // Clearing the header is enough, since uiSize limits the message to the n body bytes
        // written below.
        memset(acMsg, 0, ZOL_BUF_HEADER_SIZE);
        int n = 0;
        // Only whole digit pairs that the record holds become bytes.
        uint32_t uiCount = stHex.ulCount <= 500 ? stHex.ulCount : 500;
        // Stops at the first character that is no digit, and does not read the second of a pair
        // when the first is bad. "1AF" with a count of 2 gives the single byte 0x1A: the F is
        // followed by the terminator, so its pair is dropped.
        for (uint32_t i = 0; i < uiCount; ++i) {
            int hi = HexDigit(stHex.szHex[2 * i]);
            int lo = hi < 0 ? -1 : HexDigit(stHex.szHex[2 * i + 1]);
            if (hi < 0 || lo < 0) break;
            acMsg[ZOL_BUF_HEADER_SIZE + n++] = static_cast<char>((hi << 4) | lo);
        }
        StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
        // With no valid pair n stays 0, and a message with an empty body is still sent.
        pstBuf->uiSize = static_cast<uint32_t>(ZOL_BUF_HEADER_SIZE + n);
        pstBuf->uiType = ECommDataTyp_DEVSTR;
        const char* pcPort = stHex.szPort[0] != '\0' ? stHex.szPort : m_szDevName;
        return SendMsg(pcPort, ECommType_Data, acMsg, pstBuf->uiSize) != 0 ? 2 : 0;
    }
    case CMD_ID_PASSBY:
    case CMD_ID_DPASSBY: {
        if (iPayload < static_cast<int>(sizeof(StPassByCmd_t))) return 2;
        StPassByCmd_t stPass;
        memcpy(&stPass, pcPayload, sizeof(stPass));
        stPass.szInputDev[sizeof(stPass.szInputDev) - 1] = '\0';
        stPass.szOutputDev[sizeof(stPass.szOutputDev) - 1] = '\0';
        const char* pcOutput = stPass.szOutputDev[0] != '\0' ? stPass.szOutputDev : m_szDevName;
        // A bus name has at most 31 characters; a longer one names no device.
        if (strlen(pcOutput) > 31 || strlen(stPass.szInputDev) > 31 || stPass.szInputDev[0] == '\0') {
            vl_SysLog(3, "PASSCOM failed to been sent to %s.\r\n", stPass.szInputDev);
            return 2;
        }
        alignas(8) char acMsg[ZOL_BUF_HEADER_SIZE + sizeof(StPassByInfo_t)];
        memset(acMsg, 0, sizeof(acMsg));
        StBuf_t* pstBuf = reinterpret_cast<StBuf_t*>(acMsg);
        pstBuf->uiSize = sizeof(acMsg);
        pstBuf->uiType = stRec.uiCmdId == CMD_ID_PASSBY ? ECommDataTyp_PASSBY_UPDATE : ECommDataTyp_DPASSBY_UPDATE;
        StPassByInfo_t stInfo;
        memset(&stInfo, 0, sizeof(stInfo));
        CopyName(stInfo.szDevName, pcOutput);
        stInfo.uiAction = 0;
        memcpy(acMsg + ZOL_BUF_HEADER_SIZE, &stInfo, sizeof(stInfo));
        // The input device receives the update, and the update carries the output device's name
        // with action 0, the counterpart of the 1 used for cancelling.
        if (SendMsg(stPass.szInputDev, ECommType_Data, acMsg, sizeof(acMsg)) != 0) {
            vl_SysLog(3, "PASSCOM failed to been sent to %s.\r\n", stPass.szInputDev);
            return 2;
        }
        // Saved only after the send succeeded, and only for PASSBY; a DPASSBY is not kept. strnlen
        // bounds the command text in case it fills its field without a terminator.
        if (stRec.uiCmdId == CMD_ID_PASSBY) {
            int iLen = static_cast<int>(strnlen(stRec.szCmdText, sizeof(stRec.szCmdText)));
            m_clSaveConfig.Dispose(stRec.szCmdText, iLen, m_szDevName, m_szDevName, CZolSaveConfig::ESaveType_LastOne,
                                   CZolSaveConfig::ESaveFormat_0, "PASSBY");
        }
        return 0;
    }
    default:
        if (SendRecordTo(kMainDevice, msg) != 0) {
            vl_SysLog(7, "ECmdID_LOG failed to been sent to ZOLMain");
            return 2;
        }
        return 0;
    }
}
