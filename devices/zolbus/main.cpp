// zolbus: a bus device for people and tests.
//
//   zolbus send NAME DEST --kind K (--text T | --hex H)
//   zolbus recv NAME [--count N] [--timeout MS] [--take-passby] [--take-log]
//
// send registers NAME, waits up to 3 s for DEST to be on the bus and sends
// one StBuf_t message of kind K (sequence 0, sender NAME). recv registers
// NAME and prints one line per message:
//   kind=K from=SENDER seq=N size=TOTAL body=TEXT   (printable body)
//   kind=K from=SENDER seq=N size=TOTAL hex=...     (any other body)
// It stops after N messages (exit 0) or when MS milliseconds have passed
// (exit 0 without --count, 3 when fewer than N messages arrived). With
// --take-passby it answers a PASSBY destination given to it (kind 14,
// action 0) as a port that takes it does: kind 54 back to the sender. With
// --take-log it answers a log request (kind 0, command 1) as ZOLMain does
// when it takes one: kind 56 with result 0 to the device that parsed it.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/bus/Comm.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CmdHeader.h"
#include "osal/osal.h"

namespace {

// Upper bound on the whole wait for DEST in WaitForDevice, in milliseconds; the 3 s in the usage
// text must change with it.
constexpr unsigned int kDestWaitMs = 3000;

// The stream decides the exit status as well: stdout means help was asked for and gives 0, any
// other stream means a wrong call and gives 2 after the short form alone.
int Usage(FILE* to = stderr)
{
    fprintf(to,
            "usage: zolbus send NAME DEST --kind K (--text T | --hex H)\n"
            "       zolbus recv NAME [--count N] [--timeout MS] [--take-passby] [--take-log]\n");
    if (to != stdout) return 2;
    fprintf(to,
            "A device on the receiver's bus (ZOL_KNOWN_PORT) for people and tests.\n"
            "send: registers NAME, waits up to 3 s for DEST to be on the bus and sends it one message:\n"
            "  --kind K        the message kind (a number; 0x.. for hex)\n"
            "  --text T        the body as text\n"
            "  --hex H         the body as hex bytes (two digits each)\n"
            "recv: registers NAME and prints one line per message it gets:\n"
            "  kind=K from=SENDER seq=N size=TOTAL body=TEXT   (printable body; else hex=...)\n"
            "  --count N       stop after N messages (status 3 when fewer came by the time-out)\n"
            "  --timeout MS    stop after MS milliseconds (default: run until SIGTERM or SIGINT)\n"
            "  --take-passby   answer a PASSBY destination given to NAME as a port that takes it does\n"
            "  --take-log      answer a log request as ZOLMain does when it takes one\n"
            "NAME and DEST have 1 to 31 characters. Exit status: 0 done, 1 not on the bus, 2 a wrong\n"
            "argument, 3 fewer messages than --count.\n");
    return 0;
}

// A wrong argument: named in one line, then the usage.
int WrongArg(const char* text, const std::string& word)
{
    // An empty word drops the separating space too. The status is Usage's 2, so callers can return
    // the result of this function directly as the exit status.
    fprintf(stderr, "zolbus: %s%s%s\n", text, word.empty() ? "" : " ", word.c_str());
    return Usage();
}

// Base 0 lets strtol read the prefix, so 54, 0x36 and 066 all give 54. An empty string, trailing
// characters, overflow or a value outside lMin..lMax gives false and leaves *plOut as it was.
bool ParseNumber(const char* pc, long lMin, long lMax, long* plOut)
{
    char* pcEnd = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for one of this call.
    errno = 0;
    long v = strtol(pc, &pcEnd, 0);
    if (errno != 0 || pcEnd == pc || *pcEnd != '\0' || v < lMin || v > lMax) return false;
    *plOut = v;
    return true;
}

// Turns pairs of digits into bytes: "4a0D" gives 0x4a 0x0d. An empty string succeeds with an empty
// body. On false, *out may already hold the bytes before the bad pair, so callers must not use it.
bool ParseHex(const std::string& s, std::string* out)
{
    if (s.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char sz[3] = {s[i], s[i + 1], 0};
        char* pcEnd = nullptr;
        long v = strtol(sz, &pcEnd, 16);
        // The end pointer catches a bad second digit, as in "4g". The test of the first character
        // is needed as well, because strtol accepts a leading blank or sign and would take "+4"
        // for a byte.
        if (*pcEnd != '\0' || !isxdigit(static_cast<unsigned char>(sz[0]))) return false;
        out->push_back(static_cast<char>(v));
    }
    return true;
}

bool NameOk(const char* pc)
{
    // The length must stay below ZOL_COMM_NAME_LEN to leave room for the terminating zero in the
    // fixed name fields.
    if (strlen(pc) == 0 || strlen(pc) >= ZOL_COMM_NAME_LEN) {
        fprintf(stderr, "zolbus: device name must have 1 to 31 characters: %s\n", pc);
        return false;
    }
    return true;
}

// Waits until dest is in the device table, taking in the tables that
// arrive meanwhile.
bool WaitForDevice(CComm& comm, const char* pcDest)
{
    static char acBuf[65536];
    uint64_t ullDeadline = vl_GetSysTime() + kDestWaitMs;
    // Searching comes before the clock check, so a DEST already known costs no wait and one that
    // turns up in the last slice still counts.
    while (comm.Search(pcDest) != 0) {
        uint64_t ullNow = vl_GetSysTime();
        if (ullNow >= ullDeadline) return false;
        // Receive takes the length through a pointer, so the buffer's full size is set again
        // before each call.
        unsigned long ulLen = sizeof(acBuf);
        ECommType_t eType;
        unsigned int uiWait = static_cast<unsigned int>(ullDeadline - ullNow);
        // Waits in slices of at most 100 ms so that the search is repeated soon: with 3000 ms left
        // it waits 100, with 40 left it waits 40. The result and the buffer are ignored, so a data
        // message that arrives here is dropped.
        comm.Receive(uiWait < 100 ? uiWait : 100, acBuf, &ulLen, &eType, ECommType_Data);
    }
    return true;
}

// Checks all arguments before touching the bus, so status 2 means nothing was registered or sent;
// status 1 covers a failed registration, a missing DEST and a failed send.
int Send(int argc, char** argv)
{
    if (argc < 4) return WrongArg("send needs NAME and DEST; given:", argc > 2 ? argv[2] : "nothing");
    const char* pcName = argv[2];
    const char* pcDest = argv[3];
    // -1 marks "no --kind yet"; ParseNumber accepts nothing below 0, so no given kind can collide
    // with it. A repeated --kind replaces the earlier one.
    long lKind = -1;
    // Kept apart from the body itself because --text "" is a valid, empty body.
    bool bBody = false;
    std::string body;
    for (int i = 4; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt != "--kind" && opt != "--text" && opt != "--hex") return WrongArg("send: unknown argument", opt);
        if (i + 1 >= argc) return WrongArg("send: a value is missing after", opt);
        // The next word is taken as the value whatever it looks like, so a text beginning with
        // dashes can be sent.
        const char* pcVal = argv[++i];
        if (opt == "--kind") {
            if (!ParseNumber(pcVal, 0, UINT32_MAX, &lKind)) {
                fprintf(stderr, "zolbus: bad kind %s\n", pcVal);
                return 2;
            }
        } else if (opt == "--text" && !bBody) {
            body = pcVal;
            bBody = true;
        } else if (opt == "--hex" && !bBody) {
            if (!ParseHex(pcVal, &body)) {
                fprintf(stderr, "zolbus: bad hex %s\n", pcVal);
                return 2;
            }
            bBody = true;
        } else {
            // Reached only by --text or --hex when a body is already set, as the option's name was
            // checked above.
            return WrongArg("send: one body only, --text or --hex, not also", opt);
        }
    }
    if (lKind < 0) return WrongArg("send needs --kind K", "");
    if (!bBody) return WrongArg("send needs a body, --text T or --hex H", "");
    if (!NameOk(pcName) || !NameOk(pcDest)) return 2;
    // Header and body travel as one payload, so the limit applies to their sum.
    if (body.size() + ZOL_BUF_HEADER_SIZE > ZOL_COMM_MAX_PAYLOAD) {
        fprintf(stderr, "zolbus: body of %zu bytes does not fit one message\n", body.size());
        return 2;
    }

