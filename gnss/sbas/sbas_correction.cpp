/*
 * Turns decoded SBAS messages into range corrections for a satellite and into ionospheric delays
 * at a receiver. SbasInputMessage files each message under the bank of its GEO, where the PRN mask
 * must come first: fast and long-term corrections name satellites only by mask slot, and
 * ionospheric delays name grid points only by their place in the IGP mask. SbasUpdateTime then
 * picks the bank in use, and until it has done so the query functions deliver nothing.
 * SbasGetSatCorrection gathers the parts for one satellite, and SbasRangeCorrection sums them
 * along the line of sight. The store is shared state without locking, and even
 * SbasGetSatCorrection writes to it.
 */
#include "gnss/sbas/sbas_correction.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "gnss/constants/GnssConstants.h"
#include "gnss/sbas/sbas_tables.h"
#include "common/util/MathConstants.h"

namespace {
constexpr double kShellRatio = 0.9479796585007265;  // Re / (Re + 350 km)
constexpr double kLongTermMaxAge = 1800.0;           // s
constexpr double kFastMaxAge = 120.0;                 // s
constexpr double kIgpMaxAge = 1200.0;                 // s

// These are the PRN ranges that SbasGeoServiceCode knows; SbasInputMessage drops a message from
// any other PRN before it can claim a bank.
bool IsGeoPrn(uint32_t prn)
{
    return (prn >= 120 && prn <= 141) || (prn >= 183 && prn <= 187);
}

GPSTime MessageTime(const StSbasMessage_t* pstMsg)
{
    return GPSTime(pstMsg->usWeek, pstMsg->uiMsOfWeek / 1000.0);
}

// Week 0 marks a record that was never filled or has been reset, so every age test must be paired
// with this one.
bool TimeSet(const GPSTime& t)
{
    return t.usWeek != 0;
}

// The bank's mask (current first) with this IODP, or null.
const StSbasMask_t* MaskOfIodp(const StSbasBank_t& bank, uint32_t iodp)
{
    if (iodp > 3) return nullptr;
    // The mask before the current one is searched too, so that messages still carrying the old
    // IODP after a mask change find their satellites.
    for (const StSbasMask_t& m : bank.astMask) {
        if (TimeSet(m.stTime) && m.ucIodp == iodp) return &m;
    }
    return nullptr;
}

// Bit number in uiUsedSystems for a satellite index; indexes outside the four ranges share bit 7.
// SbasTestFlag reads the same numbers.
int SystemBit(int sat)
{
    if (sat >= 1 && sat <= 37) return 0;
    if (sat >= 38 && sat <= 61) return 1;
    if (sat >= 75 && sat <= 110) return 2;
    if (sat >= 161 && sat <= 223) return 3;
    return 7;
}

// Bank of a GEO: its own, else the second when free, else the first when free.
int BankOf(SbasCorrectionStore* s, uint16_t prn)
{
    // Looking up a GEO can also claim a free bank for it, so the first usable message of any type
    // that comes here reserves the place. -1 means both banks belong to other GEOs.
    if (s->astBank[0].usGeoPrn == prn) return 0;
    if (s->astBank[1].usGeoPrn == prn) return 1;
    for (int b : {1, 0}) {
        if (s->astBank[b].usGeoPrn == 0) {
            s->astBank[b].usGeoPrn = prn;
            return b;
        }
    }
    return -1;
}

// Whether a satellite's corrections count in the GEO choice.
bool Tracked(const SbasCorrectionStore& s, int sat)
{
    // A zero mask means no filter. Otherwise bit sat - 1 decides, so satellite 5 is bit 4, and
    // indexes above 64 do not count.
    return s.ullTracked == 0 || (sat >= 1 && sat <= 64 && ((s.ullTracked >> (sat - 1)) & 1u) != 0);
}

// Fresh fast corrections of satellites 1-62 around a time, for the take-over rule.
int FreshCount(const SbasCorrectionStore& s, const StSbasBank_t& bank, const GPSTime& t)
{
    int n = 0;
    for (int sat = 1; sat <= 62; ++sat) {
        if (!Tracked(s, sat)) continue;
        const StSbasFastRecord_t& f = bank.astFast[sat - 1];
        if (TimeSet(f.stTime) && std::fabs(t - f.stTime) < kFastMaxAge && f.ucUdrei < 14) ++n;
    }
    return n;
}

// Stores a new PRN mask as the current one of its GEO and keeps the one before it. This is the
// only message that can take a bank away from another GEO.
void InputPrnMask(SbasCorrectionStore* s, const StSbasPrnMaskMsg_t& m, const GPSTime& t)
{
    const uint16_t prn = static_cast<uint16_t>(m.uiPrn);
    int b = BankOf(s, prn);
    if (b < 0) {
        // Both banks belong to other GEOs: take over the one with fewer fresh
        // corrections when it is nearly idle and its mask is old.
        const int n0 = FreshCount(*s, s->astBank[0], t);
        const int n1 = FreshCount(*s, s->astBank[1], t);
        // On equal counts the second bank is the candidate.
        const int cand = n0 < n1 ? 0 : 1;
        const int n = cand == 0 ? n0 : n1;
        if (n > 5 || !(t - s->astBank[cand].astMask[0].stTime > 360.0)) return;
        s->ResetBank(cand);
        s->astBank[cand].usGeoPrn = prn;
        // The choice is dropped even when the other bank was in use, so the next SbasUpdateTime
        // chooses at once instead of waiting out its 6 s hold.
        s->iBankInUse = -1;
        s->usGeoPrnInUse = 0;
        b = cand;
    }
    if (m.uiIodp > 3) return;
    StSbasBank_t& bank = s->astBank[b];
    // A repeat of the current mask changes nothing, so stTime stays the time at which this IODP
    // was first taken, and the 360 s test above counts from there.
    if (TimeSet(bank.astMask[0].stTime) && bank.astMask[0].ucIodp == m.uiIodp) return;
    bank.astMask[1] = bank.astMask[0];
    StSbasMask_t& cur = bank.astMask[0];
    cur = StSbasMask_t{};
    cur.stTime = t;
    cur.ucIodp = static_cast<uint8_t>(m.uiIodp);
    int slot = 0;
    // Mask bits run from the high bit of each byte: satellite 10 is byte 1, bit 0x40. Slots fill
    // in rising satellite order without gaps, which is the numbering that fast and long-term
    // messages refer to.
    for (int j = 1; j <= SBAS_MAX_SAT && slot < SBAS_MASK_SLOTS; ++j) {
        if (m.aucMask[(j - 1) / 8] & (0x80u >> ((j - 1) % 8))) cur.aucSat[slot++] = static_cast<uint8_t>(j);
    }
    bank.iServiceCode = SbasGeoServiceCode(prn);
}

// Merges one fast correction into a satellite's record. Corrections come in steps of 0.125 m; a
// large jump is held back at first, while its UDREI counts at once.
void UpdateFast(StSbasFastRecord_t& r, const GPSTime& t, uint32_t iodp, uint32_t iodf, int32_t fc, uint32_t udrei)
{
    const double prc = fc * 0.125;
    if (!TimeSet(r.stTime) || r.ucUdrei > 13 || udrei > 13) {
        // A new correction, or "Not Monitored" / "Do Not Use": the record takes
        // the message whole, so that a 14 or 15 withdraws the satellite.
        r.stTime = t;
        r.ucIodp = static_cast<uint8_t>(iodp);
        r.ucIodf = static_cast<uint8_t>(iodf);
        r.ucUdrei = static_cast<uint8_t>(udrei);
        r.dPrc = udrei > 13 ? 0.0 : prc;
        r.dRrc = 0.0;
        return;
    }
    const double dt = t - r.stTime;
    // The rate needs a real time step; a repeat within 1 ms would divide by almost nothing, so the
    // old rate stays.
    if (dt >= 0.001) r.dRrc = (prc - r.dPrc) / dt;
    // A jump of 1.25 m or more is taken only when the stored correction is over 18 s old. With 2.0
    // m stored and 3.75 m arriving 6 s later, the record keeps 2.0 m and its old time, though the
    // rate becomes 0.29 m/s; if the new value persists, it is accepted once the gap passes 18 s.
    if (dt > 18.0 || std::fabs(prc - r.dPrc) < 1.25) {
        r.dPrc = prc;
        r.stTime = t;
        r.ucIodf = static_cast<uint8_t>(iodf);  // the IODF stays with the correction it names
    }
    // IODP and UDREI follow the newest message even when its correction was held back, so a change
    // in the error bound takes effect without delay.
    r.ucIodp = static_cast<uint8_t>(iodp);
    r.ucUdrei = static_cast<uint8_t>(udrei);
}

void InputFast(SbasCorrectionStore* s, const StSbasFastCorrMsg_t& m, int type, const GPSTime& t)
{
    const int b = BankOf(s, static_cast<uint16_t>(m.uiPrn));
    if (b < 0) return;
    StSbasBank_t& bank = s->astBank[b];
    const StSbasMask_t* mask = MaskOfIodp(bank, m.uiIodp);
    // Without the mask of this IODP the slots cannot be tied to satellites, so the message is
    // dropped.
    if (!mask) return;
    // Types 2 to 5 cover consecutive runs of 13 slots: type 2 starts at slot 0, type 3 at 13, type
    // 4 at 26, and type 5 at 39 with whatever slots remain.
    const int first = (type - 2) * 13;
    const int count = type == 5 ? SBAS_MASK_SLOTS - first : 13;
    for (int i = 0; i < count; ++i) {
        const int sat = mask->aucSat[first + i];
        if (sat == 0 || sat > 209) return;
        UpdateFast(bank.astFast[sat - 1], t, m.uiIodp, m.uiIodf, m.aiFc[i], m.auiUdrei[i]);
    }
    // SbasUpdateTime and SbasGetIode treat a bank with no flag set as not ready.
    bank.uiFlags |= SBAS_BANK_FAST;
}

// Writes one satellite's long-term record from raw message integers. vel is null when the message
// has no rates.
void ApplyLongTerm(StSbasBank_t& bank, const StSbasMask_t& mask, const GPSTime& t,
                   uint32_t iodp, uint32_t maskNo, uint32_t iode, const int32_t d[4], const StSbasLongTermHalf_t* vel)
{
    // Mask numbers count from 1; 0 means that this place in the message is empty.
    if (maskNo < 1 || maskNo > SBAS_MASK_SLOTS) return;
    const int sat = mask.aucSat[maskNo - 1];
    if (sat < 1 || sat > SBAS_MAX_SAT) return;
    StSbasLongTermRecord_t& r = bank.astLong[sat - 1];
    // Clearing the whole record first keeps rates of an earlier message from being combined with
    // the new offsets.
    r = StSbasLongTermRecord_t{};
    r.stTime = t;
    r.ucIodp = static_cast<uint8_t>(iodp);
    r.usIode = static_cast<uint16_t>(iode);
    r.dDx = d[0] * 0.125;
    r.dDy = d[1] * 0.125;
    r.dDz = d[2] * 0.125;
    // The clock offset is kept in seconds and becomes metres only in SbasGetSatCorrection; one
    // step of 2^-31 s is about 0.14 m.
    r.dDaf0 = std::ldexp(static_cast<double>(d[3]), -31);
    if (vel) {
        r.ucVelocity = 1;
        r.dDxdot = std::ldexp(static_cast<double>(vel->iDxdot), -11);
        r.dDydot = std::ldexp(static_cast<double>(vel->iDydot), -11);
        r.dDzdot = std::ldexp(static_cast<double>(vel->iDzdot), -11);
        r.dDaf1 = std::ldexp(static_cast<double>(vel->iDaf1), -39);
        // The time of applicability is a time of day in 16 s steps, so 5400 steps make a full day.
        r.dT0 = vel->uiT0 * 16.0;
    }
}

void InputLongTermHalf(StSbasBank_t& bank, const StSbasLongTermHalf_t& h, const GPSTime& t)
{
    const StSbasMask_t* mask = MaskOfIodp(bank, h.uiIodp);
    if (!mask) return;
    const int32_t d1[4] = {h.iDx, h.iDy, h.iDz, h.iDaf0};
    if (h.uiVelocityCode == 1) {
        ApplyLongTerm(bank, *mask, t, h.uiIodp, h.uiMaskNo, h.uiIode, d1, &h);
    } else {
        // Without velocity a half carries two satellites.
        ApplyLongTerm(bank, *mask, t, h.uiIodp, h.uiMaskNo, h.uiIode, d1, nullptr);
        // The fields that hold rates in the velocity form hold the second satellite's offsets
        // here, so they go in as d and take the offset scales.
        const int32_t d2[4] = {h.iDxdot, h.iDydot, h.iDzdot, h.iDaf1};
        ApplyLongTerm(bank, *mask, t, h.uiIodp, h.uiMaskNo2, h.uiIode2, d2, nullptr);
    }
}

// Cell of a grid point in astGrid, in the same row and column order that ResetIonoPart lays out.
// Both angles must be multiples of 5, with lat in -90 to 90 and lon in -180 to 175: latitude 45,
// longitude 10 is row 27, column 38.
int GridIndex(int lat, int lon)
{
    return ((lat + 90) / 5) * SBAS_GRID_COLS + (lon + 180) / 5;
}

// Rebuilds one band of the ionospheric grid from its mask. It never claims a bank, so a GEO
// without one is ignored.
void InputIgpMask(SbasCorrectionStore* s, const StSbasIgpMaskMsg_t& m)
{
    if (m.uiBand > 10 || m.uiIodi > 3) return;
    // Each ionospheric part follows the bank of the same number. When a bank has changed hands
    // since the last IGP mask, its grid still holds the old GEO's delays and is cleared here.
    for (int i = 0; i < 2; ++i) {
        if (s->astIono[i].usGeoPrn != s->astBank[i].usGeoPrn) s->ResetIonoPart(i, s->astBank[i].usGeoPrn);
    }
    StSbasIonoPart_t* part = nullptr;
    for (StSbasIonoPart_t& p : s->astIono) {
        if (p.usGeoPrn != 0 && p.usGeoPrn == m.uiPrn) part = &p;
    }
    if (!part) return;
    const int band = static_cast<int>(m.uiBand);
    StSbasIgpBand_t& rec = part->astBand[band];
    // The band's bit is taken off its old grid points before the list is wiped; otherwise points
    // dropped from the new mask would still count as listed. Other bands' bits on the same point
    // stay.
    for (int i = 0; i < rec.usCount; ++i) part->astGrid[rec.ausGrid[i]].usBandMask &= static_cast<uint16_t>(~(1u << band));
    rec = StSbasIgpBand_t{};
    rec.ucIodi = static_cast<uint8_t>(m.uiIodi);
    rec.ucPresent = 1;
    // The part takes the newest IODI, and Igp stops using bands with another one until their masks
    // arrive as well.
    part->ucIodi = rec.ucIodi;
    for (int bit = 1; bit <= SBAS_IGP_PER_BAND; ++bit) {
        if (!(m.aucMask[(bit - 1) / 8] & (0x80u >> ((bit - 1) % 8)))) continue;
        StSbasIgpPos_t pos;
        if (!SbasIgpPosition(band, bit, &pos)) continue;
        const int g = GridIndex(pos.sLat, pos.sLon);
        rec.ausGrid[rec.usCount++] = static_cast<uint16_t>(g);
        part->astGrid[g].usBandMask |= static_cast<uint16_t>(1u << band);
    }
}

// Stores the delays of one block of 15 grid points. They are accepted only against a band mask
// with the same IODI, because the message gives positions in that mask and no coordinates.
void InputIonoDelay(SbasCorrectionStore* s, const StSbasIonoDelayMsg_t& m, const GPSTime& t)
{
    if (m.uiBand > 10 || m.uiBlock > 13) return;
    StSbasIonoPart_t* part = nullptr;
    for (StSbasIonoPart_t& p : s->astIono) {
        if (p.usGeoPrn != 0 && p.usGeoPrn == m.uiPrn) part = &p;
    }
    if (!part) return;
    const StSbasIgpBand_t& rec = part->astBand[m.uiBand];
    if (!rec.ucPresent || rec.ucIodi != m.uiIodi) return;
    for (int i = 0; i < 15; ++i) {
        // Position in the band's list of masked points: block 2, entry 3 is index 33. The last
        // block may run past the list, which ends the loop.
        const int pos = static_cast<int>(m.uiBlock) * 15 + i;
        if (pos >= rec.usCount) break;
        StSbasIgpRecord_t& g = part->astGrid[rec.ausGrid[pos]];
        if (m.astIgp[i].uiGivei < 15) {
            g.ucGivei = static_cast<uint8_t>(m.astIgp[i].uiGivei);
            g.ucIodi = static_cast<uint8_t>(m.uiIodi);
            g.usGivd = static_cast<uint16_t>(m.astIgp[i].uiGivd & 0x1ff);
            g.ucValid = 1;
            g.stTime = t;
        } else {
            g.ucValid = 0;  // "Not Monitored": the old delay must not stay in use
        }
    }
}

// ---- ionospheric grid interpolation ----

struct Corner {
    bool ok = false;
    double v = 0.0;    // vertical delay, m
    double var = 0.0;  // sigma^2 GIVE, m^2
};

// Borrowed pointers and the query time, passed down through the interpolation of a single
// SbasIonoDelay call.
struct IonoCtx {
    const SbasCorrectionStore* s;
    const StSbasIonoPart_t* part;
    GPSTime t;
};

// Brings a longitude into -180 to 179. The remainder keeps the sign in C++, hence the added turn:
// -190 gives -10, then 350, then 170; 180 becomes -180.
int WrapLon(int lon)
{
    lon = (lon + 180) % 360;
    if (lon < 0) lon += 360;
    return lon - 180;
}

// Fetches a grid point as an interpolation corner. A point that is off the grid, not monitored,
// unlisted or too old comes back with ok false, so callers may ask for any position.
Corner Igp(const IonoCtx& c, int lat, int lon)
{
    Corner k;
    if (lat < -90 || lat > 90 || lat % 5 != 0) return k;
    lon = WrapLon(lon);
    if (lon % 5 != 0) return k;
    const StSbasIgpRecord_t& g = c.part->astGrid[GridIndex(lat, lon)];
    if (!g.ucValid) return k;
    // A point may belong to several bands; one band with the part's current IODI is enough.
    bool listed = false;
    for (int b = 0; b < 11; ++b) {
        const StSbasIgpBand_t& band = c.part->astBand[b];
        if ((g.usBandMask & (1u << b)) && band.ucPresent && band.ucIodi == c.part->ucIodi) listed = true;
    }
    if (!listed || !(c.t - g.stTime < kIgpMaxAge)) return k;
    k.ok = true;
    // The stored delay is the raw count of 0.125 m steps, so 24 means 3 m.
    k.v = g.usGivd * 0.125;
    k.var = SbasGiveVariance(g.ucGivei);
    return k;
}

// Corners in the order SW, SE, NE, NW; x, y the fractional position from the
// SW corner. Four usable corners give the bilinear weights; with three, the
// corner opposite the missing one weighs 1 - x' - y' and its two neighbours
// x' and y', provided the point lies inside their triangle.
int Interpolate(const Corner k[4], double x, double y, bool allowThree, double* v, double* var)
{
    int n = 0, missing = -1;
    for (int i = 0; i < 4; ++i) {
        if (k[i].ok) ++n;
        else missing = i;
    }
    double w[4] = {0, 0, 0, 0};
    if (n == 4) {
        w[0] = (1 - x) * (1 - y);
        w[1] = x * (1 - y);
        w[2] = x * y;
        w[3] = (1 - x) * y;
    } else if (n == 3 && allowThree) {
        // The order of the corners puts the opposite one two places on. With SE (1) missing the
        // vertex is NW (3), and its neighbours are NE (2) and SW (0). At x = 0.2, y = 0.7 this
        // gives xv = 0.2 and yv = 0.3, hence weights of 0.5 for NW, 0.2 for NE and 0.3 for SW.
        const int vertex = (missing + 2) % 4;
        // distances from the vertex along longitude and latitude
        const double xv = (vertex == 0 || vertex == 3) ? x : 1 - x;
        const double yv = (vertex == 0 || vertex == 1) ? y : 1 - y;
        if (xv < 0 || yv < 0 || xv + yv > 1.0) return 0;
        const int lonNeighbour = vertex ^ 1;          // SW<->SE, NE<->NW
        const int latNeighbour = 3 - vertex;          // SW<->NW, SE<->NE
        w[vertex] = 1 - xv - yv;
        w[lonNeighbour] = xv;
        w[latNeighbour] = yv;
    } else {
        return 0;
    }
    *v = 0.0;
    *var = 0.0;
    // Variances are weighted like the delays, without squaring the weights. A missing corner has
    // weight 0.
    for (int i = 0; i < 4; ++i) {
        *v += w[i] * k[i].v;
        *var += w[i] * k[i].var;
    }
    return n;
}

// Tries one cell of the given bounds; returns the number of corners used, or 0 when the cell does
// not serve.
int TryCell(const IonoCtx& c, double lat, double lon, int lat1, int lat2, int lon1, int lon2, bool allowThree,
            bool needFour, double* v, double* var)
{
    const Corner k[4] = {Igp(c, lat1, lon1), Igp(c, lat1, lon2), Igp(c, lat2, lon2), Igp(c, lat2, lon1)};
    // Cell edges may lie beyond 180 degrees, where Igp wraps them by itself. The offset is wrapped
    // here for the same reason: longitude -178 in a cell from -185 is 7 degrees in.
    double dl = lon - lon1;
    while (dl < 0) dl += 360.0;
    while (dl >= 360.0) dl -= 360.0;
    const double x = dl / (lon2 - lon1);
    const double y = (lat - lat1) / (lat2 - lat1);
    if (needFour && !(k[0].ok && k[1].ok && k[2].ok && k[3].ok)) return 0;
    return Interpolate(k, x, y, allowThree, v, var);
}

// Interpolates up to 75 degrees of latitude: first in the 5-degree cell around the point, then in
// larger cells that also contain it.
bool MidLatitude(const IonoCtx& c, double lat, double lon, double* v, double* var)
{
    // floor, not a plain cast, keeps the lower edge below the point for negative angles: -3
    // belongs to the cell from -5 to 0.
    const int lat0 = static_cast<int>(std::floor(lat / 5.0)) * 5;
    const int lon0 = static_cast<int>(std::floor(lon / 5.0)) * 5;
    if (TryCell(c, lat, lon, lat0, lat0 + 5, lon0, lon0 + 5, true, false, v, var)) return true;
    // larger cells: (lower, west, east, upper) in 5 degree steps
    static const int kCells[8][4] = {{0, 0, 2, 2}, {0, -1, 1, 2}, {-1, -1, 1, 1}, {-1, 0, 2, 1},
                                     {0, 0, 2, 1}, {0, 0, 1, 2}, {0, -1, 1, 1}, {-1, 0, 1, 1}};
    // The first pass takes only cells with all four corners, so any complete larger cell wins over
    // one with three. For a point at 42, 12 the second entry is the cell from 40 to 50 north and 5
    // to 15 east. Within a pass the 10 by 10 degree cells come before the 10 by 5 ones.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& o : kCells) {
            if (TryCell(c, lat, lon, lat0 + 5 * o[0], lat0 + 5 * o[3], lon0 + 5 * o[1], lon0 + 5 * o[2], pass == 1,
                        pass == 0, v, var))
                return true;
        }
    }
    return false;
}

