/*
 * Turns a single-point solution into output records: DOP values from the design matrix, a position
 * status block, and an accuracy block rotated from ECEF into north, east, up. The DOP path has an
 * order: ComputeDop fills D4 and the record, EcefToLocalRotation supplies R, and ComputeLocalDop
 * then adds the horizontal values from both. The local DOPs and the accuracy block share one
 * covariance rotation, so both rely on R holding the local axes as columns. Functions returning a
 * record also copy it to the caller's pointer unless that is null.
 */
#include "engines/pvt/solution/FunMsgFormat.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace
{
constexpr float kStdCap_m = 999.0f;

// A negative or NaN variance fails the comparison and gives 0, which keeps NaN out of the records.
// A variance of 6.25 gives 2.5; 4e6 has the root 2000 and is cut to 999. The velocity deviations
// go through the same cap.
float CappedStd(double dVar)
{
    const double s = std::sqrt(dVar > 0.0 ? dVar : 0.0);
    return s > kStdCap_m ? kStdCap_m : static_cast<float>(s);
}

// R^T C R for 3 by 3 matrices.
void RotateCov(double out[3][3], const double C[3][3], const HdMatrix& R)
{
    // The half product is kept in t, so out may be the same array as C. With the local axes as
    // columns of R, out[0][0] is the variance along north.
    double t[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += C[i][k] * R(k, j);
            t[i][j] = s;
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += R(k, i) * t[k][j];
            out[i][j] = s;
        }
}
// In-place Gauss-Jordan inversion with partial pivoting of a c by c block;
// 0 when a pivot magnitude falls below the matrix library's tolerance.
int InvertSmall(double a[7][7], int c)
{
    double inv[7][7];
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < c; ++j) inv[i][j] = (i == j) ? 1.0 : 0.0;
    for (int col = 0; col < c; ++col) {
        int piv = col;
        for (int r = col + 1; r < c; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
        // The tolerance is absolute, not scaled to the matrix. On this exit the block is left
        // partly reduced, so the caller must not use it.
        if (std::fabs(a[piv][col]) < kHdMatrixTolerance) return 0;
        if (piv != col)
            for (int j = 0; j < c; ++j) {
                std::swap(a[piv][j], a[col][j]);
                std::swap(inv[piv][j], inv[col][j]);
            }
        const double d = a[col][col];
        for (int j = 0; j < c; ++j) { a[col][j] /= d; inv[col][j] /= d; }
        for (int r = 0; r < c; ++r) {
            if (r == col) continue;
            const double f = a[r][col];
            if (f == 0.0) continue;
            for (int j = 0; j < c; ++j) { a[r][j] -= f * a[col][j]; inv[r][j] -= f * inv[col][j]; }
        }
    }
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < c; ++j) a[i][j] = inv[i][j];
    return 1;
}
}  // namespace

void InitDopRecord(StDopRecord_t* pRec, float fCutoff_deg)
{
    if (pRec == nullptr) return;
    // Clearing the whole record also empties the satellite list and count, so the failure path of
    // ComputeDop drops the satellites it had already entered.
    std::memset(pRec, 0, sizeof(*pRec));
    pRec->fGdop = pRec->fPdop = pRec->fHdop = pRec->fHtdop = pRec->fTdop = DOP_NOT_AVAILABLE;
    pRec->fElevCutoff_deg = fCutoff_deg;
}

void EcefToLocalRotation(HdMatrix& R, double dLat, double dLon)
{
    // At latitude 0 and longitude 0 the columns become north (0,0,1), east (0,1,0) and up (1,0,0).
    // The columns are orthonormal, so the transpose of R takes an ECEF vector into local axes.
    // Angles are in radians.
    R.SetSize(3, 3);
    const double sp = std::sin(dLat), cp = std::cos(dLat);
    const double sl = std::sin(dLon), cl = std::cos(dLon);
    R(0, 0) = -sp * cl; R(0, 1) = -sl; R(0, 2) = cp * cl;
    R(1, 0) = -sp * sl; R(1, 1) = cl;  R(1, 2) = cp * sl;
    R(2, 0) = cp;       R(2, 1) = 0.0; R(2, 2) = sp;
}