    vl_OpenLog(pcName);
    CComm comm(pcName, 0);
    if (comm.Register() != 0) {
        fprintf(stderr, "zolbus: cannot register %s\n", pcName);
        return 1;
    }
    if (!WaitForDevice(comm, pcDest)) {
        fprintf(stderr, "zolbus: device %s is not on the bus\n", pcDest);
        return 1;
    }
    std::vector<char> msg(ZOL_BUF_HEADER_SIZE + body.size());
    StBuf_t stHead;
    // The zero fill also terminates the sender name, since the copy below leaves out its final
    // zero.
    memset(&stHead, 0, sizeof(stHead));
    stHead.uiSize = static_cast<uint32_t>(msg.size());
    stHead.uiType = static_cast<uint32_t>(lKind);
    stHead.uiSeq = 0;
    memcpy(stHead.szDevName, pcName, strlen(pcName));
    // The header goes in by memcpy, as a char buffer need not be aligned for StBuf_t. With an
    // empty body msg holds just ZOL_BUF_HEADER_SIZE bytes, so StBuf_t must not be larger than
    // that.
    memcpy(msg.data(), &stHead, sizeof(stHead));
    if (!body.empty()) memcpy(msg.data() + ZOL_BUF_HEADER_SIZE, body.data(), body.size());
    if (comm.Send(pcDest, ECommType_Data, msg.data(), msg.size()) != 0) {
        fprintf(stderr, "zolbus: send to %s failed\n", pcDest);
        return 1;
    }
    return 0;
}

