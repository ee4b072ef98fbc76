/*
 * Keeps the latest clock, orbit, ionospheric grid and zone items in fixed tables, and turns them
 * into corrections for one satellite and one line of sight. The input methods only validate and
 * store, so data age is judged when a correction is asked for. ApplyToRange reads the satellite's
 * slots, projects one orbit correction onto the line of sight, then calls IonoDelay, which looks
 * up grid points through UsableIgp. Stored time tags are BDS seconds of week, and their
 * differences go through Wrap to survive the week change. Zone values are stored but take no part
 * in the result.
 */
#include "gnss/bdsbas/BDSbasCorrection.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "gnss/sbas/sbas_correction.h"
#include "common/util/MathConstants.h"

namespace {

constexpr double kHalfWeek = 302400.0;
constexpr double kBdsOffset = 14.0;  // GPS time - BDS time, s

// Brings a time difference into plus or minus half a week, so ages stay right across the rollover:
// 10 - 604790 = -604780 becomes 20 s. A NaN passes through unchanged.
double Wrap(double d)
{
    while (d > kHalfWeek) d -= kSecondsPerWeek_s;
    while (d < -kHalfWeek) d += kSecondsPerWeek_s;
    return d;
}

int32_t FloorTo(int32_t t, int32_t step)
{
    // Integer division truncates toward zero, so a negative time that is not a multiple needs one
    // step less: -5 with step 18 gives q = 0, then -1, and the result -18.
    int32_t q = t / step;
    if (t < 0 && q * step != t) --q;
    return q * step;
}

// Grid position of IGP n (1-320).
void IgpPosition(int n, int* row, int* col)
{
    // The two halves of the numbering interleave: 1-160 fill the odd rows and 161-320 the even
    // ones, ten per column. IGP 12 gets row 3, column 1, which is 15 N, 75 E.
    if (n <= 160) {
        *row = 1 + 2 * ((n - 1) % 10);
        *col = (n - 1) / 10;
    } else {
        *row = 2 * ((n - 161) % 10);
        *col = (n - 161) / 10;
    }
}

// One corner of an interpolation cell; v is its vertical delay in metres and stays 0 when ok is
// false.
struct Corner {
    bool ok;
    double v;
};

}  // namespace

// The -1 outside the table would look like a valid variance once squared, so a caller must check
// the index first, as ApplyToRange does.
double BdsWaUdre(int udrei)
{
    static const double kUdre[15] = {0.75, 1.0, 1.25, 1.75, 2.25, 3.0, 3.75, 4.5, 5.25, 6.0, 7.5, 15.0, 50.0, 150.0, 300.0};
    return udrei >= 0 && udrei <= 14 ? kUdre[udrei] : -1.0;
}

CBDSbasCorrection::CBDSbasCorrection()
{
    std::memset(m_astSat, 0, sizeof(m_astSat));
    std::memset(m_astIgp, 0, sizeof(m_astIgp));
    std::memset(m_aucIgpReceived, 0, sizeof(m_aucIgpReceived));
    // 0 is a valid IGP record index, so an empty grid cell has to be -1.
    for (auto& row : m_asGrid)
        for (int16_t& g : row) g = -1;
    std::memset(m_astZone, 0, sizeof(m_astZone));
}

CBDSbasCorrection::~CBDSbasCorrection() = default;

// Spreads a page of 13 pairs over consecutive IGPs. Page 2 starts at IGP 14, while pages 14 and 61
// both start at 161. Unknown page numbers are dropped.
void CBDSbasCorrection::InputIonoGrid(const StBdsWaIonoPage_t& stPage)
{
    int first;  // IGP number of the page's first pair
    int last;
    const uint32_t p = stPage.uiPage;
    if (p >= 1 && p <= 13) {
        first = 13 * static_cast<int>(p - 1) + 1;
        last = 160;
    } else if ((p >= 14 && p <= 26) || (p >= 61 && p <= 73)) {
        const int q = static_cast<int>(p >= 61 ? p - 60 : p - 13);
        first = 160 + 13 * (q - 1) + 1;
        last = 320;
    } else {
        return;
    }
    // 160 is not a multiple of 13, so the last page of each half is cut short: page 13 starts at
    // 157 and only its first four pairs are used.
    for (int i = 0; i < 13 && first + i <= last; ++i) {
        const int n = first + i;
        StBdsWaIgp_t& g = m_astIgp[n - 1];
        int row, col;
        IgpPosition(n, &row, &col);
        g.iTime = stPage.iTime;
        g.usNumber = static_cast<uint16_t>(n);
        g.usDelay = stPage.ausDelay[i];
        g.usGivei = stPage.ausGivei[i];
        g.dLat = 7.5 + 2.5 * row;
        g.dLon = 70.0 + 5.0 * col;
        m_aucIgpReceived[n - 1] = 1;
        m_asGrid[row][col] = static_cast<int16_t>(n - 1);
    }
}

