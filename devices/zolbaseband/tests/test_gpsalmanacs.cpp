// GPS almanac records of recorded LNAV subframes: the recorded hour read
// whole (every subframe passes its parity; the almanac pages of every
// satellite, their weeks around the week change), the configuration and
// health of a page 25 carried into the almanacs after it, and the lines left
// out: a word failing its parity, malformed lines, a missing file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devices/zolbaseband/GpsAlmanacs.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

std::string LnavFile()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/sbas_navbits/cssrlib_046r_gpslnav.txt";
}

std::vector<std::string> Lines()
{
    std::vector<std::string> lines;
    std::ifstream in(LnavFile());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

uint32_t U32(const zolbb::GpsAlmanacPage& p, size_t off)
{
    uint32_t v;
    std::memcpy(&v, p.aRecord.data() + off, 4);
    return v;
}
double F64(const zolbb::GpsAlmanacPage& p, size_t off)
{
    double v;
    std::memcpy(&v, p.aRecord.data() + off, 8);
    return v;
}

// Reads the given lines as a file of their own.
bool ReadLines(const std::vector<std::string>& lines, std::vector<zolbb::GpsAlmanacPage>& out, zolbb::LnavReadCounts& c)
{
    const std::string dir = zoltest::MakeTempRoot();
    {
        std::ofstream f(dir + "/lnav.txt");
        for (const std::string& l : lines) f << l << "\n";
    }
    const bool ok = zolbb::ReadGpsAlmanacs(dir + "/lnav.txt", nullptr, out, c);
    zoltest::RemoveTree(dir);
    return ok;
}

TEST(GpsAlmanacs, TheRecordedHourGivesTheAlmanacsOfEverySatellite)
{
    ASSERT_TRUE(std::ifstream(LnavFile()).good()) << "recording missing: " << LnavFile();
    std::vector<zolbb::GpsAlmanacPage> out;
    zolbb::LnavReadCounts c;
    ASSERT_TRUE(zolbb::ReadGpsAlmanacs(LnavFile(), nullptr, out, c));
    EXPECT_EQ(5811, c.lLines);
    EXPECT_EQ(0, c.lBadParity);
    EXPECT_EQ(0, c.lMalformed);
    EXPECT_EQ(1455, c.lAlmanacs);
    ASSERT_EQ(out.size(), static_cast<size_t>(c.lAlmanacs));
    std::set<uint32_t> prns;
    for (const zolbb::GpsAlmanacPage& p : out) {
        const uint32_t prn = U32(p, 0), week = U32(p, 4);
        const double toa = F64(p, 8), a = F64(p, 80), e = F64(p, 16);
        prns.insert(prn);
        // Sent in week 2353 from 579600 s on: almanacs of 61440 s and 147456 s belong to week 2354.
        EXPECT_EQ(2354u, week) << prn;
        EXPECT_TRUE(toa == 61440 || toa == 147456) << prn << " toa " << toa;
        EXPECT_NEAR(26560e3, a, 300e3) << prn << ": semi-major axis of a GPS orbit";
        EXPECT_LT(e, 0.03) << prn;
        EXPECT_NEAR(0.96, F64(p, 88), 0.05) << prn << ": inclination near 55 degrees";
        EXPECT_EQ((U32(p, 96) >> 3) & 1u, U32(p, 108)) << prn << ": anti-spoofing is configuration bit 3";
    }
    // Every PRN but those of satellites without an almanac page in the hour.
    EXPECT_GE(prns.size(), 30u);
}

TEST(GpsAlmanacs, APage25CarriesConfigurationAndHealthIntoTheAlmanacsAfterIt)
{
    const std::vector<std::string> all = Lines();
    ASSERT_GT(all.size(), 340u) << "recording missing: " << LnavFile();
    // Line 341 is SV 25's almanac page; line 241 the first page 25 of
    // subframe 4 (configurations of SV 1-32, health of SV 25-32).
    std::vector<zolbb::GpsAlmanacPage> before, after;
    zolbb::LnavReadCounts c;
    ASSERT_TRUE(ReadLines({all[340]}, before, c));
    ASSERT_TRUE(ReadLines({all[240], all[340]}, after, c));
    ASSERT_EQ(1u, before.size());
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(25u, U32(before[0], 0));
    EXPECT_EQ(0u, U32(before[0], 96));
    const uint32_t config = U32(after[0], 96);
    EXPECT_NE(0u, config) << "a GPS satellite's configuration names its signals";
    EXPECT_EQ((config >> 3) & 1u, U32(after[0], 108));
    // Everything else is the page's own.
    EXPECT_EQ(0, std::memcmp(before[0].aRecord.data(), after[0].aRecord.data(), 96));
    EXPECT_EQ(U32(before[0], 100), U32(after[0], 100));
}

TEST(GpsAlmanacs, LinesFailingParityOrMalformedAreLeftOutAndCounted)
{
    const std::vector<std::string> all = Lines();
    ASSERT_GT(all.size(), 340u) << "recording missing: " << LnavFile();
    std::string flipped = all[340];
    // A data bit of word 6 (the root of the semi-major axis): hex digit 41.
    const size_t at = flipped.size() - 80 + 41;
    flipped[at] = flipped[at] == '0' ? '1' : '0';
    const std::string head = all[340].substr(0, all[340].size() - 80);
    const std::vector<std::string> lines = {
        all[340], flipped,
        head + all[340].substr(all[340].size() - 80, 78),          // two digits short
        head + "x" + all[340].substr(all[340].size() - 79),        // not hexadecimal
        "2353 579804 0 0 38 " + all[340].substr(all[340].size() - 80),   // PRN 0
        "",
    };
    std::vector<zolbb::GpsAlmanacPage> out;
    zolbb::LnavReadCounts c;
    ASSERT_TRUE(ReadLines(lines, out, c));
    EXPECT_EQ(5, c.lLines);
    EXPECT_EQ(1, c.lBadParity);
    EXPECT_EQ(3, c.lMalformed);
    EXPECT_EQ(1, c.lAlmanacs);
    EXPECT_EQ(1u, out.size());
}

TEST(GpsAlmanacs, AMissingFileIsRefused)
{
    std::vector<zolbb::GpsAlmanacPage> out;
    zolbb::LnavReadCounts c;
    std::string said;
    EXPECT_FALSE(zolbb::ReadGpsAlmanacs("/nonexistent/lnav.txt", [&said](int, const std::string& t) { said = t; }, out, c));
    EXPECT_NE(std::string::npos, said.find("cannot be read"));
}

} // namespace
