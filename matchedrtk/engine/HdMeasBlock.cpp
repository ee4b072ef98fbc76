#include "matchedrtk/engine/HdMeasBlock.h"

#include <cmath>
#include <cstring>

#include "common/framer/RecModule.h"
#include "gnss/stat/Chi2Table.h"

const char* const HdMeasTypeTexts[2 * HD_MEAS_TYPES] = {
    "GPS P1 CODE", "GPS L1 PHASE", "GPS P2 CODE", "GPS L2 PHASE", "GPS P5 CODE", "GPS L5 PHASE",
    "GLO P1 CODE", "GLO L1 PHASE", "GLO P2 CODE", "GLO L2 PHASE",
    "BD2 P1 CODE", "BD2 L1 PHASE", "BD2 P2 CODE", "BD2 L2 PHASE", "BD2 P3 CODE", "BD2 L3 PHASE",
    "GAL E1 CODE", "GAL E1 PHASE", "GAL E5a CODE", "GAL E5a PHASE", "GAL E5b CODE", "GAL E5b PHASE",
    "outliers ", "cycle slips", "outliers ", "cycle slips", "outliers ", "cycle slips",
    "outliers ", "cycle slips", "outliers ", "cycle slips",
    "outliers ", "cycle slips", "outliers ", "cycle slips", "outliers ", "cycle slips",
    "outliers ", "cycle slips", "outliers ", "cycle slips", "outliers ", "cycle slips",
};

namespace {
constexpr uint32_t kMaxRows = HD_BLOCK_MAX_SATS;
constexpr uint32_t kMaxCols = HD_MAX_STATES;

const char* TypeName(int32_t t) { return (t >= 0 && t < HD_MEAS_TYPES) ? HdMeasTypeTexts[t] : ""; }
const char* TypeWord(int32_t t)
{
    return (t >= 0 && t < HD_MEAS_TYPES) ? HdMeasTypeTexts[HD_MEAS_TYPES + t] : "";
}
}  // namespace

int HdMeasBlock::System(int32_t type)
{
    if (type >= 0 && type <= 5) return 0;
    if (type >= 6 && type <= 9) return 1;
    if (type >= 10 && type <= 15) return 3;
    return 2;
}

int HdMeasBlock::Slot(int32_t type)
{
    switch (type) {
    case 0: case 1: case 6: case 7: case 10: case 11: case 16: case 17: return 0;
    case 2: case 3: case 8: case 9: case 12: case 13: case 18: case 19: return 1;
    default: return 2;
    }
}

HdMeasBlock::HdMeasBlock(int32_t type)
    : m_Type(type),
      m_H(kMaxRows * kMaxCols),
      m_R(kMaxRows * kMaxRows),
      m_v(kMaxRows, kMaxRows),
      m_CoefA(kMaxRows, kMaxRows),
      m_GloCoef(kMaxRows, kMaxRows),
      m_Dxb(0, kMaxCols)
{
    Reset();
}

void HdMeasBlock::Reset()
{
    m_Time = HdEpochStamp();
    m_Satellites.Clear();
    m_H.SetSize(0, 0);
    m_R.SetSize(0, 0);
    m_v.SetSize(kMaxRows);
    m_CoefA.SetSize(kMaxRows);
    m_GloCoef.SetSize(kMaxRows);
    for (uint32_t i = 0; i < kMaxRows; ++i) m_v[i] = m_CoefA[i] = m_GloCoef[i] = 0.0;
    for (int k = 0; k < HD_SLOTS; ++k) {
        m_SnapAmb[k].Clear();
        m_SnapFixed[k].Clear();
        m_SnapConfirmed[k].Clear();
        m_SnapCheck[k].Clear();
    }
    m_SnapIono.Clear();
    m_SnapTropo = m_SnapGloBias = m_SnapVelocity = 0;
    for (uint8_t& r : m_SnapRefSat) r = HD_NO_SAT;
    std::memset(m_RowColCount, 0, sizeof m_RowColCount);
    std::memset(m_RowCols, 0, sizeof m_RowCols);
    m_RowColsShape[0] = m_RowColsShape[1] = 0xFFFFFFFFu;
    m_SnapStates = 0xFFFFFFFFu;
}

void HdMeasBlock::Load(const HdEpochStamp& time, const double* obs, const double* coefA,
                       const double* gloCoef, const HdBitSet& sats, const HdMatrix& R)
{
    const uint32_t n = R.Rows() < kMaxRows ? R.Rows() : kMaxRows;
    m_Time = time;
    m_Satellites = sats;
    m_R.SetSize(n, n);
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) m_R(i, j) = R(i, j);
    m_v.SetSize(n);
    m_CoefA.SetSize(n);
    m_GloCoef.SetSize(n);
    for (uint32_t i = 0; i < n; ++i) {
        m_v[i] = obs[i];
        m_CoefA[i] = coefA ? coefA[i] : 0.0;
        m_GloCoef[i] = gloCoef ? gloCoef[i] : 0.0;
    }
}

