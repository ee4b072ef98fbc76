// Timings of the positioning engines on the static_1m_2024 recording (read
// into memory first): the single-point engine over the rover's epochs, the
// RTK engine process's adapter and engine over base and rover, the
// in-process carry-forward engine on the adapter's results, and satellite
// positions per satellite of each system. Each reports epochs (or positions)
// per second and the accuracy or fix rate it reached, so that a faster run
// is never a worse one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchData.h"
#include "matchedrtk/adapter/MatchedEngine.h"
#include "engines/relative/artk/ARTKEngine.h"
#include "engines/pvt/engine/PVT.h"

// Heap allocations of this process, for the allocations-per-epoch counters.
#include "devices/testsupport/AllocationCounter.h"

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

// Epochs an engine runs before its allocations are counted.
constexpr size_t kWarmEpochs = 10;

// Counters of an engine run: epochs per second, epochs of a pass, those
// with a result (under `what`) and their horizontal RMS to the truth.
void EpochCounters(benchmark::State& st, int64_t epochs, size_t perPass, const char* what,
                   const benchdata::HorizontalRms& results)
{
    st.counters["epochs/s"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
    st.counters["epochs"] = static_cast<double>(perPass);
    st.counters[what] = static_cast<double>(results.lCount);
    st.counters["rms_h_m"] = results.Rms_m();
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
    benchdata::HorizontalRms fixes;
    for (auto _ : st) {
        st.PauseTiming();
        auto pvt = std::make_unique<CL_PVT>();
        if (p->bIono) pvt->SetGpsIonoParams(p->stIono);
        fixes = {};
        st.ResumeTiming();
        for (const StRangeEpoch_t& ep : p->aRover)
            if (pvt->ProcessEpoch(&ep, p->pEph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res) == 0)
                fixes.Add(CCoord(res.dX, res.dY, res.dZ), p->clRover);
        epochs += static_cast<int64_t>(p->aRover.size());
    }
    EpochCounters(st, epochs, p->aRover.size(), "fixed", fixes);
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
// fixed epochs, satellites in the solution per epoch and horizontal RMS of
// the fixed epochs to the surveyed rover.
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
    long sats = 0, allocs = 0, allocs0 = 0, counted = 0;
    benchdata::HorizontalRms fixed;
    for (auto _ : st) {
        st.PauseTiming();
        auto me = std::make_unique<MatchedEngine>();
        if (p->bIono) me->SetIonoParams(iono);
        EpochRecInit(*rec);
        fixed = {};
        sats = 0;
        allocs0 = zolalloc::Count();
        st.ResumeTiming();
        for (size_t i = 0; i < n; ++i) {
            // The first epochs size the engine's workspace; after them an
            // epoch should not allocate.
            if (i == kWarmEpochs) allocs0 = zolalloc::Count();
            me->Process(base[i], p->aRover[i], *p->pEph, nullptr, *rec);
            const StRtkSolution_t& s = rec->stSolution;
            sats += s.ausCount[1];
            if (s.uiMode >= 2) fixed.Add(CCoord(s.dX, s.dY, s.dZ), p->clRover);
        }
        allocs += zolalloc::Count() - allocs0;
        counted += static_cast<long>(n > kWarmEpochs ? n - kWarmEpochs : 0);
        epochs += static_cast<int64_t>(n);
    }
    EpochCounters(st, epochs, n, "fixed", fixed);
    st.counters["sats"] = n > 0 ? static_cast<double>(sats) / static_cast<double>(n) : 0.0;
    st.counters["allocs/epoch"] = counted > 0 ? static_cast<double>(allocs) / static_cast<double>(counted) : 0.0;
}
BENCHMARK(BM_RtkMatchedEngineEpochs)->Unit(benchmark::kMillisecond);

// How the RTK process's cost grows with the satellites it tracks: the same
// pair cut to the first N satellites (by index, every system) that carry at
// least two signals at both receivers in the first epoch, two signals each.
// Argument: N. Counters as above; sats is what the solution used.
template <class Epoch>
void KeepTwoSignals(Epoch& e, const std::vector<uint16_t>& keep)
{
    uint32_t out = 0;
    int count[256] = {};
    const uint32_t n = std::min<uint32_t>(e.uiObsCount, MAX_RANGE_OBS);
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t sat = e.astObs[i].usSatIndex;
        if (sat >= 256 || !std::binary_search(keep.begin(), keep.end(), sat) || count[sat] >= 2) continue;
        ++count[sat];
        e.astObs[out++] = e.astObs[i];
    }
    e.uiObsCount = out;
}

