/*
 * Turns code pseudoranges into a first base position and a first base-to-rover vector, and keeps
 * the results in station and baseline objects. Both solvers fill the same stack workspace, repeat
 * a weighted least-squares step, and drop the satellite that best explains a chi-square failure,
 * working on a copy of the satellite set. A base station needs a non-zero status before a baseline
 * can be estimated from it, and a baseline is estimated only while its own status is 0. Station
 * setters keep ECEF, geodetic and local rotation in step, so positions should change through them.
 * Angles are radians, lengths metres.
 */
#include "matchedrtk/engine/HdBaseline.h"

#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "common/framer/RecModule.h"
#include "gnss/stat/Chi2Table.h"
#include "common/util/MathConstants.h"

namespace {
// Bounds the stack arrays; the loops that fill rows stop at this count.
constexpr uint32_t kMaxRows = OBS_LIST_ENTRIES;
// Three coordinate corrections plus one receiver clock per satellite system.
constexpr uint32_t kMaxParams = 3 + HD_SYSTEMS;
// Multipliers of the chi-square limit, indexed by the count of accepted updates. The first are
// huge because the solution starts at the Earth's centre, where linearisation errors dwarf
// measurement noise; the last two apply the plain limit. Six entries match the loop bound i <= 5.
constexpr double kBaseFactor[6] = {1e8, 1e6, 1e4, 100.0, 1.0, 1.0};
// Same use for the baseline, but tighter from the start, since the rover is first assumed to stand
// at the base.
constexpr double kBaselineFactor[6] = {1e6, 1e4, 100.0, 25.0, 1.0, 1.0};

// Clamps the degrees of freedom to 0..30 before the table lookup, so 35 spare rows use entry 30.
double Quantile(int redundancy)
{
    int k = redundancy < 30 ? redundancy : 30;
    if (k < 0) k = 0;
    return g_adChi2Threshold95[k];
}

// The flag is zero-based while usSatIndex is one-based, so flag 4 finds index 5. The stored count
// is capped to keep the scan inside the array; the first match wins, and null means not observed.
const StSatObs_t* FindObs(const StObsList_t& list, int flag)
{
    const uint32_t n = list.uCount < OBS_LIST_ENTRIES ? list.uCount : OBS_LIST_ENTRIES;
    for (uint32_t i = 0; i < n; ++i)
        if (list.astSat[i].usSatIndex == flag + 1) return &list.astSat[i];
    return nullptr;
}

// Plausible range in metres, limits included. NaN fails both comparisons and is rejected too.
bool PsrUsable(double p) { return p >= 1000.0 && p <= 9e7; }

// Plain least-squares workspace on the stack: rows x params with weights.
struct Lsq {
    // Only the first rows x params part of the arrays is valid; the arrays hold nothing meaningful
    // until the caller fills them. Order of use: fill rows, DropEmptyClocks, Normal(true),
    // FitAndChi, then WorstRow or Solve.
    uint32_t rows = 0;
    uint32_t params = 0;
    double A[kMaxRows][kMaxParams];
    double w[kMaxRows];
    // Observed minus modelled values on entry to FitAndChi, post-fit residuals afterwards.
    double v[kMaxRows];
    // Doppler-based right-hand side, used only by the baseline solver for the velocity.
    double d[kMaxRows];
    // Zero-based satellite flag of the row, so that a rejected row can be traced back to its
    // satellite.
    int sat[kMaxRows];
    // Holds the normal matrix briefly, then its inverse once Normal succeeds.
    double N[kMaxParams][kMaxParams];
    double dx[kMaxParams];

