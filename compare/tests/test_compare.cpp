// zolcompare on pairs that cannot be compared: files that share no epoch, a
// base whose position is unknown. Each gets one line for its RTK rows, not a
// row of zeros per program, and the run ends with status 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"

namespace {

// Copies a text file line by line through an edit; false when it cannot be read.
template <typename Edit>
bool CopyEdited(const std::string& from, const std::string& to, Edit edit)
{
    std::ifstream in(from);
    std::ofstream out(to);
    if (!in || !out) return false;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (edit(line, header)) out << line << "\n";
        if (line.find("END OF HEADER") != std::string::npos) header = false;
    }
    return true;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(what) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace

TEST(Compare, PairsThatCannotBeComparedGetOneLine)
{
    const std::string src = zoltest::DataDir() + "/anchors/rinex/static_3km_2005/";
    ASSERT_TRUE(std::ifstream(src + "30400920.05o").good()) << "recorded data missing: " << src;
    ASSERT_FALSE(zoltest::FindOnPath("rnx2rtkp").empty()) << "rnx2rtkp (Debian package rtklib) is needed; run scripts/setup";
    auto keep = [](std::string&, bool) { return true; };
    // The rover a day later: every epoch line's day moves from 2 to 3.
    auto nextDay = [](std::string& line, bool header) {
        if (!header && line.compare(0, 10, " 05  4  2 ") == 0) line[8] = '3';
        return true;
    };
    // The base header without its approximate position.
    auto noPosition = [](std::string& line, bool header) {
        return !header || line.find("APPROX POSITION XYZ") == std::string::npos;
    };
    struct Case {
        const char* name;
        bool (*base)(std::string&, bool);
        bool (*rover)(std::string&, bool);
        const char* says;
    } cases[] = {
        {"files of different days", keep, nextDay, "share no epoch"},
        {"base position unknown", noPosition, keep, "base position is unknown"},
    };
    for (const Case& c : cases) {
        const std::string root = zoltest::MakeTempRoot();
        const std::string dir = root + "/anchors/rinex/static_3km_2005/";
        ASSERT_EQ(0, zoltest::RunProgram({"/bin/mkdir", "-p", dir}, nullptr));
        ASSERT_TRUE(CopyEdited(src + "07590920.05o", dir + "07590920.05o", c.base));
        ASSERT_TRUE(CopyEdited(src + "30400920.05o", dir + "30400920.05o", c.rover));
        ASSERT_TRUE(CopyEdited(src + "07590920.05n", dir + "07590920.05n", keep));
        std::string out;
        const std::string cmd = "ZOL_DATA_DIR='" + root + "' '" + zoltest::BinDir() +
                                "/zolcompare' --only static_3km_2005 --no-receiver 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(nullptr, p);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int st = pclose(p);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << c.name << "\n" << out;
        const std::vector<std::string> rtk = LinesWith(out, "| static_3km_2005 | RTK |");
        ASSERT_EQ(1u, rtk.size()) << c.name << "\n" << out;
        EXPECT_NE(std::string::npos, rtk[0].find(c.says)) << c.name << "\n" << out;
        EXPECT_TRUE(LinesWith(out, "rtkreplay").empty()) << c.name << "\n" << out;
        zoltest::RemoveTree(root);
    }
}

namespace {

struct CompareRun {
    int status = -1;
    std::string out;
};

// zolcompare with a data folder and arguments, stdout and stderr together
// (`before`: settings and a program in front of it).
CompareRun Compare(const std::string& dataDir, const std::string& args, const std::string& before = "")
{
    CompareRun r;
    const std::string cmd =
        "ZOL_DATA_DIR='" + dataDir + "' " + before + "'" + zoltest::BinDir() + "/zolcompare' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

// Any folder under anchors/rinex with the usual file names is a recording
// --only takes (several at once); a name without a folder is refused with
// one line naming where it looked, status 2; a folder missing files gets
// one line naming them.
TEST(Compare, OnlyTakesAnyRecordingFolderByItsName)
{
    const std::string src = zoltest::DataDir() + "/anchors/rinex/static_1m_2024/";
    ASSERT_TRUE(std::ifstream(src + "rover.obs").good()) << "recorded data missing: " << src;
    ASSERT_FALSE(zoltest::FindOnPath("rnx2rtkp").empty()) << "rnx2rtkp (Debian package rtklib) is needed; run scripts/setup";
    const std::string root = zoltest::MakeTempRoot();
    const std::string rinex = root + "/anchors/rinex/";
    ASSERT_EQ(0, zoltest::RunProgram({"/bin/mkdir", "-p", rinex + "site_a", rinex + "site_b"}, nullptr));
    for (const char* f : {"base.obs", "rover.obs", "base.nav", "base_position.txt", "rover_position.txt"})
        ASSERT_EQ(0, zoltest::RunProgram({"/bin/ln", "-s", src + f, rinex + "site_a/" + f}, nullptr));
    // site_b lacks its navigation file and the rover's survey.
    for (const char* f : {"base.obs", "rover.obs", "base_position.txt"})
        ASSERT_EQ(0, zoltest::RunProgram({"/bin/ln", "-s", src + f, rinex + "site_b/" + f}, nullptr));

    const CompareRun unknown = Compare(root, "--only site_a --only nowhere --no-receiver");
    EXPECT_EQ(2, unknown.status) << unknown.out;
    ASSERT_EQ(1u, LinesWith(unknown.out, "nowhere").size()) << unknown.out;
    EXPECT_NE(std::string::npos, unknown.out.find(root + "/anchors/rinex")) << unknown.out;
    EXPECT_TRUE(LinesWith(unknown.out, "| site_a |").empty()) << "ran before refusing\n" << unknown.out;
    // The folder it looked in, whole: a data folder given through ".." is
    // named as it is.
    const CompareRun roundabout = Compare(root + "/anchors/../", "--only nowhere --no-receiver");
    EXPECT_EQ(2, roundabout.status) << roundabout.out;
    EXPECT_NE(std::string::npos,
              roundabout.out.find("zolcompare: no recording nowhere: no folder " + root +
                                  "/anchors/rinex/nowhere (ZOL_DATA_DIR/anchors/rinex)\n"))
        << roundabout.out;

    const CompareRun r = Compare(root, "--only site_a --only site_b --no-receiver");
    EXPECT_EQ(1, r.status) << r.out;  // site_b is missing files
    const std::vector<std::string> missing = LinesWith(r.out, "| site_b |");
    ASSERT_EQ(1u, missing.size()) << r.out;
    EXPECT_NE(std::string::npos, missing[0].find("base.nav, rover_position.txt")) << r.out;
    // site_a: single point, its variants, RTK of all systems and of GPS
    // alone, each beside rnx2rtkp, with figures.
    for (const char* row : {"| site_a | single point | rnx2rtkp single | 301 |",
                            "| site_a | single point, Galileo E1 alone | rnx2rtkp single | 301 |",
                            "| site_a | single point, BDS B1I alone | rnx2rtkp single | 301 |",
                            "| site_a | single point, GPS, L2 on even-numbered satellites only | rnx2rtkp single | 301 |",
                            "| site_a | RTK | rtkreplay | 301 |", "| site_a | RTK | rnx2rtkp kinematic | 301 |",
                            "| site_a | RTK, GPS only | rtkreplay --elev-mask 15 | 301 |",
                            "| site_a | RTK, GPS only | rtkreplay --adapter --elev-mask 15 | 301 |",
                            "| site_a | RTK, GPS only | rnx2rtkp kinematic, GPS only | 301 |"})
        EXPECT_EQ(1u, LinesWith(r.out, row).size()) << row << "\n" << r.out;
    zoltest::RemoveTree(root);
}

// A program that never ends (an rnx2rtkp that stops after its first line)
// holds the run only until its bound: the row it was making fails with that
// program's last lines, the rows after it follow, each failing at once, and
// the run ends with status 1 before the bound of whoever started it.
TEST(Compare, ARunEndsAtItsBoundWithItsTableAndWhatItWaitedOn)
{
    const std::string src = zoltest::DataDir() + "/anchors/rinex/static_1m_2024/";
    ASSERT_TRUE(std::ifstream(src + "rover.obs").good()) << "recorded data missing: " << src;
    const std::string root = zoltest::MakeTempRoot();
    const std::string rinex = root + "/anchors/rinex/site_a/";
    ASSERT_EQ(0, zoltest::RunProgram({"/bin/mkdir", "-p", rinex, root + "/bin"}, nullptr));
    for (const char* f : {"base.obs", "rover.obs", "base.nav", "base_position.txt", "rover_position.txt"})
        ASSERT_EQ(0, zoltest::RunProgram({"/bin/ln", "-s", src + f, rinex + f}, nullptr));
    {
        std::ofstream stub(root + "/bin/rnx2rtkp");
        stub << "#!/bin/sh\necho 'rnx2rtkp stand-in: reading the files'\nexec sleep 600\n";
    }
    ASSERT_EQ(0, zoltest::RunProgram({"/bin/chmod", "+x", root + "/bin/rnx2rtkp"}, nullptr));
    // The bound leaves the run's start (reading the recordings) time enough
    // on a loaded machine to reach the stand-in and read its line. The run's
    // own time-out fails a run that hangs here, not the test's.
    const CompareRun r = Compare(root, "--only site_a --no-receiver --no-variants --bound 30",
                                 "PATH='" + root + "/bin':\"$PATH\" timeout 240 ");
    EXPECT_EQ(1, r.status) << r.out;
    const std::string ended =
        "no end within the run's bound (--bound 30); its last lines: rnx2rtkp stand-in: reading the files";
    const std::vector<std::string> spp = LinesWith(r.out, "| site_a | single point | rnx2rtkp single |");
    ASSERT_EQ(1u, spp.size()) << r.out;
    EXPECT_NE(std::string::npos, spp[0].find(ended)) << r.out;
    for (const char* row : {"| site_a | RTK | rtkreplay |", "| site_a | RTK | rtkreplay --adapter |",
                            "| site_a | RTK | rnx2rtkp kinematic |", "| site_a | RTK, GPS only | rnx2rtkp kinematic, GPS only |"}) {
        const std::vector<std::string> got = LinesWith(r.out, row);
        ASSERT_EQ(1u, got.size()) << row << "\n" << r.out;
        EXPECT_NE(std::string::npos, got[0].find("no end within the run's bound")) << row << "\n" << r.out;
    }
    zoltest::RemoveTree(root);
}
