// Fixture of the end-to-end tests on the static_1m_2024 rover: the
// recording's files and surveyed position, and a receiver that types the
// requests and replays the whole recording at full speed.
#ifndef ZOL_MODULES_TESTS_STATICRECORDINGRECEIVER_H
#define ZOL_MODULES_TESTS_STATICRECORDINGRECEIVER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

// rnx2rtkp with the options `conf` (a configuration file's text) on the
// recording `dir` (the observation file `obs`, base.nav) into a new
// temporary folder *tmp (the caller removes it); *pos is the solution file,
// its status output beside it with ".stat". False with err set and nothing
// left behind.
inline bool RunRnx2rtkp(const std::string& dir, const std::string& conf, std::string* tmp, std::string* pos,
                        std::string& err, const std::string& obs = "rover.obs")
{
    const std::string tool = zoltest::FindOnPath("rnx2rtkp");
    if (tool.empty()) {
        err = "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
        return false;
    }
    *tmp = zoltest::MakeTempRoot();
    const std::string confPath = *tmp + "/spp.conf";
    *pos = *tmp + "/spp.pos";
    std::ofstream(confPath) << conf;
    std::string out;
    const int rc =
        zoltest::RunProgram({tool, "-k", confPath, "-o", *pos, dir + obs, dir + "base.nav"}, &out, 120000);
    if (rc != 0) {
        err = "rnx2rtkp failed (" + std::to_string(rc) + "): " + out;
        zoltest::RemoveTree(*tmp);
        return false;
    }
    return true;
}

class StaticRecordingReceiver : public ::testing::Test {
protected:
    static std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }
    void SetUp() override
    {
        dir_ = DataDir();
        ASSERT_TRUE(std::ifstream(dir_ + "rover.obs").good()) << "recording missing under " << dir_ << " (ZOL_DATA_DIR)";
        ASSERT_TRUE(std::ifstream(dir_ + "base.nav").good()) << "recording missing under " << dir_;
        std::ifstream pos(dir_ + "rover_position.txt");
        ASSERT_TRUE(pos >> lat_ >> lon_ >> h_) << "rover_position.txt missing under " << dir_;
    }
    void TearDown() override { rx_.Stop(); }

    // Starts the receiver, types the requests (each answered with
    // "response" + `answer`), replays the recording at full speed (with the
    // further replay arguments `more`) and returns what came out of COM1
    // until `want` copies of countName arrived.
    std::string Run(const std::vector<std::string>& requests, const std::string& countName, size_t want,
                    const std::string& answer = ": OK", const std::vector<std::string>& more = {})
    {
        zoltest::ReceiverOptions o;
        EXPECT_TRUE(rx_.Start(o)) << rx_.Error();
        std::string out;
        std::vector<std::string> args = {"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "max"};
        args.insert(args.end(), more.begin(), more.end());
        EXPECT_TRUE(rx_.RequestAndReplay(requests, args, countName, want, &out, answer)) << rx_.Error();
        return out;
    }

    std::string dir_;
    double lat_ = 0, lon_ = 0, h_ = 0;
    zoltest::Receiver rx_;
};

#endif