// Prints one line per message, whatever its bytes. The size= field is the header's own claim,
// which can differ from the number of bytes that arrived.
void PrintMessage(const char* pcBuf, unsigned long ulLen)
{
    if (ulLen < ZOL_BUF_HEADER_SIZE) {
        printf("short message of %lu bytes\n", ulLen);
        return;
    }
    StBuf_t stHead;
    memcpy(&stHead, pcBuf, sizeof(stHead));
    char szFrom[ZOL_COMM_NAME_LEN];
    memcpy(szFrom, stHead.szDevName, sizeof(szFrom));
    // The name comes from another device and may fill the field without a terminator, so one is
    // forced before printing.
    szFrom[sizeof(szFrom) - 1] = '\0';
    // The body is what arrived, up to the size the header claims.
    unsigned long ulTotal = stHead.uiSize < ulLen ? stHead.uiSize : ulLen;
    // A claimed size below the header size would wrap around in the unsigned subtraction; it
    // counts as an empty body. If the header claims 10 body bytes but only 4 arrived, 4 are
    // printed.
    unsigned long ulBody = ulTotal > ZOL_BUF_HEADER_SIZE ? ulTotal - ZOL_BUF_HEADER_SIZE : 0;
    const unsigned char* puc = reinterpret_cast<const unsigned char*>(pcBuf + ZOL_BUF_HEADER_SIZE);
    // An empty body stays text and prints as "body=". One byte outside 0x20 to 0x7e, such as a
    // newline, switches the whole body to hex, which keeps the output at one line per message.
    bool bText = true;
    for (unsigned long i = 0; i < ulBody; ++i)
        if (puc[i] < 0x20 || puc[i] > 0x7e) bText = false;
    printf("kind=%u from=%s seq=%u size=%u ", stHead.uiType, szFrom, stHead.uiSeq, stHead.uiSize);
    if (bText) {
        // The precision bounds the output because the body in the buffer carries no terminating
        // zero.
        printf("body=%.*s\n", static_cast<int>(ulBody), reinterpret_cast<const char*>(puc));
    } else {
        printf("hex=");
        for (unsigned long i = 0; i < ulBody; ++i) printf("%02x", puc[i]);
        printf("\n");
    }
}

