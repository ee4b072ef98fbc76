// The one environment record of ZOLMain and the pointer every module reaches
// it through; the log formatters read it through the log context it installs.
#include "main/env/ZolEnvironment.h"
#include "gnss/time/SameEpoch.h"

#include <sys/mman.h>

#include <cstddef>
#include <new>

#include "main/env/EnvLogContext.h"

namespace {

constexpr size_t kHugePageBytes = 2u * 1024u * 1024u;

// Static storage: zero-filled before anything runs, so every plain field
// starts at 0; the environment is built into it in place by
// BuildZolEnvironment.
union alignas(kHugePageBytes) EnvironmentStorage {
    constexpr EnvironmentStorage() : cUnbuilt(0) {}
    ~EnvironmentStorage() {}
    char              cUnbuilt;
    StZolEnviroment_t stEnv;
};

EnvironmentStorage s_stStorage;

// Builds the environment once and takes it down at exit, as a static
// object's constructor and destructor would. The storage is asked for in
// huge pages first: the members' constructors write most of its megabytes,
// which in small pages costs thousands of page faults at every start (and
// as many page table entries for the exit to take down). Where the system
// has no huge pages to give, the small ones are used as before.
struct EnvironmentBuild {
    EnvironmentBuild()
    {
        madvise(&s_stStorage, sizeof s_stStorage, MADV_HUGEPAGE);
        new (&s_stStorage.stEnv) StZolEnviroment_t();
    }
    ~EnvironmentBuild() { s_stStorage.stEnv.~StZolEnviroment_t(); }
};

} // namespace

StZolEnviroment_t* const g_pstZolEnviroment = &s_stStorage.stEnv;

StZolEnviroment_t* BuildZolEnvironment()
{
    static EnvironmentBuild s_clBuild;
    return g_pstZolEnviroment;
}

// The receiver's order: built before the entry function runs. A program
// that defines its own ZolEnvironmentOnDemand returning true builds it with
// its first call of BuildZolEnvironment instead.
__attribute__((weak)) bool ZolEnvironmentOnDemand() { return false; }

namespace {

[[maybe_unused]] const bool s_bBuiltAtStart = !ZolEnvironmentOnDemand() && BuildZolEnvironment() != nullptr;

} // namespace

StZolEnviroment_t::StZolEnviroment_t()
{
    clLogRegistry.Init();
    ModuleTable_Init(&stModuleTable);
    stLatestPosition.uiStatus = 1; // no solution yet
    ucSatClockEnable = 1;
    InitBestSolution(&stBestSolution);
    for (StBestSolution_t& r : astSingleSolution) InitBestSolution(&r);
    stFastLogRec.stSolution.iStatus = 1;
    stFastLogRec.stSolution.iVelStatus = 1;
    stFastLogRec2.stSolution.iStatus = 1;
    stFastLogRec2.stSolution.iVelStatus = 1;
    for (int i = 0; i < 2; ++i) {
        DebugInfoBufferInit(&astDebugInfo[i]);
        astDebugInfo[i].ucId = static_cast<uint8_t>(i);
    }
    // From here on the log formatters read the environment.
    if (this == g_pstZolEnviroment) InstallLogContext(EnvLogContext());
}

StZolEnviroment_t::~StZolEnviroment_t()
{
    if (this == g_pstZolEnviroment) InstallLogContext(nullptr);
    ModuleTable_Clear(&stModuleTable);
}

void NoteNewestBaseTime(StZolEnviroment_t* env, double t)
{
    env->dNewestBaseTime = t;
    env->adRecentBaseTime[env->uiRecentBaseNext % ZOL_RECENT_BASE_TIMES] = t;
    env->uiRecentBaseNext = (env->uiRecentBaseNext + 1) % ZOL_RECENT_BASE_TIMES;
}

void NoteEngineBase(StZolEnviroment_t* env, bool refuses, double usedStationTime)
{
    if (usedStationTime > env->dEngineBaseTime) env->dEngineBaseTime = usedStationTime;
    env->iEngineRefusesBase = refuses ? 1 : 0;
}

void ForgetLaterTime(StZolEnviroment_t* env, const GPSTime& stNow)
{
    // A base epoch of the new times is the newest again (the second
    // antenna's of a heading pair, a station replayed again with the rover);
    // one of the later time, still coming, becomes the newest at its arrival.
    // The recent ones, which a rover epoch behind the newest is aged from,
    // go too: the earlier pass's epochs of a time did not come in this one.
    env->dNewestBaseTime = 0.0;
    for (double& t : env->adRecentBaseTime) t = 0.0;
    env->uiRecentBaseNext = 0;
    env->dEngineBaseTime = 0.0;
    env->iEngineRefusesBase = 0;
    // The satellite position caches were built for the later time and never
    // move back: without this the satellites come back one by one only as
    // the new time reaches their caches' nodes. This is their one place: the
    // engines that use the stores start again on their own.
    for (CEphemeris& e : env->clEphemeris) e.ForgetPositionCaches();
    // The code smoothing of the later time would weigh the earlier pass's
    // codes into the new one's.
    env->clObsPreprocessor.ForgetHistory();
    ForgetLaterBaseEpochs();
    for (unsigned int i = 0; i < ZOL_MODULE_SLOTS; ++i) {
        CZolModule* m = nullptr;
        if (ModuleTable_Get(&env->stModuleTable, i, &m) == 0 && m != nullptr) m->OnTimeWentBack(env, stNow);
    }
}

double CorrectionBaseTime(const StZolEnviroment_t* env)
{
    return env->iEngineRefusesBase != 0 ? env->dEngineBaseTime : env->dNewestBaseTime;
}

double NewestBaseTimeAt(const StZolEnviroment_t* env, double t)
{
    // Station epochs the engine refuses are not corrections: the age runs
    // from the one it last used.
    if (env->iEngineRefusesBase != 0) return env->dEngineBaseTime > t ? t : env->dEngineBaseTime;
    // A base epoch within the rounding of the epoch time is of that time: its
    // age is 0, not a millisecond below.
    if (env->dNewestBaseTime <= t + kSameEpochTolerance_s) return env->dNewestBaseTime > t ? t : env->dNewestBaseTime;
    // A base running ahead of the rover: the newest of the earlier ones.
    double best = 0.0;
    for (double b : env->adRecentBaseTime)
        if (b > best && b <= t + kSameEpochTolerance_s) best = b;
    return best > t ? t : best;
}