    // In-place Gauss-Jordan inverse of an m x m block; false when singular.
    static bool Invert(double (*M)[kMaxParams], uint32_t m)
    {
        // Works on the augmented block [M | I]; M is written only at the end, so a false return
        // leaves it as it was.
        double a[kMaxParams][2 * kMaxParams];
        for (uint32_t i = 0; i < m; ++i)
            for (uint32_t j = 0; j < 2 * m; ++j) a[i][j] = j < m ? M[i][j] : (j - m == i ? 1.0 : 0.0);
        for (uint32_t c = 0; c < m; ++c) {
            // Partial pivoting: the largest remaining entry of the column is moved to the
            // diagonal, which avoids dividing by a small or zero value when a usable one exists
            // further down.
            uint32_t p = c;
            for (uint32_t r = c + 1; r < m; ++r)
                if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
            if (std::fabs(a[p][c]) < kHdMatrixTolerance) return false;
            if (p != c)
                for (uint32_t j = 0; j < 2 * m; ++j) std::swap(a[p][j], a[c][j]);
            const double piv = a[c][c];
            for (uint32_t j = 0; j < 2 * m; ++j) a[c][j] /= piv;
            for (uint32_t r = 0; r < m; ++r) {
                if (r == c) continue;
                const double f = a[r][c];
                if (f == 0.0) continue;
                for (uint32_t j = 0; j < 2 * m; ++j) a[r][j] -= f * a[c][j];
            }
        }
        for (uint32_t i = 0; i < m; ++i)
            for (uint32_t j = 0; j < m; ++j) M[i][j] = a[i][m + j];
        return true;
    }

    // N = (A' W A)^-1 (or (A' A)^-1 when unweighted).
    bool Normal(bool weighted)
    {
        for (uint32_t i = 0; i < params; ++i)
            for (uint32_t j = 0; j < params; ++j) {
                double s = 0.0;
                for (uint32_t r = 0; r < rows; ++r) s += A[r][i] * (weighted ? w[r] : 1.0) * A[r][j];
                N[i][j] = s;
            }
        return Invert(N, params);
    }

    // x = N A' W y for the right-hand side y.
    void Solve(const double* y, double* x) const
    {
        // Applies the weights unconditionally, so N must come from Normal(true); an unweighted
        // inverse would not match this right-hand side.
        double atwy[kMaxParams];
        for (uint32_t i = 0; i < params; ++i) {
            double s = 0.0;
            for (uint32_t r = 0; r < rows; ++r) s += A[r][i] * w[r] * y[r];
            atwy[i] = s;
        }
        for (uint32_t i = 0; i < params; ++i) {
            double s = 0.0;
            for (uint32_t j = 0; j < params; ++j) s += N[i][j] * atwy[j];
            x[i] = s;
        }
    }

    // Solves for dx, replaces v by what the fit leaves over and returns the weighted sum of
    // squares. The original misfits are lost, so the callers rebuild the rows before fitting
    // again.
    double FitAndChi()
    {
        Solve(v, dx);
        double chi = 0.0;
        for (uint32_t r = 0; r < rows; ++r) {
            double s = 0.0;
            for (uint32_t j = 0; j < params; ++j) s += A[r][j] * dx[j];
            v[r] -= s;
            chi += v[r] * w[r] * v[r];
        }
        return chi;
    }

    // Row whose column of Q = I - A N A' W correlates best with v (centred
    // correlation, the last of equal values wins; zero variance never wins).
    uint32_t WorstRow() const
    {
        // Call after FitAndChi, while N and v belong to the same fit. Residuals equal Q times the
        // observation errors, so an error in one row alone leaves a pattern proportional to that
        // row's column of Q; the best matching column points to the suspect.
        double mv = 0.0;
        for (uint32_t r = 0; r < rows; ++r) mv += v[r];
        mv /= rows;
        double svv = 0.0;
        for (uint32_t r = 0; r < rows; ++r) svv += (v[r] - mv) * (v[r] - mv);
        uint32_t best = 0;
        double bestC = -1.0;
        double col[kMaxRows];
        for (uint32_t c = 0; c < rows; ++c) {
            // column c of A N A' W: A N a_c' w_c
            double na[kMaxParams];
            for (uint32_t i = 0; i < params; ++i) {
                double s = 0.0;
                for (uint32_t j = 0; j < params; ++j) s += N[i][j] * A[c][j];
                na[i] = s;
            }
            double mc = 0.0;
            for (uint32_t r = 0; r < rows; ++r) {
                double s = 0.0;
                for (uint32_t i = 0; i < params; ++i) s += A[r][i] * na[i];
                col[r] = (r == c ? 1.0 : 0.0) - s * w[c];
                mc += col[r];
            }
            mc /= rows;
            double scc = 0.0, scv = 0.0;
            for (uint32_t r = 0; r < rows; ++r) {
                scc += (col[r] - mc) * (col[r] - mc);
                scv += (col[r] - mc) * (v[r] - mv);
            }
            // A constant column or constant residuals have no correlation. If every column is
            // skipped, row 0 is returned.
            if (scc <= 0.0 || svv <= 0.0) continue;
            const double corr = std::fabs(scv) / std::sqrt(scc * svv);
            if (corr >= bestC) {
                bestC = corr;
                best = c;
            }
        }
        return best;
    }