// Value at 85 degrees and a 10-degree meridian: the IGP there, or the linear
// interpolation of the nearest usable 85-degree IGPs within 90 degrees on
// either side.
Corner Ring85(const IonoCtx& c, int lat85, int lon)
{
    Corner k = Igp(c, lat85, lon);
    if (k.ok) return k;
    Corner w, e;
    int dw = 0, de = 0;
    for (int d = 5; d <= 90 && !w.ok; d += 5) {
        w = Igp(c, lat85, lon - d);
        dw = d;
    }
    for (int d = 5; d <= 90 && !e.ok; d += 5) {
        e = Igp(c, lat85, lon + d);
        de = d;
    }
    // The limit applies to both gaps together. With usable points 30 degrees west and 60 degrees
    // east the sum is just 90, and the western value weighs 2/3.
    if (!w.ok || !e.ok || dw + de > 90) return Corner{};
    const double f = static_cast<double>(dw) / (dw + de);
    k.ok = true;
    k.v = (1 - f) * w.v + f * e.v;
    k.var = (1 - f) * w.var + f * e.var;
    return k;
}

// Covers latitudes beyond 75 and up to 85 degrees with cells 10 degrees on a side, whose 85-degree
// corners may themselves be interpolated by Ring85.
bool HighLatitude(const IonoCtx& c, double lat, double lon, double* v, double* var)
{
    const int sign = lat > 0 ? 1 : -1;
    const int lon1 = static_cast<int>(std::floor(lon / 10.0)) * 10;
    const int lon2 = lon1 + 10;
    const Corner at75w = Igp(c, 75 * sign, lon1), at75e = Igp(c, 75 * sign, lon2);
    const Corner at85w = Ring85(c, 85 * sign, lon1), at85e = Ring85(c, 85 * sign, lon2);
    const double x = (lon - lon1) / 10.0;
    if (sign > 0) {
        const Corner k[4] = {at75w, at75e, at85e, at85w};
        return Interpolate(k, x, (lat - 75.0) / 10.0, true, v, var) != 0;
    }
    // In the south the 85-degree ring is the lower edge, so the pairs swap to keep the SW, SE, NE,
    // NW order that Interpolate expects.
    const Corner k[4] = {at85w, at85e, at75e, at75w};
    return Interpolate(k, x, (lat + 85.0) / 10.0, true, v, var) != 0;
}

