// Command handlers: serial port, receive mode, pass-through and raw-send
// commands.
#include "common/cmd/cp_serial.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cmd/SettingArgs.h"

using namespace setcmd;

namespace {

// Baud rates of COM and of CONFIG COMn (which also takes 150). Every entry
// is a valid rate, the last one included.
const char* const kComBauds = "|300|600|900|1200|2400|4800|9600|19200|38400|57600|115200|230400|460800|921600|";
const char* const kConfigComBauds =
    "|300|600|900|1200|2400|4800|9600|19200|38400|57600|115200|230400|460800|921600|150|";
// In the keyword lists from here down, each word is followed by the value it stands for, so E in
// the parity list gives 1. Word and value must be kept together as a pair when a list is changed.
const char* const kParity = "|N|0|E|1|O|2|";
// For this list and the stop-bit list the handlers store the typed number, not the value behind
// it: 8 matches the entry with value 1, yet 8 goes into the record.
const char* const kDataBits = "|7|0|8|1|";
const char* const kStopBits = "|1|0|2|1|";
const char* const kHandshake = "|N|0|XON|1|CTS|2|";
const char* const kBreak = "|OFF|0|ON|1|";
const char* const kRxMode = "|NONE|0|VELMARO|1|RTCM|2|RTCMV3|14|AUTOMATIC|21|";

// One less than the 32 bytes of szPort, which leaves room for the closing zero byte.
constexpr size_t kPortMax = 31;
constexpr size_t kPassByNameMax = 127;

// True when the word is one of the '|'-separated entries of the list.
bool InList(const char* word, const char* list)
{
    // A bar inside the word would let it span two entries: 300|600 would be found in the list
    // although it is no rate.
    if (word == nullptr || word[0] == '\0' || std::strchr(word, '|') != nullptr)
        return false;
    // The bars on both sides make the match cover a whole entry, so 960 is not found inside 9600.
    std::string strKey = std::string("|") + word + "|";
    return std::strstr(list, strKey.c_str()) != nullptr;
}

// The number a word of a rate or bits list stands for (the lists hold
// decimal numbers only).
uint32_t Number(const char* word)
{
    long long v = 0;
    // A word that is no number in the 32-bit range gives 0. Both callers check the word against a
    // list first and convert only what was accepted.
    return Int(word, 0, UINT32_MAX, &v) ? static_cast<uint32_t>(v) : 0;
}

// Port and baud rate, the two fields COM and CONFIG COMn share.
int PortAndBaud(const char* port, const char* baud, const char* bauds, char* response, StSerialConfig_t* rec)
{
    // The port must come first: a rate in its place is refused.
    if (InList(port, bauds) || std::strlen(port) > kPortMax)
        return Refuse(response, CMD_RESULT_GRAMMAR, port);
    // The list is that of the calling command, so 150 passes for CP_COM and is refused for
    // CP_SERIALCONFIG, with the word itself as the response.
    if (!InList(baud, bauds))
        return Refuse(response, CMD_RESULT_GRAMMAR, baud);
    PutText(rec->szPort, sizeof(rec->szPort), port);
    rec->ulBaud = Number(baud);
    return CMD_RESULT_OK;
}

// The value of a keyword field, or the typed number for the fields whose
// list only says which numbers are allowed.
bool KeywordField(const char* word, const char* list, bool storeNumber, uint32_t* value)
{
    int iValue = -1;
    // The target is written only after a match, so a refused word leaves the record field as it
    // was.
    if (!Keyword(word, list, &iValue))
        return false;
    *value = storeNumber ? Number(word) : static_cast<uint32_t>(iValue);
    return true;
}

// PASSBY and DPASSBY: [output-device] input-device.
int PassBy(const char* param, char* response, void* out, int* outLen, bool dpassby)
{
    if (IsBlank(param))
        return CMD_RESULT_MISSING_FIELD;
    // PASSBY upper-cases the device names, while DPASSBY keeps them as typed.
    std::string strText = dpassby ? std::string(param) : Upper(param);
    Words<3> w(strText.c_str());
    if (w.n >= 3)
        return Refuse(response, CMD_RESULT_GRAMMAR, w[0]);
    // With two words the output comes first: COM2 COM1 takes data from COM1 and sends it to COM2.
    // A single word is the input; the output name then stays empty, which the record defines as
    // the port that issued the command.
    const char* pszOutput = w.n == 2 ? w[0] : "";
    const char* pszInput = w.n == 2 ? w[1] : w[0];
    if (dpassby) {
        if (std::strlen(pszOutput) > kPassByNameMax)
            return Refuse(response, CMD_RESULT_GRAMMAR, "OutputDeviceName string length error!\r\n");
        if (std::strlen(pszInput) > kPassByNameMax)
            return Refuse(response, CMD_RESULT_GRAMMAR, "InputDeviceName string length error!\r\n");
    }
    StPassByCmd_t rec;
    // All 256 bytes are sent, so the record is cleared first to give unused bytes a fixed content.
    std::memset(&rec, 0, sizeof(rec));
    PutText(rec.szInputDev, sizeof(rec.szInputDev), pszInput);
    PutText(rec.szOutputDev, sizeof(rec.szOutputDev), pszOutput);
    return Send(out, outLen, &rec, sizeof(rec));
}

} // namespace

