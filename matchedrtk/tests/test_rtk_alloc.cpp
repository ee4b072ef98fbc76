// The RTK process's adapter and engine take nothing from the heap per epoch
// once running: every epoch of static_1m_2024 (base and rover) through one
// adapter, with this program's allocations counted. The first epochs may
// size workspaces; the rest must not allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "matchedrtk/adapter/MatchedEngine.h"
#include "gnss/ephem/Ephemeris.h"

#include "devices/testsupport/AllocationCounter.h"

namespace {

std::string Dir()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/";
}

bool ReadAll(const std::string& path, std::vector<StRangeEpoch_t>& out)
{
    rinexobs::Reader r;
    if (!r.Open(path)) return false;
    auto ep = std::make_unique<StRangeEpoch_t>();
    while (r.Next(*ep)) out.push_back(*ep);
    return !out.empty();
}

TEST(RtkProcessAllocations, NoneAfterTheFirstEpochs)
{
    rinexnav::File nav;
    std::vector<StRangeEpoch_t> base, rover;
    ASSERT_TRUE(rinexnav::Read(Dir() + "base.nav", nav)) << "recording missing under ZOL_DATA_DIR: " << Dir();
    ASSERT_TRUE(ReadAll(Dir() + "base.obs", base)) << Dir() << "base.obs";
    ASSERT_TRUE(ReadAll(Dir() + "rover.obs", rover)) << Dir() << "rover.obs";
    auto eph = std::make_unique<CEphemeris>();
    rinexfixture::LoadNav(nav, rover.front().stHeader.uiMsOfWeek / 1000.0, *eph);
    const size_t n = std::min(base.size(), rover.size());
    ASSERT_GT(n, 100u);

    std::vector<StBaseObsEpoch_t> baseEpochs(n);
    for (size_t i = 0; i < n; ++i) {
        StBaseObsEpoch_t& e = baseEpochs[i];
        std::memset(&e, 0, sizeof e);
        e.uiWeek = base[i].stHeader.usWeek;
        e.dSecOfWeek = base[i].stHeader.uiMsOfWeek / 1000.0;
        e.stStation.iStationId = 1;
        e.stStation.dX = -3817680.9841;  // the base file's header position
        e.stStation.dY = 3562840.0688;
        e.stStation.dZ = 3650158.4543;
        e.uiObsCount = std::min<uint32_t>(base[i].uiObsCount, MAX_RANGE_OBS);
        std::memcpy(e.astObs, base[i].astObs, sizeof(StRangeObs_t) * e.uiObsCount);
    }
    auto me = std::make_unique<MatchedEngine>();
    auto rec = std::make_unique<StEpochRec_t>();
    EpochRecInit(*rec);
    const size_t warm = 10;
    long before = 0;
    int fixed = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i == warm) before = zolalloc::Count();
        me->Process(baseEpochs[i], rover[i], *eph, nullptr, *rec);
        fixed += rec->stSolution.uiMode >= 2 ? 1 : 0;
    }
    const long after = zolalloc::Count();
    // The epochs did go through the engine: most of them fixed.
    EXPECT_GT(fixed, static_cast<int>(n / 2));
    EXPECT_EQ(0, after - before) << (after - before) << " allocations in " << (n - warm) << " epochs";
}

} // namespace