void HdMeasBlock::BuildDesign(const HdBitSet& sats, const HdStateSpace& ss, const double* tropoMap,
                              const double (*los)[3])
{
    m_Satellites = sats;
    for (int k = 0; k < HD_SLOTS; ++k) {
        m_SnapAmb[k] = ss.m_AmbSet[k];
        m_SnapFixed[k] = ss.m_FixedSet[k];
        m_SnapConfirmed[k] = ss.m_ConfirmedSet[k];
        m_SnapCheck[k] = ss.m_CheckSet[k];
    }
    m_SnapIono = ss.m_IonoSet;
    m_SnapTropo = ss.m_HasTropo;
    m_SnapGloBias = ss.m_HasGloBias;
    m_SnapVelocity = ss.m_HasVelocity;
    for (int k = 0; k < HD_SYSTEMS; ++k) m_SnapRefSat[k] = ss.m_RefSat[k];
    const uint32_t ionoCount = static_cast<uint32_t>(m_SnapIono.Count());
    uint32_t ambCount[HD_SLOTS];
    m_SnapStates = 3u + (m_SnapVelocity ? 3u : 0u) + (m_SnapGloBias ? 1u : 0u) + (m_SnapTropo ? 1u : 0u) + ionoCount;
    for (int k = 0; k < HD_SLOTS; ++k) {
        ambCount[k] = static_cast<uint32_t>(m_SnapAmb[k].Count());
        m_SnapStates += ambCount[k];
    }

    const int sys = System();
    const int slot = Slot();
    const HdCarrierRow& row = HdCarrierTable[sys];
    const double w = sys == 1 ? 1.0 : row.wavelength[slot];
    const double o = IsPhase() ? -row.ratioSq[slot] : row.ratioSq[slot];

    const uint32_t n = static_cast<uint32_t>(sats.Count());
    const uint32_t N = ss.StateCount();
    m_H.SetSize(n < kMaxRows ? n : kMaxRows, N);
    m_H.Fill(0.0); // the rows in use, not the whole workspace
    const uint32_t rows = m_H.Rows();
    // The columns each row is written in, in column order (position, GLONASS
    // bias, troposphere, then its ionosphere and its ambiguity state): what
    // IndexRows would find, without a pass over every column.
    uint8_t written[kMaxRows][kRowCols];
    uint8_t count[kMaxRows];
    const bool glo = (m_Type == HD_GLO_L1 || m_Type == HD_GLO_L2) && ss.m_HasGloBias;
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t k = 0;
        for (uint32_t c = 0; c < 3; ++c) {
            m_H(i, c) = los[i][c];
            written[i][k++] = static_cast<uint8_t>(c);
        }
        if (glo) {
            m_H(i, ss.GloBiasIndex()) = i < m_GloCoef.Length() ? m_GloCoef[i] : 0.0;
            written[i][k++] = static_cast<uint8_t>(ss.GloBiasIndex());
        }
        if (ss.m_HasTropo) {
            m_H(i, ss.TropoIndex()) = tropoMap ? tropoMap[i] : 0.0;
            written[i][k++] = static_cast<uint8_t>(ss.TropoIndex());
        }
        count[i] = k;
    }
    // Each satellite's coefficient goes into its own row (its rank in the
    // block), whatever other satellites of the block lack that state. The
    // rank is counted along the way (the flags before s).
    const uint8_t* in = sats.Raw();
    uint32_t col = ss.IonoStart();
    int before = 0;
    for (int s = 0; s < HD_SAT_FLAGS; before += in[s], ++s) {
        if (!ss.m_IonoSet.Has(s)) continue;
        const int r = in[s] != 0 ? before : -1;
        if (r >= 0 && static_cast<uint32_t>(r) < rows) {
            m_H(static_cast<uint32_t>(r), col) = o;
            written[r][count[r]++] = static_cast<uint8_t>(col);
        }
        ++col;
    }
    if (IsPhase()) {
        // AmbStart(slot) from the counts of the layout just taken.
        col = ss.IonoStart() + ionoCount;
        for (int k = 0; k < slot && k < HD_SLOTS; ++k) col += ambCount[k];
        before = 0;
        for (int s = 0; s < HD_SAT_FLAGS; before += in[s], ++s) {
            if (!ss.m_AmbSet[slot].Has(s)) continue;
            const int r = in[s] != 0 ? before : -1;
            if (r >= 0 && static_cast<uint32_t>(r) < rows) {
                m_H(static_cast<uint32_t>(r), col) = w;
                written[r][count[r]++] = static_cast<uint8_t>(col);
            }
            ++col;
        }
    }
    m_RowColsShape[0] = m_RowColsShape[1] = 0xFFFFFFFFu;
    if (N > kDenseRow) return;
    // Of the columns written, the entries that are not zero, as IndexRows
    // keeps them.
    for (uint32_t i = 0; i < rows; ++i) {
        const double* h = m_H.Data() + static_cast<size_t>(i) * N;
        uint8_t kept = 0;
        for (uint8_t k = 0; k < count[i]; ++k) {
            m_RowCols[i][kept] = written[i][k];
            kept += h[written[i][k]] != 0.0 ? 1 : 0;
        }
        m_RowColCount[i] = kept;
    }
    m_RowColsShape[0] = rows;
    m_RowColsShape[1] = N;
}