// Interpolates across the pole from four points at 85 degrees, a quarter turn apart. All four are
// needed; there is no three-point fallback here.
bool Polar(const IonoCtx& c, double lat, double lon, double* v, double* var)
{
    const int sign = lat > 0 ? 1 : -1;
    const int first = sign > 0 ? -180 : -140;  // 85-degree IGPs every 90 degrees
    double rel = lon - first;
    while (rel < 0) rel += 360.0;
    while (rel >= 360.0) rel -= 360.0;
    // Meridian of the quarter's western edge. In the south, longitude -170 gives rel = 330 and
    // lon3 = 130, which is why the fraction below adds 360 when lon is less than lon3.
    const int lon3 = first + 90 * static_cast<int>(rel / 90.0);
    const Corner igp3 = Igp(c, 85 * sign, lon3), igp4 = Igp(c, 85 * sign, lon3 + 90);
    const Corner igp1 = Igp(c, 85 * sign, lon3 + 180), igp2 = Igp(c, 85 * sign, lon3 + 270);
    if (!igp1.ok || !igp2.ok || !igp3.ok || !igp4.ok) return false;
    const double y = (std::fabs(lat) - 85.0) / 10.0;
    // The longitude fraction fades out towards the pole, where longitude has no meaning: at 90
    // degrees y and x are both 0.5 and each point weighs 0.25. At 85 degrees y is 0 and only igp3
    // and igp4 count.
    const double x = ((lon - lon3 - (lon < lon3 ? -360.0 : 0.0)) / 90.0) * (1 - 2 * y) + y;
    const double w1 = x * y, w2 = (1 - x) * y, w3 = (1 - x) * (1 - y), w4 = x * (1 - y);
    *v = w1 * igp1.v + w2 * igp2.v + w3 * igp3.v + w4 * igp4.v;
    *var = w1 * igp1.var + w2 * igp2.var + w3 * igp3.var + w4 * igp4.var;
    return true;
}

}  // namespace

