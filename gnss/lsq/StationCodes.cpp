#include "gnss/lsq/StationCodes.h"

#include <cmath>
#include <utility>

namespace {

constexpr int kUnknownsMax = 3 + STATION_CODE_SYSTEMS;
constexpr int kMaxIterations = 12;
constexpr double kConverged_m = 0.01;
// A code further than this from the fix is spoiled (the atmosphere a fix
// leaves in its codes is tens of metres).
constexpr double kResidualLimit_m = 300.0;
constexpr int kMaxRejections = 8;
constexpr double kMaxPdop = 20.0;
constexpr int kMinCodes = 6;

int SystemOf(int s) { return s >= 0 && s < STATION_CODE_SYSTEMS ? s : STATION_CODE_SYSTEMS - 1; }

double RangeFrom(const StStationCode_t& c, const double x[3], double u[3])
{
    const double d[3] = {x[0] - c.adSat[0], x[1] - c.adSat[1], x[2] - c.adSat[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 3; ++k) u[k] = r > 0.0 ? d[k] / r : 0.0;
    return r;
}

// Solves N d = b (size m) by Gauss-Jordan elimination with partial pivoting,
// leaving N's inverse in inv. False when N is singular.
bool Solve(double N[kUnknownsMax][kUnknownsMax], double b[kUnknownsMax], int m, double inv[kUnknownsMax][kUnknownsMax])
{
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) inv[i][j] = i == j ? 1.0 : 0.0;
    for (int c = 0; c < m; ++c) {
        int p = c;
        for (int r = c + 1; r < m; ++r)
            if (std::fabs(N[r][c]) > std::fabs(N[p][c])) p = r;
        if (!(std::fabs(N[p][c]) > 1e-12)) return false;
        if (p != c) {
            for (int j = 0; j < m; ++j) {
                std::swap(N[p][j], N[c][j]);
                std::swap(inv[p][j], inv[c][j]);
            }
            std::swap(b[p], b[c]);
        }
        const double piv = N[c][c];
        for (int j = 0; j < m; ++j) {
            N[c][j] /= piv;
            inv[c][j] /= piv;
        }
        b[c] /= piv;
        for (int r = 0; r < m; ++r) {
            if (r == c || N[r][c] == 0.0) continue;
            const double f = N[r][c];
            for (int j = 0; j < m; ++j) {
                N[r][j] -= f * N[c][j];
                inv[r][j] -= f * inv[c][j];
            }
            b[r] -= f * b[c];
        }
    }
    return true;
}

} // namespace

int StationCodeSystem(unsigned s)
{
    if (s >= 1 && s <= 37) return 0;
    if (s >= 38 && s <= 61) return 1;
    if (s >= 75 && s <= 110) return 2;
    if (s >= 111 && s <= 223) return 3;
    return 4;
}

StStationClockScreen_t ScreenStationClock(const double* res, const int* system, int n, bool* off)
{
    StStationClockScreen_t r{};
    if (n <= 0) return r;
    r.iChecked = n;
    int most = 0;
    for (int i = 0; i < n; ++i) {
        int c = 0;
        for (int j = 0; j < n; ++j) c += std::fabs(res[j] - res[i]) <= kStationClockWindow_m ? 1 : 0;
        if (c > most) {
            most = c;
            r.dClock_m = res[i];
        }
    }
    auto onClock = [&](int i) { return std::fabs(res[i] - r.dClock_m) <= kStationClockWindow_m; };
    for (int s = 0; s < STATION_CODE_SYSTEMS; ++s) {
        int count = 0, on = 0, own = 0;
        for (int i = 0; i < n; ++i) {
            if (SystemOf(system[i]) != s) continue;
            ++count;
            on += onClock(i) ? 1 : 0;
        }
        if (count == 0 || on > 0) continue;
        double ownClock = 0.0;
        for (int i = 0; i < n; ++i) {
            if (SystemOf(system[i]) != s) continue;
            int c = 0;
            for (int j = 0; j < n; ++j)
                c += SystemOf(system[j]) == s && std::fabs(res[j] - res[i]) <= kStationClockWindow_m ? 1 : 0;
            if (c > own) {
                own = c;
                ownClock = res[i];
            }
        }
        // Codes of other systems on that clock too: codes shifted alike
        // across the systems, not a system kept apart.
        bool shared = false;
        for (int j = 0; j < n && !shared; ++j)
            shared = SystemOf(system[j]) != s && std::fabs(res[j] - ownClock) <= kStationClockWindow_m;
        if (4 * own >= 3 * count && !shared) r.uSystemsOff |= 1u << s;
    }
    int judged = 0, stray = 0, onAll = 0;
    for (int i = 0; i < n; ++i) {
        const bool systemOff = (r.uSystemsOff & (1u << SystemOf(system[i]))) != 0;
        const bool on = onClock(i);
        off[i] = systemOff || !on;
        r.iOff += off[i] ? 1 : 0;
        if (systemOff) continue;
        ++judged;
        (on ? onAll : stray) += 1;
    }
    r.bRefused = 2 * onAll <= n || 4 * stray > judged;
    return r;
}