// A PASSBY destination given to this device (kind 14, action 0) is
// confirmed to its sender as a port confirms it (kind 54, the same body).
void TakePassBy(CComm& comm, const char* pcName, const char* pcBuf, unsigned long ulLen)
{
    StBuf_t stHead;
    StPassByInfo_t stInfo;
    // Ensures both copies below read only bytes that arrived. Shorter messages are passed over
    // silently, as are other kinds and actions.
    if (ulLen < ZOL_BUF_HEADER_SIZE + sizeof(stInfo)) return;
    memcpy(&stHead, pcBuf, sizeof(stHead));
    memcpy(&stInfo, pcBuf + ZOL_BUF_HEADER_SIZE, sizeof(stInfo));
    if (stHead.uiType != ECommDataTyp_PASSBY_UPDATE || stInfo.uiAction != 0) return;
    char szTo[ZOL_COMM_NAME_LEN];
    // The sender must be saved before stHead is cleared and reused for the answer.
    memcpy(szTo, stHead.szDevName, sizeof(szTo));
    szTo[sizeof(szTo) - 1] = '\0';
    char acMsg[ZOL_BUF_HEADER_SIZE + sizeof(stInfo)];
    memset(&stHead, 0, sizeof(stHead));
    stHead.uiSize = sizeof(acMsg);
    stHead.uiType = ECommDataTyp_PASSBY_TAKEN;
    memcpy(stHead.szDevName, pcName, strnlen(pcName, sizeof(stHead.szDevName) - 1));
    memcpy(acMsg, &stHead, sizeof(stHead));
    memcpy(acMsg + ZOL_BUF_HEADER_SIZE, &stInfo, sizeof(stInfo));
    if (comm.Send(szTo, ECommType_Data, acMsg, sizeof(acMsg)) != 0) fprintf(stderr, "zolbus: send to %s failed\n", szTo);
}

// A log request given to this device is taken, as ZOLMain says it is: to
// the device that parsed it and to the port that handed it on.
void TakeLog(CComm& comm, const char* pcName, const char* pcBuf, unsigned long ulLen)
{
    StBuf_t stHead;
    StCmdHeader_t stCmd;
    constexpr size_t kRequest = 52;
    // Command header and request must both have arrived in full, since both are read from the
    // buffer below.
    if (ulLen < ZOL_BUF_HEADER_SIZE + sizeof(stCmd) + kRequest) return;
    memcpy(&stHead, pcBuf, sizeof(stHead));
    memcpy(&stCmd, pcBuf + ZOL_BUF_HEADER_SIZE, sizeof(stCmd));
    if (stHead.uiType != ECommDataTyp_USRCMD || stCmd.uiCmdId != 1) return;
    char aszTo[2][ZOL_COMM_NAME_LEN];
    memset(aszTo, 0, sizeof(aszTo));
    // The zeroed array and the limit of one less than its size keep both names terminated, even if
    // a field in the message is full.
    memcpy(aszTo[0], stCmd.szParseDev, strnlen(stCmd.szParseDev, sizeof(aszTo[0]) - 1));
    memcpy(aszTo[1], stCmd.szDestDev, strnlen(stCmd.szDestDev, sizeof(aszTo[1]) - 1));
    char acMsg[ZOL_BUF_HEADER_SIZE + LOGRESULT_REASON + 1];
    // Whatever the copies below do not set goes out as zero.
    memset(acMsg, 0, sizeof(acMsg));
    memset(&stHead, 0, sizeof(stHead));
    stHead.uiSize = sizeof(acMsg);
    stHead.uiType = ECommDataTyp_LOG_RESULT;
    memcpy(stHead.szDevName, pcName, strnlen(pcName, sizeof(stHead.szDevName) - 1));
    memcpy(acMsg, &stHead, sizeof(stHead));
    // The request follows the command header in the incoming message but sits directly after the
    // message header in the answer, so the command header is skipped here.
    memcpy(acMsg + ZOL_BUF_HEADER_SIZE, pcBuf + ZOL_BUF_HEADER_SIZE + sizeof(stCmd), kRequest);
    memcpy(acMsg + ZOL_BUF_HEADER_SIZE + LOGRESULT_DEADLINE, stCmd.aucReserved, sizeof(stCmd.aucReserved));
    for (int i = 0; i < 2; ++i) {
        // Skips an empty name, this device itself and a second name equal to the first: if both
        // fields hold "P1", P1 gets one answer, not two. A failed send is reported and the other
        // recipient is still tried.
        if (aszTo[i][0] == '\0' || strcmp(aszTo[i], pcName) == 0 || (i == 1 && strcmp(aszTo[1], aszTo[0]) == 0))
            continue;
        if (comm.Send(aszTo[i], ECommType_Data, acMsg, sizeof(acMsg)) != 0)
            fprintf(stderr, "zolbus: send to %s failed\n", aszTo[i]);
    }
}

