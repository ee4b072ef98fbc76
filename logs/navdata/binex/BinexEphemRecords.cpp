// BINEX 0x01 records of decoded ephemerides: GPS (0x01-01), GLONASS
// (0x01-02), Galileo (0x01-04) and BDS (0x01-05), each built from the
// record image of the matching ephemeris log.
#include <cmath>
#include <cstring>
#include <ctime>

#include "logs/navdata/NavDataLogs.h"
#include "gnss/constants/GnssConstants.h"
#include "logs/navdata/ObsLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "common/util/ByteOrder.h"

namespace {

// The Msg writers do not test the room left, so a message must stay within this size. The longest
// built here, GPS and Galileo, are 128 bytes.
constexpr int kWork = 4096;
// Room for the 28-byte header and a body of up to 512 bytes.
constexpr int kImageMax = 28 + 512;

// Big-endian message writer over the work buffer.
struct Msg {
    uint8_t b[kWork];
    int len = 0;
    void U8(uint32_t v) { b[len++] = static_cast<uint8_t>(v); }
    void U16(uint32_t v) { U8(v >> 8), U8(v); }
    void U32(uint32_t v) { U16(v >> 16), U16(v); }
    // Takes a double so that callers can pass image values and differences directly; -3.7 is
    // written as -3.
    void I32(double v)
    {
        // Truncated toward zero; a value past 32 bits keeps its sign's end.
        const double t = std::trunc(v);
        // The range is tested before the cast, as converting a value outside it would be
        // undefined. NaN fails t == t and gives 0, and 3e9 gives 2147483647.
        const int32_t i = !(t == t) ? 0 : t > 2147483647.0 ? 2147483647 : t < -2147483648.0 ? INT32_MIN
                                                                                          : static_cast<int32_t>(t);
        U32(static_cast<uint32_t>(i));
    }
    void F32(double v)
    {
        // Narrowed to single precision first, then its bit pattern is sent high byte first.
        const float f = static_cast<float>(v);
        uint32_t u;
        memcpy(&u, &f, 4);
        U32(u);
    }
    void F64(double v)
    {
        uint64_t u;
        memcpy(&u, &v, 8);
        U32(static_cast<uint32_t>(u >> 32));
        U32(static_cast<uint32_t>(u));
    }
};

// Frames the finished message and appends it behind what the output already holds. The length
// moves on success alone, so a message that does not fit leaves it unchanged.
int Emit(const Msg& m, char* out, int* outLen)
{
    const int len = BinexFrame(0x01, m.b, m.len, reinterpret_cast<uint8_t*>(out) + *outLen, ZOL_LOG_OUT_ROOM - *outLen);
    if (len == 0) return LogResult_BadArg;
    *outLen += len;
    return 0;
}

// Day number within the four-year interval of a GPS time plus 3 hours
// (GLONASS time): 1 on 1 January of the leap year.
int GloDayNumber(uint16_t week, uint32_t ms)
{
    // 315964800 is the Unix time of 6 January 1980, where GPS weeks begin. The long long factors
    // keep the week product out of 32-bit overflow.
    const long long s = 315964800LL + week * 604800LL + ms / 1000 + 3 * 3600;
    const time_t t = static_cast<time_t>(s);
    struct tm c;
    gmtime_r(&t, &c);
    const int year = c.tm_year + 1900;
    // For a day in 2023 the interval starts in 2020, so 366 + 365 + 365 = 1096 days are added and
    // 1 January 2023 is day 1097.
    const int first = year - year % 4;
    int days = 0;
    for (int y = first; y < year; ++y) days += (y % 4 == 0) ? 366 : 365;
    // tm_yday counts from 0, hence the added 1.
    return 1 + days + c.tm_yday;
}

// BDS group delay in 10 bits of 0.1 ns.
uint32_t Tgd10(double x)
{
    // Written as a negated comparison so that NaN also ends here; it keeps the casts below within
    // range.
    if (!(std::fabs(x) < 1.0)) return 0;
    if (x >= 0.0) return static_cast<uint32_t>(static_cast<int64_t>(x / 1e-10)) & 0x3FF;
    // Complements the truncated magnitude: -5.05e-9 gives 50, and ~50 in 10 bits is 973, the
    // pattern of -51.
    return ~static_cast<uint32_t>(static_cast<int64_t>(x / -1e-10)) & 0x3FF;
}

} // namespace

