/*
 * Appends small logs to a caller's buffer, where *outLen is both the write position and the
 * running total, limited to ZOL_LOG_OUT_ROOM. The debug texts and the raw package are fetched from
 * the log context and copied as plain bytes by CopyOut, after Bad has checked the arguments. The
 * tick and odometer handlers only choose an id or a record form and leave checks and packing to
 * WriteTick, WriteOdometerB and WriteOdometerA. The data argument is at most tested for null; the
 * content comes from the context.
 */
#include "logs/solution/periph/PeriphLogs.h"

#include <cstdio>
#include <cstring>

#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"

namespace {

// True when the call must be refused. A fill level equal to ZOL_LOG_OUT_ROOM still passes and
// leaves room for 0 bytes.
bool Bad(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen)
{
    return data == nullptr || length < 0 || port == nullptr || out == nullptr || outLen == nullptr || *outLen < 0 ||
           *outLen > ZOL_LOG_OUT_ROOM;
}

// Copies n bytes to the output; 2 when they do not fit (nothing is cut).
int CopyOut(char* out, int* outLen, const void* src, size_t n)
{
    // The cast relies on Bad having kept *outLen within 0 to ZOL_LOG_OUT_ROOM: a negative
    // difference would become a huge size_t and let an oversized n through.
    if (n > static_cast<size_t>(ZOL_LOG_OUT_ROOM - *outLen)) return LogResult_BadArg;
    // With n of 0 the source pointer is not used, so an empty text may come with a null pointer.
    if (n > 0) memcpy(out + *outLen, src, n);
    *outLen += static_cast<int>(n);
    return 0;
}

// Packs a header without a body. The result is 0 on each path, so only *outLen shows whether bytes
// were added.
int WriteTick(uint16_t msgId, const void* data, int length, char* out, int* outLen)
{
    if (data == nullptr || length < 0 || out == nullptr || outLen == nullptr || *outLen < 0 ||
        *outLen > ZOL_LOG_OUT_ROOM)
        return 0;
    OEM4_BINARY_HEADER h;
    // The id and length are set in a copy, which leaves the shared epoch header as it was.
    memcpy(&h, LogObsEpochHeader(), sizeof h);
    h.usMsgId = msgId;
    h.usMsgLen = 0;
    const int n = PackBinaryLog(out + *outLen, ZOL_LOG_OUT_ROOM - *outLen, &h, nullptr, 0);
    *outLen += n;
    return 0;
}

// The flag ten picks the id, the record and its length; these three must change together, or the
// header would describe another body than the one packed.
int WriteOdometerB(bool ten, StLogOutPort_t* port, char* out, int* outLen)
{
    if (port == nullptr || out == nullptr || outLen == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return 0;
    OEM4_BINARY_HEADER h = *LogEpochHeader();
    h.ucHeaderLen = 28;
    h.usMsgId = ten ? 1073 : 1067;
    h.ucMsgType = 0;
    h.ucPortAddr = port->ucPortAddr;
    const void* body = ten ? static_cast<const void*>(LogOdometerB()) : static_cast<const void*>(LogOdometerA());
    const int iBody = ten ? LOG_ODOMETER_B_SIZE : static_cast<int>(sizeof(StOdoRecordA_t));
    h.usMsgLen = static_cast<uint16_t>(iBody);
    *outLen += PackBinaryLog(out + *outLen, ZOL_LOG_OUT_ROOM - *outLen, &h, body, iBody);
    return 0;
}

int WriteOdometerA(bool ten, StLogOutPort_t* port, char* out, int* outLen)
{
    if (port == nullptr || out == nullptr || outLen == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return 0;
    // The longer form needs at most 89 characters: six bytes of 3 digits, one 16-bit value of 5,
    // five signed values of 11, and 11 commas. So n stays below the buffer size.
    char body[160];
    int n;
    if (ten) {
        // u8, u8, u16, five i32, four u8, in record order.
        const uint8_t* r = LogOdometerB();
        uint16_t us;
        int32_t ai[5];
        // The record is a plain byte array, so its wider fields are copied out rather than read
        // through a cast pointer, which would need alignment.
        memcpy(&us, r + 2, 2);
        memcpy(ai, r + 4, sizeof ai);
        n = snprintf(body, sizeof body, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", r[0], r[1], us, ai[0], ai[1], ai[2],
                     ai[3], ai[4], r[24], r[25], r[26], r[27]);
    } else {
        const StOdoRecordA_t& a = *LogOdometerA();
        // Time and speed are printed as signed 32-bit values: a stored 4294967295 appears as -1.
        n = snprintf(body, sizeof body, "%d,%d,%ld,%d", a.usDirection, a.usWeek, static_cast<long>(static_cast<int32_t>(a.uiTimeMs)),
                     static_cast<int32_t>(a.uiSpeed));
    }
    if (AppendAsciiLog(out, outLen, port, LogEpochHeader(), ten ? "#ODOMETER10" : "#ODOMETER", body, n) != 0)
        return 0;
    return 0;
}

} // namespace

int Log_PVTDebugMsg(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                    const StLogTypeEntry_t*)
{
    if (Bad(data, length, port, out, outLen)) return LogResult_BadArg;
    size_t n = 0;
    const char* text = LogPvtDebugText(&n);
    return CopyOut(out, outLen, text, n);
}

int Log_BBDebugMsg(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                   const StLogTypeEntry_t*)
{
    if (Bad(data, length, port, out, outLen)) return LogResult_BadArg;
    size_t n = 0;
    const char* text = LogBBDebugText(&n);
    return CopyOut(out, outLen, text, n);
}

int Log_RawBBPKG(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                 const StLogTypeEntry_t*)
{
    if (Bad(data, length, port, out, outLen)) return LogResult_BadArg;
    const StBuf_t* m = LogCurrentMessage();
    // Having no current message is no error: the call returns 0 and *outLen stays unchanged.
    if (m == nullptr) return 0;
    // The size word never makes the copy read past what a message can hold.
    const size_t n = m->uiSize < ZOL_BUF_MAX_SIZE ? m->uiSize : ZOL_BUF_MAX_SIZE;
    return CopyOut(out, outLen, m, n);
}

int Log_TICK1(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    // The port is not used here, so the packed header keeps the port address of the epoch header.
    return WriteTick(7011, data, length, out, outLen);
}
int Log_TICK2(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return WriteTick(7012, data, length, out, outLen);
}
int Log_ODOMETERB(const void*, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return length < 0 ? 0 : WriteOdometerB(false, port, out, outLen);
}
int Log_ODOMETER10B(const void*, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return length < 0 ? 0 : WriteOdometerB(true, port, out, outLen);
}
int Log_ODOMETERA(const void*, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return length < 0 ? 0 : WriteOdometerA(false, port, out, outLen);
}
int Log_ODOMETER10A(const void*, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return length < 0 ? 0 : WriteOdometerA(true, port, out, outLen);
}
