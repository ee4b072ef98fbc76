// End to end, station messages and the output schedule: the station frame
// at its offset, BASESTATIONB at the fixed position, RTCM 1033's product
// texts, and an output held across a gap in the epochs.
#include "main/tests/RtcmBaseReceiverFixture.h"
#include "common/util/zol_util.h"

using namespace rtcmbase;

// LOG COM2 RTCM1074 ONTIME 2 1: each output is made at an even second and
// sent at the odd second after it. The first replay ends on an even second
// (the recording's whole GPS seconds are even at even indices), so its last
// output is held for an offset that does not come; the second replay starts
// 90 s later on an odd second, an offset. The old output must not go out
// there as a new one: every MSM after the gap is of an epoch after it.
TEST_F(RtcmBaseReceiver, OutputHeldWhenTheEpochsStopIsNotSentAfterAGap)
{
    auto tows = [](const std::string& s, std::string* err) {
        std::vector<Frame> frames;
        std::vector<uint32_t> t;
        if (!CutFrames(s, &frames, err)) return t;
        for (const Frame& f : frames)
            if (f.number == 1074)
                t.push_back((static_cast<uint32_t>(f.body[3]) << 22) | (f.body[4] << 14) | (f.body[5] << 6) |
                            (f.body[6] >> 2));
        return t;
    };
    replayExtra_ = {"--count", "11"};
    std::string err;
    const std::vector<uint32_t> before = tows(Run({"LOG COM2 RTCM1074 ONTIME 2 1"}), &err);
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_GE(before.size(), 4u) << "the first replay's outputs";
    ASSERT_EQ(before.front() % 2000, 0u) << "the recording's first epoch is not an even second";
    rx_.Clear("COM2");
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "base.obs", dir_ + "base.nav", "--pace", "max", "--start", "101",
                                 "--count", "10"}))
        << rx_.Error();
    const std::vector<uint32_t> after = tows(AfterReplay(), &err);
    ASSERT_TRUE(err.empty()) << err;
    // Made at 102, 104, 106 and 108 s, sent at the odd seconds after them.
    EXPECT_GE(after.size(), 4u);
    const uint32_t last = *std::max_element(before.begin(), before.end());
    for (uint32_t t : after) EXPECT_GE(t, last + 90000u) << "an output of " << t << " ms went out after the gap";
}

// LOG COM2 RTCM1005 ONTIME 2 0.5: one station frame every two seconds, sent
// at the half second after the even second. RTCM1074 every half second on
// the same port tells each frame's epoch (the station frame goes first in
// an epoch's output). The replay device starts at the period the offset
// needs (100 ms).
TEST_F(RtcmBaseReceiver, StationFrameEveryTwoSecondsAtTheHalfSecond)
{
    replayExtra_ = {"--count", "40", "--period", "100"};
    const std::string s = Run({"LOG COM2 RTCM1005 ONTIME 2 0.5", "LOG COM2 RTCM1074 ONTIME 0.5"});
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::vector<uint32_t> at;
    size_t msm = 0, station = 0;
    bool pending = false;
    for (const Frame& f : frames) {
        if (f.number == 1005) {
            ++station;
            pending = true;
        } else if (f.number == 1074) {
            ++msm;
            const uint32_t tow = (static_cast<uint32_t>(f.body[3]) << 22) | (f.body[4] << 14) | (f.body[5] << 6) |
                                 (f.body[6] >> 2);
            if (pending) at.push_back(tow);
            pending = false;
        }
    }
    EXPECT_GE(msm, 78u);
    ASSERT_GE(at.size(), 19u);
    // The first may be the extra one that FIX POSITION asks for.
    for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_EQ(at[i] % 2000, 500u) << "station frame at " << at[i];
        EXPECT_EQ(at[i] - at[i - 1], i == 1 && at[0] % 2000 != 500 ? at[i] - at[0] : 2000u);
    }
    std::printf("%zu station frames beside %zu MSM frames\n", station, msm);

}

// BASESTATIONB of a base at a fixed position: every record's station
// coordinates are the FIX position (given as height above the geoid) in
// ECEF, within 0.01 m, and the records come whole (header length, CRC-32).
TEST_F(RtcmLegacyStreams, BaseStationRecordCarriesTheFixedPosition)
{
    const std::string s = Carried("basestation");
    size_t i = 0;
    int records = 0;
    double worst = 0;
    while (i + 28 <= s.size()) {
        ASSERT_EQ(s.compare(i, 3, "\xAA\x44\x12"), 0) << "no binary header at byte " << i;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data() + i);
        const size_t len = p[8] | (p[9] << 8);
        const uint16_t id = static_cast<uint16_t>(p[4] | (p[5] << 8));
        ASSERT_LE(i + 28 + len + 4, s.size()) << "record cut short";
        uint32_t crc = 0;
        std::memcpy(&crc, p + 28 + len, 4);
        EXPECT_EQ(crc, CalculateCRC32(s.data() + i, static_cast<int>(28 + len)));
        EXPECT_EQ(id, 6002);
        double xyz[3];
        std::memcpy(xyz, p + 28 + 20, sizeof xyz);
        ++records;
        i += 28 + len + 4;
        // The first epoch may come before the receiver has a position: zero.
        if (records == 1 && xyz[0] == 0.0 && xyz[1] == 0.0 && xyz[2] == 0.0) continue;
        const double d = std::sqrt((xyz[0] - ref_.dX) * (xyz[0] - ref_.dX) + (xyz[1] - ref_.dY) * (xyz[1] - ref_.dY) +
                                   (xyz[2] - ref_.dZ) * (xyz[2] - ref_.dZ));
        EXPECT_LT(d, 0.01) << "record " << records << ": " << xyz[0] << " " << xyz[1] << " " << xyz[2];
        worst = std::max(worst, d);
    }
    EXPECT_EQ(i, s.size());
    EXPECT_GE(records, 18);
    std::printf("BASESTATIONB: %d records, largest distance from the FIX position %.4f m\n", records, worst);
}

// RTCM 1033 carries the receiver's product texts: convbin writes them into
// the RINEX header's receiver line (serial, type, firmware version): the type
// is "VELMARO " with the board model, the firmware the application version,
// a dash and the baseband version, both as the VERSION log gives them.
TEST_F(RtcmLegacyStreams, Rtcm1033CarriesTheProductTexts)
{
    const std::string s = Carried("rtcm1033");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err;
    int n1033 = 0;
    for (const Frame& f : frames) n1033 += f.number == 1033;
    EXPECT_GE(n1033, 2);
    Rinex ours;
    ASSERT_TRUE(Convbin(s, "r1033", &ours, &err)) << err;
    std::ifstream f(tmp_.File("r1033.obs"));
    std::string line, rec;
    while (std::getline(f, line) && line.find("END OF HEADER") == std::string::npos)
        if (line.find("REC # / TYPE / VERS") != std::string::npos) rec = line;
    ASSERT_FALSE(rec.empty()) << "no receiver line in convbin's header";
    const std::string type = rec.substr(20, 20), version = rec.substr(40, 20);
    std::printf("convbin's receiver line: %s\n", rec.c_str());
    ASSERT_EQ(type.compare(0, 8, "VELMARO "), 0) << rec;
    EXPECT_NE(type[8], ' ') << "no board model: " << rec;
    const size_t dash = version.find('-');
    ASSERT_NE(dash, std::string::npos) << rec;
    EXPECT_GT(dash, 0u) << "no application version: " << rec;
    EXPECT_NE(version[dash + 1], ' ') << "no baseband version: " << rec;
}