ZOL_NAV_HANDLER(Log_BINEX0101)
{
    (void)entry;
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    uint8_t img[kImageMax];
    int n = 0;
    // An image that cannot be built means there is nothing to send, not an argument error.
    if (BuildGpsEphemRecord(data, length, img, &n) != 0) return LogResult_Nothing;
    // Offsets in this handler count from the body. The other three handlers index from the start
    // of the image, so their offsets are 28 higher for the same place.
    const uint8_t* b = img + 28;
    Msg m;
    m.U8(0x01);
    // The satellite number goes out less one: 1 is sent as 0.
    m.U8(LoadLe<uint32_t>(b, 0) - 1);
    m.U16(LoadLe<uint32_t>(b, 24));
    m.I32(LoadLe<double>(b, 4));
    m.I32(LoadLe<double>(b, 32));
    m.F32(LoadLe<double>(b, 172));
    m.U32(LoadLe<uint32_t>(b, 160));
    for (int off : {196, 188, 180}) m.F32(LoadLe<double>(b, off));
    m.U32(LoadLe<uint32_t>(b, 16));
    // Dividing by kPiIcd expresses the angle as a fraction of pi; the other quotients by this
    // constant do the same.
    m.F32(LoadLe<double>(b, 48) / kPiIcd);
    m.F64(LoadLe<double>(b, 56));
    m.F64(LoadLe<double>(b, 64));
    // The image holds the square of the value sent, so the root is taken here.
    m.F64(std::sqrt(LoadLe<double>(b, 40)));
    for (int off : {112, 96, 120, 104, 80, 88}) m.F32(LoadLe<double>(b, off));
    for (int off : {144, 72, 128}) m.F64(LoadLe<double>(b, off));
    m.F32(LoadLe<double>(b, 152) / kPiIcd);
    m.F32(LoadLe<double>(b, 136) / kPiIcd);
    m.F32(LoadLe<double>(b, 216) * 10.0);
    m.U16(LoadLe<uint32_t>(b, 12));
    m.U16(516);
    return Emit(m, out, outLen);
}

ZOL_NAV_HANDLER(Log_BINEX0102)
{
    (void)entry;
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    uint8_t img[kImageMax];
    int n = 0;
    if (BuildGloEphemerisRecord(data, length, img, &n) != 0) return LogResult_Nothing;
    OEM4_BINARY_HEADER h;
    memcpy(&h, img, sizeof(h));
    const uint32_t offset = LoadLe<uint32_t>(img, 40);
    Msg m;
    m.U8(0x02);
    // Turns the receiver's index into a slot counted from 0: 38 becomes 1 and is sent as 0.
    m.U8(SatIdToBinexSys(LoadLe<uint16_t>(img, 28), nullptr) - 1);
    m.U16(static_cast<uint32_t>(GloDayNumber(h.usWeek, h.uiMs)));
    const double eph = LoadLe<uint16_t>(img, 34) * kSecondsPerWeek_s + LoadLe<uint32_t>(img, 36) / 1000.0;
    // The integer division drops the time of day and leaves the start of the header's day. Both
    // times include their week, so an ephemeris time across a week change still gives the right
    // difference.
    const double dayStart = h.usWeek * kSecondsPerWeek_s + (h.uiMs / 86400000u) * 86400.0;
    // With an ephemeris time of 176400 s, a header at 174000 s of the same week and an offset of
    // 10782, the day starts at 172800 and 14382 is sent.
    m.I32(eph - dayStart + offset);
    m.F64(-LoadLe<double>(img, 128));
    m.F64(LoadLe<double>(img, 144));
    m.U32(LoadLe<uint32_t>(img, 152));
    // The image keeps three groups of three values; the message wants them by axis, so the order
    // is 56, 80, 104, then 64, 88, 112.
    for (int axis = 0; axis < 3; ++axis)
        for (int off : {56, 80, 104}) m.F64(LoadLe<double>(img, off + 8 * axis) / 1000.0);
    m.U8(6);
    // The stored number is raised by 7. A stored 3 becomes -4 and goes out as the byte 0xFC.
    m.U8(static_cast<uint32_t>(static_cast<int>(LoadLe<uint16_t>(img, 30)) - 7));
    m.U8(LoadLe<uint32_t>(img, 164) & 0xFF);
    // 10800 is three hours in seconds; an offset of 10782 leaves 18.
    m.U8(static_cast<uint32_t>(10800 - static_cast<int64_t>(offset)) & 0xFF);
    m.F64(-7.35744833946228e-08);
    m.F64(LoadLe<double>(img, 136));
    return Emit(m, out, outLen);
}