// Takes two required words and then optional ones, filling the record as it goes. Each refusal
// returns before Send, so a partly filled record is never sent. Optional fields that are not typed
// stay 0, data bits included.
int CP_SERIALCONFIG(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strText = Upper(pszParam);
    Words<7> w(strText.c_str());
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Too less field");
    StSerialConfig_t rec;
    std::memset(&rec, 0, sizeof(rec));
    int r = PortAndBaud(w[0], w[1], kComBauds, pszResponse, &rec);
    if (r != CMD_RESULT_OK)
        return r;
    // Optional fields in this order: parity, data bits, stop bits,
    // handshake, break.
    struct Field {
        const char* list;
        bool storeNumber;
        uint32_t* value;
    } fields[] = {{kParity, false, &rec.ulParity},
                  {kDataBits, true, &rec.ulDataBits},
                  {kStopBits, true, &rec.ulStopBits},
                  {kHandshake, false, &rec.ulHandshake},
                  {kBreak, false, &rec.ulBreak}};
    for (int i = 2; i < w.n; ++i) {
        // Word i belongs to table entry i - 2, so words 2 to 6 match the five entries. The 7 of
        // Words and the table must change together.
        const Field& f = fields[i - 2];
        if (!KeywordField(w[i], f.list, f.storeNumber, f.value))
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[i]);
    }
    return Send(pvOut, piOutLen, &rec, sizeof(rec));
}

// Works like CP_SERIALCONFIG but with the longer rate list and three optional words. Handshake and
// break cannot be given here and stay 0.
int CP_COM(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    if (IsBlank(pszParam))
        return CMD_RESULT_MISSING_FIELD;
    std::string strText = Upper(pszParam);
    Words<7> w(strText.c_str());
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Too less field");
    // Two required and three optional words make five. The limit also keeps i - 2 inside the
    // three-entry table below.
    if (w.n >= 6)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Too much fields");
    StSerialConfig_t rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.ulBaud = 115200;
    // Data bits start at 8, so COM1 9600 is sent with 8 data bits, parity 0 and stop bits 0, which
    // stands for not given.
    rec.ulDataBits = 8;
    int r = PortAndBaud(w[0], w[1], kConfigComBauds, pszResponse, &rec);
    if (r != CMD_RESULT_OK)
        return r;
    // This form takes data bits before parity.
    struct Field {
        const char* list;
        bool storeNumber;
        uint32_t* value;
    } fields[] = {{kDataBits, true, &rec.ulDataBits}, {kParity, false, &rec.ulParity}, {kStopBits, true, &rec.ulStopBits}};
    for (int i = 2; i < w.n; ++i) {
        const Field& f = fields[i - 2];
        if (!KeywordField(w[i], f.list, f.storeNumber, f.value))
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[i]);
    }
    return Send(pvOut, piOutLen, &rec, sizeof(rec));
}

int CP_COM_RXMODE(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    std::string strText = Upper(pszParam);
    Words<3> w(strText.c_str());
    // A blank text ends here too, so this command has no separate missing-field result as COM has.
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Too less field!\r\n");
    if (w.n >= 3)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Too more field!\r\n");
    if (std::strlen(w[0]) > kPortMax)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[0]);
    int iMode = -1;
    if (!Keyword(w[1], kRxMode, &iMode))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, w[1]);
    StRxModeConfig_t rec;
    std::memset(&rec, 0, sizeof(rec));
    PutText(rec.szPort, sizeof(rec.szPort), w[0]);
    rec.ulRxMode = static_cast<uint32_t>(iMode);
    // The command has no words for these two fields, so every accepted record carries 21 and 1.
    rec.ulTxMode = 21;
    rec.ulResponses = 1;
    return Send(pvOut, piOutLen, &rec, sizeof(rec));
}

int CP_PASSBY(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return PassBy(pszParam, pszResponse, pvOut, piOutLen, false);
}

int CP_DPASSBY(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    return PassBy(pszParam, pszResponse, pvOut, piOutLen, true);
}

int CP_SENDHEX(const char* pszParam, char* pszResponse, void* pvOut, int* piOutLen, int, const char*)
{
    Words<3> w(pszParam);
    if (w.n < 2)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "Too less field\r\n");
    long long llCount = 0;
    // 500 bytes make 1000 digits, which fit the 1024 bytes of szHex. With the closing zero byte,
    // 511 is the highest count that buffer could hold.
    if (!Int(w[1], 0, 500, &llCount))
        return Refuse(pszResponse, CMD_RESULT_OUT_OF_RANGE, w[1]);
    // This has to come before the length comparison, which would refuse the same input with
    // another result and text.
    if (w.n == 3 && llCount == 0)
        return Refuse(pszResponse, CMD_RESULT_RELATIVE, "messages should be blank if length is '0'");
    // With two words this relies on w[2] reading as empty: COM1 0 has 0 digits against 2 * 0 and
    // passes, COM1 3 has 0 against 6 and is refused. COM1 2 a1ff has 4 against 4 and is stored as
    // A1FF.
    std::string strHex = Upper(w[2]);
    if (strHex.size() != static_cast<size_t>(2 * llCount))
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "message length does not match field 'length'\r\n");
    // The cast is needed because isxdigit is undefined for negative values, which a char above 127
    // can have.
    for (char c : strHex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return Refuse(pszResponse, CMD_RESULT_GRAMMAR, "message can only include hex characters\r\n");
    std::string strPort = Upper(w[0]);
    if (strPort.size() > kPortMax)
        return Refuse(pszResponse, CMD_RESULT_GRAMMAR, strPort.c_str());
    StSendHex_t rec;
    std::memset(&rec, 0, sizeof(rec));
    PutText(rec.szPort, sizeof(rec.szPort), strPort.c_str());
    rec.ulCount = static_cast<uint32_t>(llCount);
    PutText(rec.szHex, sizeof(rec.szHex), strHex.c_str());
    return Send(pvOut, piOutLen, &rec, sizeof(rec));
}
