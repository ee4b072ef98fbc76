// Timings of the matrix operations the estimators run every epoch: products,
// the L D L^T factorisation and the inverse, at filter sizes 10 and 40.
#include "gnss/matrix/HdMatrix.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// The caller's fixed seed makes the entries repeat from run to run, so timings of different builds
// work on the same numbers.
HdMatrix RandomMatrix(uint32_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    HdMatrix m(n, n, 0);
    // Fills the storage as one flat run of n * n values, 100 for n = 10.
    for (uint32_t i = 0; i < n * n; ++i) m.Data()[i] = u(g);
    return m;
}

HdMatrix RandomSpd(uint32_t n)
{
    HdMatrix a = RandomMatrix(n, 2);
    HdMatrix p = HdMatrixMulTransB(a, a);
    // A product of a matrix with its own transpose has no negative eigenvalue; adding n to the
    // diagonal lifts each to at least n (10 for n = 10), so the factorisation and inverse stay
    // clear of singular input.
    for (uint32_t i = 0; i < n; ++i) p(i, i) += n;
    return p;
}

void BM_MulNew(benchmark::State& st)
{
    const uint32_t n = static_cast<uint32_t>(st.range(0));
    HdMatrix a = RandomMatrix(n, 1), b = RandomMatrix(n, 2);
    for (auto _ : st) {
        // The result is built and destroyed inside the loop, so that cost is timed too; BM_MulInto
        // reuses one target instead.
        HdMatrix c = HdMatrixMul(a, b);
        benchmark::DoNotOptimize(c.Data());
    }
}

void BM_MulInto(benchmark::State& st)
{
    const uint32_t n = static_cast<uint32_t>(st.range(0));
    HdMatrix a = RandomMatrix(n, 1), b = RandomMatrix(n, 2), c(n, n, 0);
    for (auto _ : st) {
        HdMatrixMul(c, a, b);
        benchmark::DoNotOptimize(c.Data());
    }
}

void BM_APAt(benchmark::State& st)
{
    const uint32_t n = static_cast<uint32_t>(st.range(0));
    // Seed 1 here and seed 2 inside RandomSpd keep a distinct from the factor p was made of.
    HdMatrix a = RandomMatrix(n, 1), p = RandomSpd(n), c(n, n, 0);
    for (auto _ : st) {
        HdMatrixAPAt(c, a, p);
        benchmark::DoNotOptimize(c.Data());
    }
}

void BM_Cholesky(benchmark::State& st)
{
    const uint32_t n = static_cast<uint32_t>(st.range(0));
    const HdMatrix p = RandomSpd(n);
    HdMatrix w(n, n, 0);
    for (auto _ : st) {
        // The factorisation overwrites w, so each pass must start from p again; the copy is part
        // of the measured time.
        w.Assign(p);
        benchmark::DoNotOptimize(w.CholeskyInPlace());
    }
}

void BM_Invert(benchmark::State& st)
{
    const uint32_t n = static_cast<uint32_t>(st.range(0));
    const HdMatrix p = RandomSpd(n);
    HdMatrix w(n, n, 0);
    for (auto _ : st) {
        // Without this reload every second pass would invert the previous inverse.
        w.Assign(p);
        benchmark::DoNotOptimize(w.Invert());
    }
}

void BM_InverseNew(benchmark::State& st)
{
    const uint32_t n = static_cast<uint32_t>(st.range(0));
    const HdMatrix p = RandomSpd(n);
    for (auto _ : st) {
        HdMatrix r = HdMatrixInverse(p);
        benchmark::DoNotOptimize(r.Data());
    }
}

}  // namespace

// Each Arg arrives as st.range(0); a plain n^3 product takes 1000 multiplications at 10 and 64000
// at 40.
BENCHMARK(BM_MulNew)->Arg(10)->Arg(40);
BENCHMARK(BM_MulInto)->Arg(10)->Arg(40);
BENCHMARK(BM_APAt)->Arg(10)->Arg(40);
BENCHMARK(BM_Cholesky)->Arg(10)->Arg(40);
BENCHMARK(BM_Invert)->Arg(10)->Arg(40);
BENCHMARK(BM_InverseNew)->Arg(10)->Arg(40);