void BM_RtkEngineSatellites(benchmark::State& st)
{
    benchdata::StaticPair* p = Pair();
    if (!Ready(st, p)) return;
    const size_t want = static_cast<size_t>(st.range(0));
    std::vector<StBaseObsEpoch_t> base = BaseEpochs(*p);
    const size_t n = std::min(base.size(), p->aRover.size());
    int signals[2][256] = {};
    for (uint32_t i = 0; i < p->aRover[0].uiObsCount; ++i)
        if (p->aRover[0].astObs[i].usSatIndex < 256) ++signals[0][p->aRover[0].astObs[i].usSatIndex];
    for (uint32_t i = 0; i < base[0].uiObsCount; ++i)
        if (base[0].astObs[i].usSatIndex < 256) ++signals[1][base[0].astObs[i].usSatIndex];
    std::vector<uint16_t> keep;
    for (int sat = 1; sat < 256 && keep.size() < want; ++sat)
        if (signals[0][sat] >= 2 && signals[1][sat] >= 2) keep.push_back(static_cast<uint16_t>(sat));
    if (keep.size() < want) {
        static std::string few;
        few = "the recording has " + std::to_string(keep.size()) + " dual-frequency satellites";
        st.SkipWithError(few.c_str());
        return;
    }
    std::vector<StRangeEpoch_t> rover(p->aRover.begin(), p->aRover.begin() + static_cast<long>(n));
    for (size_t i = 0; i < n; ++i) {
        KeepTwoSignals(rover[i], keep);
        KeepTwoSignals(base[i], keep);
    }
    auto rec = std::make_unique<StEpochRec_t>();
    double iono[8];
    IonoCoefficients(*p, iono);
    int64_t epochs = 0;
    long sats = 0;
    benchdata::HorizontalRms fixed;
    for (auto _ : st) {
        st.PauseTiming();
        auto me = std::make_unique<MatchedEngine>();
        if (p->bIono) me->SetIonoParams(iono);
        EpochRecInit(*rec);
        fixed = {};
        sats = 0;
        st.ResumeTiming();
        for (size_t i = 0; i < n; ++i) {
            me->Process(base[i], rover[i], *p->pEph, nullptr, *rec);
            const StRtkSolution_t& s = rec->stSolution;
            sats += s.ausCount[1];
            if (s.uiMode >= 2) fixed.Add(CCoord(s.dX, s.dY, s.dZ), p->clRover);
        }
        epochs += static_cast<int64_t>(n);
    }
    EpochCounters(st, epochs, n, "fixed", fixed);
    st.counters["sats"] = n > 0 ? static_cast<double>(sats) / static_cast<double>(n) : 0.0;
}
BENCHMARK(BM_RtkEngineSatellites)->Arg(10)->Arg(20)->Arg(30)->Arg(40)->Unit(benchmark::kMillisecond);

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
    benchdata::HorizontalRms computed;
    for (auto _ : st) {
        st.PauseTiming();
        auto artk = std::make_unique<ARTKEngine>();
        if (p->bIono) artk->SetIonoParams(p->stIono);
        computed = {};
        st.ResumeTiming();
        for (size_t i = 0; i < n; ++i) {
            artk->ProcessEpoch(&p->aRover[i], p->pEph.get(), 0, &results[i], &out);
            if (out.iStatus == 0) computed.Add(CCoord(out.dX, out.dY, out.dZ), p->clRover);
        }
        epochs += static_cast<int64_t>(n);
    }
    EpochCounters(st, epochs, n, "computed", computed);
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