bool StationPlaceFromCodes(const StStationCode_t* codes, int n, const double start[3], double xyz[3], int* used)
{
    if (n > STATION_CODES_MAX) n = STATION_CODES_MAX;
    if (codes == nullptr || n <= 0) return false;
    double res[STATION_CODES_MAX];
    int sys[STATION_CODES_MAX];
    bool off[STATION_CODES_MAX], active[STATION_CODES_MAX];
    double x[3] = {start[0], start[1], start[2]};
    for (int i = 0; i < n; ++i) {
        double u[3];
        sys[i] = SystemOf(codes[i].iSystem);
        res[i] = codes[i].dPsr_m - RangeFrom(codes[i], x, u) + codes[i].dSatClock_m;
    }
    // Codes a millisecond off would drag the fix hundreds of kilometres: those
    // off the clock at the stated place are left out, when the screen holds
    // there (a place far off spreads the codes too widely for it).
    const StStationClockScreen_t screen = ScreenStationClock(res, sys, n, off);
    for (int i = 0; i < n; ++i) active[i] = std::isfinite(res[i]) && (screen.bRefused || !off[i]);
    for (int round = 0; round <= kMaxRejections; ++round) {
        int col[STATION_CODE_SYSTEMS], m = 3, count = 0;
        for (int& c : col) c = -1;
        for (int i = 0; i < n; ++i) {
            if (!active[i]) continue;
            ++count;
            if (col[sys[i]] < 0) col[sys[i]] = m++;
        }
        if (count < m + 2 || count < kMinCodes) return false;
        double clock[STATION_CODE_SYSTEMS] = {};
        double inv[kUnknownsMax][kUnknownsMax];
        bool converged = false;
        for (int it = 0; it < kMaxIterations && !converged; ++it) {
            double N[kUnknownsMax][kUnknownsMax] = {}, b[kUnknownsMax] = {};
            for (int i = 0; i < n; ++i) {
                if (!active[i]) continue;
                double a[kUnknownsMax] = {};
                const double r = RangeFrom(codes[i], x, a);
                a[col[sys[i]]] = 1.0;
                const double v = codes[i].dPsr_m - (r + clock[sys[i]] - codes[i].dSatClock_m);
                for (int p = 0; p < m; ++p) {
                    b[p] += a[p] * v;
                    for (int q = 0; q < m; ++q) N[p][q] += a[p] * a[q];
                }
            }
            if (!Solve(N, b, m, inv)) return false;
            for (int k = 0; k < 3; ++k) x[k] += b[k];
            for (int s = 0; s < STATION_CODE_SYSTEMS; ++s)
                if (col[s] >= 0) clock[s] += b[col[s]];
            converged = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]) < kConverged_m;
        }
        if (!converged || !std::isfinite(x[0] + x[1] + x[2])) return false;
        int worst = -1;
        double worstV = 0.0;
        for (int i = 0; i < n; ++i) {
            if (!active[i]) continue;
            double u[3];
            const double v = std::fabs(codes[i].dPsr_m - (RangeFrom(codes[i], x, u) + clock[sys[i]] - codes[i].dSatClock_m));
            if (v > worstV) {
                worstV = v;
                worst = i;
            }
        }
        if (worst >= 0 && worstV > kResidualLimit_m) {
            active[worst] = false;
            continue;
        }
        if (!(std::sqrt(inv[0][0] + inv[1][1] + inv[2][2]) <= kMaxPdop)) return false;
        for (int k = 0; k < 3; ++k) xyz[k] = x[k];
        if (used != nullptr) *used = count;
        return true;
    }
    return false;
}
