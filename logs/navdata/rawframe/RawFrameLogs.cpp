// Raw navigation-frame logs: every frame the package holds goes out as one
// message (binary) or one line (ASCII), with the epoch header and, under fine
// time, the start time of the frame itself.
#include <cstdio>
#include <cstring>

#include "logs/navdata/ObsLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "common/util/ByteOrder.h"

namespace {

// Each slot starts with a header of this size, so the frame data begins at slot + 28. The same
// value goes out as the header length.
constexpr int kHeader = 28;
constexpr uint32_t kWeekMs = 604800000u;

// Selects how FrameTime derives the header time and where TimeBytesAt points it. A new rule needs
// a case in both, unless it reads no body bytes.
enum ETimeRule_t { Time_None, Time_Gps, Time_Qzss, Time_Bds, Time_Glo, Time_Bd3 };

struct StRawLog_t {
    int         iStore;
    // The A form passes through the same header, so this identifier is set there too.
    uint16_t    usMsgId;  // binary form
    // Must not exceed the 160-byte buffers in RawLog, because the binary form sends this many
    // bytes from them.
    uint16_t    usBodyLen;
    const char* pcName;   // "#RAWGPSSUBFRAME"
    int         iCheck;   // ELogCheck_t of the A form
    int         iTime;    // ETimeRule_t
    // Counts messages sent, not slots looked at, so slots refused by pfnBody do not use it up.
    uint16_t    usMaxOut; // messages at most (0: every slot)
    // Body of the log from a slot's body; false: the slot is not converted.
    bool (*pfnBody)(const uint8_t* slotBody, uint8_t* body, int store);
    // The A form's body text.
    bool (*pfnText)(CLogText& t, const uint8_t* body);
};

void Hex(CLogText& t, const uint8_t* b, int n)
{
    for (int i = 0; i < n; ++i) t.Printf("%02x", b[i]);
}

// ---- bodies ---------------------------------------------------------------------

bool SameBody(const uint8_t*, uint8_t*, int) { return true; }

// Galileo pages keep svid, word type, signal type, first word and 28 data
// bytes; the logs take the first word, the satellite and the page bytes.
bool FnavBody(const uint8_t* s, uint8_t* body, int)
{
    // The signal type sits at offset 8; pages of another type are dropped. The body is 4 + 4 + 27
    // = 35 bytes, which is the length given in kFnav.
    if (LoadLe<uint32_t>(s, 8) != 19) return false;
    memcpy(body, s + 12, 4);
    memcpy(body + 4, s, 4);
    memcpy(body + 8, s + 16, 27);
    return true;
}

// Serves two stores with one layout. The signal type must match the store the slot came from, and
// the code written at offset 8 is what later lets InavText tell the two signals apart. The body is
// 4 + 4 + 4 + 16 = 28 bytes.
bool InavBody(const uint8_t* s, uint8_t* body, int store)
{
    const uint32_t type = LoadLe<uint32_t>(s, 8);
    uint32_t code;
    if (store == RawStore_GalE1 && type == 3) code = 10433;
    else if (store == RawStore_GalE5b && type == 27) code = 10499;
    else return false;
    memcpy(body, s + 12, 4);
    memcpy(body + 4, s, 4);
    memcpy(body + 8, &code, 4);
    memcpy(body + 12, s + 16, 16);
    return true;
}

// ---- texts ----------------------------------------------------------------------

bool GpsText(CLogText& t, const uint8_t* b)
{
    t.Printf("%ld,%ld,%ld,", static_cast<long>(LoadLe<uint32_t>(b, 0)), static_cast<long>(LoadLe<uint32_t>(b, 4)),
             static_cast<long>(LoadLe<uint32_t>(b, 8)));
    // The 30 frame bytes end at offset 42; two padding bytes follow, so the last word is read at
    // 44.
    Hex(t, b + 12, 30);
    return t.Printf(",%ld", static_cast<long>(LoadLe<uint32_t>(b, 44)));
}

bool QzssText(CLogText& t, const uint8_t* b)
{
    t.Printf("%ld,%ld,", static_cast<long>(LoadLe<uint32_t>(b, 0)), static_cast<long>(LoadLe<uint32_t>(b, 4)));
    Hex(t, b + 8, 30);
    return t.Printf(",%ld", static_cast<long>(LoadLe<uint32_t>(b, 40)));
}

// The comma is part of the returned text, so callers must not add their own after it.
const char* BdsNavType(uint32_t prn) { return ((prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63)) ? "D2," : "D1,"; }

bool BdsText(CLogText& t, const uint8_t* b)
{
    const uint32_t prn = LoadLe<uint32_t>(b, 4);
    // The signal is in bits 16-17 of the word at offset 8; values 2 and 3 both print as B3.
    const uint32_t sig = (LoadLe<uint32_t>(b, 8) >> 16) & 3u;
    t.Printf("%ld,%ld,%s%s%ld,", static_cast<long>(LoadLe<uint32_t>(b, 0)), static_cast<long>(prn),
             sig == 0 ? "B1" : sig == 1 ? "B2" : "B3", BdsNavType(prn), static_cast<long>(LoadLe<uint32_t>(b, 12)));
    Hex(t, b + 16, 28);
    return t.Ok();
}

bool Bd3Text(CLogText& t, const uint8_t* b)
{
    const uint32_t prn = LoadLe<uint32_t>(b, 4);
    const uint32_t sig = (LoadLe<uint32_t>(b, 8) >> 16) & 3u;
    t.Printf("%ld,%ld,%s%s%ld,", static_cast<long>(LoadLe<uint32_t>(b, 0)), static_cast<long>(prn),
             sig == 0 ? "B1" : sig == 1 ? "B2" : "", BdsNavType(prn), static_cast<long>(LoadLe<uint32_t>(b, 12)));
    // Signal 1 prints only 36 data bytes and the others 112. The binary form does not make this
    // distinction and sends 128 bytes (16 + 112) either way.
    Hex(t, b + 16, sig == 1 ? 36 : 112);
    return t.Ok();
}

bool GloText(CLogText& t, const uint8_t* b)
{
    // The second byte is signed: 0xF9 prints as -7, not 249.
    t.Printf("%ld,%ld,", static_cast<long>(b[0]), static_cast<long>(static_cast<int8_t>(b[1])));
    Hex(t, b + 2, 11);
    return t.Printf(",%ld", static_cast<long>(b[13]));
}

bool SbasText(CLogText& t, const uint8_t* b)
{
    t.Printf("%ld,%ld,%ld,", static_cast<long>(LoadLe<uint32_t>(b, 0)), static_cast<long>(LoadLe<uint32_t>(b, 4)),
             static_cast<long>(LoadLe<uint32_t>(b, 8)));
    // Words go out last to first and each little-endian word prints its highest byte first, so the
    // 32 bytes at 12-43 appear fully reversed, beginning with byte 43.
    for (int k = 7; k >= 0; --k) t.Printf("%08x", LoadLe<uint32_t>(b, 12 + 4 * k));
    return t.Printf(",%ld", static_cast<long>(LoadLe<uint32_t>(b, 44)));
}

bool FnavText(CLogText& t, const uint8_t* b)
{
    t.Printf("%ld,%ld,", static_cast<long>(LoadLe<uint32_t>(b, 0)), static_cast<long>(LoadLe<uint32_t>(b, 4)));
    Hex(t, b + 8, 27);
    return t.Ok();
}

bool InavText(CLogText& t, const uint8_t* b)
{
    const uint32_t code = LoadLe<uint32_t>(b, 8);
    t.Printf("%ld,%ld,%s", static_cast<long>(LoadLe<uint32_t>(b, 0)), static_cast<long>(LoadLe<uint32_t>(b, 4)),
             code == 10499 ? "GALE5B," : code == 10433 ? "GALE1," : "");
    Hex(t, b + 12, 16);
    return t.Ok();
}

// ---- header time -------------------------------------------------------------------

void SetTime(OEM4_BINARY_HEADER& h, int32_t week, uint32_t ms)
{
    h.usWeek = static_cast<uint16_t>(week);
    h.uiMs = ms;
}

// Start time of the frame in the header when the epoch time is fine.
void FrameTime(int rule, const uint8_t* body, const uint8_t* slotHeader, const OEM4_BINARY_HEADER& tmpl,
               OEM4_BINARY_HEADER& h)
{
    // This rule applies whatever the epoch's time status. It takes over the whole header stored in
    // the slot; a zero week is filled from the template, and if the milliseconds are zero as well
    // the template replaces it entirely. Only the time status is then forced to the epoch's.
    if (rule == Time_Bd3) {
        OEM4_BINARY_HEADER stored;
        memcpy(&stored, slotHeader, sizeof(stored));
        if (stored.usWeek == 0) {
            if (stored.uiMs != 0) {
                stored.usWeek = tmpl.usWeek;
            } else {
                stored = tmpl;
            }
        }
        h = stored;
        h.ucTimeStatus = tmpl.ucTimeStatus;
        return;
    }
    if (tmpl.ucTimeStatus != 160) return;
    switch (rule) {
    case Time_Gps:
    case Time_Qzss: {
        const uint8_t* sf = body;
        // A 17-bit count of 6-second units, taken from 8 + 8 + 1 bits. It names the start of the
        // next subframe, hence the step back by one: bytes 00 32 80 give 101, so the frame began
        // at 100 * 6000 = 600000 ms. A count of 0 means the frame was the last of the previous
        // week, at 604800000 - 6000.
        const uint32_t tow = (static_cast<uint32_t>(sf[3]) << 9) | (static_cast<uint32_t>(sf[4]) << 1) | (sf[5] >> 7);
        if (tow == 0) SetTime(h, h.usWeek - 1, 604794000u);
        else SetTime(h, h.usWeek, (tow - 1) * 6000u);
        break;
    }
    case Time_Bds: {
        const uint8_t* b = body;
        // Twenty bits of seconds of week, split 6 + 8 + 6 over three bytes. BeiDou time runs 14 s
        // behind GPS time, so 14000 ms are added.
        const uint32_t sec = ((b[2] & 0x3Fu) << 14) | (static_cast<uint32_t>(b[3]) << 6) | (b[4] >> 2);
        uint64_t ms = static_cast<uint64_t>(sec) * 1000u + 14000u;
        // Steps back from the frame bytes to the satellite number at body offset 4. This holds
        // only while TimeBytesAt returns 16 for this rule.
        const uint32_t prn = LoadLe<uint32_t>(body - 16, 4);
        // For these satellites a 3-bit subframe number shifts the start by 600 ms per subframe
        // after the first: number 3 adds 1200 ms.
        if (prn < 6) ms += (((static_cast<uint32_t>(b[1]) << 2) & 7u) | (b[2] >> 6)) * 600u - 600u;
        // The 14 s shift can cross the week end: 604790 s becomes 604804000 ms and wraps to 4000.
        ms %= kWeekMs;
        int32_t week = h.usWeek;
        // The week comes from the epoch. A frame from the last seconds of a week, seen when the
        // epoch is already within 10 s of the new one, belongs to the week before.
        if (ms > 604793000u && tmpl.uiMs < 10000u) --week;
        SetTime(h, week, static_cast<uint32_t>(ms));
        break;
    }
    case Time_Glo:
        // No frame bytes are read here; the start is the epoch less 2 s, cut to a whole second:
        // 10500 gives 8000. Just after the week change it is set to 2 s before the end of the
        // previous week.
        if (h.uiMs >= 3000u) SetTime(h, h.usWeek, (h.uiMs - 2000u) / 1000u * 1000u);
        else SetTime(h, h.usWeek - 1, 604798000u);
        break;
    default: break;
    }
}

// Offset of the frame bytes the time rule reads, inside the log body.
int TimeBytesAt(int rule)
{
    // These offsets must match where the text functions start their hex dump, since both read the
    // same body.
    switch (rule) {
    case Time_Gps: return 12;
    case Time_Qzss: return 8;
    case Time_Bds: return 16;
    default: return 0;
    }
}

// Walks one or two stores and sends each converted slot: copy the body, convert it, build the
// header, then append as binary or text. A negative store number means there is none. An error
// returns at once, even if earlier slots have already been appended.
int RawLog(const StRawLog_t& log, bool binary, const void* data, int length, StLogOutPort_t* port, char* out,
           int* outLen, int firstStore, int secondStore)
{
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    const uint8_t* rec = static_cast<const uint8_t*>(data);
    static const OEM4_BINARY_HEADER kZero = {};
    const OEM4_BINARY_HEADER& tmpl = NavLogs_Sources().pstTemplate != nullptr ? *NavLogs_Sources().pstTemplate : kZero;
    int sent = 0;
    bool ready = false;
    const int stores[2] = {firstStore, secondStore};
    for (int si = 0; si < 2; ++si) {
        if (stores[si] < 0) continue;
        const StRawFrameStoreMap_t& m = ObsLogs_Sources().astRawStore[stores[si]];
        if (m.usSlotSize <= kHeader) continue;
        // Computed in 64 bits so that a large offset cannot wrap and pass the check. It covers
        // usMaxSlots slots, which is why the count is clamped to that below.
        const uint64_t end = static_cast<uint64_t>(m.uiSlots) + static_cast<uint64_t>(m.usSlotSize) * m.usMaxSlots;
        if (end > static_cast<uint32_t>(length) || m.uiReady >= static_cast<uint32_t>(length) ||
            m.uiCount + m.ucCountWidth > static_cast<uint32_t>(length))
            return LogResult_BadArg;
        if (rec[m.uiReady] != 1) continue;
        ready = true;
        uint32_t count = m.ucCountWidth == 4 ? LoadLe<uint32_t>(rec, static_cast<int>(m.uiCount)) : rec[m.uiCount];
        // A one-byte count is signed; a negative value means no slots.
        if (m.ucCountWidth == 1 && static_cast<int8_t>(rec[m.uiCount]) < 0) count = 0;
        if (count > m.usMaxSlots) count = m.usMaxSlots;
        for (uint32_t i = 0; i < count; ++i) {
            // The count of sent messages carries over to the second store, so the limit covers
            // both together.
            if (log.usMaxOut != 0 && sent >= log.usMaxOut) break;
            const uint8_t* slot = rec + m.uiSlots + static_cast<size_t>(m.usSlotSize) * i;
            uint8_t body[160];
            const int avail = m.usSlotSize - kHeader;
            // Zeroed first, so a slot shorter than the log body is padded with zeros; a longer one
            // is cut at 160 bytes.
            memset(body, 0, sizeof(body));
            memcpy(body, slot + kHeader, static_cast<size_t>(avail < 160 ? avail : 160));
            uint8_t conv[160];
            memset(conv, 0, sizeof(conv));
            // SameBody writes nothing; its address is only a marker for a plain copy. Calling it
            // instead would send an all-zero body.
            if (log.pfnBody == SameBody) {
                memcpy(conv, body, sizeof(conv));
            } else if (!log.pfnBody(body, conv, stores[si])) {
                continue;
            }
            OEM4_BINARY_HEADER h = tmpl;
            FrameTime(log.iTime, conv + TimeBytesAt(log.iTime), slot, tmpl, h);
            // Set after FrameTime, because the Time_Bd3 rule may have replaced the whole header
            // with the stored one.
            h.ucSync[0] = 0xAA;
            h.ucSync[1] = 0x44;
            h.ucSync[2] = 0x12;
            h.ucHeaderLen = kHeader;
            h.usMsgId = log.usMsgId;
            h.ucMsgType = 0;
            h.usMsgLen = log.usBodyLen;
            int r;
            if (binary) {
                r = AppendNavBinary(out, outLen, port, h, conv, log.usBodyLen);
            } else {
                char text[512];
                CLogText t(text, sizeof(text));
                if (!log.pfnText(t, conv) || !t.Ok()) return LogResult_BadArg;
                r = AppendNavAscii(out, outLen, port, &h, log.pcName, t.Data(), t.Length(), log.iCheck);
            }
            if (r != 0) return r;
            ++sent;
        }
    }
    // A ready store with no frames to send still counts as success; only when no store is ready is
    // there nothing to log.
    return ready ? 0 : LogResult_Nothing;
}

const StRawLog_t kGps = {RawStore_Gps, 25, 48, "#RAWGPSSUBFRAME", LogCheck_Crc32, Time_Gps, 0, SameBody, GpsText};
const StRawLog_t kQzss = {RawStore_Qzss, 1330, 44, "#QZSSRAWSUBFRAME", LogCheck_Crc32, Time_Qzss, 0, SameBody,
                          QzssText};
const StRawLog_t kBds = {RawStore_Bds, 1695, 44, "#BDSRAWNAVSUBFRAME", LogCheck_Crc32Upper, Time_Bds, 0, SameBody,
                         BdsText};
const StRawLog_t kBd3 = {RawStore_Bd3, 11406, 128, "#RAWBD3SUBFRAME", LogCheck_Crc32Upper, Time_Bd3, 0, SameBody,
                         Bd3Text};
const StRawLog_t kGlo = {RawStore_Glo, 722, 14, "#GLORAWSTRING", LogCheck_Crc32Upper, Time_Glo, 0, SameBody, GloText};
const StRawLog_t kSbas = {RawStore_Sbas, 973, 48, "#RAWSBASFRAME", LogCheck_Crc32Upper, Time_None, 0, SameBody,
                          SbasText};
const StRawLog_t kFnav = {RawStore_GalE5a, 1413, 35, "#GALFNAVRAWPAGE", LogCheck_Crc32Upper, Time_None, 16, FnavBody,
                          FnavText};
// Names the E1 store only; the handler below passes the E5b store as the second. The limit of 32
// is shared by both.
const StRawLog_t kInav = {RawStore_GalE1, 1414, 28, "#GALINAVRAWWORD", LogCheck_Crc32Upper, Time_None, 32, InavBody,
                          InavText};

} // namespace

