// Pieces the matched and fast RTK log units share: the form a handler
// writes, the position body text and the closing of each form.
#ifndef ZOL_LOGS_RTK_RTKLOGTEXT_H
#define ZOL_LOGS_RTK_RTKLOGTEXT_H

#include <cstdint>

#include "common/device/Oem4Header.h"
#include "logs/solution/forms/LogForms.h"
#include "main/base/registry/LogRequestTable.h"
#include "logs/solution/rtk/RtkLogs.h"
#include "gnss/sollog/SolutionLogBodies.h"

enum ERtkLogForm_t { RtkForm_Binary, RtkForm_Ascii, RtkForm_Abbrev };

// Printable text of an enumeration lookup that may find nothing.
inline const char* RtkText(const char* p) { return p != nullptr ? p : "(null)"; }

// A registered handler that formats its record with one unit of a log file:
// unit(form, message identifier, printed name, record, length, port, out, outLen).
#define ZOL_RTK_DEFINE(fn, unit, form, id, name)                                                                   \
    ZOL_RTK_LOG_HANDLER(fn)                                                                                        \
    {                                                                                                              \
        (void)entry;                                                                                               \
        return unit(form, id, name, data, length, port, out, outLen);                                              \
    }

// Room for the longest text body: 70 entries of the widest entry format.
#define ZOL_RTK_LOG_TEXT_ROOM 16384

// Position body text in the ASCII (comma) or abbreviated (space) layout;
// the station identifier is printed with at most its four characters.
bool RtkPositionText(const StPositionLogBody_t& b, bool abbrev, CLogText& t);

// Writes the image in the given form: binary (header, body, CRC-32) or text
// (header line, the body text, closing). hdr carries the time; its length,
// identifier, type and body length are set here.
int RtkEmitLog(ERtkLogForm_t form, OEM4_BINARY_HEADER hdr, uint16_t msgId, const void* body, int bodyLen,
               const char* name, CLogText& text, bool trimComma, StLogOutPort_t* port, char* out, int* outLen);

// Whole-record binary log: the record copied with header length 28, the
// message identifier and body length set, then its CRC-32.
int RtkWholeRecordLog(const void* data, int length, int recordSize, uint16_t msgId, char* out, int* outLen);

#endif // ZOL_LOGS_RTK_RTKLOGTEXT_H