// ---- store ----

SbasCorrectionStore::SbasCorrectionStore()
{
    // A GEO PRN of 0 marks both banks as free, and -1 as the bank in use keeps the queries silent
    // until SbasUpdateTime has chosen one.
    ResetBank(0);
    ResetBank(1);
    iBankInUse = -1;
    usGeoPrnInUse = 0;
    stTimeChosen = GPSTime();
    uiUsedSystems = 0;
    ResetIonoPart(0, 0);
    ResetIonoPart(1, 0);
    dFastAgeLimit = kFastMaxAge;
    ullTracked = 0;
}

SbasCorrectionStore::~SbasCorrectionStore() = default;

// Empties a bank and frees it for another GEO. The choice of bank and the ionospheric part are
// left alone: the caller has to drop the choice, and InputIgpMask clears the part later.
void SbasCorrectionStore::ResetBank(int iBank)
{
    StSbasBank_t& b = astBank[iBank];
    b.usGeoPrn = 0;
    b.uiFlags = 0;
    b.iServiceCode = 6;
    for (StSbasMask_t& m : b.astMask) m = StSbasMask_t{};
    for (StSbasFastRecord_t& f : b.astFast) f = StSbasFastRecord_t{};
    for (StSbasLongTermRecord_t& l : b.astLong) l = StSbasLongTermRecord_t{};
}