    // Keeps only the clock columns (3 + system) that have rows; returns the
    // column index per system (-1 removed).
    void DropEmptyClocks(int colOfSys[HD_SYSTEMS], const int* sysOfRow)
    {
        // A clock without rows would give a zero column and a singular normal matrix. With rows
        // from systems 0 and 2 only, colOfSys becomes 3, -1, 4, -1 and params 5. With no rows
        // params is 3, which makes the callers' row count test fail.
        bool used[HD_SYSTEMS] = {false, false, false, false};
        for (uint32_t r = 0; r < rows; ++r) used[sysOfRow[r]] = true;
        uint32_t c = 3;
        for (int s = 0; s < HD_SYSTEMS; ++s) colOfSys[s] = used[s] ? static_cast<int>(c++) : -1;
        params = c;
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t j = 3; j < kMaxParams; ++j) A[r][j] = 0.0;
            A[r][colOfSys[sysOfRow[r]]] = 1.0;
        }
    }
};

double Norm3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Range, unit line of sight from pos to the satellite.
double Geometry(const double* pos, const StSatPos_t& sp, double* los)
{
    const double d[3] = {sp.dX - pos[0], sp.dY - pos[1], sp.dZ - pos[2]};
    const double r = Norm3(d);
    // Coinciding points give a zero vector instead of a division by zero.
    for (int k = 0; k < 3; ++k) los[k] = r > 0.0 ? d[k] / r : 0.0;
    return r;
}

// Absolute cosine between the line of sight and the geocentric vertical, which is about the sine
// of the elevation: 30 degrees gives 0.5. At the Earth's centre there is no vertical, so the
// weight stays 1.
double ElevationWeight(const double* pos, const double* los)
{
    const double n = Norm3(pos);
    if (n <= 0.0) return 1.0;
    return std::fabs(pos[0] * los[0] + pos[1] * los[1] + pos[2] * los[2]) / n;
}
}  // namespace

// ---------------------------------------------------------------------------

void HdToGeodetic(const HdCoord& e, HdCoord& g)
{
    // The result holds latitude in x, longitude in y and height in z. Longitude is exact at once;
    // latitude and height start from a sphere and are refined together below.
    const double lon = std::atan2(e.y, e.x);
    const double p = std::sqrt(e.x * e.x + e.y * e.y);
    double h = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z) - kWgs84SemiMajorAxis_m;
    double phi = std::atan2(e.z, p);
    for (int k = 0; k < 10; ++k) {
        const double s = std::sin(phi), c = std::cos(phi);
        const double N = kWgs84SemiMajorAxis_m / std::sqrt(1.0 - HD_WGS84_E2 * s * s);
        // Misfit of the current latitude and height in the meridian plane, as distance from the
        // axis and along it. The next lines rotate it into an upward part, added to the height,
        // and a northward part, turned into an angle.
        const double dp = p - (h + N) * c;
        const double dz = e.z - (h + HD_WGS84_1ME2 * N) * s;
        const double dh = dp * c + dz * s;
        const double dphi = (dz * c - dp * s) / (h + N);
        h += dh;
        phi += dphi;
        // Stops when the last shift is below about 3 mm (square root of 1e-5), after that shift
        // has been applied.
        if (dh * dh + (kWgs84SemiMajorAxis_m * dphi) * (kWgs84SemiMajorAxis_m * dphi) < 1e-5) break;
    }
    g = HdCoord(phi, lon, h);
}

// Closed-form inverse of HdToGeodetic, with the same order of latitude, longitude and height.
void HdToEcef(const HdCoord& g, HdCoord& e)
{
    const double s = std::sin(g.x);
    const double N = kWgs84SemiMajorAxis_m / std::sqrt(1.0 - HD_WGS84_E2 * s * s);
    e = HdCoord((N + g.z) * std::cos(g.x) * std::cos(g.y), (N + g.z) * std::cos(g.x) * std::sin(g.y),
                (N * (1.0 - HD_WGS84_E2) + g.z) * s);
}