StDopRecord_t ComputeDop(StDopRecord_t* pRec, const HdMatrix& A, const uint32_t* puiSats, int n,
                         float fCutoff_deg, HdMatrix& D4, bool bColumnSelection, HdMatrix& N)
{
    StDopRecord_t rec;
    std::memset(&rec, 0, sizeof(rec));
    // The limits keep n inside auiSat and NG and inside the rows that A has.
    if (n < 0) n = 0;
    if (n > PVT_MAX_CHANNELS) n = PVT_MAX_CHANNELS;
    if (static_cast<uint32_t>(n) > A.Rows()) n = static_cast<int>(A.Rows());

    bool bSys[4] = {false, false, false, false};  // GPS/QZSS, GLONASS, Galileo, BDS
    for (int i = 0; i < n; ++i) {
        // Without a list each id is 0 and marks no system; unless bColumnSelection is set, all
        // clock columns then drop out and the default record results.
        const uint32_t q = puiSats != nullptr ? puiSats[i] : 0;
        rec.auiSat[i] = q;
        if (q >= 1 && q <= 37) bSys[0] = true;
        else if (q >= 38 && q <= 61) bSys[1] = true;
        else if (q >= 161 && q <= 223) bSys[3] = true;
        else if (q >= 75 && q <= 110) bSys[2] = true;
    }
    rec.uiSatCount = static_cast<uint32_t>(n);

    // Columns kept of the 7.
    int aiCol[7];
    int c = 0;
    const int iCols = static_cast<int>(A.Cols() < 7 ? A.Cols() : 7);
    bool bKeep[7] = {true, true, true, true, true, true, true};
    // Clock column k belongs to system k - 3. A satellite outside the four id ranges still counts
    // as a row but keeps no clock column alive.
    for (int k = 6; k >= 3; --k) {
        if (k >= iCols) { bKeep[k] = false; continue; }
        if (bColumnSelection) {
            bool bAny = false;
            for (int i = 0; i < n; ++i)
                if (A(i, k) > 0.9) bAny = true;
            bKeep[k] = bAny;
        } else {
            bKeep[k] = bSys[k - 3];
        }
    }
    // Packs the kept columns in ascending order: GPS and BDS alone give aiCol = 0, 1, 2, 3, 6 and
    // c = 5. An unused clock column would be all zero and make the normal matrix singular.
    for (int k = 0; k < iCols; ++k)
        if (bKeep[k]) aiCol[c++] = k;

    // M = G^T G, N := G^T N G.
    double M[7][7];
    double W[7][7];
    // N G, each entry once (summed in the same order as it is used).
    const bool bWeighted = N.Rows() >= static_cast<uint32_t>(n) && N.Cols() >= static_cast<uint32_t>(n);
    double NG[PVT_MAX_CHANNELS][7];
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < c; ++b) {
            double pg = 0.0;
            // Weights smaller than n by n are ignored, which leaves NG and W at zero; the DOPs do
            // not depend on them.
            if (bWeighted)
                for (int j = 0; j < n; ++j) pg += N(i, j) * A(j, aiCol[b]);
            NG[i][b] = pg;
        }
    for (int a = 0; a < c; ++a)
        for (int b = 0; b < c; ++b) {
            double s = 0.0, w = 0.0;
            for (int i = 0; i < n; ++i) {
                s += A(i, aiCol[a]) * A(i, aiCol[b]);
                w += A(i, aiCol[a]) * NG[i][b];
            }
            M[a][b] = s;
            W[a][b] = w;
        }
    // N is overwritten only here, after NG has taken up its weights. This happens before the
    // geometry test, so the caller's weights are gone even when the default record is returned.
    N.SetSize(c, c);
    for (int a = 0; a < c; ++a)
        for (int b = 0; b < c; ++b) N(a, b) = W[a][b];
    N.Invert();

    // At least one clock column must remain, because D4 is cut from the first four rows and
    // columns. D4 is not written on this path.
    if (c < 4 || InvertSmall(M, c) == 0) {
        InitDopRecord(&rec, fCutoff_deg);
        if (pRec != nullptr) *pRec = rec;
        return rec;
    }

    rec.fElevCutoff_deg = fCutoff_deg;
    D4.SetSize(4, 4);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) D4(a, b) = M[a][b];
    // D4 has room for one clock, so the variances of the further clocks are added to the first.
    // Clock terms of 0.5 and 0.75 give 1.25 and a TDOP of about 1.118.
    for (int k = 4; k < c; ++k) D4(3, 3) += M[k][k];

    rec.fTdop = static_cast<float>(std::sqrt(D4(3, 3)));
    rec.fGdop = static_cast<float>(std::sqrt(D4(0, 0) + D4(1, 1) + D4(2, 2) + D4(3, 3)));
    rec.fPdop = static_cast<float>(std::sqrt(D4(0, 0) + D4(1, 1) + D4(2, 2)));
    if (pRec != nullptr) *pRec = rec;
    return rec;
}