// Hands an ionospheric part to a GEO with an empty grid. Coordinates are written back after each
// record is cleared, in the order GridIndex relies on.
void SbasCorrectionStore::ResetIonoPart(int iPart, uint16_t usGeoPrn)
{
    StSbasIonoPart_t& p = astIono[iPart];
    p.usGeoPrn = usGeoPrn;
    p.ucIodi = 0;
    for (int r = 0; r < SBAS_GRID_ROWS; ++r) {
        for (int c = 0; c < SBAS_GRID_COLS; ++c) {
            StSbasIgpRecord_t& g = p.astGrid[r * SBAS_GRID_COLS + c];
            g = StSbasIgpRecord_t{};
            g.sLat = static_cast<int16_t>(-90 + 5 * r);
            g.sLon = static_cast<int16_t>(-180 + 5 * c);
        }
    }
    for (StSbasIgpBand_t& b : p.astBand) b = StSbasIgpBand_t{};
}

int SbasGeoServiceCode(int prn)
{
    switch (prn) {
    case 133: case 135: case 138: return 0;
    case 120: case 123: case 124: case 126: case 136: return 1;
    case 127: case 128: case 139: return 2;
    case 129: case 137: return 3;
    case 125: case 140: case 141: return 4;
    default: break;
    }
    if (prn >= 183 && prn <= 187) return 5;
    // Catches the PRNs of this range that the list above does not name, such as 121; PRNs outside
    // both ranges give 6.
    if (prn >= 120 && prn <= 141) return 0;
    return 6;
}