void HdMeasBlock::IndexRows()
{
    const uint32_t rows = m_H.Rows(), cols = m_H.Cols();
    m_RowColsShape[0] = m_RowColsShape[1] = 0xFFFFFFFFu;
    if (rows > HD_BLOCK_MAX_SATS || cols > kDenseRow) return;
    // Every column is written and only the nonzero ones kept, without a
    // branch per entry (cols < 256: the index fits).
    uint8_t found[256];
    for (uint32_t r = 0; r < rows; ++r) {
        const double* h = m_H.Data() + static_cast<size_t>(r) * cols;
        uint32_t count = 0;
        for (uint32_t c = 0; c < cols; ++c) {
            found[count] = static_cast<uint8_t>(c);
            count += h[c] != 0.0 ? 1u : 0u;
        }
        if (count > kRowCols) {
            m_RowColCount[r] = kDenseRow;
            continue;
        }
        for (uint32_t k = 0; k < count; ++k) m_RowCols[r][k] = found[k];
        m_RowColCount[r] = static_cast<uint8_t>(count);
    }
    m_RowColsShape[0] = rows;
    m_RowColsShape[1] = cols;
}

// Row `row` of H times x (x holds H's column count of values). Only the
// nonzero entries are taken, in column order: the same sum as the whole row
// for finite x.
double HdMeasBlock::RowDot(uint32_t row, const double* x) const
{
    const uint32_t N = m_H.Cols();
    const double* h = m_H.Data() + static_cast<size_t>(row) * N;
    double s = 0.0;
    if (m_RowColsShape[0] == m_H.Rows() && m_RowColsShape[1] == N && m_RowColCount[row] != kDenseRow) {
        const uint8_t* cols = m_RowCols[row];
        for (uint8_t k = 0; k < m_RowColCount[row]; ++k) s += h[cols[k]] * x[cols[k]];
        return s;
    }
    for (uint32_t c = 0; c < N; ++c) s += h[c] * x[c];
    return s;
}

// Every row's RowDot with x subtracted from its residual, the index looked
// up once for the block.
void HdMeasBlock::SubtractRowProducts(const double* x)
{
    const uint32_t N = m_H.Cols();
    const uint32_t rows = m_v.Length() < m_H.Rows() ? m_v.Length() : m_H.Rows();
    const bool indexed = m_RowColsShape[0] == m_H.Rows() && m_RowColsShape[1] == N;
    double* v = m_v.Data();
    for (uint32_t i = 0; i < rows; ++i) {
        const double* h = m_H.Data() + static_cast<size_t>(i) * N;
        double s = 0.0;
        if (indexed && m_RowColCount[i] != kDenseRow) {
            const uint8_t* cols = m_RowCols[i];
            for (uint8_t k = 0; k < m_RowColCount[i]; ++k) s += h[cols[k]] * x[cols[k]];
        } else {
            for (uint32_t c = 0; c < N; ++c) s += h[c] * x[c];
        }
        v[i] -= s;
    }
}

void HdMeasBlock::PredictResiduals(const double (*los)[3], HdVector& out, const HdVector& dX,
                                   double gloBias) const
{
    const int sys = System();
    const double b = sys == 1 ? 1.0 : HdCarrierTable[sys].invWavelength[Slot()];
    const uint32_t n = m_v.Length();
    out.SetSize(n);
    const bool glo = (m_Type == HD_GLO_L1 || m_Type == HD_GLO_L2) && std::fabs(gloBias) > 1e-4;
    for (uint32_t i = 0; i < n && i < out.Length(); ++i) {
        double e = m_v[i] - (los[i][0] * dX[0] + los[i][1] * dX[1] + los[i][2] * dX[2]);
        if (glo) e -= gloBias * m_GloCoef[i];
        out[i] = b * e;
    }
}