StDopRecord_t ComputeLocalDop(StDopRecord_t* pRec, const HdMatrix& D4, const HdMatrix& R, StDopRecord_t stIn)
{
    double C[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i][j] = D4(i, j);
    double L[3][3];
    RotateCov(L, C, R);
    // Only the horizontal variances enter here. With 0.64 north, 0.36 east and a clock term of
    // 0.44, HDOP is 1.0 and HTDOP is 1.2; the remaining fields of stIn pass through.
    stIn.fHdop = static_cast<float>(std::sqrt(L[0][0] + L[1][1]));
    stIn.fHtdop = static_cast<float>(std::sqrt(L[0][0] + L[1][1] + D4(3, 3)));
    if (pRec != nullptr) *pRec = stIn;
    return stIn;
}

StPositionStatus_t FillPositionStatus(StPositionStatus_t* pBlock, const CCoord& stFixed, uint32_t uiPosType,
                                      const StPvtResult_t& stResult, float fDiffAge_s, const HdMatrix& covNeu,
                                      bool bDualFrequency, uint8_t ucTracked, uint8_t ucUsed,
                                      uint32_t uiSignalMask)
{
    StPositionStatus_t b;
    std::memset(&b, 0, sizeof(b));
    b.uiSolStatus = stResult.uiStatus;

    const CCoord P = CCoord::FromGeodetic(stResult.dLat, stResult.dLon, stResult.dHeight);
    const double d = P.DistanceTo(stFixed);
    const StGeodeticPos_t fixedGeo = stFixed.ToGeodetic();
    const double dFixedNorm = stFixed.Norm();

    bool bFixedFields = true;
    // Within 1000 m the fixed position replaces the solution. At 30 m the engine's status is kept;
    // at 200 m it becomes the integrity warning.
    if (d < 1000.0) {
        b.uiPosType = POSTYPE_FIXEDPOS;
        if (d > 50.0) b.uiSolStatus = SOL_INTEGRITY_WARNING;
    } else if (dFixedNorm > 3189068.5) {
        b.uiSolStatus = SOL_INVALID_FIX;
        b.uiPosType = POSTYPE_FIXEDPOS;
    } else if (std::fabs(stFixed.dX) > 1e-5 && std::fabs(stFixed.dY) > 1e-5 && std::fabs(stFixed.dZ) > 1e-5) {
        b.uiSolStatus = SOL_INVALID_FIX;
        b.uiPosType = POSTYPE_FIXEDPOS;
    } else {
        // Reached when the fixed position is far from the solution, has a small norm and has an
        // axis within 1e-5 of zero, as an all-zero one does. Only this branch reports the
        // solution's own coordinates.
        bFixedFields = false;
        b.uiPosType = uiPosType;
        b.dLat_deg = stResult.dLat * kRadToDegIcd;
        b.dLon_deg = stResult.dLon * kRadToDegIcd;
        b.dHeight_m = stResult.dHeight;
    }
    if (bFixedFields) {
        b.dLat_deg = fixedGeo.dLat * kRadToDegIcd;
        b.dLon_deg = fixedGeo.dLon * kRadToDegIcd;
        b.dHeight_m = fixedGeo.dHeight;
    }
    b.fUndulation_m = 0.0f;
    b.uiDatumId = PVT_DATUM_WGS84;
    // Nearer than 1000 m the deviations stay 0 from the memset. A rejected fixed position still
    // carries the deviations of the solution.
    if (d >= 1000.0) {
        b.fLatStd_m = CappedStd(covNeu.At(0, 0));
        b.fLonStd_m = CappedStd(covNeu.At(1, 1));
        b.fHeightStd_m = CappedStd(covNeu.At(2, 2));
    }
    b.fDiffAge_s = fDiffAge_s;
    b.fSolAge_s = 0.0f;
    b.ucTracked = ucTracked;
    b.ucUsed = ucUsed;
    b.ucSigCount1 = stResult.ucSigCount1;
    b.ucSigCount2 = stResult.ucSigCount2;
    b.ucReserved = 0;
    b.ucGalBdsMask = static_cast<uint8_t>((uiSignalMask >> 8) & 0xff);
    b.ucGpsGloMask = static_cast<uint8_t>(uiSignalMask & 0xff);
    // Dual frequency takes precedence over differential. The test reads the argument, not
    // b.uiPosType, so a fixed position computed differentially still gives 8.
    if (bDualFrequency) b.ucExtStatus = 6;
    else b.ucExtStatus = (uiPosType == POSTYPE_PSRDIFF) ? 8 : 2;
    if (uiPosType == POSTYPE_PSRDIFF) {
        // The scan stops at four bytes because a full-length id has no terminator.
        const char* s = stResult.stPos.acStationId;
        size_t len = 0;
        while (len < 4 && s[len] != '\0') ++len;
        std::memcpy(b.acStationId, s, len);
        if (len < 4) b.acStationId[len] = '\0';
    }
    if (pBlock != nullptr) *pBlock = b;
    return b;
}

