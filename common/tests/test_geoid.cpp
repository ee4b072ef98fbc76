// Geoid undulation against a fake platform grid.
//
// This executable defines the platform's two grid functions itself; they take
// the place of the layer's own, so every grid access is seen and the grid is
// whatever the test says. The undulation state is per process, so each
// scenario that touches it runs in a child process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "common/geoid/zol_geoid.h"

namespace {

int g_opens = 0;
int g_reads = 0;
int g_minRow = 1 << 30, g_maxRow = -1, g_minCol = 1 << 30, g_maxCol = -1;
std::function<int(int, int)> g_grid = [](int, int) { return 0; };
char g_handleTag;

}  // namespace

struct StLhGrid_t;

extern "C" StLhGrid_t* GetHandleOfLHGRD(char const* name) {
    ++g_opens;
    return name != nullptr ? reinterpret_cast<StLhGrid_t*>(&g_handleTag) : nullptr;
}

extern "C" int GetDataFromLHGRD(StLhGrid_t* handle, int row, int column) {
    if (reinterpret_cast<char*>(handle) != &g_handleTag) return -123456;
    ++g_reads;
    g_minRow = std::min(g_minRow, row);
    g_maxRow = std::max(g_maxRow, row);
    g_minCol = std::min(g_minCol, column);
    g_maxCol = std::max(g_maxCol, column);
    return g_grid(row, column);
}

namespace {

// Runs `body` in a child process with a grid named (or not) in the
// environment; failures inside it make the child exit non-zero.
void InChild(bool withGrid, const std::function<void()>& body) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            dup2(2, 1);  // failures inside the child show in its captured output
            if (withGrid)
                setenv("VELMARO_DATA_NAME", "fake-grid", 1);
            else
                unsetenv("VELMARO_DATA_NAME");
            body();
            exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Geoid, WithoutGridZeroAndAtMostFiveOpenAttempts) {
    InChild(false, [] {
        for (int i = 0; i < 20; ++i) EXPECT_EQ(0.0f, GetUndulation(45.0, 10.0));
        EXPECT_EQ(5, g_opens);
        EXPECT_EQ(0, CanGetUndulationData());
        EXPECT_EQ(5, g_opens);
        EXPECT_EQ(0, g_reads);
    });
}

TEST(Geoid, ConstantGridIsFlat) {
    InChild(true, [] {
        g_grid = [](int, int) { return 1000; };
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> lat(-89.75, 89.7499), lon(-180.0, 360.0);
        for (int i = 0; i < 500; ++i) {
            double la = lat(rng), lo = lon(rng);
            ASSERT_NEAR(10.0f, GetUndulation(la, lo), 1e-4f) << la << " " << lo;
        }
        EXPECT_EQ(1, g_opens);  // opened once, kept open
    });
}

// On a grid that is linear in row and column the natural splines are exact,
// so the result shows that rows run with latitude and columns with
// longitude, at the stated origin and spacing.
TEST(Geoid, LinearGridGivesTheLinearValueAnywhere) {
    InChild(true, [] {
        g_grid = [](int row, int col) { return 3 * row - 2 * col + 100; };
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> lat(-89.75, 89.7499), lon(-179.9, 359.9);
        for (int i = 0; i < 1000; ++i) {
            double la = lat(rng), lo = lon(rng);
            double wrapped = lo < 0 ? lo + 360 : lo;
            double expected = (3 * (la + 90) * 4 - 2 * (wrapped + 1) * 4 + 100) * 0.01;
            ASSERT_NEAR(expected, GetUndulation(la, lo), 2e-4 * std::max(1.0, std::fabs(expected)))
                << la << " " << lo;
        }
    });
}

TEST(Geoid, NodesGiveTheirOwnValue) {
    InChild(true, [] {
        g_grid = [](int row, int col) { return ((row * 7919 + col * 104729) % 20001) - 10000; };
        for (int row = 1; row <= 718; row += 37) {
            for (int col = 4; col <= 1446; col += 53) {  // longitudes 0 and up: no wrap
                double la = -90.0 + row / 4.0, lo = -1.0 + col / 4.0;
                float expected = static_cast<float>(g_grid(row, col)) * 0.01f;
                ASSERT_NEAR(expected, GetUndulation(la, lo), 1e-3f) << row << " " << col;
            }
        }
    });
}