// Makes the binary and ASCII handlers of one log from the same descriptor, so the two forms differ
// only in the flag given to RawLog.
#define ZOL_RAW_PAIR(name, log, second)                                                                              \
    ZOL_NAV_HANDLER(Log_##name##B)                                                                                   \
    {                                                                                                                \
        (void)entry;                                                                                                 \
        return RawLog(log, true, data, length, port, out, outLen, (log).iStore, second);                            \
    }                                                                                                                \
    ZOL_NAV_HANDLER(Log_##name##A)                                                                                   \
    {                                                                                                                \
        (void)entry;                                                                                                 \
        return RawLog(log, false, data, length, port, out, outLen, (log).iStore, second);                           \
    }

// The -1 stands for no second store.
ZOL_RAW_PAIR(RAWGPSSUBFRAME, kGps, -1)
ZOL_RAW_PAIR(QZSSRAWSUBFRAME, kQzss, -1)
ZOL_RAW_PAIR(BDSRAWNAVSUBFRAME, kBds, -1)
ZOL_RAW_PAIR(RAWBD3SUBFRAME, kBd3, -1)
ZOL_RAW_PAIR(GLORAWSTRING, kGlo, -1)
ZOL_RAW_PAIR(RAWSBASFRAME, kSbas, -1)
ZOL_RAW_PAIR(GALFNAVRAWPAGE, kFnav, -1)
ZOL_RAW_PAIR(GALINAVRAWWORD, kInav, RawStore_GalE5b)
