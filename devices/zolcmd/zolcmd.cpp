// zolcmd: parses one command line as device DEVICE would and prints
//   result=N
//   text="..."                      the response text (escaped)
//   id=N parser=NAME dest=NAME len=N   only when a record was made;
//   payload=HEX                        len is the payload length
//
// Usage: zolcmd DEVICE 'COMMAND LINE'
//        zolcmd --device DEVICE 'COMMAND LINE'
//        zolcmd 'COMMAND LINE'          (device COM1)
//
// A line framed as a sentence, "$<command>*HH", is taken as a port takes it:
// with a right checksum the command runs as if typed plain; with a wrong one
// nothing runs and the answer is the port's ("result=-1", text "CRC Check
// Error!").
//
// Exit status: 0 when the line is taken (or answered with help text), 1 when
// it is refused or gets no answer (an echo line, a line too long to parse, a
// line a port drops unanswered: empty, blank or of three characters or
// fewer), 2 for a wrong command line of zolcmd itself (an unknown option
// among them).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/device/DeviceCommandText.h"
#include "common/framer/Sentence.h"
#include "common/parser/CommandParser.h"
#include "osal/osal.h"

namespace {

int Usage(std::FILE* to = stderr)
{
    std::fprintf(to,
                 "usage: zolcmd [--device] DEVICE 'COMMAND LINE'\n"
                 "       zolcmd 'COMMAND LINE'   (parsed as device COM1)\n");
    if (to == stdout)
        std::fprintf(to,
                     "Parses one command line as the device DEVICE (COM1, ICOM2, ...) would, without a receiver\n"
                     "or a bus, and prints what the parser made of it:\n"
                     "  result=N          the parser's result code (0 taken)\n"
                     "  text=\"...\"        the response text a port would answer\n"
                     "  id=N parser=NAME dest=NAME len=N\n"
                     "  payload=HEX       the record the command makes, when it is taken\n"
                     "A sentence \"$COMMAND*HH\" is taken as a port takes it: its checksum is checked and\n"
                     "taken off (a wrong one: result=-1, text \"CRC Check Error!\").\n"
                     "  --device DEVICE   the device that parses the line (default COM1)\n"
                     "  -h, --help        this text\n"
                     "Exit status: 0 taken, 1 refused or not answered, 2 a wrong argument of zolcmd.\n");
    else
        std::fprintf(to, "status: 0 taken, 1 refused or not answered, 2 wrong arguments\n");
    return to == stdout ? 0 : 2;
}

std::string Escape(const char* text, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out.push_back(static_cast<char>(c));
            } else {
                char hex[8];
                std::snprintf(hex, sizeof(hex), "\\x%02x", c);
                out += hex;
            }
        }
    }
    return out;
}

// A port hands its parser only the lines its command-line framer finds: an
// empty or blank line, and one of three characters or fewer, get no answer
// there. (The framer's note of a short line is not this tool's output.)
bool PortAnswersLine(const std::string& text)
{
    std::string bytes = text;
    CSentence_VMRCMD framer;
    framer.InitBuf(&bytes[0], static_cast<int>(bytes.size()));
    const int level = vl_GetZolDebugLevel();
    vl_SetZolDebugLevel(4);
    const int found = framer.HasData();
    vl_SetZolDebugLevel(level);
    return found != ZOL_FRAMER_NONE;
}

bool IsOption(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string device = "COM1";
    std::string line;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return Usage(stdout);
    // An option this tool does not know is a wrong command line, never a
    // command to parse.
    for (size_t i = 0; i < args.size(); ++i) {
        if (i == 0 && args[0] == "--device") continue;
        if (IsOption(args[i])) {
            std::fprintf(stderr, "zolcmd: unknown option %s\n", args[i].c_str());
            return Usage();
        }
    }
    if (args.size() == 3 && args[0] == "--device") {
        device = args[1];
        line = args[2];
    } else if (args.size() == 2 && args[0] != "--device") {
        device = args[0];
        line = args[1];
    } else if (args.size() == 1 && args[0] != "--device" && args[0] != "--help" && args[0] != "-h") {
        line = args[0];
    } else {
        if (args.empty()) std::fprintf(stderr, "zolcmd: no COMMAND LINE given\n");
        else if (args[0] == "--device") std::fprintf(stderr, "zolcmd: --device needs DEVICE and a COMMAND LINE\n");
        else std::fprintf(stderr, "zolcmd: one COMMAND LINE (quoted), with at most a DEVICE before it; %zu words given\n", args.size());
        return Usage();
    }

    CCommandParser parser;
    if (parser.Initialize("", device.c_str()) != 0) {
        std::fprintf(stderr, "zolcmd: the parser does not start as device %s\n", device.c_str());
        return 2;
    }

    std::string text = line + "\r\n";
    // A sentence: checked and taken off as a port does.
    static char unwrapped[CMD_LINE_SIZE + 3];
    int unwrappedLen = 0;
    switch (UnwrapCommandSentence(text.c_str(), static_cast<int>(text.size()), unwrapped, sizeof(unwrapped),
                                  &unwrappedLen)) {
    case ECmdSentence_BadSum:
        std::printf("result=-1\ntext=\"CRC Check Error!\"\n");
        return 1;
    case ECmdSentence_Checked: text.assign(unwrapped, static_cast<size_t>(unwrappedLen)); break;
    case ECmdSentence_Plain: break;
    }
    if (!PortAnswersLine(text)) {
        std::printf("result=%d\ntext=\"\"\n", CMD_RESULT_SKIP);
        return 1;
    }
    static char response[CMD_RESPONSE_SIZE];
    static char out[CMD_OUTPUT_SIZE];
    const int kNothing = -1;
    int outLen = kNothing;
    int result = parser.CommandParsing(text.c_str(), static_cast<int>(text.size()), response, out, &outLen);

    std::printf("result=%d\n", result);
    if (result == CMD_RESULT_OK) {
        StCmdHeader_t rec;
        std::memcpy(&rec, out, sizeof(rec));
        int payloadLen = outLen - CMD_HEADER_SIZE;
        std::printf("text=\"%s\"\n", g_errorstring[CMD_RESULT_OK]);
        std::printf("id=%u parser=%s dest=%s len=%d\n", rec.uiCmdId,
                    Escape(rec.szParseDev, sizeof(rec.szParseDev)).c_str(),
                    Escape(rec.szDestDev, sizeof(rec.szDestDev)).c_str(), payloadLen);
        std::printf("payload=");
        for (int i = 0; i < payloadLen; ++i)
            std::printf("%02x", static_cast<unsigned char>(out[CMD_HEADER_SIZE + i]));
        std::printf("\n");
    } else if (outLen == kNothing || outLen == 0) {
        // Skipped echo line, or a line that did not end within the parser's
        // buffer: the parser wrote nothing.
        std::printf("text=\"\"\n");
        if (result != CMD_RESULT_SKIP)
            std::fprintf(stderr, "zolcmd: line not parsed (longer than %d characters)\n",
                         CMD_LINE_SIZE - 2);
    } else {
        std::printf("text=\"%s\"\n", Escape(out + CMD_HEADER_SIZE, CMD_ERRTEXT_SIZE).c_str());
    }
    // A script tells a taken line from a refused or unanswered one by the
    // status alone.
    return result == CMD_RESULT_OK || result == CMD_RESULT_HELP ? 0 : 1;
}