void SbasInputMessage(SbasCorrectionStore* pStore, const StSbasMessage_t* pstMsg, int iType)
{
    if (!pStore || !pstMsg) return;
    const UnSbasRecord_t& u = pstMsg->unRecord;
    // The PRN is read through the union's first word before the type is known, so the record
    // layouts used here must begin with it.
    if (!IsGeoPrn(u.auiWord[0])) return;
    const GPSTime t = MessageTime(pstMsg);
    switch (iType) {
    case 1:
        InputPrnMask(pStore, u.stMask, t);
        break;
    case 2: case 3: case 4: case 5:
        InputFast(pStore, u.stFast, iType, t);
        break;
    case 18:
        InputIgpMask(pStore, u.stIgpMask);
        break;
    case 24: {
        const int b = BankOf(pStore, static_cast<uint16_t>(u.auiWord[0]));
        if (b >= 0) InputLongTermHalf(pStore->astBank[b], u.stMixed.stHalf, t);
        break;
    }
    case 25: {
        const int b = BankOf(pStore, static_cast<uint16_t>(u.auiWord[0]));
        if (b < 0) break;
        for (const StSbasLongTermHalf_t& h : u.stLongTerm.astHalf) InputLongTermHalf(pStore->astBank[b], h, t);
        pStore->astBank[b].uiFlags |= SBAS_BANK_LONG_TERM;
        break;
    }
    case 26:
        InputIonoDelay(pStore, u.stIonoDelay, t);
        break;
    default:
        break;  // integrity, degradation, GEO navigation and the rest do not enter the corrections
    }
}

// Chooses the GEO whose corrections are used, by the number of satellites it currently corrects.
// Returns whether the chosen bank has any corrections; call it before the query functions.
bool SbasUpdateTime(SbasCorrectionStore* pStore, const GPSTime& stTime)
{
    if (!pStore) return false;
    SbasCorrectionStore& s = *pStore;
    // A choice stands for 6 s, which also holds when the given time lies before it.
    if (s.iBankInUse >= 0 && stTime - s.stTimeChosen < 6.0) return s.astBank[s.iBankInUse].uiFlags != 0;
    int count[2] = {0, 0};
    for (int b = 0; b < 2; ++b) {
        if (s.astBank[b].usGeoPrn == 0) continue;
        for (int sat = 1; sat <= 37; ++sat) {
            const StSbasFastRecord_t& f = s.astBank[b].astFast[sat - 1];
            if (!TimeSet(f.stTime) || !Tracked(s, sat)) continue;
            const double age = stTime - f.stTime;
            // 114 s plus the 6 s hold is 120 s, the fast correction limit, so what is counted here
            // does not expire before the next choice is due.
            if (age >= 0.0 && age <= 114.0 && f.ucUdrei < 14) ++count[b];
        }
    }
    // The bank in use yields only to a higher count: 8 against 8 keeps it, 8 against 9 changes it.
    // When both counts are zero the call returns false and the earlier choice stays in place.
    int chosen;
    if (s.iBankInUse >= 0 && count[s.iBankInUse] > 0 && count[s.iBankInUse] >= count[1 - s.iBankInUse])
        chosen = s.iBankInUse;  // no change of GEO on equal counts
    else if ((count[0] == 0 && count[1] > 0) || count[1] > count[0]) chosen = 1;
    else if (count[0] > 0) chosen = 0;
    else return false;
    s.iBankInUse = chosen;
    s.usGeoPrnInUse = s.astBank[chosen].usGeoPrn;
    s.stTimeChosen = stTime;
    return s.astBank[chosen].uiFlags != 0;
}

