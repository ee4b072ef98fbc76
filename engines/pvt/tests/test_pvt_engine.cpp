#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/PVT.h"

TEST(PvtEngineSmoke, ConstructsWithNoSolutionRecord)
{
    auto pvt = std::make_unique<CL_PVT>();
    const StPvtResult_t& r = pvt->Result();
    EXPECT_EQ(+r.uiStatus, 1u);
    EXPECT_EQ(+r.stPos.uiSolStatus, 1u);
    EXPECT_EQ(+r.stPos.uiDatumId, 61u);
    EXPECT_EQ(+r.stDop.fGdop, 9999.0f);
    EXPECT_EQ(pvt->ResetFlag(), 1);
}