// Input is degrees times 100 plus minutes: 4530.0 gives d = 45 and 30 minutes, so 45.5 degrees or
// about 0.7941 rad. The sign is taken off first so that floor works on the magnitude.
double DegMinToRad(double v)
{
    const double a = std::fabs(v);
    const double d = std::floor(a / 100.0 + 1e-12);
    const double r = ((a - 100.0 * d) / 60.0 + d) * kPi / 180.0;
    return v < 0 ? -r : r;
}

// Inverse of DegMinToRad: -0.7941 rad is about -45.5 degrees and gives about -4530.
double RadToDegMin(double v)
{
    const double a = std::fabs(v) * kRadToDeg;
    // The small addition keeps an angle a rounding error below 45 degrees from being written as
    // 4459.99... instead of about 4500.
    const double d = std::floor(a + 1e-9);
    const double r = 100.0 * d + (a - d) * 60.0;
    return v < 0 ? -r : r;
}

// ---------------------------------------------------------------------------

HdStation::HdStation() : m_Rotation(3, 3, 9), m_Cov(3, 3, 9)
{
    SetLabel("1");
    m_Rotation.SetIdentity();
    m_Cov.Clear();
}

// The matrices are built as 3 x 3 first, because the assignment fills existing ones.
HdStation::HdStation(const HdStation& o) : m_Rotation(3, 3, 9), m_Cov(3, 3, 9) { *this = o; }

HdStation& HdStation::operator=(const HdStation& o)
{
    if (this == &o) return *this;
    std::memcpy(m_Label, o.m_Label, sizeof m_Label);
    m_Ecef = o.m_Ecef;
    m_Geodetic = o.m_Geodetic;
    m_Offset = o.m_Offset;
    m_Rotation.Assign(o.m_Rotation);
    m_Cov.Assign(o.m_Cov);
    m_Accepted = o.m_Accepted;
    m_Status = o.m_Status;
    m_Value = o.m_Value;
    return *this;
}

void HdStation::SetLabel(const char* label)
{
    // Clearing first and copying one character less than the size keeps the text terminated;
    // longer labels are cut and null gives an empty one. The argument must not point into m_Label,
    // which is wiped before the copy.
    std::memset(m_Label, 0, sizeof m_Label);
    if (label) std::strncpy(m_Label, label, sizeof m_Label - 1);
}

void HdStation::UpdateRotation()
{
    // Rows are the north, east and up unit vectors, so the matrix takes an ECEF difference to
    // local axes and its transpose goes back. m_Geodetic must be current before the call.
    const double sp = std::sin(m_Geodetic.x), cp = std::cos(m_Geodetic.x);
    const double sl = std::sin(m_Geodetic.y), cl = std::cos(m_Geodetic.y);
    const double r[9] = {-sp * cl, -sp * sl, cp, -sl, cl, 0.0, cp * cl, cp * sl, sp};
    m_Rotation.SetSize(3, 3);
    m_Rotation.CopyFromArray(r);
}

// A non-zero ecef means pos is ECEF; otherwise it is latitude, longitude and height. A null label
// keeps the old one. Returns 1 when the final position, offset included, moved by 1 cm or more.
int HdStation::Set(const HdCoord& pos, int32_t status, const char* label, const HdCoord& offset,
                   int32_t value, int ecef)
{
    const HdCoord before = m_Ecef;
    m_Status = status;
    m_Value = value;
    m_Offset = offset;
    if (label) SetLabel(label);
    if (ecef) {
        m_Ecef = pos;
        HdToGeodetic(m_Ecef, m_Geodetic);
    } else {
        m_Geodetic = pos;
        HdToEcef(m_Geodetic, m_Ecef);
    }
    UpdateRotation();
    // The offset is north, east, up. At latitude 0 and longitude 0 an offset of (0, 0, 2) adds 2 m
    // to X. Lengths under 0.1 mm are stored but not applied.
    if (offset.Norm() >= 1e-4) {
        // Local offset to ECEF through the transposed rotation.
        const HdMatrix& R = m_Rotation;
        const HdCoord d(R(0, 0) * offset.x + R(1, 0) * offset.y + R(2, 0) * offset.z,
                        R(0, 1) * offset.x + R(1, 1) * offset.y + R(2, 1) * offset.z,
                        R(0, 2) * offset.x + R(1, 2) * offset.y + R(2, 2) * offset.z);
        m_Ecef += d;
        HdToGeodetic(m_Ecef, m_Geodetic);
        // The rotation belongs to the final point, so it is rebuilt after the shift.
        UpdateRotation();
    }
    return HdCoord::Difference(m_Ecef, before).Norm() >= 0.01 ? 1 : 0;
}

