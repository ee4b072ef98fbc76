/*
 * Turns one Galileo ephemeris record into the bits of a single I/NAV word or F/NAV page per call.
 * Each builder checks the type and the record's received mark, then hands the fields in broadcast
 * order to a BitWriter, which appends them at a running bit position. The order and widths of
 * those calls are the message layout, so moving one shifts everything after it. A record value its
 * field cannot hold makes the builder return false, while ionosphere values are clamped instead.
 */
#include "devices/zolbaseband/InavWords.h"
#include "gnss/constants/GnssConstants.h"

#include <algorithm>
#include <cmath>

namespace zolbb {

namespace {


// Writes fields MSB first into the 128 bits of a word.
template <size_t N>
class BitWriter {
public:
    // The fill is needed because U only sets one bits: zero bits and the unused tail rely on an
    // array that starts at 0.
    explicit BitWriter(std::array<uint8_t, N>& w) : m_w(w) { m_w.fill(0); }
    void U(uint64_t v, int n)
    {
        // After the 6-bit type, a 10-bit field puts its top two bits at the end of byte 0 and the
        // other eight in byte 1. Nothing checks the end of the array, so a caller's widths must
        // sum to at most 8 * N.
        for (int i = n - 1; i >= 0; --i, ++m_pos)
            if ((v >> i) & 1u) m_w[static_cast<size_t>(m_pos / 8)] |= static_cast<uint8_t>(0x80u >> (m_pos % 8));
    }
    // Two's complement of round(x / scale). A value of the record that its
    // field cannot hold, or no number at all, is never cut or clamped into
    // it: it marks the word unbuildable, so that the record is left out
    // rather than broadcast with another value.
    void S(double x, double scale, int n)
    {
        const double lim = std::ldexp(1.0, n - 1);
        const double q = std::round(x / scale);
        // The negated test also catches NaN, which fails both comparisons. In 16 bits, -32768 to
        // 32767 pass.
        if (!(q >= -lim && q <= lim - 1)) return Fail(n);
        // The step through int64_t is needed because converting a negative double straight to an
        // unsigned type is undefined. The mask drops the extended sign: -1 in 6 bits becomes 0x3F.
        U(static_cast<uint64_t>(static_cast<int64_t>(q)) & ((uint64_t{1} << n) - 1), n);
    }
    void Unsigned(double x, double scale, int n)
    {
        const double q = std::round(x / scale);
        if (!(q >= 0.0 && q <= std::ldexp(1.0, n) - 1)) return Fail(n);
        U(static_cast<uint64_t>(q), n);
    }
    // An angle in semicircles: +1 and -1 are one angle, so the pattern wraps.
    void A(double x, double scale, int n)
    {
        // Tested before the cast, so NaN and infinity never reach it. With scale 2^-31 and 32
        // bits, 1.5 gives 0xC0000000, the same pattern as -0.5.
        if (!(std::fabs(x) <= 2.0)) return Fail(n);
        U(static_cast<uint64_t>(static_cast<int64_t>(std::round(x / scale))) & ((uint64_t{1} << n) - 1), n);
    }
    // The header's ionosphere (no part of a record): clamped to the field.
    void SClamped(double x, double scale, int n)
    {
        const double lim = std::ldexp(1.0, n - 1);
        // A non-finite value becomes 0 and m_ok is left alone. In 11 bits at 2^-8, 5.0 rounds to
        // 1280 and is then clamped to 1023.
        double q = std::isfinite(x) ? std::round(x / scale) : 0.0;
        q = std::min(std::max(q, -lim), lim - 1);
        U(static_cast<uint64_t>(static_cast<int64_t>(q)) & ((uint64_t{1} << n) - 1), n);
    }
    void UnsignedClamped(double x, double scale, int n)
    {
        double q = std::isfinite(x) ? std::round(x / scale) : 0.0;
        q = std::min(std::max(q, 0.0), std::ldexp(1.0, n) - 1);
        U(static_cast<uint64_t>(q), n);
    }
    bool Ok() const { return m_ok; }
    int Pos() const { return m_pos; }

private:
    void Fail(int n)
    {
        // Never set back to true, so one look at Ok() after the last field covers them all.
        m_ok = false;
        m_pos += n;
    }
    std::array<uint8_t, N>& m_w;
    int m_pos = 0;
    bool m_ok = true;
};

}  // namespace

// When this returns false, out must not be used: an early return leaves it unchanged, a failed
// field leaves it incomplete.
bool BuildInavWord(const StGalEphem_t& e, int type, const rinex::GalIono& iono, uint32_t gstWeek, uint32_t towStart_s,
                   InavWord& out)
{
    if (type < 1 || type > 5 || e.uInavReceived == 0) return false;
    BitWriter<16> b(out);
    b.U(static_cast<uint64_t>(type), 6);
    const uint32_t iod = e.uIodNav & 0x3FFu;
    switch (type) {
    case 1:
        b.U(iod, 10);
        // Sent in minutes: 345600 s becomes 5760.
        b.Unsigned(e.uToe, 60.0, 14);
        b.A(e.dM0 / kPiIcd, std::ldexp(1.0, -31), 32);
        b.Unsigned(e.dEcc, std::ldexp(1.0, -33), 32);
        b.Unsigned(e.dSqrtA, std::ldexp(1.0, -19), 32);
        break;
    case 2:
        b.U(iod, 10);
        b.A(e.dOmega0 / kPiIcd, std::ldexp(1.0, -31), 32);
        b.A(e.dI0 / kPiIcd, std::ldexp(1.0, -31), 32);
        b.A(e.dOmega / kPiIcd, std::ldexp(1.0, -31), 32);
        b.S(e.dIdot / kPiIcd, std::ldexp(1.0, -43), 14);
        break;
    case 3:
        b.U(iod, 10);
        b.S(e.dOmegaDot / kPiIcd, std::ldexp(1.0, -43), 24);
        b.S(e.dDeltaN / kPiIcd, std::ldexp(1.0, -43), 16);
        b.S(e.dCuc, std::ldexp(1.0, -29), 16);
        b.S(e.dCus, std::ldexp(1.0, -29), 16);
        b.S(e.dCrc, std::ldexp(1.0, -5), 16);
        b.S(e.dCrs, std::ldexp(1.0, -5), 16);
        b.U(e.ucSisa, 8);
        break;
    case 4:
        b.U(iod, 10);
        // Undoes the 74 + prn of BasebandSatIndex: index 85 gives satellite 11.
        b.U((e.uSatIndex - 74u) & 0x3Fu, 6);
        b.S(e.dCic, std::ldexp(1.0, -29), 16);
        b.S(e.dCis, std::ldexp(1.0, -29), 16);
        b.Unsigned(e.uInavToc % 604800u, 60.0, 14);
        b.S(e.dInavAf0, std::ldexp(1.0, -34), 31);
        b.S(e.dInavAf1, std::ldexp(1.0, -46), 21);
        b.S(e.dInavAf2, std::ldexp(1.0, -59), 6);
        break;
    default:
        b.UnsignedClamped(iono.bValid ? iono.adAi[0] : 0.0, std::ldexp(1.0, -2), 11);
        b.SClamped(iono.bValid ? iono.adAi[1] : 0.0, std::ldexp(1.0, -8), 11);
        b.SClamped(iono.bValid ? iono.adAi[2] : 0.0, std::ldexp(1.0, -15), 14);
        b.U(0, 5);   // no ionospheric disturbance flags
        b.S(e.dBgdE1E5a, std::ldexp(1.0, -32), 10);
        b.S(e.dBgdE1E5b, std::ldexp(1.0, -32), 10);
        b.U(e.ucE5bHealth & 3u, 2);
        b.U(e.ucE1bHealth & 3u, 2);
        b.U(e.ucE5bDvs & 1u, 1);
        b.U(e.ucE1bDvs & 1u, 1);
        b.U(gstWeek & 0xFFFu, 12);
        // A time of 604800 wraps to 0 without advancing the week, so gstWeek must already belong
        // to the same instant.
        b.U(towStart_s % 604800u, 20);
        break;
    }
    return b.Ok();
}

bool BuildFnavPage(const StGalEphem_t& e, int type, const rinex::GalIono& iono, uint32_t gstWeek, uint32_t towStart_s,
                   FnavPage& out)
{
    if (type < 1 || type > 3 || e.uFnavReceived == 0) return false;
    // Page 2 is the longest at 214 bits; shorter pages keep zeros at their end.
    BitWriter<27> b(out);
    b.U(static_cast<uint64_t>(type), 6);
    const uint32_t iod = e.uIodNav & 0x3FFu;
    switch (type) {
    case 1:
        b.U((e.uSatIndex - 74u) & 0x3Fu, 6);
        b.U(iod, 10);
        // Page 1 takes the F/NAV clock set, not the I/NAV one used in word 4.
        b.Unsigned(e.uFnavToc % 604800u, 60.0, 14);
        b.S(e.dFnavAf0, std::ldexp(1.0, -34), 31);
        b.S(e.dFnavAf1, std::ldexp(1.0, -46), 21);
        b.S(e.dFnavAf2, std::ldexp(1.0, -59), 6);
        b.U(e.ucSisa, 8);
        b.UnsignedClamped(iono.bValid ? iono.adAi[0] : 0.0, std::ldexp(1.0, -2), 11);
        b.SClamped(iono.bValid ? iono.adAi[1] : 0.0, std::ldexp(1.0, -8), 11);
        b.SClamped(iono.bValid ? iono.adAi[2] : 0.0, std::ldexp(1.0, -15), 14);
        b.U(0, 5);   // no ionospheric disturbance flags
        b.S(e.dBgdE1E5a, std::ldexp(1.0, -32), 10);
        b.U(e.ucE5aHealth & 3u, 2);
        b.U(gstWeek & 0xFFFu, 12);
        b.U(towStart_s % 604800u, 20);
        b.U(e.ucE5aDvs & 1u, 1);
        break;
    case 2:
        b.U(iod, 10);
        b.A(e.dM0 / kPiIcd, std::ldexp(1.0, -31), 32);
        b.S(e.dOmegaDot / kPiIcd, std::ldexp(1.0, -43), 24);
        b.Unsigned(e.dEcc, std::ldexp(1.0, -33), 32);
        b.Unsigned(e.dSqrtA, std::ldexp(1.0, -19), 32);
        b.A(e.dOmega0 / kPiIcd, std::ldexp(1.0, -31), 32);
        b.S(e.dIdot / kPiIcd, std::ldexp(1.0, -43), 14);
        b.U(gstWeek & 0xFFFu, 12);
        b.U(towStart_s % 604800u, 20);
        break;
    default:
        b.U(iod, 10);
        b.A(e.dI0 / kPiIcd, std::ldexp(1.0, -31), 32);
        b.A(e.dOmega / kPiIcd, std::ldexp(1.0, -31), 32);
        b.S(e.dDeltaN / kPiIcd, std::ldexp(1.0, -43), 16);
        b.S(e.dCuc, std::ldexp(1.0, -29), 16);
        b.S(e.dCus, std::ldexp(1.0, -29), 16);
        b.S(e.dCrc, std::ldexp(1.0, -5), 16);
        b.S(e.dCrs, std::ldexp(1.0, -5), 16);
        b.Unsigned(e.uToe, 60.0, 14);
        b.U(gstWeek & 0xFFFu, 12);
        b.U(towStart_s % 604800u, 20);
        break;
    }
    return b.Ok();
}

}  // namespace zolbb
