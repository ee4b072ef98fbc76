// Geoid undulation from the platform's quarter-degree grid.
#include "common/geoid/zol_geoid.h"

#include <cmath>
#include <cstdlib>

#include "osal/osal_lhgrd.h"

namespace {

// Process state: the callers use it from one thread per process.
float g_fUserUndulation = 0.0f;
int g_iUserInForce = 0;
StLhGrid_t* g_pstGridHandle = nullptr;
int g_iGridAvailable = 0;
// Counts tries that fail as well as the one that succeeds and is never set back, so after the
// fifth failure the process stays without a grid.
int g_iOpenAttempts = 0;

constexpr int kMaxOpenAttempts = 5;
constexpr float kOutside = 999999.0f;

float Sample(int i, const float y[]) { return y[i - 1]; }  // samples are numbered from 1

}  // namespace

extern "C" float SetUndulation(float value) {
    g_fUserUndulation = value;
    g_iUserInForce = 1;
    return value;
}

extern "C" void ResetUndulation(void) { g_iUserInForce = 0; }

extern "C" int CanGetUndulationData(void) {
    if (g_iGridAvailable) return 1;
    if (g_iOpenAttempts >= kMaxOpenAttempts) return 0;
    ++g_iOpenAttempts;
    g_pstGridHandle = GetHandleOfLHGRD(getenv("VELMARO_DATA_NAME"));
    if (g_pstGridHandle != nullptr) g_iGridAvailable = 1;
    return g_iGridAvailable;
}

extern "C" short IFRAC(float x) {
    // Out-of-range and NaN inputs get a defined value instead of an
    // undefined conversion.
    if (std::isnan(x)) return 0;
    float f = std::floor(x);
    if (f <= -32768.0f) return -32768;
    if (f >= 32767.0f) return 32767;
    return static_cast<short>(f);
}

// Solves r[k-1]/2 + 2 r[k] + r[k+1]/2 = 3 * (second difference of y) for unit spacing, with r zero
// at both ends. The forward sweep leaves the elimination factors in q and half-solved values in r.
// For y = 0, 0, 1, 0 it gives r[1] = 1.5 and r[2] = -3.6, and the backward sweep then makes r[1] =
// 1.5 + 0.25 * 3.6 = 2.4.
extern "C" void INITSP(float y[], int n, float r[], float q[]) {
    if (y == nullptr || r == nullptr || q == nullptr || n < 1) return;
    q[0] = 0.0f;
    r[0] = 0.0f;
    for (int k = 2; k <= n - 1; ++k) {
        float p = q[k - 2] / 2.0f + 2.0f;
        q[k - 1] = -0.5f / p;
        r[k - 1] = (3.0f * (Sample(k + 1, y) - 2.0f * Sample(k, y) + Sample(k - 1, y)) - r[k - 2] / 2.0f) / p;
    }
    r[n - 1] = 0.0f;
    // Must run downwards: each term needs the finished value of the one after it.
    for (int k = n - 1; k >= 2; --k) r[k - 1] = r[k - 1] + q[k - 1] * r[k];
}

// Needs the r that INITSP made from the same y and n. Outside 1..n the curve goes on as a straight
// line with the slope it has at that end.
extern "C" float SPLINE(float x, float y[], int n, float r[]) {
    if (y == nullptr || r == nullptr || n < 1) return 0.0f;
    if (n == 1 || std::isnan(x)) return n == 1 ? y[0] : x;
    if (x < 1.0f) return y[0] + (x - 1.0f) * (y[1] - y[0] - r[1] / 6.0f);
    if (x > static_cast<float>(n)) {
        // Mirror of the lower end: straight on along the last slope.
        return y[n - 1] + (x - n) * (y[n - 1] - y[n - 2] + r[n - 2] / 6.0f);
    }
    int j = IFRAC(x);
    if (j >= n) j = n - 1;  // x == n: the last interval at its end, never past the samples
    float d = x - static_cast<float>(j);
    float rj = r[j - 1], rj1 = r[j];
    float yj = y[j - 1], yj1 = y[j];
    // At d = 0 this gives yj and at d = 1 the r terms cancel to leave yj1, so neighbouring
    // intervals meet at the samples.
    return yj + d * ((yj1 - yj - rj / 3.0f - rj1 / 6.0f) + d * (rj / 2.0f + d * (rj1 - rj) / 6.0f));
}