void HdMeasBlock::SubtractStates(const HdVector& X, const HdVector& dX)
{
    const uint32_t N = m_H.Cols();
    if (X.Length() < N) return;
    double x[kMaxCols];
    if (N > kMaxCols) return;
    for (uint32_t c = 0; c < N; ++c) x[c] = c < 3 ? dX[c] : X[c];
    SubtractRowProducts(x);
}

bool HdMeasBlock::SameLayout(const HdStateSpace& ss) const
{
    if ((m_SnapVelocity != 0) != (ss.m_HasVelocity != 0) || (m_SnapGloBias != 0) != (ss.m_HasGloBias != 0) ||
        (m_SnapTropo != 0) != (ss.m_HasTropo != 0) || !(m_SnapIono == ss.m_IonoSet))
        return false;
    for (int k = 0; k < HD_SLOTS; ++k)
        if (!(m_SnapAmb[k] == ss.m_AmbSet[k])) return false;
    return true;
}

int HdMeasBlock::UpdateResiduals(const HdEpochStamp& time, const HdStateSpace& ss,
                                 const HdVector& dx)
{
    if (time.Differs(m_Time)) return 1;
    const uint32_t N = m_H.Cols();
    if (N == m_SnapStates && N == dx.Length() && SameLayout(ss)) {
        // The states are still those H was built for: dx lines up with H's
        // columns as it is.
        SubtractRowProducts(dx.Data());
        return 0;
    }
    m_Dxb.SetSize(N);
    for (uint32_t i = 0; i < N; ++i) m_Dxb[i] = 0.0;
    uint32_t bi = 0, ci = 0;
    auto take = [&](bool inSnap, bool inCur, uint32_t count) {
        for (uint32_t k = 0; k < count; ++k) {
            if (inSnap) {
                if (inCur && ci + k < dx.Length() && bi < N) m_Dxb[bi] = dx[ci + k];
                ++bi;
            }
        }
        if (inCur) ci += count;
    };
    // Satellites in neither set take no state: eight flags are passed at a
    // time while both sets are empty there.
    auto takeSet = [&](const HdBitSet& snap, const HdBitSet& cur) {
        const uint8_t* a = snap.Raw();
        const uint8_t* b = cur.Raw();
        for (int s = 0; s < HD_SAT_FLAGS;) {
            if (s + 8 <= HD_SAT_FLAGS) {
                uint64_t wa, wb;
                std::memcpy(&wa, a + s, sizeof wa);
                std::memcpy(&wb, b + s, sizeof wb);
                if ((wa | wb) == 0) {
                    s += 8;
                    continue;
                }
            }
            take(a[s] != 0, b[s] != 0, 1);
            ++s;
        }
    };
    take(true, true, 3);
    take(m_SnapVelocity != 0, ss.m_HasVelocity != 0, 3);
    take(m_SnapGloBias != 0, ss.m_HasGloBias != 0, 1);
    take(m_SnapTropo != 0, ss.m_HasTropo != 0, 1);
    takeSet(m_SnapIono, ss.m_IonoSet);
    for (int k = 0; k < HD_SLOTS; ++k) takeSet(m_SnapAmb[k], ss.m_AmbSet[k]);
    SubtractRowProducts(&m_Dxb[0]);
    return 0;
}

double HdMeasBlock::WeightedRms(int flag, const HdEpochStamp& time, HdBlockResiduals* out) const
{
    const uint32_t n = m_v.Length();
    if (time.Differs(m_Time) || n == 0) return 0.0;
    if (out) {
        out->satellites = m_Satellites;
        out->count = n;
        for (uint32_t i = 0; i < n && i < HD_BLOCK_MAX_SATS; ++i) out->v[i] = m_v[i];
    }
    double T = 0.0, W = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const double w = 1.0 / m_R(i, i);
        T += w * m_v[i] * m_v[i];
        W += w;
    }
    if (flag) return std::sqrt((T / n) / W * n);
    return std::sqrt(T / W * n);
}

void HdMeasBlock::RemoveSatellite(int sat)
{
    const int k = m_Satellites.Rank(sat);
    if (k < 0) return;
    const uint32_t r = static_cast<uint32_t>(k);
    m_Satellites.Reset(sat);
    if (m_H.Rows() > r) {
        m_H.RemoveRow(r);
        IndexRows();
    }
    if (m_v.Length() > r) m_v.RemoveAt(r);
    if (m_R.Rows() > r) m_R.RemoveRowCol(r);
    if (m_CoefA.Length() > r) m_CoefA.RemoveAt(r);
    if (m_GloCoef.Length() > r) m_GloCoef.RemoveAt(r);
}

// ---------------------------------------------------------------------------