int Recv(int argc, char** argv)
{
    if (argc < 3) return WrongArg("recv needs NAME", "");
    const char* pcName = argv[2];
    // -1 means no message limit and 0 no time limit. ParseNumber demands at least 1 for both
    // options, so neither value can be entered by the user.
    long lCount = -1, lTimeout = 0;
    bool bTakePassBy = false;
    bool bTakeLog = false;
    for (int i = 3; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--take-passby") {
            bTakePassBy = true;
            continue;
        }
        if (opt == "--take-log") {
            bTakeLog = true;
            continue;
        }
        if (opt != "--count" && opt != "--timeout") return WrongArg("recv: unknown argument", opt);
        if (i + 1 >= argc) return WrongArg("recv: a value is missing after", opt);
        const char* pcVal = argv[++i];
        if (opt == "--count") {
            if (!ParseNumber(pcVal, 1, INT_MAX, &lCount)) {
                fprintf(stderr, "zolbus: bad count %s\n", pcVal);
                return 2;
            }
        } else if (opt == "--timeout") {
            if (!ParseNumber(pcVal, 1, INT_MAX, &lTimeout)) {
                fprintf(stderr, "zolbus: bad timeout %s\n", pcVal);
                return 2;
            }
        }
    }
    if (!NameOk(pcName)) return 2;

    vl_OpenLog(pcName);
    CComm comm(pcName, 0);
    if (comm.Register() != 0) {
        fprintf(stderr, "zolbus: cannot register %s\n", pcName);
        return 1;
    }
    static char acBuf[ZOL_BUF_MAX_SIZE];
    // One deadline for the whole run, not per message, counted from after registration. Without
    // --timeout it is not consulted.
    uint64_t ullDeadline = vl_GetSysTime() + static_cast<uint64_t>(lTimeout);
    long lGot = 0;
    while (lCount < 0 || lGot < lCount) {
        unsigned int uiWait = 0;
        if (lTimeout > 0) {
            uint64_t ullNow = vl_GetSysTime();
            // Running out of time is a failure only if a count was asked for: two messages with
            // --count 3 give 3, with no --count they give 0.
            if (ullNow >= ullDeadline) return lCount < 0 ? 0 : 3;
            uiWait = static_cast<unsigned int>(ullDeadline - ullNow);
        }
        unsigned long ulLen = sizeof(acBuf);
        ECommType_t eType = ECommType_None;
        int r = comm.Receive(uiWait, acBuf, &ulLen, &eType, ECommType_Data);
        // Result 3 ends the run even if time is left, with the same status as a passed deadline;
        // other non-zero results go round again.
        if (r == 3) return lCount < 0 ? 0 : 3;
        // Only data messages that were received are printed and counted towards --count.
        if (r != 0 || eType != ECommType_Data) continue;
        PrintMessage(acBuf, ulLen);
        // Into a pipe or file stdout is buffered, so without the flush a waiting test would not
        // see the line yet. It also puts the line out before any answer is sent.
        fflush(stdout);
        ++lGot;
        // Answers come before the count is tested again, so the last message wanted is still
        // answered.
        if (bTakePassBy) TakePassBy(comm, pcName, acBuf, ulLen);
        if (bTakeLog) TakeLog(comm, pcName, acBuf, ulLen);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Help is recognised only as the sole argument; after send or recv, --help is handled as an
    // ordinary argument.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    if (argc < 2) return WrongArg("needs send or recv", "");
    if (strcmp(argv[1], "send") == 0) return Send(argc, argv);
    if (strcmp(argv[1], "recv") == 0) return Recv(argc, argv);
    return WrongArg("unknown command", std::string(argv[1]) + " (send or recv)");
}