extern "C" float BILIN(void* handle, int rows, int columns, float x, float y) {
    if (handle == nullptr || rows < 1 || columns < 1) return 0.0f;
    auto* grid = static_cast<StLhGrid_t*>(handle);
    auto clamp = [](float v, int hi) {
        if (!(v >= 1.0f)) return 1.0f;  // also NaN
        return v > static_cast<float>(hi) ? static_cast<float>(hi) : v;
    };
    x = clamp(x, rows);
    y = clamp(y, columns);
    int i = static_cast<int>(x), j = static_cast<int>(y);
    // On the last row the cell before it is used with dx = 1: with 10 rows, x = 10 gives i = 9 and
    // all the weight falls on row 10.
    if (i >= rows) i = rows > 1 ? rows - 1 : 1;
    if (j >= columns) j = columns > 1 ? columns - 1 : 1;
    float dx = x - static_cast<float>(i), dy = y - static_cast<float>(j);
    int i2 = rows > 1 ? i + 1 : i, j2 = columns > 1 ? j + 1 : j;
    float v11 = static_cast<float>(GetDataFromLHGRD(grid, i - 1, j - 1));
    float v12 = static_cast<float>(GetDataFromLHGRD(grid, i - 1, j2 - 1));
    float v21 = static_cast<float>(GetDataFromLHGRD(grid, i2 - 1, j - 1));
    float v22 = static_cast<float>(GetDataFromLHGRD(grid, i2 - 1, j2 - 1));
    return (1 - dx) * ((1 - dy) * v11 + dy * v12) + dx * ((1 - dy) * v21 + dy * v22);
}

// A user value is returned before the grid is touched, so it costs no open attempt. The result is
// in metres, while BILIN returns the grid's numbers unscaled.
extern "C" float GetUndulation(double latitude, double longitude) {
    if (g_iUserInForce) return g_fUserUndulation;
    if (CanGetUndulationData() != 1) return 0.0f;
    // Must come before the index check: 89.75 gives y = 719, which that check refuses, while
    // -89.75 gives y = 1, which it accepts. NaN passes both comparisons and is stopped there.
    if (latitude >= 89.75) return 15.724f;
    if (latitude < -89.75) return -29.849f;
    // One turn at most is added or taken off, so -400 becomes -40 and ends as kOutside.
    if (longitude < 0.0)
        longitude += 360.0;
    else if (longitude > 360.0)
        longitude -= 360.0;

    // The index range is checked on the doubles, so NaN and far-out values
    // never reach an integer conversion.
    double y = (latitude + 90.0) * 4.0;
    if (!(y >= 1.0 && y < 719.0)) return kOutside;  // first row iy-1 >= 0 and iy+2 <= 720
    double x = (longitude + 1.0) * 4.0;
    if (!(x >= 1.0 && x < 1447.0)) return kOutside;  // first column ix-1 >= 0 and ix+2 <= 1448
    // The wanted point falls between samples 2 and 3 of the four: latitude 45.1 gives y = 540.4,
    // first row 539 and spline position 540.4 - 539 + 1 = 2.4.
    int firstRow = static_cast<int>(y) - 1;
    int firstCol = static_cast<int>(x) - 1;

    float rowValue[4], samples[4], r[4], q[4];
    float xPos = static_cast<float>(x - firstCol + 1);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            samples[j] = static_cast<float>(GetDataFromLHGRD(g_pstGridHandle, firstRow + i, firstCol + j));
        INITSP(samples, 4, r, q);
        rowValue[i] = SPLINE(xPos, samples, 4, r);
    }
    // The four row results now serve as samples for one spline across the rows; r and q can be
    // reused because the row splines are finished.
    INITSP(rowValue, 4, r, q);
    return SPLINE(static_cast<float>(y - firstRow + 1), rowValue, 4, r) * 0.01f;
}