HdKalmanGain::HdKalmanGain()
    : m_r(0, kMaxRows),
      m_HPc(kMaxRows * kMaxCols),
      m_HPCols(kMaxCols),
      m_HP(kMaxRows * kMaxCols),
      m_L(kMaxRows * kMaxRows),
      m_Sinv(kMaxRows * kMaxRows),
      m_Q(kMaxRows * kMaxRows),
      m_QDiag(0, kMaxRows),
      m_Lv(0, kMaxRows),
      m_Siv(0, kMaxRows),
      m_W(kMaxCols * kMaxRows),
      m_Wt(kMaxRows * kMaxCols),
      m_HPm(kMaxRows * kMaxCols),
      m_Wc(kMaxRows * kMaxCols),
      m_dxc(0, kMaxCols)
{
}

HdKalmanGain::HdKalmanGain(HdMeasBlock& block, const HdMatrix& P) : HdKalmanGain() { Bind(block, P); }

void HdKalmanGain::Bind(HdMeasBlock& block, const HdMatrix& P)
{
    m_pBlock = &block;
    m_pR = &block.m_R;
    m_pH = &block.m_H;
    m_pV = &block.m_v;
    m_pP = &P;
    m_Valid = 1;
    Compute();
}

// The innovation covariance S = H P H' + R is factored once, S = L L', and
// everything the outlier test and the update need is taken from the factor:
// S^-1 v, the postfit residuals r = H K v - v = -R S^-1 v (H K = I - R S^-1),
// the residual map I - H K = R S^-1, and, for the update only, the gain's
// rows as W' = L^-1 H P, so that K v = W L^-1 v and K H P = W W'. Of the
// size of the state only H P (a few terms per entry) is formed until the
// block is applied.
void HdKalmanGain::Compute()
{
    if (!m_pBlock) {
        m_Valid = 0;
        return;
    }
    const HdMatrix& R = *m_pR;
    const HdMatrix& H = *m_pH;
    const HdVector& v = *m_pV;
    const uint32_t m = v.Length();
    m_Rows = m;
    m_QPending = false;
    if (m == 0) {
        m_r.SetSize(0);
        m_Q.SetSize(0, 0);
        m_QDiag.SetSize(0);
        return;
    }
    m_Valid = 1;
    if (H.Rows() != m || R.Rows() != m || R.Cols() != m || H.Cols() != m_pP->Rows()) {
        m_Valid = 0;
        return;
    }
    // H P on the columns it may have nonzero, and H P H'.
    if (m_HPCols.size() < H.Cols()) m_HPCols.resize(H.Cols());
    if (!HdMatrixDesignProducts(m_HPc, m_HPCols.data(), m_L, H, *m_pP)) {
        m_Valid = 0;
        return;
    }
    m_L += R;
    // Cholesky factor in the lower triangle; a pivot that is not clearly
    // positive (or not a number) means no valid gain.
    double* L = m_L.Data();
    for (uint32_t j = 0; j < m; ++j) {
        double d = L[j * m + j];
        for (uint32_t k = 0; k < j; ++k) d -= L[j * m + k] * L[j * m + k];
        if (!(d > kHdMatrixTolerance)) {
            m_Valid = 0;
            return;
        }
        const double ljj = std::sqrt(d);
        L[j * m + j] = ljj;
        for (uint32_t i = j + 1; i < m; ++i) {
            double x = L[i * m + j];
            for (uint32_t k = 0; k < j; ++k) x -= L[i * m + k] * L[j * m + k];
            L[i * m + j] = x / ljj;
        }
    }
    // L^-1 v, then S^-1 v = L^-T (L^-1 v).
    m_Lv.SetSize(m);
    m_Siv.SetSize(m);
    ForwardSolve(v.Data(), m_Lv.Data());
    BackSolve(m_Lv.Data(), m_Siv.Data());
    m_r.SetSize(m);
    for (uint32_t i = 0; i < m; ++i) {
        double x = 0.0;
        for (uint32_t k = 0; k < m; ++k) x += R(i, k) * m_Siv[k];
        m_r[i] = -x;
    }
    // S^-1 = L^-T L^-1 from the inverse of the factor (lower triangular),
    // and the diagonal of R S^-1.
    double X[kMaxRows][kMaxRows];
    for (uint32_t j = 0; j < m; ++j) {
        X[j][j] = 1.0 / L[j * m + j];
        for (uint32_t i = j + 1; i < m; ++i) {
            double x = 0.0;
            for (uint32_t k = j; k < i; ++k) x -= L[i * m + k] * X[k][j];
            X[i][j] = x / L[i * m + i];
        }
    }
    m_Sinv.SetSize(m, m);
    for (uint32_t i = 0; i < m; ++i)
        for (uint32_t j = i; j < m; ++j) {
            double x = 0.0;
            for (uint32_t k = j; k < m; ++k) x += X[k][i] * X[k][j];
            m_Sinv(i, j) = x;
            m_Sinv(j, i) = x;
        }
    // Each entry as HdMatrixMul sums it (from 0 over the nonzero entries of
    // R's row in order); the whole R S^-1 only when the isolation asks for
    // it (ResidualMap).
    m_QDiag.SetSize(m);
    for (uint32_t i = 0; i < m; ++i) {
        double x = 0.0;
        for (uint32_t k = 0; k < m; ++k) {
            const double rik = R(i, k);
            if (rik != 0.0) x = x + rik * m_Sinv(k, i);
        }
        m_QDiag[i] = x;
    }
    m_QPending = true;
}

