// Output forms shared by every log handler: the long ASCII header, the
// abbreviated header, the receiver-status header, the binary and short binary
// packers, the check-value closings (CRC-32 and NMEA XOR), the compact and
// Newstar frames, and the argument checks of the handler contract.
//
// Every writer is bounded: it is given the room left at `out` and, when the
// result does not fit, writes nothing there and reports failure (0 bytes for
// the writers that return a length, 2 for those that return a handler
// result). Handlers write behind the 52-byte StBuf_t header of the 64 KB
// send buffer, so their room is ZOL_LOG_OUT_ROOM.
//
// Functions ending in "At" take the current system milliseconds as an
// argument (tests pin it); the others read vl_GetSysTime.
#ifndef ZOL_LOGS_FORMS_LOGFORMS_H
#define ZOL_LOGS_FORMS_LOGFORMS_H

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "common/device/Oem4Header.h"
#include "common/device/ZolDeviceIO.h"
#include "main/base/registry/LogRequestTable.h"
#include "common/util/ByteOrder.h"

#define ZOL_LOG_SEND_BUFFER 65536
#define ZOL_LOG_BUF_HEADER 52
#define ZOL_LOG_OUT_ROOM (ZOL_LOG_SEND_BUFFER - ZOL_LOG_BUF_HEADER)
#define ZOL_LOG_SHORT_HEADER_LEN 24

// Handler results.
enum ELogHandlerResult_t {
    LogResult_Sent = 0,
    LogResult_Nothing = 1,
    LogResult_BadArg = 2,
};

// Where the 9th field of the ASCII headers (latency) comes from.
enum ELogLatency_t {
    LogLatency_Now = 0,    // current system ms - time stamp of the header
    LogLatency_Header = 1, // the 16-bit latency already in header bytes 24-25
};

// Check value that closes a text output.
enum ELogCheck_t {
    LogCheck_Crc32 = 0,      // "*%08x\r\n"
    LogCheck_Crc32Upper = 1, // "*%08X\r\n" (raw-frame logs)
    LogCheck_Xor = 2,        // "*%02X\r\n", CalculateNMEACheckSum
};

// Options of the binary header fill.
enum ELogBinaryFill_t {
    LogFill_KeepLatency = 0, // bytes 24-27 stay as in the template
    LogFill_SetLatency = 1,  // bytes 24-25 := now - time stamp (16 bits)
};

// Text formatter of a log unit: writes a NUL-terminated text and sets *outLen
// to its length.
typedef int (*ZolLogTextFormatter_t)(const void* record, const char* portName, char* out, int* outLen);

// A little-endian field of a record image, read without alignment needs.

// ---- handler contract ----------------------------------------------------

// 2 when data, port, out or outLen is null or the length is negative (bit 31
// set); 0 otherwise.
int CheckLogHandlerArgs(const void* data, int length, const StLogOutPort_t* port, const char* out,
                        const int* outLen);

// 2 when the record, the port name or out is null or the length has bit 31
// set; otherwise the formatter's result.
int FormatLogChecked(ZolLogTextFormatter_t formatter, const void* record, int length, const char* portName,
                     char* out, int* outLen);

// ---- binary header ---------------------------------------------------------

// Resets a header for reuse: sync and length 28, bytes 6-11 and 14-19 zero,
// idle 90, time status 20; message identifier and bytes 20-27 are kept.
// 0, or 2 for a null header.
int InitBinaryLogHeader(OEM4_BINARY_HEADER* header);

// dst := the template with header length 28, message identifier, type, port
// address and body length set; with LogFill_SetLatency bytes 24-25 become
// (nowMs - time stamp) truncated to 16 bits.
void FillBinaryLogHeaderAt(OEM4_BINARY_HEADER* dst, const OEM4_BINARY_HEADER* tmpl, uint16_t msgId,
                           uint8_t msgType, uint8_t portAddr, uint16_t bodyLen, int fill, uint32_t nowMs);
void FillBinaryLogHeader(OEM4_BINARY_HEADER* dst, const OEM4_BINARY_HEADER* tmpl, uint16_t msgId,
                         uint8_t msgType, uint8_t portAddr, uint16_t bodyLen, int fill);