int HdStation::SetWithCov(const char* label, const HdCoord& pos, const HdCoord& offset,
                          const HdMatrix* cov, int ecef, int32_t status)
{
    // Must come first: a local covariance is rotated below with the matrix that Set has just
    // rebuilt for this position.
    const int moved = Set(pos, status, label, offset, 0, ecef);
    m_Cov.SetSize(3, 3);
    if (!cov) {
        m_Cov.Clear();
    } else if (ecef) {
        m_Cov.Assign(*cov);
    } else {
        // R' K R
        double t[3][3];
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t j = 0; j < 3; ++j) {
                double s = 0.0;
                for (uint32_t k = 0; k < 3; ++k) s += (*cov)(i, k) * m_Rotation(k, j);
                t[i][j] = s;
            }
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t j = 0; j < 3; ++j) {
                double s = 0.0;
                for (uint32_t k = 0; k < 3; ++k) s += m_Rotation(k, i) * t[k][j];
                m_Cov(i, j) = s;
            }
    }
    return moved;
}

// Marks the position as estimated (status 1), which ResetCheck may later discard. Label, offset
// and covariance stay as they are.
void HdStation::SetEcef(const HdCoord& ecef)
{
    m_Ecef = ecef;
    HdToGeodetic(m_Ecef, m_Geodetic);
    UpdateRotation();
    m_Status = 1;
}

void HdStation::ResetCheck()
{
    // Status above 1 marks a known coordinate, which is left untouched.
    if (m_Status > 1) return;
    m_Status = 0;
    m_Accepted = 0;
    m_Cov.SetSize(3, 3);
    m_Cov.Clear();
    m_Rotation.SetSize(3, 3);
    m_Rotation.SetIdentity();
}

// Compares the stored position with one computed from this epoch. Returns 0 when a known
// coordinate was already accepted or no position could be computed, and 1 when the stored position
// was confirmed or replaced.
int HdStation::CheckCoordinate(int force, const char* label, const HdBitSet& S,
                               const HdEpochView& epoch)
{
    if (m_Status > 1 && m_Accepted && !force) return 0;
    HdCoord A;
    if (!ComputeBaseCoord(S, epoch, nullptr, A)) return 0;
    if (m_Status != 0) {
        const HdCoord diff = HdCoord::Difference(m_Ecef, A);
        const double d = diff.Norm();
        // Up to 100 m of disagreement is tolerated, since the comparison position comes from code
        // ranges alone. With force set, even a close position falls through and is replaced.
        if (d <= 100.0 && !force) {
            if (m_Status > 1) {
                m_Accepted = 1;
                TraceMsg("Check for known reference coordinate passed");
            }
            return 1;
        }
        if (!force) {
            TraceMsg("Autonomous coordinate: %4s %12.3lf %12.3lf %12.3lf", label, A.x, A.y, A.z);
            TraceMsg("Known base coordinate: %4s %12.3lf %12.3lf %12.3lf", m_Label, m_Ecef.x,
                     m_Ecef.y, m_Ecef.z);
            TraceMsg("Coordinate Diff.   : %12.3lf %12.3lf %12.3lf %12.3lf", diff.x, diff.y, diff.z,
                     d);
            TraceMsg("Autonomous position is used as the reference");
        }
    }
    ResetCheck();
    // Set overwrites the offset and the value, so the stored ones are passed back in to survive
    // the change of position.
    const HdCoord offset = m_Offset;
    Set(A, 1, label, offset, m_Value, 1);
    return 1;
}

// ---------------------------------------------------------------------------