void CBDSbasCorrection::InputClockSlots(const StBdsWaClockItem_t* pstItems, int iCount)
{
    if (!pstItems) return;
    for (int i = 0; i < iCount; ++i) {
        const StBdsWaClockItem_t& it = pstItems[i];
        if (it.usSatIndex == 0 || it.usSatIndex > BDSWA_MAX_SAT || it.usSlot < 1 || it.usSlot > 3) continue;
        const int32_t ta = FloorTo(it.aiTime[0], 18);
        const int32_t tb = FloorTo(it.aiTime[1], 18);
        // Slots 1 and 2 need both times in the same 18 s step: 100 and 107 both floor to 90 and
        // are taken, 107 and 109 give 90 and 108 and are not. Slot 3 needs only the first time. A
        // floored time of 0 counts as no time.
        const bool take = (ta == tb && ta != 0) || (it.usSlot == 3 && ta != 0);
        if (!take) continue;
        StBdsWaSatRecord_t& r = m_astSat[it.usSatIndex - 1];
        StBdsWaClockSlot_t& s = r.astClock[it.usSlot - 1];
        s.usWord = it.usWord;
        s.usIndicator = it.usIndicator;
        s.sCoarse = it.sCoarse;
        s.sFine = it.sFine;
        s.iTimeA = ta;
        s.iTimeB = tb;
        r.usFlags |= static_cast<uint16_t>(BDSWA_CLOCK1 << (it.usSlot - 1));
    }
}

void CBDSbasCorrection::InputOrbitSlots(const StBdsWaOrbitItem_t* pstItems, int iCount)
{
    if (!pstItems) return;
    for (int i = 0; i < iCount; ++i) {
        const StBdsWaOrbitItem_t& it = pstItems[i];
        if (it.usSatIndex == 0 || it.usSatIndex > BDSWA_MAX_SAT || it.usSlot < 1 || it.usSlot > 3) continue;
        StBdsWaSatRecord_t& r = m_astSat[it.usSatIndex - 1];
        const uint16_t flag = static_cast<uint16_t>(BDSWA_ORBIT1 << (it.usSlot - 1));
        StBdsWaOrbitSlot_t& s = r.astOrbit[it.usSlot - 1];
        const int32_t bin = FloorTo(it.iTime, 360);
        // A filled slot changes only with a new time bin; an empty one takes
        // the first item whatever its bin.
        if ((r.usFlags & flag) && bin == s.iTimeBin) continue;
        // Saves the outgoing values before they are overwritten; on the first fill this copies the
        // zeroed slot.
        r.astOrbitPrev[it.usSlot - 1] = s;
        s.uiWord = it.uiWord;
        s.usIndicator = it.usIndicator;
        for (int k = 0; k < 3; ++k) s.asD[k] = it.asD[k];
        s.iTimeBin = bin;
        r.usFlags |= flag;
    }
}

// The newest page replaces the stored value for its zone and satellite. Zones count from 0 but
// satellites from 1, hence the different range checks.
void CBDSbasCorrection::InputZonePages(const StBdsWaZonePage_t* pstPages, int iCount)
{
    if (!pstPages) return;
    for (int i = 0; i < iCount; ++i) {
        const StBdsWaZonePage_t& p = pstPages[i];
        if (p.usZone >= BDSWA_ZONES || p.usSatIndex == 0 || p.usSatIndex > BDSWA_MAX_SAT) continue;
        auto& z = m_astZone[p.usZone][p.usSatIndex - 1];
        z.sCorrection = p.sCorrection;
        z.iTime = p.iTime;
        z.ucValid = 1;
    }
}

// A valid index gives a pointer into this object even if nothing was received for it, so check
// usFlags before using a slot. Later input changes the record in place.
const StBdsWaSatRecord_t* CBDSbasCorrection::SatRecord(int iSatIndex) const
{
    return iSatIndex >= 1 && iSatIndex <= BDSWA_MAX_SAT ? &m_astSat[iSatIndex - 1] : nullptr;
}

// Null until the IGP has been received; age and GIVEI are not checked here, unlike in UsableIgp.
const StBdsWaIgp_t* CBDSbasCorrection::Igp(int iNumber) const
{
    return iNumber >= 1 && iNumber <= BDSWA_IGPS && m_aucIgpReceived[iNumber - 1] ? &m_astIgp[iNumber - 1] : nullptr;
}