// Copies a filled header, bodyLen body bytes and the CRC-32 of both
// (little-endian) to out. Returns 28 + bodyLen + 4, or 0 when it does not fit
// in room, bodyLen is negative or above 65535, or an argument is null.
int PackBinaryLog(char* out, int room, const OEM4_BINARY_HEADER* header, const void* body, int bodyLen);

// Packer of an already built image (header and body, `length` bytes): sets
// byte 7 to the port's address, then copies header length + body length
// bytes and their CRC-32 to out and SETS *outLen to that count + 4. 0 done;
// 2 when an argument is null, the length has bit 31 set, the image is
// shorter than its header says, or the output does not fit in room.
int WriteBinaryLogSized(void* image, int length, const StLogOutPort_t* port, char* out, int room, int* outLen);
int WriteBinaryLog(void* image, int length, const StLogOutPort_t* port, char* out, int* outLen);

// Record converter: image := the epoch header filled as above (latency set)
// followed by the body. Returns 28 + bodyLen, 0 when it does not fit in room
// or an argument is bad.
int BuildBinaryLogImageAt(char* image, int room, const OEM4_BINARY_HEADER* epochHeader, uint16_t msgId,
                          uint8_t msgType, const void* body, int bodyLen, uint32_t nowMs);
int BuildBinaryLogImage(char* image, int room, const OEM4_BINARY_HEADER* epochHeader, uint16_t msgId,
                        uint8_t msgType, const void* body, int bodyLen);

// The registered binary handlers' step: header from the epoch header (fill
// as in FillBinaryLogHeader, address of the port), body and CRC-32 appended
// at out + *outLen, *outLen advanced. 0 appended; 2 for a bad argument or
// when the output would pass the handler's room (ZOL_LOG_OUT_ROOM).
int AppendBinaryLogAt(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* epochHeader,
                      uint16_t msgId, uint8_t msgType, const void* body, int bodyLen, int fill, uint32_t nowMs);
int AppendBinaryLog(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* epochHeader,
                    uint16_t msgId, uint8_t msgType, const void* body, int bodyLen, int fill = LogFill_SetLatency);

// The ASCII handlers' step: long header with the port's name, body text and
// "*%08x\r\n" appended at out + *outLen, *outLen advanced. 0 or 2 as above.
int AppendAsciiLogAt(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                     const char* logName, const char* body, int bodyLen, bool trimComma, int latency,
                     uint32_t nowMs);
int AppendAsciiLog(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                   const char* logName, const char* body, int bodyLen, bool trimComma = false,
                   int latency = LogLatency_Now);

// The abbreviated handlers' step: header line, then the body lines as given
// ("<\t" lines ending CR LF, built by the unit); no check value.
int AppendAbbrevLogAt(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                      const char* logName, const char* lines, int linesLen, int latency, uint32_t nowMs);
int AppendAbbrevLog(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                    const char* logName, const char* lines, int linesLen, int latency = LogLatency_Now);

// The status-header handlers' step: StatusLogHeader with the name, the body,
// then the check value `check` over the text from checkFrom (1: after the
// '#', 0: the '#' included).
int AppendStatusLogAt(char* out, int* outLen, const StVmrZolHeader_t* status, const char* logName,
                      const char* body, int bodyLen, int check, int checkFrom, uint32_t nowMs);
int AppendStatusLog(char* out, int* outLen, const StVmrZolHeader_t* status, const char* logName,
                    const char* body, int bodyLen, int check, int checkFrom);

// The short binary handlers' step (PackShortBinaryLog at out + *outLen).
int AppendShortBinaryLog(char* out, int* outLen, const StVmrZolHeader_t* status, uint16_t msgId, const void* body,
                         int bodyLen);

// A '$'-led sentence (without its closing) copied to out + *outLen and
// closed with "*%02X\r\n"; *outLen advanced. 0 or 2.
int AppendNmeaSentence(char* out, int* outLen, const char* sentence, int len);

// ---- short binary form -------------------------------------------------------