// x = L^-1 b and x = L^-T b for the factor of the current block.
void HdKalmanGain::ForwardSolve(const double* b, double* x) const
{
    const uint32_t m = m_Rows;
    const double* L = m_L.Data();
    for (uint32_t i = 0; i < m; ++i) {
        double s = b[i];
        for (uint32_t k = 0; k < i; ++k) s -= L[i * m + k] * x[k];
        x[i] = s / L[i * m + i];
    }
}

void HdKalmanGain::BackSolve(const double* b, double* x) const
{
    const uint32_t m = m_Rows;
    const double* L = m_L.Data();
    for (uint32_t i = m; i-- > 0;) {
        double s = b[i];
        for (uint32_t k = i + 1; k < m; ++k) s -= L[k * m + i] * x[k];
        x[i] = s / L[i * m + i];
    }
}

namespace {
// W' = L^-1 H P row by row and dx = W L^-1 v, a band of columns at a time
// with the band's entries kept in registers: each entry of row j is
// ((hp_j - l_j0 w_0) - l_j1 w_1 - ...) / l_jj, and dx is
// ((0 - (-lv_0) w_0) - (-lv_1) w_1) - ..., the operations one double would do
// (V's lanes are independent; no fused multiply-add).
template <typename V>
inline __attribute__((always_inline)) void GainRowsOf(double* Wt, double* dx, const double* HP, const double* L,
                                                      const double* Lv, uint32_t m, uint32_t n)
{
    constexpr uint32_t W = sizeof(V) / sizeof(double);
    uint32_t c = 0;
    for (; c + 2 * W <= n; c += 2 * W) {
        for (uint32_t j = 0; j < m; ++j) {
            V a0, a1;
            std::memcpy(&a0, HP + j * n + c, sizeof a0);
            std::memcpy(&a1, HP + j * n + c + W, sizeof a1);
            for (uint32_t k = 0; k < j; ++k) {
                const V l = V{} + L[j * m + k];
                V b0, b1;
                std::memcpy(&b0, Wt + k * n + c, sizeof b0);
                std::memcpy(&b1, Wt + k * n + c + W, sizeof b1);
                a0 = a0 - l * b0;
                a1 = a1 - l * b1;
            }
            const V d = V{} + L[j * m + j];
            a0 = a0 / d;
            a1 = a1 / d;
            std::memcpy(Wt + j * n + c, &a0, sizeof a0);
            std::memcpy(Wt + j * n + c + W, &a1, sizeof a1);
        }
        V x0 = {}, x1 = {};
        for (uint32_t j = 0; j < m; ++j) {
            const V l = V{} + -Lv[j];
            V b0, b1;
            std::memcpy(&b0, Wt + j * n + c, sizeof b0);
            std::memcpy(&b1, Wt + j * n + c + W, sizeof b1);
            x0 = x0 - l * b0;
            x1 = x1 - l * b1;
        }
        std::memcpy(dx + c, &x0, sizeof x0);
        std::memcpy(dx + c + W, &x1, sizeof x1);
    }
    for (; c < n; ++c) {
        for (uint32_t j = 0; j < m; ++j) {
            double a = HP[j * n + c];
            for (uint32_t k = 0; k < j; ++k) a = a - L[j * m + k] * Wt[k * n + c];
            Wt[j * n + c] = a / L[j * m + j];
        }
        double x = 0.0;
        for (uint32_t j = 0; j < m; ++j) x = x - -Lv[j] * Wt[j * n + c];
        dx[c] = x;
    }
}

typedef double Pair __attribute__((vector_size(16)));

#if defined(__x86_64__) && defined(__GNUC__)
typedef double Quad __attribute__((vector_size(32)));

__attribute__((target("avx"))) void GainRowsQuad(double* Wt, double* dx, const double* HP, const double* L,
                                                 const double* Lv, uint32_t m, uint32_t n)
{
    GainRowsOf<Quad>(Wt, dx, HP, L, Lv, m, n);
}

void GainRowsAny(double* Wt, double* dx, const double* HP, const double* L, const double* Lv, uint32_t m,
                 uint32_t n)
{
    static const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    if (avx)
        GainRowsQuad(Wt, dx, HP, L, Lv, m, n);
    else
        GainRowsOf<Pair>(Wt, dx, HP, L, Lv, m, n);
}
#else
void GainRowsAny(double* Wt, double* dx, const double* HP, const double* L, const double* Lv, uint32_t m,
                 uint32_t n)
{
    GainRowsOf<Pair>(Wt, dx, HP, L, Lv, m, n);
}
#endif
}  // namespace

