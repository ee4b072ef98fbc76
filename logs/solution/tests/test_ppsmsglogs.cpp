// Baseband PPS message logs: the message as it arrived, binary and ASCII.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logs/solution/forms/LogForms.h"
#include "logs/solution/ppsmsg/PpsMsgLogs.h"
#include "common/util/zol_util.h"

namespace {

// Feeds one hand-built 108-byte baseband message, a 28-byte header and an 80-byte body, to the
// binary and ASCII handlers. Record lays out the message and Port the output port whose name or
// address must appear in the result. The tests then read the output at fixed offsets or as text
// and recompute its CRC.
std::vector<uint8_t> Record()
{
    std::vector<uint8_t> r(108, 0);
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof h);
    InitBinaryLogHeader(&h);
    h.ucHeaderLen = 0; // as it came: the log sets 28
    h.usWeek = 2300;
    h.uiMs = 345600000;
    h.ucTimeStatus = 160;
    memcpy(r.data(), &h, sizeof h);
    // Copies as many bytes as the argument's type has, so the type of each literal sets the field
    // width: 0.5 fills 8 bytes, an int32_t 4. Offsets count from the body start.
    auto put = [&](int off, auto v) { memcpy(r.data() + 28 + off, &v, sizeof v); };
    for (int i = 0; i < 4; ++i) put(4 * i, static_cast<int32_t>(i + 1));
    put(16, 0.5);
    for (int i = 0; i < 6; ++i) put(24 + 4 * i, static_cast<int32_t>(-i));
    put(48, 0xDEADBEEFu);
    put(52, 0x1u);
    put(56, 1.25);
    put(64, -2.5);
    put(72, 3.0);
    return r;
}

StLogOutPort_t Port()
{
    StLogOutPort_t p;
    memset(&p, 0, sizeof p);
    strcpy(p.szPortName, "COM2");
    p.ucPortAddr = 0x20;
    return p;
}

} // namespace

TEST(PpsMsgLogs, BinaryIsTheMessageWithItsHeaderSet)
{
    std::vector<uint8_t> r = Record();
    StLogOutPort_t port = Port();
    std::vector<char> out(ZOL_LOG_OUT_ROOM);
    int len = 0;
    ASSERT_EQ(Log_BBPPSMSGB(r.data(), 108, &port, out.data(), &len, nullptr), 0);
    // The 108 bytes of the message plus a 4-byte CRC that covers header and body.
    ASSERT_EQ(len, 112);
    EXPECT_EQ(out[3], 28);
    EXPECT_EQ(static_cast<uint8_t>(out[7]), 0x20);
    uint16_t id, n;
    memcpy(&id, out.data() + 4, 2);
    memcpy(&n, out.data() + 8, 2);
    EXPECT_EQ(id, 11592);
    EXPECT_EQ(n, 80);
    EXPECT_EQ(memcmp(out.data() + 28, r.data() + 28, 80), 0);
    uint32_t crc;
    memcpy(&crc, out.data() + 108, 4);
    EXPECT_EQ(crc, CalculateCRC32(out.data(), 108));
    // A short record is refused, nothing written.
    len = 0;
    EXPECT_EQ(Log_BBPPSMSGB(r.data(), 100, &port, out.data(), &len, nullptr), 2);
    EXPECT_EQ(Log_BBPPSMSGA(nullptr, 108, &port, out.data(), &len, nullptr), 2);
    EXPECT_EQ(len, 0);
    // A message that came before the receiver had a time (week 0) is not
    // sent in either form.
    const uint16_t week0 = 0;
    // Offset 14 is the week in the header; the rest of the record stays valid, so the result 1 is
    // due to the week alone.
    memcpy(r.data() + 14, &week0, 2);
    EXPECT_EQ(Log_BBPPSMSGB(r.data(), 108, &port, out.data(), &len, nullptr), 1);
    EXPECT_EQ(Log_BBPPSMSGA(r.data(), 108, &port, out.data(), &len, nullptr), 1);
    EXPECT_EQ(len, 0);
}

TEST(PpsMsgLogs, AsciiPrintsTheSixteenFields)
{
    std::vector<uint8_t> r = Record();
    StLogOutPort_t port = Port();
    std::vector<char> out(ZOL_LOG_OUT_ROOM);
    int len = 0;
    ASSERT_EQ(Log_BBPPSMSGA(r.data(), 108, &port, out.data(), &len, nullptr), 0);
    const std::string s(out.data(), static_cast<size_t>(len));
    EXPECT_EQ(s.rfind("#BBPPSMSGA,COM2,", 0), 0u) << s;
    const size_t semi = s.find(';'), star = s.rfind('*');
    // 4 + 1 + 6 + 2 + 3 values make the sixteen. The two words print as eight hex digits, so 0x1
    // becomes 00000001.
    EXPECT_EQ(s.substr(semi + 1, star - semi - 1),
              "1,2,3,4,0.500000,0,-1,-2,-3,-4,-5,deadbeef,00000001,1.25000000000,-2.50000000000,3.0000");
    char crc[16];
    // The CRC leaves out both the '#' and the '*', hence the start at 1 and the count star - 1.
    snprintf(crc, sizeof crc, "%08x", CalculateCRC32(s.data() + 1, static_cast<int>(star - 1)));
    EXPECT_EQ(s.substr(star + 1, 8), crc);
}