int ComputeBaseCoord(const HdBitSet& S, const HdEpochView& base, const void* /*unused*/,
                     HdCoord& out)
{
    if (!base.obs || !base.sats) return 0;
    const double t = base.obs->dSecOfWeek;
    Lsq L;
    int sysOfRow[kMaxRows];
    // No approximate position is needed: the solution starts at the Earth's centre.
    double P[3] = {0.0, 0.0, 0.0};
    double clk[HD_SYSTEMS] = {0.0, 0.0, 0.0, 0.0};
    HdBitSet work(S);
    int outliers = 0;
    int i = 0;
    // Counts accepted updates, not passes: a pass that rejects a satellite repeats with the same i
    // and the same limit.
    while (i <= 5) {
        L.rows = 0;
        for (int s = 0; s < HD_SAT_FLAGS && L.rows < kMaxRows; ++s) {
            if (!work.Has(s)) continue;
            const int sys = HdSystemOfFlag(s);
            const StSatObs_t* o = FindObs(*base.obs, s);
            const StSatPos_t* sp = ChannelTableFind(*base.sats, static_cast<unsigned>(s + 1));
            if (sys < 0 || !o || !sp || !o->auSlotPresent[0]) continue;
            const double psr = o->astSlot[0].dPsr;
            if (!PsrUsable(psr)) continue;
            double los[3];
            const double range = Geometry(P, *sp, los);
            const uint32_t r = L.rows++;
            // Pseudorange minus the range corrected for the satellite clock, minus the receiver
            // clock found so far, in metres.
            L.v[r] = psr - (range - kSpeedOfLight_mps * sp->dClkBias) - clk[sys];
            for (int k = 0; k < 3; ++k) L.A[r][k] = -los[k];
            // Read as inverse variances, these are 10 m for system 0 and about 32 m for the
            // others.
            L.w[r] = sys == 0 ? 0.01 : 0.001;
            // Skipped at first, when the position is still too far off to give a meaningful
            // elevation.
            if (i >= 1) L.w[r] *= ElevationWeight(P, los);
            L.sat[r] = s;
            sysOfRow[r] = sys;
        }
        int colOfSys[HD_SYSTEMS];
        // Must precede the row count test, because it sets params.
        L.DropEmptyClocks(colOfSys, sysOfRow);
        if (L.rows < L.params) {
            TraceMsg("%.2lf too few SVs to compute base coord", t);
            return 0;
        }
        if (!L.Normal(true)) {
            TraceMsg("%.2lf can't inverse LSM matrix for Base initialization", t);
            return 0;
        }
        const double chi = L.FitAndChi();
        if (chi > kBaseFactor[i] * Quantile(static_cast<int>(L.rows - L.params))) {
            const uint32_t worst = L.WorstRow();
            TraceMsg("Base Coord init(%1d): Chi = %12.1lf outlier detected in SV %d at %12.2lf", i,
                     chi, L.sat[worst] + 1, L.v[worst]);
            // The correction from the failed fit is discarded; position and clocks keep their last
            // accepted values.
            work.Reset(L.sat[worst]);
            ++outliers;
            if (outliers > 3) {
                TraceMsg("Svs%2d: %12.2lf too many outliers to compute base coord", L.rows, t);
                return 0;
            }
            // Stops when removal would leave no spare row: with 5 parameters and 6 rows, 5 rows
            // would fit exactly and nothing could be checked.
            if (L.params + 1 >= L.rows) break;
            continue;  // same iteration again
        }
        for (int k = 0; k < 3; ++k) P[k] += L.dx[k];
        for (int s = 0; s < HD_SYSTEMS; ++s)
            if (colOfSys[s] >= 0) clk[s] += L.dx[colOfSys[s]];
        double n2 = 0.0;
        // Clock corrections count as well, so position and clocks together must settle below 1 m.
        for (uint32_t k = 0; k < L.params; ++k) n2 += L.dx[k] * L.dx[k];
        if (std::sqrt(n2) < 1.0) {
            out = HdCoord(P[0], P[1], P[2]);
            TraceMsg("Base coord computed: %12.3f %12.3f %12.3f", P[0], P[1], P[2]);
            return 1;
        }
        ++i;
    }
    if (outliers == 0)
        TraceMsg("Svs%2d: %12.2lf too few SVs %2d to compute base coord", L.rows, t, L.rows);
    else
        TraceMsg("Svs%2d: %12.2lf too many outliers to compute base coord", L.rows, t);
    return 0;
}