// Takes effect at the next choice of GEO or bank take-over; it does not limit which satellites can
// be corrected. 0 counts them all again.
void SbasSetTracked(SbasCorrectionStore* pStore, uint64_t ullTracked)
{
    if (pStore) pStore->ullTracked = ullTracked;
}

void SbasSetLimit(SbasCorrectionStore* pStore)
{
    if (pStore) pStore->dFastAgeLimit = kFastMaxAge;
}

// The used-system bits only accumulate in SbasGetSatCorrection, so a caller has to clear them
// before the pass they should describe.
void SbasClearFlags(SbasCorrectionStore* pStore)
{
    if (pStore) pStore->uiUsedSystems = 0;
}

bool SbasTestFlag(const SbasCorrectionStore* pStore, int n)
{
    if (!pStore || n < 0 || n > 31) return false;
    return (pStore->uiUsedSystems >> n) & 1u;
}

// IODE of the ephemeris to which the satellite's long-term correction belongs, or 0xffff when no
// usable correction exists. Records later than stTime are refused here, whereas
// SbasGetSatCorrection accepts them.
uint32_t SbasGetIode(const SbasCorrectionStore* pStore, const GPSTime& stTime, int iSat)
{
    if (!pStore || pStore->iBankInUse < 0 || iSat < 1 || iSat > SBAS_MAX_SAT) return 0xffff;
    const StSbasBank_t& bank = pStore->astBank[pStore->iBankInUse];
    if (bank.uiFlags == 0) return 0xffff;
    const StSbasFastRecord_t& f = bank.astFast[iSat - 1];
    const StSbasLongTermRecord_t& l = bank.astLong[iSat - 1];
    if (!TimeSet(f.stTime) || !TimeSet(l.stTime)) return 0xffff;
    if (!MaskOfIodp(bank, f.ucIodp) || f.ucUdrei > 13) return 0xffff;
    const double a = stTime - f.stTime;
    const double b = stTime - l.stTime;
    if (a < 0.0 || a > kFastMaxAge || b < 0.0 || b > kLongTermMaxAge) return 0xffff;
    return l.usIode;
}

bool SbasGetSatCorrection(SbasCorrectionStore* pStore, const GPSTime& stTime, const double* pdRcvLatLon, int iSat,
                          double dElevation, double dAzimuth, StSatCorrection_t* pstCorr)
{
    if (!pstCorr) return false;
    // The result is put in a defined state before any other check, so it can be read even when the
    // call returns false.
    std::memset(pstCorr, 0, sizeof(*pstCorr));
    pstCorr->usSatIndex = static_cast<uint16_t>(iSat);
    pstCorr->uiUdrei = 30;
    pstCorr->uiIodf = 3;
    if (!pStore) return false;
    SbasCorrectionStore& s = *pStore;

    if (s.iBankInUse >= 0 && iSat >= 1 && iSat <= SBAS_MAX_SAT) {
        const StSbasBank_t& bank = s.astBank[s.iBankInUse];
        const StSbasFastRecord_t& f = bank.astFast[iSat - 1];
        const StSbasLongTermRecord_t& l = bank.astLong[iSat - 1];
        if (TimeSet(f.stTime) && MaskOfIodp(bank, f.ucIodp)) {
            // The UDREI is reported even if the tests below refuse the corrections, so a caller
            // can see a withdrawn satellite.
            pstCorr->uiUdrei = f.ucUdrei;
            const double a = stTime - f.stTime;
            const double b = stTime - l.stTime;
            // Orbit and clock corrections are given only together with a fast record of acceptable
            // age. dFastAgeLimit can tighten that age, but raising it above 120 s has no effect.
            if (f.ucUdrei <= 13 && TimeSet(l.stTime) && std::fabs(a) <= s.dFastAgeLimit && std::fabs(a) <= kFastMaxAge &&
                std::fabs(b) <= kLongTermMaxAge) {
                pstCorr->usFlags |= SATCORR_LONG_TERM;
                pstCorr->dDx = l.dDx;
                pstCorr->dDy = l.dDy;
                pstCorr->dDz = l.dDz;
                pstCorr->dClock = l.dDaf0 * kSpeedOfLight_mps;
                pstCorr->dVariance = 2.0;
                if (l.ucVelocity) {
                    double d = std::fmod(stTime.dSeconds, 86400.0) - l.dT0;
                    // Just after midnight the time of applicability may belong to the day before:
                    // at 300 s with a T0 of 86000 the difference of -85700 becomes 700 s.
                    if (d < -43200.0) d += 86400.0;
                    // Only a time of applicability near now is trusted to
                    // extrapolate the corrections.
                    if (std::fabs(d) <= 1800.0) {
                        pstCorr->dVariance += std::fabs(d) * 0.25 / 1800.0;
                    } else {
                        // Too far from T0 the offsets are used without their rates, at the same
                        // added variance as the longest allowed extrapolation.
                        d = 0.0;
                        pstCorr->dVariance += 0.25;
                    }
                    pstCorr->dDx += d * l.dDxdot;
                    pstCorr->dDy += d * l.dDydot;
                    pstCorr->dDz += d * l.dDzdot;
                    pstCorr->dClock += d * l.dDaf1 * kSpeedOfLight_mps;
                }
                pstCorr->uiIode = l.usIode;
                s.uiUsedSystems |= 1u << SystemBit(iSat);

                // A fast record later than the requested time passes the test above but is not
                // applied; the long-term part then stands alone with a larger variance.
                if (a >= 0.0 && a <= kFastMaxAge) {
                    pstCorr->dPrc = f.dPrc;
                    pstCorr->uiIodf = f.ucIodf;
                    pstCorr->usFlags |= SATCORR_FAST;
                } else {
                    pstCorr->dVariance += 0.5;
                }
                pstCorr->dVariance += SbasUdreVariance(f.ucUdrei);
            }
        }
    }

    // The ionospheric delay does not depend on the satellite's own corrections and can be the only
    // part delivered. A null position skips it.
    if (pdRcvLatLon) {
        double delay = 0.0;
        if (SbasIonoDelay(pStore, stTime, pdRcvLatLon[0], pdRcvLatLon[1], dElevation, dAzimuth, &delay)) {
            pstCorr->usFlags |= SATCORR_IONO;
            pstCorr->dIono = delay;
        }
    }
    // True as soon as one part was found, so the caller has to read usFlags to learn which.
    return (pstCorr->usFlags & (SATCORR_LONG_TERM | SATCORR_FAST | SATCORR_IONO)) != 0;
}