// Index of a usable IGP at a grid position, or -1.
int CBDSbasCorrection::UsableIgp(int iRow, int iCol, double dGpsSow) const
{
    if (iRow < 0 || iRow >= BDSWA_GRID_ROWS || iCol < 0 || iCol >= BDSWA_GRID_COLS) return -1;
    const int idx = m_asGrid[iRow][iCol];
    if (idx < 0) return -1;
    const StBdsWaIgp_t& g = m_astIgp[idx];
    // A point expires after 1800 s, and a GIVEI above 13 marks it unusable. The negated comparison
    // also rejects a NaN time.
    if (!(Wrap(dGpsSow - g.iTime) < 1800.0) || g.usGivei > 13) return -1;
    return idx;
}

// Finds the pierce point, picks a grid cell around it, interpolates the vertical delay and scales
// it by the factor from SbasPiercePoint. *pdDelay is written only on success.
bool CBDSbasCorrection::IonoDelay(double dGpsSow, double dRcvLat, double dRcvLon, double dElevation, double dAzimuth,
                                  double* pdDelay) const
{
    if (!pdDelay) return false;
    double latPp, lonPp, f;
    SbasPiercePoint(dRcvLat, dRcvLon, dElevation, dAzimuth, &latPp, &lonPp, &f);
    const double lat = latPp / kDegToRad;
    double lon = std::fmod(lonPp / kDegToRad, 360.0);
    if (lon < 0) lon += 360.0;
    if (!std::isfinite(lat) || lat < 7.5 || lat > 55.0 || lon < 70.0 || lon > 145.0) return false;
    // Row and column of the grid point south-west of the pierce point. Latitude 31.2 gives (312 -
    // 75) / 25 = 9, the 30 N row; longitude 116.4 gives 46 / 5 = 9, the 115 E column.
    const int i = (static_cast<int>(std::floor(10.0 * lat)) - 75) / 25;
    const int j = (static_cast<int>(std::floor(lon)) - 70) / 5;
    if (i < 1 || i > 19 || j < 1 || j > 15) return false;

    // (lower row, west column, east column, upper row) offsets
    static const int kCells[9][4] = {{0, 0, 1, 1}, {0, 0, 2, 2}, {0, -1, 1, 2}, {-1, -1, 1, 1}, {-1, 0, 2, 1},
                                     {0, 0, 2, 1}, {0, 0, 1, 2}, {0, -1, 1, 1}, {-1, 0, 1, 1}};
    // Order is preference: the smallest cell comes first, then larger or shifted ones that still
    // contain the point. The first cell with enough usable corners ends the search.
    for (const auto& o : kCells) {
        const int r1 = i + o[0], r2 = i + o[3], c1 = j + o[1], c2 = j + o[2];
        if (r1 < 0 || r2 >= BDSWA_GRID_ROWS || c1 < 0 || c2 >= BDSWA_GRID_COLS) continue;
        // Position inside the cell as fractions from its south-west corner: 116.4 E in a cell from
        // 115 to 120 gives x = 0.28, and 31.2 N between 30 and 32.5 gives y = 0.48.
        const double x = (lon - (70.0 + 5.0 * c1)) / (5.0 * (c2 - c1));
        const double y = (lat - (7.5 + 2.5 * r1)) / (2.5 * (r2 - r1));
        // corners SW, SE, NE, NW
        const int idx[4] = {UsableIgp(r1, c1, dGpsSow), UsableIgp(r1, c2, dGpsSow), UsableIgp(r2, c2, dGpsSow),
                            UsableIgp(r2, c1, dGpsSow)};
        Corner k[4];
        int n = 0, missing = -1;
        for (int m = 0; m < 4; ++m) {
            k[m].ok = idx[m] >= 0;
            k[m].v = k[m].ok ? m_astIgp[idx[m]].usDelay * 0.125 : 0.0;
            if (k[m].ok) ++n;
            else missing = m;
        }
        double w[4] = {0, 0, 0, 0};
        if (n == 4) {
            w[0] = (1 - x) * (1 - y);
            w[1] = x * (1 - y);
            w[2] = x * y;
            w[3] = (1 - x) * y;
        } else if (n == 3) {
            // With three corners the weights come from a triangle whose right angle is opposite
            // the missing corner: NE (2) missing gives SW (0). In this corner order, vertex ^ 1 is
            // the east-west neighbour and 3 - vertex the north-south one.
            const int vertex = (missing + 2) % 4;
            const double xv = (vertex == 0 || vertex == 3) ? x : 1 - x;
            const double yv = (vertex == 0 || vertex == 1) ? y : 1 - y;
            // The point lies in the half next to the missing corner, where this would extrapolate,
            // so the next cell is tried. With NE missing, x = 0.28 and y = 0.48 add to 0.76 and
            // pass.
            if (xv < 0 || yv < 0 || xv + yv > 1.0) continue;
            w[vertex] = 1 - xv - yv;
            w[vertex ^ 1] = xv;
            w[3 - vertex] = yv;
        } else {
            continue;
        }
        double sum = 0, v = 0;
        for (int m = 0; m < 4; ++m) {
            sum += w[m];
            v += w[m] * k[m].v;
        }
        if (!(sum > 0)) continue;
        *pdDelay = (v / sum) * f;
        return true;
    }
    return false;
}

