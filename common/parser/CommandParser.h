// The command parser: turns one line of command text into the binary command
// record StCmdHeader_t followed by the handler's payload, or into a failure
// record with an error text.
//
// Output buffer layout after CommandParsing / CmdParsing:
//   result 0:            StCmdHeader_t, then the payload; *outLen = total length
//   any other result r:  StCmdHeader_t with command identifier 0, then a
//                        256-byte error text "<g_errorstring[r]>,<detail>";
//                        *outLen = 256
//   result 11 (echo or prompt line) and a line without CR LF: nothing written
#pragma once

#include "common/parser/CmdFields.h"
#include "common/parser/CmdHash.h"
#include "common/parser/CmdTypes.h"

// Error texts indexed by result code.
extern const char g_errorstring[CMD_ERRSTRING_COUNT][128];

class CCommandParser {
public:
    CCommandParser();
    virtual ~CCommandParser();

    // Stores the owning device's name (at most 31 characters) and builds the
    // hash tables once per process. 2 when the device name is missing, else 0.
    int Initialize(const char* pszIgnored, const char* pszDeviceName);

    // Parses one command message body of `length` bytes. At most 1024 bytes
    // are looked at; they must hold a CR LF (else 3 and nothing is written),
    // and the line is cut at the first one. `response` receives the handler's
    // detail text (CMD_RESPONSE_SIZE bytes), `out` the record
    // (CMD_OUTPUT_SIZE bytes). Returns the result code; 2 for null buffers.
    int CommandParsing(const char* text, int length, char* response, char* out,
                       int* outLen);

    // As CommandParsing, but only up to the look-up of the command name: no
    // handler runs and nothing waits. CMD_RESULT_OK when a command of that
    // name exists (the line is to be parsed whole), CMD_RESULT_SKIP for the
    // receiver's own answers coming back; otherwise the result and failure
    // record CommandParsing gives the line. Reads only what the parser
    // never changes, so any thread may call it beside a parse.
    int NameCheck(const char* text, int length, char* out, int* outLen) const;
    const char* GetDeviceName() const { return m_szDeviceName; }

private:
    char m_szDeviceName[CMD_DEVNAME_SIZE];
};

// Parses one line (without CR LF) on behalf of device `devName`. A line longer
// than 1023 characters is cut there. See the layout above.
int CmdParsing(const char* line, char* response, char* out, int* outLen,
               const char* devName);

// The look-up part of CmdParsing for one line (without CR LF): see
// CCommandParser::NameCheck.
int CmdNameCheck(const char* line, char* out, int* outLen);