TEST(Geoid, PolesEdgesAndWrap) {
    InChild(true, [] {
        g_grid = [](int row, int col) { return ((row * 31 + col * 17) % 997); };
        EXPECT_FLOAT_EQ(15.724f, GetUndulation(89.75, 0.0));
        EXPECT_FLOAT_EQ(15.724f, GetUndulation(90.0, 0.0));
        EXPECT_FLOAT_EQ(-29.849f, GetUndulation(-89.76, 0.0));
        EXPECT_FLOAT_EQ(-29.849f, GetUndulation(-90.0, 0.0));
        EXPECT_EQ(0, g_reads);

        GetUndulation(-89.75, 10.0);  // the grid, from its first row
        EXPECT_EQ(16, g_reads);
        EXPECT_EQ(0, g_minRow);
        EXPECT_EQ(3, g_maxRow);

        EXPECT_FLOAT_EQ(GetUndulation(12.3, -10.0), GetUndulation(12.3, 350.0));
        EXPECT_FLOAT_EQ(GetUndulation(-40.1, -0.1), GetUndulation(-40.1, 359.9));
        EXPECT_FLOAT_EQ(999999.0f, GetUndulation(12.3, 800.0));  // one wrap leaves it outside
        EXPECT_FLOAT_EQ(999999.0f, GetUndulation(12.3, -400.0));
        EXPECT_FLOAT_EQ(999999.0f, GetUndulation(12.3, 720.75));
        EXPECT_FLOAT_EQ(GetUndulation(12.3, 1.0), GetUndulation(12.3, 361.0));
        EXPECT_NE(999999.0f, GetUndulation(12.3, 360.0));
        EXPECT_NE(999999.0f, GetUndulation(89.7499, 0.0));

        g_minCol = 1 << 30;
        g_maxCol = -1;
        GetUndulation(0.0, 359.9);  // columns reach past 360 degrees
        EXPECT_EQ(1445, g_maxCol);
    });
}

TEST(Geoid, NotNumbersAndFarValuesAreDefined) {
    InChild(true, [] {
        g_grid = [](int, int) { return 500; };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        int before = g_reads;
        EXPECT_FLOAT_EQ(999999.0f, GetUndulation(nan, 10.0));
        EXPECT_FLOAT_EQ(999999.0f, GetUndulation(10.0, nan));
        EXPECT_FLOAT_EQ(999999.0f, GetUndulation(10.0, inf));
        EXPECT_FLOAT_EQ(999999.0f, GetUndulation(10.0, -inf));
        EXPECT_FLOAT_EQ(999999.0f, GetUndulation(10.0, 1e300));
        EXPECT_FLOAT_EQ(999999.0f, GetUndulation(10.0, -1e300));
        EXPECT_FLOAT_EQ(15.724f, GetUndulation(inf, 10.0));
        EXPECT_FLOAT_EQ(-29.849f, GetUndulation(-inf, 10.0));
        EXPECT_EQ(before, g_reads);
    });
}

TEST(Geoid, UserValueReplacesTheGrid) {
    InChild(true, [] {
        g_grid = [](int, int) { return 700; };
        EXPECT_FLOAT_EQ(12.5f, SetUndulation(12.5f));
        for (double la : {-90.0, 0.0, 45.0, 89.9})
            for (double lo : {-10.0, 0.0, 800.0}) EXPECT_FLOAT_EQ(12.5f, GetUndulation(la, lo));
        EXPECT_EQ(0, g_reads);
        EXPECT_EQ(0, g_opens);
        ResetUndulation();
        EXPECT_NEAR(7.0f, GetUndulation(45.0, 10.0), 1e-4f);
        EXPECT_EQ(1, g_opens);
        SetUndulation(-3.0f);
        EXPECT_FLOAT_EQ(-3.0f, GetUndulation(45.0, 10.0));
    });
}

// ---- spline functions (no process state) ------------------------------