int SbasRangeCorrection(const SbasCorrectionStore* /*pStore*/, const CCoord& stRcv, const CCoord& stSat,
                        StSatCorrection_t* pstCorr)
{
    if (!pstCorr) return 1;
    const CCoord los = stSat - stRcv;
    const double rho = los.Norm();
    const CCoord d(pstCorr->dDx, pstCorr->dDy, pstCorr->dDz);
    // An orbit correction matters only along the line of sight: a satellite moved 2 m directly
    // away from the receiver gives -2 m. Coinciding positions give 0 instead of a division by
    // zero.
    pstCorr->dOrbitRange = rho > 0.0 ? -los.Dot(d) / rho : 0.0;
    // dIono is left out of the total; the caller applies it separately.
    pstCorr->dTotal = pstCorr->dOrbitRange + pstCorr->dPrc + pstCorr->dClock;
    return 1;
}

// Finds where the signal crosses the ionospheric shell and how much longer its slanted path is
// than a vertical one. All angles are in radians, and the longitude may leave the -pi to pi range;
// SbasIonoDelay wraps it.
void SbasPiercePoint(double dLat, double dLon, double dElevation, double dAzimuth, double* pdLatPp, double* pdLonPp,
                     double* pdObliquity)
{
    // Rounding can push an argument slightly past 1, where asin would return NaN.
    auto clampAsin = [](double v) { return std::asin(v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v)); };
    const double x = kShellRatio * std::cos(dElevation);
    // Angle at the Earth's centre between receiver and pierce point: zero for a satellite
    // overhead, growing as it sinks. The obliquity goes with it, from 1 at the zenith to about
    // 1.75 at 30 degrees of elevation.
    const double psi = kPi / 2 - dElevation - clampAsin(x);
    const double latPp =
        clampAsin(std::sin(dLat) * std::cos(psi) + std::cos(dLat) * std::sin(psi) * std::cos(dAzimuth));
    const double s = clampAsin(std::sin(psi) * std::sin(dAzimuth) / std::cos(latPp));
    double lonPp;
    // Near a pole the pierce point can lie beyond it, on the opposite meridian, which asin alone
    // cannot tell.
    if ((dLat > 70 * kDegToRad && std::tan(psi) * std::cos(dAzimuth) > std::tan(kPi / 2 - dLat)) ||
        (dLat < -70 * kDegToRad && -std::tan(psi) * std::cos(dAzimuth) > std::tan(kPi / 2 + dLat))) {
        lonPp = dLon + kPi - s;
    } else {
        lonPp = dLon + s;
    }
    *pdLatPp = latPp;
    *pdLonPp = lonPp;
    *pdObliquity = 1.0 / std::sqrt(1.0 - x * x);
}

bool SbasIonoDelay(const SbasCorrectionStore* pStore, const GPSTime& stTime, double dLat, double dLon,
                   double dElevation, double dAzimuth, double* pdDelay, double* pdVariance)
{
    if (!pStore || !pdDelay || pStore->iBankInUse < 0) return false;
    const StSbasIonoPart_t* part = nullptr;
    for (const StSbasIonoPart_t& p : pStore->astIono) {
        // Only the grid of the GEO in use will do, so after a change of GEO there is no delay
        // until its own masks and delays have arrived.
        if (p.usGeoPrn != 0 && p.usGeoPrn == pStore->usGeoPrnInUse) part = &p;
    }
    if (!part) return false;
    double latPp, lonPp, f;
    SbasPiercePoint(dLat, dLon, dElevation, dAzimuth, &latPp, &lonPp, &f);
    double lat = latPp / kDegToRad;
    // Wraps to -180 up to but not including 180: a longitude of 190 degrees becomes 370, then 10,
    // then -170.
    double lon = std::fmod(lonPp / kDegToRad + 180.0, 360.0);
    if (lon < 0) lon += 360.0;
    lon -= 180.0;
    // The cell search converts these angles to int, which is undefined for NaN or infinity.
    if (!std::isfinite(lat) || !std::isfinite(lon)) return false;

    const IonoCtx c{pStore, part, stTime};
    double v = 0.0, var = 0.0;
    bool ok;
    if (std::fabs(lat) > 85.0) ok = Polar(c, lat, lon, &v, &var);
    else if (std::fabs(lat) > 75.0) ok = HighLatitude(c, lat, lon, &v, &var);
    else ok = MidLatitude(c, lat, lon, &v, &var);
    if (!ok) return false;
    *pdDelay = v * f;
    // The delay scales with the obliquity, so its variance scales with the square: a factor of
    // 1.75 makes it about 3.06 times larger.
    if (pdVariance) *pdVariance = var * f * f;
    return true;
}