namespace {
// Sizes a workspace, growing it past its capacity where needed (a state
// larger than the filter's budget).
void Fit(HdMatrix& M, uint32_t rows, uint32_t cols)
{
    if (!M.SetSize(rows, cols)) M = HdMatrix(rows, cols, 0);
}
}  // namespace

// W' = L^-1 H P (a row of the state's length at a time) and dx = W L^-1 v.
void HdKalmanGain::GainRows(HdVector& dx)
{
    const uint32_t n = m_pP->Cols(), m = m_Rows, a = m_HPc.Cols();
    // The whole H P: the columns Compute formed, zeros elsewhere.
    Fit(m_HP, m, n);
    m_HP.Fill(0.0);
    for (uint32_t k = 0; k < m; ++k)
        for (uint32_t r = 0; r < a; ++r) m_HP(k, m_HPCols[r]) = m_HPc(k, r);
    Fit(m_Wt, m, n);
    dx.SetSize(n);
    GainRowsAny(m_Wt.Data(), dx.Data(), m_HP.Data(), m_L.Data(), m_Lv.Data(), m, n);
}

const HdMatrix& HdKalmanGain::GainRowsAndStep(HdVector& dx, std::vector<uint32_t>& states)
{
    // The columns of W' (and entries of dx) are independent of each other:
    // a zero column of H P gives a zero column and a +0 step, so only the
    // others are solved, with the same operations as GainRows.
    const uint32_t n = m_pP->Cols(), m = m_Rows, a = m_HPc.Cols();
    const double* hp = m_HPc.Data();
    uint8_t moved[kMaxCols];
    for (uint32_t r = 0; r < a; ++r) moved[r] = 0;
    for (uint32_t k = 0; k < m; ++k)
        for (uint32_t r = 0; r < a; ++r) moved[r] |= hp[k * a + r] != 0.0 ? 1 : 0;
    states.clear();
    for (uint32_t r = 0; r < a; ++r)
        if (moved[r]) states.push_back(m_HPCols[r]);
    const uint32_t b = static_cast<uint32_t>(states.size());
    const double* hpc = hp;
    if (b < a) {
        // Gathered to a compact block of the moved columns.
        Fit(m_HPm, m, b);
        double* g = m_HPm.Data();
        for (uint32_t k = 0; k < m; ++k) {
            uint32_t c = 0;
            for (uint32_t r = 0; r < a; ++r)
                if (moved[r]) g[k * b + c++] = hp[k * a + r];
        }
        hpc = g;
    }
    Fit(m_Wc, m, b);
    Fit(m_dxc, b, 1);
    GainRowsAny(m_Wc.Data(), m_dxc.Data(), hpc, m_L.Data(), m_Lv.Data(), m, b);
    dx.SetSize(n);
    dx.Fill(0.0);
    for (uint32_t r = 0; r < b; ++r) dx[states[r]] = m_dxc[r];
    return m_Wc;
}

void HdKalmanGain::GetCorrection(HdMatrix& dP, HdVector& dx)
{
    if (!m_Valid || m_Rows == 0) {
        const uint32_t n = m_pP ? m_pP->Rows() : 0;
        dx.SetSize(n);
        dx.Fill(0.0);
        dP.SetSize(n, n);
        dP.Fill(0.0);
        return;
    }
    GainRows(dx);
    HdMatrixTranspose(m_W, m_Wt);
    // W W': each entry and its mirror sum the same products in the same
    // order, so the decrement is symmetric to the last bit.
    HdMatrixMul(dP, m_W, m_Wt);
}

void HdKalmanGain::GetCorrectionUpper(HdMatrix& dP, HdVector& dx)
{
    if (!m_Valid || m_Rows == 0) {
        GetCorrection(dP, dx);
        return;
    }
    GainRows(dx);
    HdMatrixTranspose(m_W, m_Wt);
    HdMatrixMulUpper(dP, m_W, m_Wt);
}

double HdKalmanGain::Redundancy(double n) const
{
    // trace(K H) = trace(H K) = m - trace(R S^-1).
    double tr = 0.0;
    for (uint32_t i = 0; i < m_QDiag.Length(); ++i) tr += m_QDiag[i];
    return n - (static_cast<double>(m_Rows) - tr);
}

