// Texts of a port device's command handling: the "$command" response
// sentences, the secret masking of echoed and logged command lines, and the
// command lines a port sends itself for the CC and GJB sentences and for
// BBDEBUG.
//
// Every function writes at most `size` bytes including the terminating zero
// and returns the length written (0 when nothing fits).
#ifndef ZOL_DEVICE_PORTCOMMANDTEXT_H
#define ZOL_DEVICE_PORTCOMMANDTEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// Largest response a port hands to SendResponseStr (its limit).
constexpr int PORT_RESPONSE_MAX = 460;
// The command text echoed in a response is cut to this many characters.
constexpr int PORT_ECHO_MAX = 300;
// Room for any text the translations below produce.
constexpr int PORT_TRANSLATE_MAX = 1024;

// Formats like printf, removes every CR and LF, and appends "*%02X\r\n" with
// the NMEA checksum of the text after its leading '$' (of the whole text when
// it has none). A text too long for `size` is cut so that the checksum and
// the line end always fit. Returns the total length, 0 when `size` < 7.
int PortNmeaPrintf(char* out, int size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
int PortNmeaVPrintf(char* out, int size, const char* format, va_list ap);

// The command text as a response echoes it: secrets masked, CR and LF
// removed, at most PORT_ECHO_MAX characters. `text` is read up to its NUL or
// `max` bytes.
int PortEchoText(char* out, int size, const char* text, size_t max);

// Response sentences (all built with PortNmeaPrintf; `size` is normally
// PORT_RESPONSE_MAX + 1). The command texts are echoed with PortEchoText.
int PortRespTooLong(char* out, int size);                                    // "$command is to long!"
int PortRespHelp(char* out, int size, const char* help);                     // "$command,help,response:%s"
int PortRespError(char* out, int size, const char* cmd, const char* detail); // "$command,%s,response: %s"
int PortRespNoDevice(char* out, int size, const char* cmd, const char* dev); // "...response can't found device %s"
int PortRespOk(char* out, int size, const char* cmd);                        // "$command,%s,response: OK"

// Copies a command line with the fields that carry passwords, keys or
// provisioned values replaced by "****": the password of CONFIG NCOM1 to
// NCOM3, the user's password of CONFIG NCOM20, the key and secret of
// QXWZCONFIG, the login password of DATASERVERCONFIG and CONFIG FTP, the
// passwords of PASSWD and, starred character for character, the value
// words of #TEV (TevMaskLine). Command names are matched
// without regard to case; words are separated by spaces and commas as the
// parser separates them. `line` is read up to its NUL or `max` bytes.
// Returns 1 when something was masked, 0 when the line was copied unchanged.
int MaskCommandSecrets(char* out, int size, const char* line, size_t max);

// A copy of a response or refusal text (for example a handler's answer that
// quotes the offending field) with every secret of the command line it
// answers replaced by "****": the words MaskCommandSecrets masks, as typed,
// upper-cased and without their double quotes. A refusal's leading parser
// error text is kept whole. `line` and `text` are read up to their NUL or
// their `max` bytes.
std::string MaskResponseSecrets(const char* line, size_t lineMax, const char* text, size_t textMax);

// A period in seconds printed with `decimals` decimals, or with as many as
// it needs when that would change its value (0.05 s stays "0.05" where one
// decimal would make it a tenth of a second).
int PortFormatPeriod(char* out, int size, double seconds, int decimals);

// GJBRMO record (21 bytes, packed): message name, action, period.
#pragma pack(push, 1)
struct StGjbRmoRecord_t {
    char    szMsgName[16]; // "GGA", "RMC", "GBS", "GFA", "GRS", "OBS" or empty
    uint8_t ucAction;      // 1 unlog, 2 log, 3 unlog all, 4 log all
    float   fPeriod_s;
};
#pragma pack(pop)
static_assert(sizeof(StGjbRmoRecord_t) == 21, "StGjbRmoRecord_t is 21 bytes");
static_assert(offsetof(StGjbRmoRecord_t, ucAction) == 16, "action at 16");
static_assert(offsetof(StGjbRmoRecord_t, fPeriod_s) == 17, "period at 17");

// Translates a GJBRMO record into the LOG and UNLOG lines it stands for,
// followed by "saveconfig\r\n". `out` must hold PORT_TRANSLATE_MAX bytes;
// `length` receives the text length. 0, or 2 for a null argument.
int TranslatetoZol20_CCRMO(void* record, char* out, int& length);

// Lines for a CCRMO record (StCcRmoCmd_t: name[8], i32 action, i32 interval
// in ms), ending in "saveconfig\r\n". Returns the text length; 0 for a
// record shorter than 16 bytes.
int PortCcRmoLines(char* out, int size, const uint8_t* record, size_t length);
// Lines for a CCPRD record (StCcPrdCmd_t, 58 bytes): "CCPRO %f\r\n" when its
// first flag is set, else "UNLOG CCPRO\r\n". 0 for a short record.
int PortCcPrdLines(char* out, int size, const uint8_t* record, size_t length);
// The line for a GJBPRD record (StGjbPrdCmd_t, 57 bytes): a CCPRO request at
// its period. 0 for a short record.
int PortGjbPrdLine(char* out, int size, const uint8_t* record, size_t length);
// The lines BBDEBUG ON (on != 0) or OFF sends to the port's own endpoint.
int PortBbDebugLines(char* out, int size, int on);

// Cuts `text` at its first CR LF: returns the length of the line including
// the CR LF (the rest when it has none), 0 at the end.
int PortNextLine(const char* text, int length);

// The message of a SEND record (port[32], message[128] in double quotes)
// without its quotes, plus CR LF. Returns the length; 0 for a short record
// or a message that is not quoted. `port` (32 bytes) receives the port name.
int PortSendText(char* out, int size, char* port, const uint8_t* record, size_t length);
// The bytes of a SENDHEX record (port[32], u32 count, hex digit pairs[1024]):
// at most the count and at most 500. Returns the byte count, -1 for a short
// record, a count above 500 or a character that is no hexadecimal digit.
int PortSendHexBytes(uint8_t* out, int size, char* port, const uint8_t* record, size_t length);

// "<dir>/<name>" where dir is ZOL_TMP_DIR, else a moved run-time root, else
// the board's "/tmp": the folder of the board's small state files ("bb.log",
// "simumode.log").
int PortTmpFilePath(char* out, int size, const char* name);

#endif // ZOL_DEVICE_PORTCOMMANDTEXT_H
