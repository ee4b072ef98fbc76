// Timings of the positioning engines on the static_1m_2024 recording (read
// into memory first): the single-point engine over the rover's epochs, the
// RTK engine process's adapter and engine over base and rover, the
// in-process carry-forward engine on the adapter's results, and satellite
// positions per satellite of each system. Each reports epochs (or positions)
// per second and the accuracy or fix rate it reached, so that a faster run
// is never a worse one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchData.h"
#include "adapter/MatchedEngine.h"
#include "artk/ARTKEngine.h"
#include "engine/PVT.h"

namespace {

benchdata::StaticPair* Pair()
{
    static benchdata::StaticPair* pair = [] {
        auto* p = new benchdata::StaticPair;
        p->Load();
        return p;
    }();
    return pair;
}

bool Ready(benchmark::State& st, benchdata::StaticPair* p)
{
    if (p->aRover.empty()) {
        st.SkipWithError(p->strError.c_str());
        return false;
    }
    return true;
}

// The rover's epochs through a fresh single-point engine per pass (broadcast
// ionosphere as the receiver has it). Counters: epochs/s, epochs fixed and
// horizontal RMS to the surveyed position.
void BM_SinglePointEpochs(benchmark::State& st)
{
    benchdata::StaticPair* p = Pair();
    if (!Ready(st, p)) return;
    StPvtResult_t res;
    int64_t epochs = 0;
    long fixes = 0;
    double sumH2 = 0.0;
    for (auto _ : st) {
        st.PauseTiming();
        auto pvt = std::make_unique<CL_PVT>();
        if (p->bIono) pvt->SetGpsIonoParams(p->stIono);
        fixes = 0;
        sumH2 = 0.0;
        st.ResumeTiming();
        for (const StRangeEpoch_t& ep : p->aRover) {
            if (pvt->ProcessEpoch(&ep, p->pEph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res) == 0) {
                ++fixes;
                const double h = benchdata::Horizontal(CCoord(res.dX, res.dY, res.dZ), p->clRover);
                sumH2 += h * h;
            }
        }
        epochs += static_cast<int64_t>(p->aRover.size());
    }
    st.counters["epochs/s"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
    st.counters["fixed"] = static_cast<double>(fixes);
    st.counters["epochs"] = static_cast<double>(p->aRover.size());
    st.counters["rms_h_m"] = fixes > 0 ? std::sqrt(sumH2 / static_cast<double>(fixes)) : -1.0;
}
BENCHMARK(BM_SinglePointEpochs)->Unit(benchmark::kMillisecond);

// The base epochs as they reach the RTK process: the station block with the
// surveyed base position and the base's observations.
std::vector<StBaseObsEpoch_t> BaseEpochs(const benchdata::StaticPair& p)
{
    std::vector<StBaseObsEpoch_t> out(p.aBase.size());
    for (size_t i = 0; i < p.aBase.size(); ++i) {
        const StRangeEpoch_t& b = p.aBase[i];
        StBaseObsEpoch_t& e = out[i];
        std::memset(&e, 0, sizeof e);
        e.uiWeek = b.stHeader.usWeek;
        e.dSecOfWeek = b.stHeader.uiMsOfWeek / 1000.0;
        e.stStation.iStationId = 1;
        e.stStation.dX = p.clBase.dX;
        e.stStation.dY = p.clBase.dY;
        e.stStation.dZ = p.clBase.dZ;
        e.uiObsCount = b.uiObsCount;
        std::memcpy(e.astObs, b.astObs, sizeof(StRangeObs_t) * std::min<uint32_t>(b.uiObsCount, MAX_RANGE_OBS));
    }
    return out;
}

void IonoCoefficients(const benchdata::StaticPair& p, double* c)
{
    for (int i = 0; i < 4; ++i) {
        c[i] = p.stIono.dAlpha[i];
        c[4 + i] = p.stIono.dBeta[i];
    }
}

// Each rover epoch with the base epoch of its time through a fresh adapter
// and engine per pass, as the RTK process runs them. Counters: epochs/s,
// fix rate and horizontal RMS of the fixed epochs to the surveyed rover.
void BM_RtkMatchedEngineEpochs(benchmark::State& st)
{
    benchdata::StaticPair* p = Pair();
    if (!Ready(st, p)) return;
    const std::vector<StBaseObsEpoch_t> base = BaseEpochs(*p);
    const size_t n = std::min(base.size(), p->aRover.size());
    auto rec = std::make_unique<StEpochRec_t>();
    double iono[8];
    IonoCoefficients(*p, iono);
    int64_t epochs = 0;
    long fixed = 0;
    double sumH2 = 0.0;
    for (auto _ : st) {
        st.PauseTiming();
        auto me = std::make_unique<MatchedEngine>();
        if (p->bIono) me->SetIonoParams(iono);
        EpochRecInit(*rec);
        fixed = 0;
        sumH2 = 0.0;
        st.ResumeTiming();
        for (size_t i = 0; i < n; ++i) {
            me->Process(base[i], p->aRover[i], *p->pEph, nullptr, *rec);
            const StRtkSolution_t& s = rec->stSolution;
            if (s.uiMode >= 2) {
                ++fixed;
                const double h = benchdata::Horizontal(CCoord(s.dX, s.dY, s.dZ), p->clRover);
                sumH2 += h * h;
            }
        }
        epochs += static_cast<int64_t>(n);
    }
    st.counters["epochs/s"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
    st.counters["fixed"] = static_cast<double>(fixed);
    st.counters["epochs"] = static_cast<double>(n);
    st.counters["rms_h_m"] = fixed > 0 ? std::sqrt(sumH2 / static_cast<double>(fixed)) : -1.0;
}
BENCHMARK(BM_RtkMatchedEngineEpochs)->Unit(benchmark::kMillisecond);

// The in-process engine on every rover epoch, with the adapter's epoch record
// of that time as its RTK result (computed once, outside the timing).
void BM_RtkArtkEngineEpochs(benchmark::State& st)
{
    benchdata::StaticPair* p = Pair();
    if (!Ready(st, p)) return;
    const std::vector<StBaseObsEpoch_t> base = BaseEpochs(*p);
    const size_t n = std::min(base.size(), p->aRover.size());
    std::vector<StEpochRec_t> results(n);
    {
        auto me = std::make_unique<MatchedEngine>();
        double iono[8];
        IonoCoefficients(*p, iono);
        if (p->bIono) me->SetIonoParams(iono);
        auto rec = std::make_unique<StEpochRec_t>();
        EpochRecInit(*rec);
        for (size_t i = 0; i < n; ++i) {
            me->Process(base[i], p->aRover[i], *p->pEph, nullptr, *rec);
            results[i] = *rec;
        }
    }
    StArtkSolution_t out;
    int64_t epochs = 0;
    long computed = 0;
    double sumH2 = 0.0;
    for (auto _ : st) {
        st.PauseTiming();
        auto artk = std::make_unique<ARTKEngine>();
        if (p->bIono) artk->SetIonoParams(p->stIono);
        computed = 0;
        sumH2 = 0.0;
        st.ResumeTiming();
        for (size_t i = 0; i < n; ++i) {
            artk->ProcessEpoch(&p->aRover[i], p->pEph.get(), 0, &results[i], &out);
            if (out.iStatus == 0) {
                ++computed;
                const double h = benchdata::Horizontal(CCoord(out.dX, out.dY, out.dZ), p->clRover);
                sumH2 += h * h;
            }
        }
        epochs += static_cast<int64_t>(n);
    }
    st.counters["epochs/s"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
    st.counters["computed"] = static_cast<double>(computed);
    st.counters["epochs"] = static_cast<double>(n);
    st.counters["rms_h_m"] = computed > 0 ? std::sqrt(sumH2 / static_cast<double>(computed)) : -1.0;
}
BENCHMARK(BM_RtkArtkEngineEpochs)->Unit(benchmark::kMillisecond);

// Satellite position, velocity and clock from the broadcast record of every
// satellite of one system in the store, at 300 transmission times a second
// apart (no cache: each call computes). Arguments: 0 GPS, 1 GLONASS,
// 2 Galileo, 3 BDS.
void BM_SatellitePosition(benchmark::State& st)
{
    static const char* const kNames[] = {"GPS", "GLONASS", "Galileo", "BDS"};
    static const unsigned kRange[4][2] = {{1, 32}, {38, 61}, {75, 110}, {161, 223}};
    benchdata::StaticPair* p = Pair();
    if (!Ready(st, p)) return;
    const int sys = static_cast<int>(st.range(0));
    st.SetLabel(kNames[sys]);
    const double t0 = p->aRover.front().stHeader.uiMsOfWeek / 1000.0;
    std::vector<unsigned> sats;
    StSatPos_t pos{};
    for (unsigned s = kRange[sys][0]; s <= kRange[sys][1]; ++s)
        if (p->pEph->ComputeSatPosDirect(s, EPHEM_KEY_CURRENT, 1, t0, 0.075, p->clRover, pos, 0) == 1) sats.push_back(s);
    if (sats.empty()) {
        st.SkipWithError("no satellite of this system has a usable ephemeris in the recording");
        return;
    }
    int64_t positions = 0;
    for (auto _ : st) {
        for (int k = 0; k < 300; ++k)
            for (unsigned s : sats) {
                benchmark::DoNotOptimize(
                    p->pEph->ComputeSatPosDirect(s, EPHEM_KEY_CURRENT, 1, t0 + k, 0.075, p->clRover, pos, 0));
                benchmark::ClobberMemory();
            }
        positions += 300 * static_cast<int64_t>(sats.size());
    }
    st.counters["positions/s"] = benchmark::Counter(static_cast<double>(positions), benchmark::Counter::kIsRate);
    st.counters["satellites"] = static_cast<double>(sats.size());
}
BENCHMARK(BM_SatellitePosition)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
