/*
 * Drives two inertial decoders from synthetic data and checks the frames they build. One takes raw
 * byte packets of two sample kinds, averages each kind and reports both in one frame; the other
 * sums six-axis integer samples and scales the sums by the active mode. Helpers assemble a packet
 * byte by byte and feed it, and the tests then read status codes, counts, times and the frame.
 * Building a frame uses up the buffered samples, even when it fails, so the order of feeding and
 * building matters in each test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engines/relative/imu/ImuMeas.h"

namespace {

// One sample is 6 bytes in the packet, which is where the length arithmetic of the tests comes
// from.
struct Sample {
    int16_t x, y, z;
};

// Raw packet: kind, pad, length (LE16), seconds (LE32), microseconds (LE32),
// then the samples.
std::vector<uint8_t> Packet(uint8_t kind, const std::vector<Sample>& samples, int32_t sec = 0, int32_t usec = 0,
                            int lengthOverride = -1)
{
    // The 12 header bytes start at zero, so the pad byte p[1] stays 0 and the samples are appended
    // right behind the header.
    std::vector<uint8_t> p(12, 0);
    p[0] = kind;
    // A negative override means the true payload size. Zero or more goes into the header instead,
    // so a test can make the header disagree with the bytes sent; just the low 16 bits are
    // written.
    const uint32_t len = lengthOverride >= 0 ? static_cast<uint32_t>(lengthOverride)
                                             : static_cast<uint32_t>(samples.size() * 6);
    p[2] = len & 0xFF;
    p[3] = (len >> 8) & 0xFF;
    for (int i = 0; i < 4; ++i) {
        // The casts to unsigned keep the shifts well defined for negative times. 10000 us is
        // 0x2710 and goes out as 10 27 00 00.
        p[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(sec) >> (8 * i));
        p[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(usec) >> (8 * i));
    }
    for (const Sample& s : samples)
        for (int16_t v : {s.x, s.y, s.z}) {
            // Low byte first, in two's complement: -20 is 0xFFEC and is sent as EC FF.
            p.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
            p.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    return p;
}

int Feed(CL_IMUMEAS_BMI055& d, const std::vector<uint8_t>& p)
{
    return d.InputRawPacket(p.data(), static_cast<uint32_t>(p.size()));
}

std::vector<Sample> Same(size_t n, Sample s = {1, 2, 3}) { return std::vector<Sample>(n, s); }

std::string Take(CL_INSMEAS& m)
{
    uint32_t len = 0;
    const char* t = m.TakeDebugText(&len);
    // The text is copied with its reported length, and a null pointer becomes an empty string, so
    // tests can compare with "" when nothing was written.
    return t ? std::string(t, len) : std::string();
}

}  // namespace

TEST(Bmi055, AveragesBothKindsIntoFrame)
{
    CL_IMUMEAS_BMI055 d;
    EXPECT_EQ(d.Valid(), 1);
    ASSERT_EQ(Feed(d, Packet(0, {{10, -20, 30}, {11, -21, 31}, {12, -22, 32}}, 100, 0)), BMI055_PACKET_STORED);
    // A second packet of the same kind adds to the buffer: the first axis now sums to 10 + 11 + 12
    // + 13 = 46 over 4 samples.
    ASSERT_EQ(Feed(d, Packet(0, {{13, -23, 33}}, 100, 10000)), BMI055_PACKET_STORED);
    // This packet is older than the last one of kind 0, which shows that each kind keeps its own
    // time.
    ASSERT_EQ(Feed(d, Packet(1, {{-7, 5, 0}, {0, 0, 1}}, 100, 5000)), BMI055_PACKET_STORED);
    EXPECT_EQ(d.Kind0Count(), 4);
    EXPECT_EQ(d.Presence(), 3);

    StBmi055ImuFrame_t f;
    // A non-zero fill exposes a field that the build leaves unwritten.
    std::memset(&f, 0xAB, sizeof f);
    EXPECT_EQ(d.BuildImuFrame(77, 100020, &f), BMI055_FRAME_OK);
    EXPECT_EQ(f.uFrameNumber, 77u);
    EXPECT_EQ(f.uZero, 0u);
    EXPECT_EQ(f.iEpochTime_ms, 100020);
    EXPECT_EQ(f.iKind0Time_ms, 100010);  // the latest kind-0 packet
    EXPECT_EQ(f.iKind1Time_ms, 100005);
    EXPECT_EQ(f.ucKind0Count, 4);
    EXPECT_EQ(f.ucKind1Count, 2);
    EXPECT_EQ(f.aiKind0Average[0], 46 / 4);
    EXPECT_EQ(f.aiKind0Average[1], -86 / 4);  // integer division toward zero: -21
    EXPECT_EQ(f.aiKind0Average[2], 126 / 4);
    EXPECT_EQ(f.aiKind1Average[0], -3);       // -7 / 2
    EXPECT_EQ(f.aiKind1Average[1], 2);
    EXPECT_EQ(f.aiKind1Average[2], 0);

    // The samples are used once.
    EXPECT_EQ(d.Kind0Count(), 0);
    EXPECT_EQ(d.BuildImuFrame(78, 100040, &f), BMI055_FRAME_INCOMPLETE);
}

TEST(Bmi055, PacketTimeRounding)
{
    const struct {
        // Microseconds round to the nearest millisecond. 999999 us rounds up to 1000 ms and
        // carries into the seconds: 604799000 + 1000 = 604800000, with no wrap at the end of the
        // week.
        int32_t sec, usec, ms;
    } cases[] = {{12, 499, 12000}, {12, 500, 12001}, {12, 999499, 12999}, {0, 0, 0}, {604799, 999999, 604800000}};
    for (const auto& c : cases) {
        CL_IMUMEAS_BMI055 d;
        Feed(d, Packet(1, Same(1), c.sec, c.usec));
        EXPECT_EQ(d.Kind1Time_ms(), c.ms) << c.sec << " s " << c.usec << " us";
    }
}

TEST(Bmi055, FullPacketIntoEmptyBufferTakesRestartPath)
{
    CL_IMUMEAS_BMI055 d;
    // 60 samples is the largest packet of kind 0 that is accepted. It fills the buffer by itself,
    // so the restart status comes back even though nothing was stored before, and the time stays 0
    // instead of 5000.
    EXPECT_EQ(Feed(d, Packet(0, Same(60), 5, 0)), BMI055_PACKET_KIND0_RESTART);
    EXPECT_EQ(d.Kind0Count(), 60);
    EXPECT_EQ(d.Kind0Time_ms(), 0);
    EXPECT_EQ(d.Presence(), CL_IMUMEAS_BMI055::PRESENT_KIND0);

    CL_IMUMEAS_BMI055 e;
    EXPECT_EQ(Feed(e, Packet(1, Same(48), 5, 0)), BMI055_PACKET_KIND1_RESTART);
    EXPECT_EQ(e.Kind1Count(), 48);
}

TEST(Bmi055, SecondHalfPacketRestartsBothBuffers)
{
    CL_IMUMEAS_BMI055 d;
    EXPECT_EQ(Feed(d, Packet(1, Same(5), 1, 0)), BMI055_PACKET_STORED);
    EXPECT_EQ(Feed(d, Packet(0, Same(30, {4, 4, 4}), 1, 0)), BMI055_PACKET_STORED);
    // 30 + 30 reaches the limit of 60, so the first half is dropped. Had both halves been kept,
    // the average below would be (30 x 4 + 30 x 8) / 60 = 6 instead of 8.
    EXPECT_EQ(Feed(d, Packet(0, Same(30, {8, 8, 8}), 2, 0)), BMI055_PACKET_KIND0_RESTART);
    EXPECT_EQ(d.Kind0Count(), 30);
    EXPECT_EQ(d.Kind1Count(), 0);  // the other kind restarts too
    EXPECT_EQ(d.Kind1Time_ms(), 0);
    // The restart removed the earlier kind-1 samples, and a frame lacking one kind is all zeros,
    // so a new one is needed before building.
    Feed(d, Packet(1, Same(1), 2, 0));
    StBmi055ImuFrame_t f;
    d.BuildImuFrame(1, 2000, &f);
    EXPECT_EQ(f.aiKind0Average[0], 8);  // only the restarting packet's samples
}

TEST(Bmi055, StaleTimesStillGiveFrame)
{
    // Both packets are stamped 10000 ms. A distance of 50 ms from the epoch is still accepted in
    // either direction, 51 ms is stale, and the averages are filled in regardless.
    const struct {
        int32_t epoch_ms;
        int status;
    } cases[] = {{10050, BMI055_FRAME_OK}, {10051, BMI055_FRAME_STALE}, {9950, BMI055_FRAME_OK},
                 {9949, BMI055_FRAME_STALE}};
    for (const auto& c : cases) {
        CL_IMUMEAS_BMI055 d;
        Feed(d, Packet(0, Same(2), 10, 0));
        Feed(d, Packet(1, Same(2), 10, 0));
        StBmi055ImuFrame_t f;
        EXPECT_EQ(d.BuildImuFrame(3, c.epoch_ms, &f), c.status) << c.epoch_ms;
        EXPECT_EQ(f.ucKind1Count, 2);
        EXPECT_EQ(f.aiKind1Average[2], 3);
    }
}

TEST(Bmi055, OnlyOneKindGivesZeroFrameAndClears)
{
    CL_IMUMEAS_BMI055 d;
    Feed(d, Packet(0, Same(3), 1, 0));
    StBmi055ImuFrame_t f;
    std::memset(&f, 0x5A, sizeof f);
    EXPECT_EQ(d.BuildImuFrame(9, 1000, &f), BMI055_FRAME_INCOMPLETE);
    const StBmi055ImuFrame_t zero{};
    // The comparison covers every byte of the record, so the 0x5A fill must be gone completely.
    EXPECT_EQ(std::memcmp(&f, &zero, sizeof f), 0);
    EXPECT_EQ(d.Kind0Count(), 0);
    Feed(d, Packet(1, Same(3), 1, 0));
    EXPECT_EQ(d.BuildImuFrame(10, 1000, &f), BMI055_FRAME_INCOMPLETE);  // kind 0 is gone
}

TEST(Bmi055, UnknownKindClearsEverything)
{
    CL_IMUMEAS_BMI055 d;
    Feed(d, Packet(0, Same(3), 1, 0));
    Feed(d, Packet(1, Same(3), 1, 0));
    // An unknown kind is not dropped like a malformed packet: it empties both buffers.
    EXPECT_EQ(Feed(d, Packet(7, {})), BMI055_PACKET_RESET);
    EXPECT_EQ(d.Kind0Count(), 0);
    EXPECT_EQ(d.Kind1Count(), 0);
    EXPECT_EQ(d.Presence(), 0);
}

TEST(Bmi055, BadPacketsAreDroppedWithoutChange)
{
    CL_IMUMEAS_BMI055 d;
    // This is the state that must survive the bad packets: 2 samples at 3000 ms.
    Feed(d, Packet(0, Same(2, {5, 5, 5}), 3, 0));
    std::vector<uint8_t> shortHeader = Packet(0, {});
    shortHeader.resize(11);
    std::vector<uint8_t> claimsMore = Packet(0, Same(2), 4, 0, 18);  // 18 bytes claimed, 12 sent
    // 61 and 49 samples are each one more than the largest accepted packet of their kind, 60 and
    // 48.
    std::vector<uint8_t> tooMany0 = Packet(0, Same(61), 4, 0);
    std::vector<uint8_t> tooMany1 = Packet(1, Same(49), 4, 0);
    std::vector<uint8_t> hugeLength = Packet(1, Same(1), 4, 0, 65535);
    for (const auto* p : {&shortHeader, &claimsMore, &tooMany0, &tooMany1, &hugeLength})
        EXPECT_EQ(Feed(d, *p), BMI055_PACKET_BAD);
    EXPECT_EQ(d.InputRawPacket(nullptr, 100), BMI055_PACKET_BAD);
    EXPECT_EQ(d.Kind0Count(), 2);
    EXPECT_EQ(d.Kind0Time_ms(), 3000);
    EXPECT_EQ(d.Kind1Count(), 0);

    // A length that is not a multiple of 6 uses the whole samples only.
    EXPECT_EQ(Feed(d, Packet(1, Same(2), 4, 0, 11)), BMI055_PACKET_STORED);
    EXPECT_EQ(d.Kind1Count(), 1);
}

TEST(Bmi055, DebugTextLinesAndBound)
{
    CL_IMUMEAS_BMI055 d;
    Feed(d, Packet(0, Same(1), 1, 0));
    EXPECT_EQ(Take(d), "");  // debug off
    d.SetDebugOutput(1);
    Feed(d, Packet(1, Same(2), 2, 0));
    // Kind 1 comes first in the line: its time and that of kind 0, then the two counts in the same
    // order.
    EXPECT_EQ(Take(d), "Raw Samples:2000,1000,2,1\r\n");
    EXPECT_EQ(d.TakeDebugText(nullptr), nullptr);  // taken

    // Each reset adds a line of 21 bytes, 4200 in all. Whatever the limit keeps must begin with
    // the first line and end with a complete one.
    for (int i = 0; i < 200; ++i) Feed(d, Packet(7, {}));
    uint32_t len = 0;
    const char* t = d.TakeDebugText(&len);
    ASSERT_NE(t, nullptr);
    EXPECT_LE(len, CL_INSMEAS::DEBUG_TEXT_SIZE);
    const std::string s(t, len);
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");  // whole lines only
    EXPECT_EQ(s.find("Raw Samples:0,0,0,0\r\n"), 0u);

    d.Reset();
    EXPECT_EQ(d.DebugOutput(), 0);
    EXPECT_EQ(d.Valid(), 1);
}

TEST(Adi16x, ScalesSumsWithModeTable)
{
    CL_IMUMEAS_ADI16X a;
    EXPECT_EQ(a.ActiveMode().iRateNumerator, 2460);
    const int32_t s1[6] = {10, 20, 30, -100, 0, 7};
    const int32_t s2[6] = {11, 21, 31, -100, 0, 7};
    a.AddRawSample(s1, 1.25);
    a.AddRawSample(s2, 1.26);
    EXPECT_DOUBLE_EQ(a.FirstSampleTime_s(), 1.25);
    StAdiImuFrame_t f;
    ASSERT_EQ(a.BuildImuFrame(1500, &f), 0);
    // x = 2460 * 0.005 / (2 * 2) = 3.075; sums (21, 41, 61) and (-200, 0, 14).
    EXPECT_DOUBLE_EQ(f.dTime_s, 1.5);
    EXPECT_EQ(f.uCount, 2u);
    // Slots 0 and 1 exchange the x and y sums, all three axes change sign, and the fraction is cut
    // toward zero, so -64.575 gives -64.
    EXPECT_EQ(f.aiGroup1[0], -126);  // -41 x 3.075 = -126.075
    EXPECT_EQ(f.aiGroup1[1], -64);   // -21 x 3.075
    EXPECT_EQ(f.aiGroup1[2], -187);  // -61 x 3.075
    EXPECT_EQ(f.aiGroup2[0], 0);
    EXPECT_EQ(f.aiGroup2[1], 615);   // 200 x 3.075
    EXPECT_EQ(f.aiGroup2[2], -43);   // -14 x 3.075 = -43.05
    EXPECT_EQ(a.BuildImuFrame(1600, &f), 1);  // samples were cleared

    a.SetMode(2, 0);  // decimation kept: 4250 * 0.005 / (1 * 3)
    const int32_t s3[6] = {0, 300, 0, 0, 0, 0};
    // 21.25 / 3 x 300 = 2125, negated in the frame.
    a.AddRawSample(s3, 2.0);
    ASSERT_EQ(a.BuildImuFrame(2000, &f), 0);
    EXPECT_EQ(f.aiGroup1[0], -2125);  // x and y exchanged: the y sum lands in slot 0
    EXPECT_EQ(f.aiGroup1[1], 0);
}

TEST(Adi16x, ModeSettingsPerObject)
{
    CL_IMUMEAS_ADI16X a, b;
    a.SetMode(2, 5);
    EXPECT_EQ(a.ActiveMode().iMode, 2);
    EXPECT_EQ(a.ActiveMode().iDecimation, 5);
    EXPECT_EQ(b.ActiveMode().iMode, 1);
    b.SetMode(2, 0);
    EXPECT_EQ(b.ActiveMode().iDecimation, 3);  // another decoder's setting does not leak
    a.SetMode(3, 9);                           // unknown mode ignored
    EXPECT_EQ(a.ActiveMode().iMode, 2);
    // Mode 0 is refused like mode 3, so the earlier mode and its decimation stay active.
    a.SetMode(0, 9);
    EXPECT_EQ(a.ActiveMode().iMode, 2);
    a.Reset();
    EXPECT_EQ(a.ActiveMode().iMode, 1);
}

TEST(Adi16x, TwentySixthSampleRestartsAndFullRangeSumsAreSafe)
{
    CL_IMUMEAS_ADI16X a;
    const int32_t big[6] = {INT32_MAX, INT32_MIN, INT32_MAX, 1, 1, 1};
    for (int i = 0; i < 25; ++i) a.AddRawSample(big, i);
    EXPECT_EQ(a.Count(), 25);
    StAdiImuFrame_t f;
    ASSERT_EQ(a.BuildImuFrame(0, &f), 0);
    // Sums beyond 32 bits, scaled by 3.075 / 25 = 0.123: still in range here.
    EXPECT_EQ(f.aiGroup1[0], static_cast<int32_t>(-(25.0 * INT32_MIN) * 0.123));
    EXPECT_EQ(f.aiGroup1[1], static_cast<int32_t>(-(25.0 * INT32_MAX) * 0.123));

    // The build above emptied the sums. Samples 0 to 24 fill them again, and the 26th starts a new
    // sum with its own time, 25.0.
    for (int i = 0; i < 26; ++i) a.AddRawSample(big, i);
    EXPECT_EQ(a.Count(), 1);
    EXPECT_DOUBLE_EQ(a.FirstSampleTime_s(), 25.0);

    a.SetMode(1, 1);  // x = 12.3 / count: the product leaves the 32-bit range
    ASSERT_EQ(a.BuildImuFrame(0, &f), 0);
    // One sample is held, so the scaled value is about 12.3 x 2^31. It is clamped to the nearest
    // limit, and the change of sign turns the INT32_MIN input into INT32_MAX.
    EXPECT_EQ(f.aiGroup1[0], INT32_MAX);
    EXPECT_EQ(f.aiGroup1[1], INT32_MIN);
}

TEST(Adi16x, DebugLines)
{
    CL_IMUMEAS_ADI16X a;
    a.SetDebugOutput(1);
    const int32_t s[6] = {1, -2, 3, 4, 5, -6};
    a.AddRawSample(s, 0.5);
    StAdiImuFrame_t f;
    a.BuildImuFrame(500, &f);
    // The frame line prints the sums before scaling and axis exchange. The frame's own slot 0
    // would be 2 x 6.15 = 12.3, cut to 12.
    EXPECT_EQ(Take(a), "RawSample:0.500000,[1,-2,3],[4,5,-6]\r\nIMUFrame:500,1,[1,-2,3],[4,5,-6]\r\n");
}