// Natural cubic spline with unit spacing in the textbook form, in double.
double ReferenceSpline(const std::vector<double>& y, double x) {
    const int n = static_cast<int>(y.size());
    std::vector<double> m(n, 0.0), c(n, 0.0), d(n, 0.0);
    // M[k-1] + 4 M[k] + M[k+1] = 6 (y[k+1] - 2 y[k] + y[k-1]), M[0] = M[n-1] = 0
    for (int k = 1; k < n - 1; ++k) {
        double rhs = 6.0 * (y[k + 1] - 2.0 * y[k] + y[k - 1]);
        double denom = 4.0 - (k > 1 ? c[k - 1] : 0.0);
        c[k] = 1.0 / denom;
        d[k] = (rhs - (k > 1 ? d[k - 1] : 0.0)) / denom;
    }
    for (int k = n - 2; k >= 1; --k) m[k] = d[k] - c[k] * m[k + 1];
    int j = static_cast<int>(std::floor(x)) - 1;  // 0-based interval
    if (j > n - 2) j = n - 2;
    double t = x - 1.0 - j;
    return m[j] * std::pow(1 - t, 3) / 6 + m[j + 1] * std::pow(t, 3) / 6 + (y[j] - m[j] / 6) * (1 - t) +
           (y[j + 1] - m[j + 1] / 6) * t;
}

TEST(Spline, MatchesTextbookNaturalSpline) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> val(-100.0, 100.0);
    for (int n = 3; n <= 8; ++n) {
        for (int round = 0; round < 50; ++round) {
            std::vector<double> yd(n);
            std::vector<float> y(n), r(n), q(n);
            for (int i = 0; i < n; ++i) y[i] = static_cast<float>(yd[i] = std::round(val(rng)));
            INITSP(y.data(), n, r.data(), q.data());
            for (double x = 1.0; x <= n; x += 0.125) {
                ASSERT_NEAR(ReferenceSpline(yd, x), SPLINE(static_cast<float>(x), y.data(), n, r.data()), 2e-3)
                    << "n=" << n << " x=" << x;
            }
            for (int k = 1; k <= n; ++k)
                ASSERT_NEAR(y[k - 1], SPLINE(static_cast<float>(k), y.data(), n, r.data()), 1e-4f * std::max(1.0f, std::fabs(y[k - 1])));
        }
    }
}

TEST(Spline, BelowTheFirstSampleContinuesTheFirstSlope) {
    float y[4] = {0.0f, 1.0f, 8.0f, 27.0f};
    float r[4], q[4];
    INITSP(y, 4, r, q);
    EXPECT_FLOAT_EQ(0.0f, r[0]);
    EXPECT_FLOAT_EQ(0.0f, r[3]);
    float slope = y[1] - y[0] - r[1] / 6.0f;
    EXPECT_FLOAT_EQ(y[0] - 0.5f * slope, SPLINE(0.5f, y, 4, r));
    EXPECT_FLOAT_EQ(y[0], SPLINE(1.0f, y, 4, r));
}

TEST(Spline, IntegerPart) {
    struct Case {
        float x;
        short expected;
    } cases[] = {{2.5f, 2}, {2.0f, 2}, {0.0f, 0}, {0.999f, 0}, {-0.5f, -1}, {-2.5f, -3}, {-3.0f, -3},
                 {1e10f, 32767}, {-1e10f, -32768}};
    for (const auto& c : cases) EXPECT_EQ(c.expected, IFRAC(c.x)) << c.x;
    EXPECT_EQ(0, IFRAC(std::numeric_limits<float>::quiet_NaN()));
}

TEST(Spline, BilinearClampsToTheEdges) {
    // Uses the fake grid directly through a handle of its own.
    g_grid = [](int row, int col) { return 10 * row + col; };
    void* h = &g_handleTag;
    EXPECT_FLOAT_EQ(0.0f, BILIN(h, 5, 5, 1.0f, 1.0f));    // row 0, column 0
    EXPECT_FLOAT_EQ(15.5f, BILIN(h, 5, 5, 2.5f, 1.5f));   // row 1.5, column 0.5
    EXPECT_FLOAT_EQ(44.0f, BILIN(h, 5, 5, 5.0f, 5.0f));   // the far corner exactly
    EXPECT_FLOAT_EQ(44.0f, BILIN(h, 5, 5, 50.0f, 9.0f));  // beyond: the edge value
    EXPECT_FLOAT_EQ(0.0f, BILIN(h, 5, 5, -3.0f, 0.0f));
    EXPECT_FLOAT_EQ(0.0f, BILIN(nullptr, 5, 5, 2.0f, 2.0f));
    EXPECT_FLOAT_EQ(0.0f, BILIN(h, 0, 5, 2.0f, 2.0f));
}

}  // namespace