// Clears the output first, then sets a flag for each part that could be filled; a field without
// its flag is not a correction. The ionospheric part is tried even when the satellite has no
// record.
bool CBDSbasCorrection::ApplyToRange(const GPSTime& stTime, double dRefTime, double dRcvLat, double dRcvLon,
                                     const CCoord& stRcv, int iSatIndex, const StSatPos_t& stSat,
                                     StBdsWaCorrection_t* pstOut) const
{
    if (!pstOut) return false;
    std::memset(pstOut, 0, sizeof(*pstOut));
    pstOut->uiSource = 7;
    pstOut->usSatIndex = static_cast<uint16_t>(iSatIndex);
    const StBdsWaSatRecord_t* r = SatRecord(iSatIndex);
    if (r) {
        // fmod keeps the sign, so the first 14 s of a GPS week come out negative and are moved to
        // the end of the BDS week: 5 s becomes 604791.
        double tb = std::fmod(stTime.dSeconds - kBdsOffset, kSecondsPerWeek_s);
        if (tb < 0) tb += kSecondsPerWeek_s;
        for (int k = 0; k < 3; ++k) {
            if (!(r->usFlags & (BDSWA_CLOCK1 << k))) continue;
            const StBdsWaClockSlot_t& s = r->astClock[k];
            const int udrei = s.usIndicator & 0xF;
            // Slot 3 is aged by the first time of slot 1, while the comparison with dRefTime uses
            // its own time. At tb = 1000 a slot stamped 972 is 28 s old and passes; one stamped
            // 954 is 46 s old and fails.
            const double ageTime = k == 2 ? r->astClock[0].iTimeA : s.iTimeA;
            if (udrei > 13 || Wrap(tb - ageTime) > 36.0 || !(Wrap(s.iTimeA - dRefTime) < 36.0)) continue;
            // Coarse and fine parts add up in metres: 123 and 64 give 1.23 + 0.5 = 1.73.
            pstOut->adClock[k] = s.sCoarse * 0.01 + std::ldexp(static_cast<double>(s.sFine), -7);
            pstOut->aucUdrei[k] = static_cast<uint8_t>(udrei);
            pstOut->aucHigh[k] = static_cast<uint8_t>((s.usIndicator >> 4) & 0xF);
            pstOut->usFlags |= static_cast<uint16_t>(BDSWA_CLOCK1 << k);
            // Without a usable slot 1 the variance stays 0, which means unknown rather than exact.
            if (k == 0) pstOut->dVariance = BdsWaUdre(udrei) * BdsWaUdre(udrei);
        }
        for (int k = 0; k < 3; ++k) {
            if (!(r->usFlags & (BDSWA_ORBIT1 << k))) continue;
            const StBdsWaOrbitSlot_t& s = r->astOrbit[k];
            if (Wrap(tb - s.iTimeBin) > 1800.0 || s.usIndicator >= 14) continue;
            for (int c = 0; c < 3; ++c) pstOut->adOrbit[k][c] = s.asD[c] * 0.03125;
            pstOut->aiOrbitTime[k] = s.iTimeBin;
            pstOut->usFlags |= static_cast<uint16_t>(BDSWA_ORBIT1 << k);
        }
        // Only one orbit slot is projected, slot 1 before slot 2; slot 3 is reported in adOrbit
        // but does not affect dOrbitRange.
        const int proj = (pstOut->usFlags & BDSWA_ORBIT1) ? 0 : ((pstOut->usFlags & BDSWA_ORBIT2) ? 1 : -1);
        if (proj >= 0) {
            const CCoord los = CCoord(stSat.dX, stSat.dY, stSat.dZ) - stRcv;
            const double rho = los.Norm();
            if (rho > 0) {
                const CCoord d(pstOut->adOrbit[proj][0], pstOut->adOrbit[proj][1], pstOut->adOrbit[proj][2]);
                // The line of sight points from receiver to satellite, so an offset of 2 m along
                // it gives -2 m.
                pstOut->dOrbitRange = -los.Dot(d) / rho;
                pstOut->usFlags |= BDSWA_ORBIT_RANGE;
            }
        }
    }
    double delay = 0;
    if (IonoDelay(stTime.dSeconds, dRcvLat, dRcvLon, stSat.fElevation, stSat.fAzimuth, &delay)) {
        pstOut->dIono = delay;
        pstOut->usFlags |= BDSWA_IONO;
    }
    return pstOut->usFlags != 0;
}