// header := bytes 8-31 of the status record with the message identifier at
// bytes 4-5 and the body length at 6-7.
void ShortBinaryLogHeader(uint8_t header[ZOL_LOG_SHORT_HEADER_LEN], const StVmrZolHeader_t* status,
                          uint16_t msgId, uint16_t bodyLen);
// 24-byte header + body + CRC-32; returns 24 + bodyLen + 4, 0 when it does
// not fit or an argument is bad.
int PackShortBinaryLog(char* out, int room, const StVmrZolHeader_t* status, uint16_t msgId, const void* body,
                       int bodyLen);

// ---- text headers ------------------------------------------------------------

// "%sA,%s,%d,%.1f,%s,%d,%.3lf,%d,%d,%d;" - the name is passed as the unit
// prints it, with its '#' ("#BESTPOS"). Returns the text length (a NUL
// follows), 0 when it does not fit in room or an argument is null.
int AsciiLogHeaderAt(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                     const char* portName, int latency, uint32_t nowMs);
int AsciiLogHeader(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                   const char* portName, int latency = LogLatency_Now);

// "<%s %s %d %f %s %d %05f %d %d %d\r\n" with the bare name.
int AbbrevLogHeaderAt(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                      const char* portName, int latency, uint32_t nowMs);
int AbbrevLogHeader(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                    const char* portName, int latency = LogLatency_Now);

// "#%s,%d,%s,%s,%u,%u,%x,%u,%u,%u;" from the receiver status record.
int StatusLogHeaderAt(char* out, int room, const StVmrZolHeader_t* status, const char* logName, uint32_t nowMs);
int StatusLogHeader(char* out, int room, const StVmrZolHeader_t* status, const char* logName);

// ---- closings ----------------------------------------------------------------

// Appends the check value over text[checkFrom, len) and CR LF at text + len.
// Returns the new length (a NUL follows), 0 when it does not fit in room or
// checkFrom is outside the text.
int AppendLogCheck(char* text, int len, int room, int checkFrom, int check);
// '#'-led ASCII logs: CRC-32 of everything after the '#'. With trimComma a
// trailing comma of the body is dropped first.
int CloseAsciiLog(char* text, int len, int room, bool trimComma = false);
// '$'-led sentences: XOR of everything after the '$'.
int CloseNmeaSentence(char* text, int len, int room);

// header + body + closing in one go: out gets the long ASCII header, the body
// text and "*%08x\r\n" (trailing body comma dropped when trimComma).
int FormatAsciiLogAt(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                     const char* portName, const char* body, int bodyLen, bool trimComma, int latency,
                     uint32_t nowMs);
int FormatAsciiLog(char* out, int room, const OEM4_BINARY_HEADER* header, const char* logName,
                   const char* portName, const char* body, int bodyLen, bool trimComma = false,
                   int latency = LogLatency_Now);

// ---- frames ------------------------------------------------------------------

// 0xFE, three tag letters, payload, CalculateCRC256(payload), 0xFF: payload
// + 6 bytes; 0 when it does not fit or an argument is bad.
int CompactFrame(const char* tag, const void* payload, int payloadLen, char* out, int room);
// "Newstar", payload, CalculateCRC256(payload): payload + 8 bytes.
int NewstarFrame(const void* payload, int payloadLen, char* out, int room);

// ---- bounded text builder ----------------------------------------------------

// Appends formatted text to a fixed buffer and remembers an overflow: once a
// piece does not fit, nothing more is written and Ok() stays false. The text
// is always NUL-terminated within the buffer.
class CLogText {
public:
    CLogText(char* buffer, int room);
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool VPrintf(const char* format, va_list args);
    bool Append(const char* text, int length);
    // Drops one trailing comma, if any.
    void TrimComma();
    int Length() const { return m_iLen; }
    bool Ok() const { return m_bOk; }
    char* Data() { return m_pcBuf; }

private:
    char* m_pcBuf;
    int m_iRoom;
    int m_iLen;
    bool m_bOk;
};

#endif // ZOL_LOGS_FORMS_LOGFORMS_H
