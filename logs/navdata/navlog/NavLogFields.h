// Body field tables of the navigation-data logs and the text and binary
// steps every one of their handlers shares.
//
// A log's ASCII body is described once as a table of fields (offset, type,
// printf format, repeat count); the same table bounds every read to the
// body's length. The record-image steps copy the caller's image, patch the
// header copy (length 28, identifier, type 0, body length), apply the PRN
// rule of the log's system to the copy and write the binary or ASCII form.
#ifndef ZOL_LOGS_NAVDATA_NAVLOGFIELDS_H
#define ZOL_LOGS_NAVDATA_NAVLOGFIELDS_H

#include <cstdint>
#include <cstring>

#include "logs/solution/forms/LogForms.h"
#include "main/base/registry/LogRequestTable.h"
#include "common/util/ByteOrder.h"

// Unaligned little-endian field access of records and bodies.

enum ENavFieldType_t : uint8_t {
    NavF_U8,
    NavF_I8,
    NavF_U16,
    NavF_I16,
    NavF_U32,
    NavF_I32,
    NavF_I64,
    NavF_F32,    // widened to double
    NavF_F64,
    NavF_Bool32, // "TRUE" when the value is 1, else "FALSE"
    NavF_MsAsS,  // uint32 milliseconds printed as value x 0.001
    NavF_Hex,    // `count` bytes as lower-case hex digits, one field
    NavF_Zero,   // a constant 0 printed with the format
};

struct StNavField_t {
    uint16_t    usOffset;
    uint8_t     ucType;  // ENavFieldType_t
    uint8_t     ucCount; // repeats at the type's stride (NavF_Hex: bytes)
    const char* pcFormat;
};

#define ZOL_NAV_FIELDS(table) (table), static_cast<int>(sizeof(table) / sizeof((table)[0]))

// Bytes a field row spans.
int NavFieldSpan(const StNavField_t& f);
// Largest offset + span of a table.
int NavFieldsEnd(const StNavField_t* fields, int count);

// Appends every field of the table, each followed by a comma. False when a
// field lies outside bodyLen or the text does not fit.
bool AppendNavFields(CLogText& text, const uint8_t* body, int bodyLen, const StNavField_t* fields, int count);

// PRN rules applied to the first field of a body copy.
enum ENavPrnRule_t : uint8_t {
    NavPrnRule_None,
    NavPrnRule_Gps32,   // PRN + GPS offset
    NavPrnRule_Gps8,    // (PRN + GPS offset) modulo 256
    NavPrnRule_Glo16,   // index kept at offset 37, else index - 37 + offset
    NavPrnRule_Bds32,   // index - 160 + BDS offset
    NavPrnRule_Bds8,    // the same modulo 256
    NavPrnRule_Gal32,   // index - 74 + Galileo offset
    NavPrnRule_Bds8At1, // BDS rule on the 8-bit field at body byte 1
};
void ApplyNavPrnRule(uint8_t* body, int rule);

// 2 when data, port, out or outLen is missing, the length is negative or the
// output length already passes the handler's room; 0 otherwise.
int CheckNavHandlerArgs(const void* data, int length, const StLogOutPort_t* port, const char* out,
                        const int* outLen);

// Description of one record-image log: body length in the header, message
// identifier of the binary form (patched in both forms), the name given to
// the ASCII header, the PRN rule and the ASCII body table.
struct StNavImageLog_t {
    uint16_t            usMsgId;
    uint16_t            usBodyLen;   // written into bytes 8-9; also the bytes read
    const char*         pcAsciiName; // "#GPSEPHEM"
    uint8_t             ucPrnRule;   // ENavPrnRule_t
    uint8_t             ucCheck;     // ELogCheck_t of the A form
    const StNavField_t* pstFields;
    int                 iFieldCount;
    // 0 to go on, else the handler's result; sees the patched copy before
    // the PRN rule. May be null.
    int (*pfnTest)(const uint8_t* body);
};

#define ZOL_NAV_IMAGE_MAX (28 + 4 + 37 * 112)

// The binary form: the image copy with header byte 7 := port address and
// its CRC-32, appended at out + *outLen.
int NavImageLogB(const StNavImageLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out,
                 int* outLen);
// The ASCII form: AsciiLogHeader of the patched copy, the body fields joined
// by commas, the check value.
int NavImageLogA(const StNavImageLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out,
                 int* outLen);

// Copies the image into copy (which holds ZOL_NAV_IMAGE_MAX bytes) and patches
// the header; 2 when the image is shorter than 28 + body length.
int CopyNavImage(const void* data, int length, uint16_t msgId, uint16_t bodyLen, uint8_t* copy);

// ASCII output of an already built header and body text: header text, body,
// closing over everything after the '#'. Appended at out + *outLen.
int AppendNavAscii(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                   const char* name, const char* body, int bodyLen, int check);
// Status-header output ("#NAME,...;" + body + "*%08x").
int AppendNavStatus(char* out, int* outLen, const char* name, const char* body, int bodyLen);
// Short binary output with the status header.
int AppendNavShortBinary(char* out, int* outLen, uint16_t msgId, const void* body, int bodyLen);
// A copy of the epoch header template (all zero but the sync bytes when none
// is set) with header length 28, the identifier, message type 0 and the body
// length.
OEM4_BINARY_HEADER NavTemplateHeader(uint16_t msgId, uint16_t bodyLen);
// Binary output of header + body + CRC-32 (header byte 7 := port address).
int AppendNavBinary(char* out, int* outLen, const StLogOutPort_t* port, OEM4_BINARY_HEADER header,
                    const void* body, int bodyLen);

#endif // ZOL_LOGS_NAVDATA_NAVLOGFIELDS_H