int InitBaseline(HdBaseline& /*B*/, const HdBitSet& S, const HdEpochView& base,
                 const HdEpochView& rover, const HdStation& baseStation, const void* /*unused*/,
                 HdCoord& outBaseline, HdCoord& outVelocity)
{
    if (!base.obs || !base.sats || !rover.obs || !rover.sats) return 0;
    const double t = rover.obs->dSecOfWeek;
    const double bpos[3] = {baseStation.m_Ecef.x, baseStation.m_Ecef.y, baseStation.m_Ecef.z};
    Lsq L;
    int sysOfRow[kMaxRows];
    // Not reset between slots, so rejections in an earlier slot use up the allowance of later
    // ones.
    int outliers = 0;
    uint32_t lastRows = 0;
    const int members = S.Count();
    // Slots are tried in order, each starting afresh from the full set and a zero vector; the
    // first that converges gives the result.
    for (int p = 0; p < OBS_SLOTS; ++p) {
        HdBitSet work(S);
        double b[3] = {0.0, 0.0, 0.0};
        double rpos[3] = {bpos[0], bpos[1], bpos[2]};
        double clk[HD_SYSTEMS] = {0.0, 0.0, 0.0, 0.0};
        bool nextSlot = false;
        int i = 0;
        while (i <= 5 && !nextSlot) {
            L.rows = 0;
            for (int s = 0; s < HD_SAT_FLAGS && L.rows < kMaxRows; ++s) {
                if (!work.Has(s)) continue;
                const int sys = HdSystemOfFlag(s);
                const StSatObs_t* ob = FindObs(*base.obs, s);
                const StSatObs_t* orv = FindObs(*rover.obs, s);
                const StSatPos_t* sb = ChannelTableFind(*base.sats, static_cast<unsigned>(s + 1));
                const StSatPos_t* sr = ChannelTableFind(*rover.sats, static_cast<unsigned>(s + 1));
                bool ok = sys >= 0 && ob && orv && sb && sr && ob->auSlotPresent[p] &&
                          orv->auSlotPresent[p];
                if (ok) {
                    const StSatObsSlot_t& qb = ob->astSlot[p];
                    const StSatObsSlot_t& qr = orv->astSlot[p];
                    ok = PsrUsable(qb.dPsr) && PsrUsable(qr.dPsr) && !(qb.ucFlags & 0x08) &&
                         !(qr.ucFlags & 0x08);
                }
                if (!ok) {
                    work.Reset(s);
                    continue;
                }
                const StSatObsSlot_t& qb = ob->astSlot[p];
                const StSatObsSlot_t& qr = orv->astSlot[p];
                double los[3], losb[3];
                const double rr = Geometry(rpos, *sr, los);
                const double rb = Geometry(bpos, *sb, losb);
                const uint32_t r = L.rows++;
                // Difference between receivers of observed minus modelled range, which cancels
                // errors common to both. With pseudoranges 300 m apart, ranges 280 m apart, equal
                // satellite clocks and clk at 0, the misfit is 20 m.
                L.v[r] = (qr.dPsr - qb.dPsr) - (rr - kSpeedOfLight_mps * sr->dClkBias) + (rb - kSpeedOfLight_mps * sb->dClkBias) -
                         clk[sys];
                for (int k = 0; k < 3; ++k) L.A[r][k] = -los[k];
                L.w[r] = sys == 0 ? 0.04 : 0.004;
                if (i >= 1) L.w[r] *= ElevationWeight(rpos, los);
                double dop = qr.dDoppler * qr.dWavelength;
                if (dop != 0.0) dop += los[0] * sr->dVx + los[1] * sr->dVy + los[2] * sr->dVz;
                L.d[r] = dop;
                L.sat[r] = s;
                sysOfRow[r] = sys;
            }
            lastRows = L.rows;
            int colOfSys[HD_SYSTEMS];
            L.DropEmptyClocks(colOfSys, sysOfRow);
            if (L.rows < L.params) {
                // Every satellite of the set already gave a row, so another slot cannot offer more
                // and the search ends.
                if (static_cast<int>(L.rows) == members) {
                    TraceMsg("%.2lf too few SVs to initialize baseline", t);
                    return 0;
                }
                nextSlot = true;
                break;
            }
            // The unweighted inverse serves only the PDOP, which should reflect geometry alone. It
            // is replaced by the weighted one below, which the fit needs.
            if (!L.Normal(false)) {
                TraceMsg("%.2lf can't inverse LSM matrix for baseline initialization", t);
                return 0;
            }
            const double pdop = std::sqrt(L.N[0][0] + L.N[1][1] + L.N[2][2]);
            if (pdop > 20.0) {
                TraceMsg("%.2lf PDOP is too big for baseline initialization", t);
                return 0;
            }
            if (!L.Normal(true)) {
                TraceMsg("%.2lf can't inverse LSM matrix for baseline initialization", t);
                return 0;
            }
            const double chi = L.FitAndChi();
            if (chi > kBaselineFactor[i] * Quantile(static_cast<int>(L.rows - L.params))) {
                const uint32_t worst = L.WorstRow();
                TraceMsg("Baseline init(%1d): Chi = %12.1lf outlier detected in SV %d at %12.2lf "
                         "for P%d",
                         i, chi, L.sat[worst] + 1, L.v[worst], p + 1);
                work.Reset(L.sat[worst]);
                ++outliers;
                // The fourth rejection, or too few rows to keep one spare after removal, abandons
                // this slot; otherwise the same iteration is repeated without the satellite.
                if (outliers > 3 || L.params + 1 >= L.rows) nextSlot = true;
                continue;
            }
            for (int k = 0; k < 3; ++k) b[k] += L.dx[k];
            for (int s = 0; s < HD_SYSTEMS; ++s)
                if (colOfSys[s] >= 0) clk[s] += L.dx[colOfSys[s]];
            for (int k = 0; k < 3; ++k) rpos[k] = bpos[k] + b[k];
            // Only the three coordinates decide here, not the clocks.
            if (L.dx[0] * L.dx[0] + L.dx[1] * L.dx[1] + L.dx[2] * L.dx[2] < 1.0) {
                TraceMsg("Baseline computed: %12.3f %12.3f %12.3f %12.3f", b[0], b[1], b[2],
                         Norm3(b));
                double vel[kMaxParams];
                // Reuses the geometry, weights and inverse of the converged fit; entries of vel
                // from index 3 on are clock terms and are dropped.
                L.Solve(L.d, vel);
                outBaseline = HdCoord(b[0], b[1], b[2]);
                outVelocity = HdCoord(vel[0], vel[1], vel[2]);
                return 1;
            }
            ++i;
        }
    }
    if (outliers > 0)
        TraceMsg("Svs%2d: %12.2lf too many outliers to compute baseline", lastRows, t);
    else
        TraceMsg("Svs%2d: %12.2lf too few SVs %2d to compute baseline", lastRows, t, lastRows);
    return 0;
}

