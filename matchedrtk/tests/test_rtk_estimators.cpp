/*
 * Checks an ionosphere memory, a bias-and-scale filter, a slip detector and a signal weighting
 * template against small hand-made inputs. The memory tests share a fixture whose store has to
 * come before lookup, re-referencing or forgetting, because those act on stored entries. The
 * filter and detector carry state from one call to the next, so the order of calls is part of what
 * is tested. Many inputs lie on a limit or just beyond it, so a changed threshold or comparison
 * shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "matchedrtk/engine/HdIono.h"
#include "matchedrtk/engine/HdSlipDetector.h"

namespace {
// Zero-fills the struct first so that members not set below read as 0, which requires HdGeometry
// to be a plain type. The angles depend on the flag: flag 8 gets elevation 38 and azimuth 24
// degrees.
std::unique_ptr<HdGeometry> MakeGeometry()
{
    auto g = std::make_unique<HdGeometry>();
    std::memset(g.get(), 0, sizeof(HdGeometry));
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        g->elDeg[s] = 30.0 + (s % 50);
        g->azDeg[s] = 3.0 * s;
        g->sinEl[s] = std::sin(g->elDeg[s] * M_PI / 180.0);
    }
    return g;
}

struct Fixture {
    HdIonoMemory mem;
    std::unique_ptr<HdGeometry> geom = MakeGeometry();
    double base[3] = {-2e6, 5e6, 3e6};
    double bl[3] = {100.0, 200.0, -50.0};
    uint8_t refs[4] = {4, HD_NO_SAT, HD_NO_SAT, HD_NO_SAT};
    // GPS 3, 9 and 12 (flags) with values; flag 4 is the GPS reference.
    void StoreGps(int week, double sow)
    {
        // The values are packed in ascending flag order, not indexed by flag: -0.20 and 0.02
        // belong to flag 8, the second member. Flag 4 is left out because the values are relative
        // to it.
        HdBitSet A, B;
        A.Set(2); A.Set(8); A.Set(11);
        B = A;
        const double v[3] = {0.10, -0.20, 0.30};
        const double var[3] = {0.01, 0.02, 0.03};
        mem.Store(week, base, bl, sow, *geom, A, B, v, var, refs);
    }
};
}  // namespace

TEST(HdIonoMemory, LookupWithinLimits)
{
    Fixture f;
    f.StoreGps(2100, 1000.0);
    double v = 0, var = 0;
    const auto& g = *f.geom;
    // At 1300.0 the entry is exactly 300 s old and must still be found; the first miss below is
    // one second older.
    EXPECT_EQ(f.mem.Lookup(2100, f.base, f.bl, 1300.0, g.elDeg[8], g.azDeg[8], 8, &v, &var, 4), 1);
    EXPECT_DOUBLE_EQ(v, -0.20);
    EXPECT_FLOAT_EQ(static_cast<float>(var), 0.02f);
    struct Case { const char* name; double sow; double del; double daz; int ref; };
    const Case misses[] = {
        {"301 s later", 1301.0, 0, 0, 4},
        {"elevation 2.1 deg away", 1000.0, 2.1, 0, 4},
        {"azimuth 4.1 deg away", 1000.0, 0, 4.1, 4},
        {"other reference", 1000.0, 0, 0, 5},
    };
    for (const Case& c : misses) {
        EXPECT_EQ(f.mem.Lookup(2100, f.base, f.bl, c.sow, g.elDeg[8] + c.del, g.azDeg[8] + c.daz, 8,
                               &v, &var, c.ref),
                  0)
            << c.name;
        // A miss must overwrite both outputs with 0 and 0.01, so that the -0.20 and 0.02 of the
        // earlier hit do not stay behind.
        EXPECT_EQ(v, 0.0) << c.name;
        EXPECT_EQ(var, 0.01) << c.name;
    }
    double farBase[3] = {f.base[0] + 101.0, f.base[1], f.base[2]};
    EXPECT_EQ(f.mem.Lookup(2100, farBase, f.bl, 1000.0, g.elDeg[8], g.azDeg[8], 8, &v, &var, 4), 0);
    // Place, time and direction all match the stored entry here, so Forget alone has to cause the
    // miss.
    f.mem.Forget(8);
    EXPECT_EQ(f.mem.Lookup(2100, f.base, f.bl, 1000.0, g.elDeg[8], g.azDeg[8], 8, &v, &var, 4), 0);
}

TEST(HdIonoMemory, StoreAfterBaseMoveStartsClean)
{
    Fixture f;
    f.StoreGps(2100, 1000.0);
    EXPECT_FLOAT_EQ(f.mem.m_Variance[2], 0.01f);
    EXPECT_EQ(f.mem.m_Variance[4], 0.0f);  // the reference itself
    HdBitSet A, B;
    A.Set(20); B.Set(20);
    const double v[1] = {0.5}, var[1] = {0.04};
    // After a move of 150 m the base no longer counts as near. Store must then drop the entries of
    // the old place, marking them with variance 99, and adopt the new position, which turns IsNear
    // back to 1.
    f.base[0] += 150.0;
    EXPECT_EQ(f.mem.IsNear(f.base, f.bl), 0);
    f.mem.Store(2100, f.base, f.bl, 1010.0, *f.geom, A, B, v, var, f.refs);
    EXPECT_EQ(f.mem.m_Variance[2], 99.0f);  // forgotten with the old base
    EXPECT_FLOAT_EQ(f.mem.m_Variance[20], 0.04f);
    EXPECT_EQ(f.mem.IsNear(f.base, f.bl), 1);
}

TEST(HdIonoMemory, ReReferenceMovesValuesToTheNewReference)
{
    Fixture f;
    f.StoreGps(2100, 1000.0);
    ASSERT_EQ(f.mem.ReReference(2100, 8, 0, 1100.0), 1);
    EXPECT_EQ(f.mem.m_Value[8], 0.0);
    EXPECT_EQ(f.mem.m_Variance[8], 0.0f);
    // The old value of flag 8 is subtracted from the others: 0.10 - (-0.20) = 0.30. The variances
    // add, so flag 2 ends with 0.01 + 0.02 = 0.03.
    EXPECT_NEAR(f.mem.m_Value[2], 0.10 + 0.20, 1e-12);
    EXPECT_NEAR(f.mem.m_Value[11], 0.30 + 0.20, 1e-12);
    EXPECT_NEAR(f.mem.m_Value[4], 0.20, 1e-12);  // old reference against the new one
    EXPECT_EQ(f.mem.m_Reference[2], 8);
    EXPECT_FLOAT_EQ(f.mem.m_Variance[2], 0.03f);
    // Too late, or a satellite without an entry: nothing done.
    EXPECT_EQ(f.mem.ReReference(2100, 2, 0, 1400.0), 0);
    EXPECT_EQ(f.mem.ReReference(2100, 30, 0, 1100.0), 0);
}

TEST(HdIonoFilter, PredictGrowsOrResets)
{
    HdIonoFilter f;
    // A stamp holds milliseconds of the week and then the week number, so the next call is 10 s
    // later.
    EXPECT_EQ(f.Predict(HdEpochStamp{1000u, 2100}), 0);  // first time: only stored
    EXPECT_EQ(f.Predict(HdEpochStamp{11000u, 2100}), 1);
    // Growth is linear in elapsed seconds, giving 2500.025 and 1.1 after 10 s.
    EXPECT_DOUBLE_EQ(f.Covariance()(0, 0), 2500.0 + 10 * 0.0025);
    EXPECT_DOUBLE_EQ(f.Covariance()(1, 1), 1.0 + 10 * 0.01);
    EXPECT_EQ(f.Predict(HdEpochStamp{11000u, 2100}), 0);  // no time passed
    // The long gap puts the covariance back to its starting values without a growth term.
    EXPECT_EQ(f.Predict(HdEpochStamp{11000u + 601000u, 2100}), 0);  // 601 s gap
    EXPECT_DOUBLE_EQ(f.Covariance()(0, 0), 2500.0);
    EXPECT_DOUBLE_EQ(f.Covariance()(1, 1), 1.0);
}

TEST(HdIonoFilter, FitsBiasAndScale)
{
    HdIonoFilter f;
    const double m[6] = {2.0, 4.0, 6.0, 8.0, 10.0, 12.0};
    double y[6];
    for (int i = 0; i < 6; ++i) y[i] = 0.3 + 0.8 * m[i];
    const double r[6] = {0.01, 0.01, 0.01, 0.01, 0.01, 0.01};
    // Repeating the same data lets it outweigh the starting state of bias 0 and scale 1. The
    // spread of m from 2 to 12 is what separates bias from scale.
    for (int k = 0; k < 5; ++k) ASSERT_EQ(f.Update(y, m, r, 6), 1) << k;
    EXPECT_NEAR(f.Bias(), 0.3, 0.01);
    EXPECT_NEAR(f.RawScale(), 0.8, 0.01);
    EXPECT_EQ(f.Update(y, m, r, 0), 0);
}

TEST(HdIonoFilter, FarObservationEntersAsNoise)
{
    // 200 m off the model: variance raised by 40000, residual 0, so the
    // state barely moves and the update is accepted.
    HdIonoFilter f;
    const double m[2] = {5.0, 3.0};
    // The starting state predicts 0 + 1 x 3 = 3 for the second observation, against 203 here; the
    // first one fits exactly.
    const double y[2] = {5.0, 203.0};
    const double r[2] = {0.01, 0.01};
    ASSERT_EQ(f.Update(y, m, r, 2), 1);
    EXPECT_NEAR(f.Bias(), 0.0, 0.01);
    EXPECT_NEAR(f.RawScale(), 1.0, 0.01);
    // With the far observation alone, a zero residual gives no correction at all, hence the much
    // tighter tolerance.
    HdIonoFilter g;
    const double y1[1] = {205.0}, m1[1] = {5.0}, r1[1] = {0.01};
    g.Update(y1, m1, r1, 1);
    EXPECT_NEAR(g.Bias(), 0.0, 1e-12);
    EXPECT_NEAR(g.RawScale(), 1.0, 1e-12);
}

TEST(HdIonoFilter, RangeCheckAndScaleLimits)
{
    HdIonoFilter f;
    EXPECT_EQ(f.CheckRange(), 0);
    EXPECT_DOUBLE_EQ(f.Scale(), 1.0);
    // A steady measured scale of 2 is accepted but reported as 1.5.
    const double m[4] = {1, 2, 3, 4};
    const double y[4] = {2, 4, 6, 8};
    const double r[4] = {1e-4, 1e-4, 1e-4, 1e-4};
    // The limit applies only when Scale is read; the state itself must be free to reach 2.
    for (int k = 0; k < 4; ++k) f.Update(y, m, r, 4);
    EXPECT_NEAR(f.RawScale(), 2.0, 0.05);
    EXPECT_DOUBLE_EQ(f.Scale(), 1.5);
}

TEST(HdSlipDetector, ThresholdWindowAndHistory)
{
    HdSlipDetector d;
    HdBitSet S, out;
    S.Set(5);
    double v = 1.0;
    d.Detect(out, S, &v, 1000.0);
    EXPECT_TRUE(out.Empty());  // a first sample never flags
    struct Case { double dt; double jump; bool slip; };
    // The threshold of 0.05 is inclusive and applies to the magnitude. The last jump is far larger
    // but comes after 300 s, too long a gap to be judged.
    const Case cases[] = {{1, 0.05, true}, {1, 0.0499, false}, {1, -0.05, true}, {300, 1.0, false}};
    double t = 1000.0;
    for (const Case& c : cases) {
        t += c.dt;
        v += c.jump;
        d.Detect(out, S, &v, t);
        EXPECT_EQ(out.Has(5), c.slip) << c.dt << " " << c.jump;
        // Each case is measured against the sample of the case before, so the history must advance
        // even when a slip was flagged.
        EXPECT_EQ(d.m_LastTime[5], t);  // history shifts either way
        EXPECT_EQ(d.m_LastValue[5], v);
    }
    // A satellite outside the set keeps its samples.
    EXPECT_EQ(d.m_LastTime[6], 0.0);
}

TEST(HdSlipDetector, DoubleDifferencedTecCheck)
{
    HdSlipDetector d;
    HdBitSet S, out;
    S.Set(1); S.Set(3);  // reference flag 1, checked satellite 3
    // Detect takes absolute seconds, week x 604800 plus seconds of week, so the two samples match
    // stamps of 100000 and 102000 ms.
    const double t0 = 2100 * 604800.0 + 100.0;
    const double a[2] = {0.0, 0.0};
    const double b[2] = {0.10, 0.30};  // reference moved 0.10, satellite 0.30
    d.Detect(out, S, a, t0);
    d.Detect(out, S, b, t0 + 2.0);
    const uint8_t refs[4] = {1, HD_NO_SAT, HD_NO_SAT, HD_NO_SAT};
    const HdEpochStamp t1{101000u, 2100}, t2{102000u, 2100};
    // pred holds one value per member of S (rank order); bound 2 s x 0.05.
    const double ok[2] = {0.0, 0.15};
    d.CheckDdTec(out, S, ok, refs, t1, t2);
    EXPECT_TRUE(out.Empty());
    const HdEpochStamp early{100000u, 2100};  // not after the satellite's previous sample
    d.CheckDdTec(out, S, ok, refs, early, t2);
    EXPECT_TRUE(out.Empty());
    const double bad[2] = {0.0, 0.0};
    d.CheckDdTec(out, S, bad, refs, t1, t2);
    EXPECT_TRUE(out.Has(3));
    // A fresh set is needed because out already contains satellite 3.
    HdBitSet out2;
    const HdEpochStamp other{104000u, 2100};
    d.CheckDdTec(out2, S, bad, refs, t1, other);  // samples not of that epoch
    EXPECT_TRUE(out2.Empty());
}

TEST(HdSnrTmplt, WeightPolynomialAndUpdate)
{
    // Below -30 the weight stays at its value of 10 instead of following the polynomial further.
    EXPECT_NEAR(HdSnrWeight(-30.0), 10.0, 1e-12);
    EXPECT_NEAR(HdSnrWeight(-45.0), 10.0, 1e-12);
    EXPECT_DOUBLE_EQ(HdSnrWeight(0.0), 1.0);
    EXPECT_NEAR(HdSnrWeight(30.0), 0.75, 1e-12);
    HdSnrTmplt t(50.0, 20.0);
    EXPECT_NEAR(t.Template(90.0), 50.0 - 20.0 * std::exp(-2.0), 1e-12);
    const double before = t.Template(30.0);
    // A value 31 below the template is rejected, and the template must stay exactly as it was.
    EXPECT_EQ(t.Update(30.0, before - 31.0), 0);
    EXPECT_EQ(t.Template(30.0), before);
    const auto w = t.Weight(30.0, before - 10.0);
    EXPECT_NEAR(w.second, -10.0, 1e-12);
    EXPECT_NEAR(w.first, HdSnrWeight(-10.0), 1e-12);
    // The value 70 is above the template's starting level of 50 and keeps pulling it upward.
    // However long that lasts, the parameters must stay within 5 of their starting values 50 and
    // 20.
    for (int k = 0; k < 2000; ++k) ASSERT_EQ(t.Update(10.0, 70.0), 1);
    EXPECT_GE(t.Params()[0], 45.0);
    EXPECT_LE(t.Params()[0], 55.0);
    EXPECT_GE(t.Params()[1], 15.0);
    EXPECT_LE(t.Params()[1], 25.0);
}