ZOL_NAV_HANDLER(Log_BINEX0104)
{
    (void)entry;
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    uint8_t img[kImageMax];
    int n = 0;
    if (BuildGalEphemerisRecord(data, length, img, &n) != 0) return LogResult_Nothing;
    Msg m;
    m.U8(0x04);
    m.U8(LoadLe<uint32_t>(img, 28));
    m.U16(LoadLe<uint16_t>(img, 14));
    m.U32(LoadLe<uint32_t>(img, 52));
    m.U32(LoadLe<uint32_t>(img, 52));
    m.F32(LoadLe<double>(img, 232));
    m.F32(LoadLe<double>(img, 240));
    m.U32(LoadLe<uint32_t>(img, 48));
    for (int off : {196, 188, 180}) m.F32(LoadLe<double>(img, off));
    m.F32(LoadLe<double>(img, 64) / kPiIcd);
    // The value at 56 goes out as it is, without the root that the GPS and BDS records take.
    for (int off : {72, 80, 56}) m.F64(LoadLe<double>(img, off));
    for (int off : {128, 112, 136, 120, 96, 104}) m.F32(LoadLe<double>(img, off));
    for (int off : {160, 88, 144}) m.F64(LoadLe<double>(img, off));
    m.F32(LoadLe<double>(img, 168) / kPiIcd);
    m.F32(LoadLe<double>(img, 152) / kPiIcd);
    m.F32(img[46] * 10.0);
    // Six bytes share one word at bits 0, 1, 3, 4, 6 and 7. They are added without masks, so a
    // value too wide for its place would carry into the next one.
    m.U16(img[43] + 2u * img[40] + 8u * img[44] + 16u * img[41] + 64u * img[45] + 128u * img[42]);
    m.U16(513);
    return Emit(m, out, outLen);
}

ZOL_NAV_HANDLER(Log_BINEX0105)
{
    (void)entry;
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    uint8_t img[kImageMax];
    int n = 0;
    if (BuildBdsEphemRecord(data, length, img, &n, 1047) != 0) return LogResult_Nothing;
    const uint32_t prn = LoadLe<uint32_t>(img, 28);
    const uint32_t index = prn + 160;
    // With 160 added, satellites 1 to 5 and 59 to 63 give kind 2, 6 to 58 give 1, and other
    // numbers give 0.
    const uint32_t kind = (index >= 161 && index <= 165) || (index >= 219 && index <= 223) ? 2u
                          : (index >= 161 && index <= 223)                              ? 1u
                                                                                        : 0u;
    Msg m;
    m.U8(0x05);
    m.U8(prn);
    // BDS week 0 is GPS week 1356, so GPS week 2300 is sent as 944.
    m.U16(LoadLe<uint32_t>(img, 52) - 1356u);
    m.I32(LoadLe<double>(img, 32));
    // BDS time runs 14 seconds behind GPS time.
    m.I32(LoadLe<double>(img, 60) - 14.0);
    m.I32(LoadLe<double>(img, 60) - 14.0);
    for (int off : {232, 224, 216}) m.F32(LoadLe<double>(img, off));
    m.F32(LoadLe<double>(img, 76) / kPiIcd);
    m.F64(LoadLe<double>(img, 84));
    m.F64(LoadLe<double>(img, 92));
    m.F64(std::sqrt(LoadLe<double>(img, 68)));
    for (int off : {140, 124, 148, 132, 108, 116}) m.F32(LoadLe<double>(img, off));
    for (int off : {172, 100, 156}) m.F64(LoadLe<double>(img, off));
    m.F32(LoadLe<double>(img, 180) / kPiIcd);
    m.F32(LoadLe<double>(img, 164) / kPiIcd);
    // The parts sit at bits 0, 1, 6 and 11. With 0, 1, 2 and kind 1 the sum is 2 + 128 + 2048 =
    // 2178.
    m.U16(LoadLe<uint32_t>(img, 40) + 2u * LoadLe<uint32_t>(img, 188) + 64u * LoadLe<uint32_t>(img, 44) + 2048u * kind);
    const double ura = LoadLe<double>(img, 252);
    // The first delay starts at bit 4 and the second at bit 14, ten bits apart as Tgd10 returns. A
    // ura of 2 with delays 50 and 0 gives 802.
    const double v = ura + 16.0 * Tgd10(LoadLe<double>(img, 200)) + 16384.0 * Tgd10(LoadLe<double>(img, 208));
    // The range is tested before the cast; a negative, oversized or NaN sum is sent as 0 below the
    // fixed bits.
    const uint32_t u = v >= 0.0 && v < 4294967296.0 ? static_cast<uint32_t>(v) : 0u;
    m.U32(u + 50331648u);
    return Emit(m, out, outLen);
}
