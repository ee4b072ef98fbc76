// Fixture of the tests that run a whole receiver on the static recording
// (data/anchors/rinex/static_1m_2024): its observations and navigation data
// must be there (a missing file fails the test with its folder named,
// nothing skips), and the receiver stops with the test.
#ifndef ZOL_TESTSUPPORT_RECORDINGRECEIVERTEST_H
#define ZOL_TESTSUPPORT_RECORDINGRECEIVERTEST_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace zoltest {

class RecordingReceiverTest : public ::testing::Test {
protected:
    // A fixture that does more in its SetUp calls this one first and returns
    // on HasFatalFailure().
    void SetUp() override
    {
        dir_ = RinexRecordingDir("static_1m_2024");
        ASSERT_TRUE(std::ifstream(dir_ + "rover.obs").good()) << "recording missing under " << dir_ << " (ZOL_DATA_DIR)";
        ASSERT_TRUE(std::ifstream(dir_ + "base.nav").good()) << "recording missing under " << dir_;
    }
    void TearDown() override { rx_.Stop(); }

    std::string dir_; // the recording's folder, with its '/'
    Receiver rx_;
};

} // namespace zoltest

#endif