double HdKalmanGain::ChiSquare()
{
    // r' R^-1 r with r = -R S^-1 v is (S^-1 v)' R (S^-1 v) = -r' S^-1 v.
    if (!m_Valid) return -1.0;
    double chi = 0.0;
    for (uint32_t i = 0; i < m_r.Length() && i < m_Siv.Length(); ++i) chi -= m_r[i] * m_Siv[i];
    return chi;
}

const HdMatrix& HdKalmanGain::ResidualMap()
{
    if (m_QPending) {
        HdMatrixMul(m_Q, *m_pR, m_Sinv);
        m_QPending = false;
    }
    return m_Q;
}

// ---------------------------------------------------------------------------

int DetectOutliers(HdKalmanGain& G, HdBitSet& S, const HdBitSet& W, int maxIso, double scale,
                   const HdEpochStamp& time, int32_t type, int* dofOut)
{
    const double t = time.ms / 1000.0;
    int dof = 0;
    auto finish = [&](int result) {
        if (dofOut) *dofOut = dof;
        return result;
    };
    if (!G.m_Valid || !G.m_pBlock) return finish(-2);
    HdMeasBlock& block = *G.m_pBlock;

    // Gross prefit errors.
    bool removed = false;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!S.Has(s)) continue;
        const int j = block.m_Satellites.Rank(s);
        if (j < 0 || static_cast<uint32_t>(j) >= block.m_v.Length()) continue;
        const double v = block.m_v[static_cast<uint32_t>(j)];
        if (std::fabs(v) > 1000.0) {
            block.RemoveSatellite(s);
            S.Reset(s);
            removed = true;
            TraceMsg(" %9.2lf: Detected PRN%2d  %s in %s by prefit residuals: %12.2lf", t, s + 1,
                     TypeWord(type), TypeName(type), v);
        }
    }
    if (S.Empty()) return finish(-1);
    if (removed) {
        G.Compute();
        if (!G.m_Valid) return finish(-2);
    }

    const int n = S.Count();
    // A redundancy that is not a number (a value not finite in the block's
    // geometry) gives no test: the block is refused rather than the value
    // converted to an integer.
    const double redundancy = G.Redundancy(n);
    if (!(std::fabs(redundancy) < 1e6)) return finish(-2);
    dof = static_cast<int>(std::floor(redundancy + 0.5));
    if (dof < 0) dof = 0;
    if (dof > CHI2_THRESHOLD95_COUNT - 1) dof = CHI2_THRESHOLD95_COUNT - 1;
    double chi = G.ChiSquare();
    if (chi <= scale * g_adChi2Threshold95[dof]) return finish(0);

    // One flagged satellite is taken out directly.
    int isolated = 0;
    if (W.Count() == 1) {
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!S.Has(s) || !W.Has(s)) continue;
            block.RemoveSatellite(s);
            S.Reset(s);
            ++isolated;
            --dof;
            TraceMsg(" %9.2lf: Detected PRN%2d %s in %s by warning flags: %12.2lf", t, s + 1,
                     TypeWord(type), TypeName(type), chi);
        }
    }
    if (dof < 0 || S.Empty()) {
        S.Clear();
        return finish(-1);
    }
    if (isolated > 0) {
        G.Compute();
        if (!G.m_Valid) return finish(-2);
        chi = G.ChiSquare();
    }
    double T = scale * g_adChi2Threshold95[dof];
    if (chi <= T) return finish(isolated);
    if (dof == 0) {
        S.Clear();
        return finish(-1);
    }

    // Isolation of the observation that best explains the residuals.
    int k = maxIso < dof - 1 ? maxIso : dof - 1;
    if (k > 0) {
        for (;;) {
            if (S.Empty()) break;
            const HdMatrix& Q = G.ResidualMap();
            const uint32_t i = G.m_r.MaxNormalizedResidual(Q);
            const int sat = block.m_Satellites.NthMember(static_cast<int>(i));
            block.RemoveSatellite(sat);
            S.Reset(sat);
            G.Compute();
            if (!G.m_Valid) return finish(-2);
            const double chi2 = G.ChiSquare();
            ++isolated;
            --dof;
            T = scale * g_adChi2Threshold95[dof];
            TraceMsg(" %9.2lf: Detected PRN%2d %s in %s by outlier detector dchi=%6.2lf "
                     "chi=%6.2lf:%6.2lf",
                     t, sat + 1, TypeWord(type), TypeName(type), chi - chi2, chi2, T);
            chi = chi2;
            if (!(chi2 >= T)) break;
            if (--k == 0) break;
        }
    }
    if (chi > T) {
        S.Clear();
        return finish(-1);
    }
    return finish(S.Empty() ? -1 : isolated);
}