StSolutionAccuracy_t RotateSolutionAccuracy(StSolutionAccuracy_t* pBlock, const uint8_t* pucSolution,
                                            const HdMatrix& R)
{
    StSolutionAccuracy_t b;
    std::memset(&b, 0, sizeof(b));
    if (pucSolution != nullptr && R.Rows() >= 3 && R.Cols() >= 3) {
        std::memcpy(b.auiStatus, pucSolution + 28, 12);
        std::memcpy(b.aucPosition, pucSolution + 40, 24);
        double v[3];
        // Values are copied out by memcpy because the byte image promises no alignment for doubles
        // or floats.
        std::memcpy(v, pucSolution + 64, sizeof(v));
        for (int i = 0; i < 3; ++i) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k) s += R(k, i) * v[k];
            b.afVelNeu_mps[i] = static_cast<float>(s);
        }
        for (int which = 0; which < 2; ++which) {
            float fc[9];
            // Each covariance is nine row-major floats, 36 bytes, so the position matrix at 88
            // ends where the velocity matrix at 124 begins. Element 5 lands in C[1][2].
            std::memcpy(fc, pucSolution + (which == 0 ? 88 : 124), sizeof(fc));
            double C[3][3];
            for (int i = 0; i < 9; ++i) C[i / 3][i % 3] = fc[i];
            double L[3][3];
            RotateCov(L, C, R);
            float* out = which == 0 ? b.afPosStdNeu_m : b.afVelStdNeu_mps;
            for (int i = 0; i < 3; ++i) out[i] = CappedStd(L[i][i]);
        }
        std::memcpy(b.auiWords, pucSolution + 160, 8);
        std::memcpy(b.aucTail, pucSolution + 168, 8);
        std::memcpy(b.aucCounts, pucSolution + 176, 2);
    }
    if (pBlock != nullptr) *pBlock = b;
    return b;
}
