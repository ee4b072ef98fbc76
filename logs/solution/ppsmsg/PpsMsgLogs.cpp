/*
 * Turns the baseband's PPS record into a binary or an ASCII log. Both handlers first check the
 * arguments with RecordUsable, then drop untimed records with Timed, and only then read the
 * record. The binary form keeps the body bytes and renews the header fields that depend on the
 * output; the ASCII form decodes the body field by field. *outLen is the append position in the
 * shared output buffer.
 */
#include "logs/solution/ppsmsg/PpsMsgLogs.h"

#include <cstring>

#include "logs/solution/forms/LogForms.h"
#include "common/util/ByteOrder.h"

namespace {

constexpr int kHeader = 28;
// 108 - 28 = 80 bytes.
constexpr int kBody = ZOL_BBPPSMSG_RECORD_SIZE - kHeader;

// The record must hold the whole message; the module always passes 108 bytes.
bool RecordUsable(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen)
{
    return data != nullptr && length >= ZOL_BBPPSMSG_RECORD_SIZE && port != nullptr && out != nullptr &&
           outLen != nullptr && *outLen >= 0 && *outLen <= ZOL_LOG_OUT_ROOM;
}

// The record's header is the epoch header at the message's arrival: a PPS
// message that came before the receiver had a time carries week 0 and is
// not sent.
bool Timed(const void* data)
{
    // The week is the 16-bit little-endian value at header bytes 14-15.
    return LoadLe<uint16_t>(static_cast<const uint8_t*>(data), 14) != 0;
}

} // namespace

int Log_BBPPSMSGB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t*)
{
    if (!RecordUsable(data, length, port, out, outLen)) return LogResult_BadArg;
    if (!Timed(data)) return LogResult_Nothing;
    uint8_t image[ZOL_BBPPSMSG_RECORD_SIZE];
    memcpy(image, data, sizeof image);
    OEM4_BINARY_HEADER h;
    memcpy(&h, image, sizeof h);
    // Week and time stay those of the record; only length, type, id and port fields are replaced
    // for this output.
    h.ucHeaderLen = kHeader;
    h.ucMsgType = 0;
    h.usMsgId = ZOL_LOG_BBPPSMSGB;
    h.ucPortAddr = port->ucPortAddr;
    h.usMsgLen = kBody;
    const int n = PackBinaryLog(out + *outLen, ZOL_LOG_OUT_ROOM - *outLen, &h, image + kHeader, kBody);
    // A packed size of 0 means failure, and *outLen is left alone so the next log starts at the
    // same place.
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return LogResult_Sent;
}

int Log_BBPPSMSGA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t*)
{
    if (!RecordUsable(data, length, port, out, outLen)) return LogResult_BadArg;
    if (!Timed(data)) return LogResult_Nothing;
    const uint8_t* r = static_cast<const uint8_t*>(data);
    OEM4_BINARY_HEADER h;
    memcpy(&h, r, sizeof h);
    const uint8_t* b = r + kHeader;
    char text[512];
    CLogText t(text, sizeof text);
    // The fields are loaded by byte offset because the body is not aligned for doubles: body
    // offset 16 is record offset 44, no multiple of 8.
    auto i32 = [b](int off) { return LoadLe<int32_t>(b, off); };
    auto f64 = [b](int off) { return LoadLe<double>(b, off); };
    t.Printf("%d,%d,%d,%d,%.6f,%d,%d,%d,%d,%d,%d,%08x,%08x,%.11lf,%.11lf,%.4lf", i32(0), i32(4), i32(8), i32(12),
             f64(16), i32(24), i32(28), i32(32), i32(36), i32(40), i32(44), LoadLe<uint32_t>(b, 48),
             LoadLe<uint32_t>(b, 52), f64(56), f64(64), f64(72));
    // Text that did not fit its buffer is refused before anything reaches the output.
    if (!t.Ok()) return LogResult_BadArg;
    return AppendAsciiLog(out, outLen, port, &h, "#BBPPSMSG", text, t.Length());
}