// ---------------------------------------------------------------------------

void HdBaseline::Reset()
{
    // Status 0 lets Init estimate the baseline again.
    m_Baseline = HdCoord();
    m_Rover = HdStation();
    m_Status = 0;
}

void HdBaseline::SetFromVector(const HdStation& base, const HdCoord& baseline)
{
    // Status 1 marks an estimated vector, as opposed to the 3 given to known ones.
    m_Baseline = baseline;
    m_Rover.SetEcef(HdCoord::Sum(base.m_Ecef, baseline));
    m_Status = 1;
}

void HdBaseline::SetKnown(const HdStation& base, const HdStation& rover)
{
    m_Rover = rover;
    m_Baseline = HdCoord::Difference(rover.m_Ecef, base.m_Ecef);
    m_Status = 3;
}

void HdBaseline::SetKnownCoord(const HdStation& base, const HdCoord& baseline,
                               const HdCoord& offset, const HdMatrix* cov)
{
    m_Baseline = baseline;
    // Set adds the offset to the rover position only, so m_Baseline keeps the vector as passed in.
    // Set does not touch the covariance, hence the separate step below.
    m_Rover.Set(HdCoord::Sum(base.m_Ecef, baseline), 3, nullptr, offset, 0, 1);
    m_Rover.m_Cov.SetSize(3, 3);
    if (cov) m_Rover.m_Cov.Assign(*cov);
    else m_Rover.m_Cov.Clear();
    m_Status = 3;
}

int HdBaseline::Init(const HdBitSet& S, const HdEpochView& base, const HdEpochView& rover,
                     const HdStation& baseStation, const void* unused)
{
    // An existing estimate or known vector is kept, and 0 is returned for it as well as for a
    // failure. The velocity found by the solver is not stored.
    if (m_Status != 0 || baseStation.m_Status == 0) return 0;
    HdCoord b, vel;
    const int r = InitBaseline(*this, S, base, rover, baseStation, unused, b, vel);
    if (r) SetFromVector(baseStation, b);
    return r;
}
