// Debug-information buffers: channel-status records and text messages of the
// baseband as BBDebugMsg text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/dispatch/BBIntakeHost.h"
#include "main/env/EnvInit.h"
#include "common/parser/CmdHeader.h"
#include "main/env/ZolEnvironment.h"
#include "main/module/DebugInfoBuffer.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Both helpers write in the byte order of the host and don't check the length, so the vector must
// already reach past the field.
void Put16(Bytes& b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
void Put32(Bytes& b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

// One channel-status record: header with bit counts A and B, arrays filled
// with 0x11111111, 0x22222222, ...
Bytes Record(uint8_t ch, int16_t hundredths, uint16_t bitsA, uint16_t bitsB = 0)
{
    // Bit counts are rounded up to whole 32-bit words: 40 bits take 8 bytes, 8 bits take 4, and 0
    // bits take none.
    const size_t a = (bitsA + 31u) / 32u * 4u, b = (bitsB + 31u) / 32u * 4u;
    Bytes r(88 + a + b, 0);
    r[0] = ch;
    r[1] = 2;
    r[2] = 3;
    r[3] = 4;
    memcpy(&r[8], &hundredths, 2);
    Put16(r, 14, 15);
    Put16(r, 16, bitsA);
    Put16(r, 18, bitsB);
    // Each word holds its own offset, so a number in the printed line tells where it was read.
    for (size_t off = 20; off <= 44; off += 4) Put32(r, off, static_cast<uint32_t>(off));
    int16_t s = -52;
    memcpy(&r[52], &s, 2);
    Put16(r, 60, 0xABC);
    Put32(r, 84, 84);
    for (size_t w = 0; w < (a + b) / 4; ++w) Put32(r, 88 + 4 * w, static_cast<uint32_t>(0x11111111u * (w + 1)));
    return r;
}

// A 16-byte header and then the records. The count 0xFF means the real number of records; any
// other value is sent as it is, even if it doesn't match.
Bytes StatusMsg(uint8_t id, uint32_t time, const std::vector<Bytes>& recs, uint8_t count = 0xFF)
{
    Bytes m(16, 0);
    m[0] = DEBUGINFO_MSG_STATUS;
    m[1] = count == 0xFF ? static_cast<uint8_t>(recs.size()) : count;
    Put16(m, 2, 777);
    m[4] = 9;
    Put32(m, 8, time);
    m[13] = id;
    for (const Bytes& r : recs) m.insert(m.end(), r.begin(), r.end());
    return m;
}

Bytes TextMsg(uint8_t id, const std::string& text)
{
    // The text starts at byte 12; byte 13 is the identifier as well.
    Bytes m(16 + (text.size() + 3) / 4 * 4, 0);
    m[0] = DEBUGINFO_MSG_TEXT;
    Put16(m, 2, static_cast<uint16_t>(text.size()));
    Put32(m, 4, 55);
    memcpy(&m[12], text.data(), text.size());
    // Must follow the copy of the text: it overwrites the second character, since byte 13 serves
    // both uses.
    m[13] = id;
    return m;
}

class DebugInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 2; ++i) {
            DebugInfoBufferInit(&buf[i]);
            buf[i].ucId = static_cast<uint8_t>(i);
        }
        out->uiLen = 0;
    }
    void Feed(const Bytes& m)
    {
        // Both buffers get each message and share one output text. Which of them acts on it is
        // decided by comparing the identifier with ucId.
        for (StDebugInfoBuffer_t& b : buf) DebugInfoBufferHandleMessage(&b, m.data(), static_cast<uint32_t>(m.size()), out.get());
    }
    // Built from the length, because the text may contain zero bytes.
    std::string Text() const { return std::string(out->acText, out->uiLen); }

    StDebugInfoBuffer_t buf[2];
    std::unique_ptr<StBBDebugText_t> out{new StBBDebugText_t()};
};

TEST_F(DebugInfo, DefaultsAfterInit)
{
    EXPECT_EQ(buf[0].ucLevel, 12);
    EXPECT_EQ(buf[0].ucRate, 1);
    EXPECT_EQ(buf[0].uiStatusWord, 1000u);
    EXPECT_EQ(buf[0].uiRecordCount, 0u);
    // A rate of 0 is turned into 1, while the level is taken as given.
    DebugInfoBufferConfigure(&buf[0], 0, 15, 0);
    EXPECT_EQ(buf[0].ucRate, 1);
    EXPECT_EQ(buf[0].ucLevel, 15);
}

TEST_F(DebugInfo, StatusMessageGoesToTheBufferOfItsIdentifierOnly)
{
    Feed(StatusMsg(1, 6, {Record(7, 0, 0)}));
    EXPECT_EQ(buf[1].uiRecordCount, 1u);
    EXPECT_EQ(buf[1].uiStatusWord, 777u);
    EXPECT_EQ(buf[0].uiRecordCount, 0u);
    EXPECT_EQ(buf[0].uiStatusWord, 1000u);
    const std::string t = Text();
    // The fields are not in record order: channel, bytes 2 and 1, the words at 36 to 44, then
    // those at 24 to 32, the 15 from offset 14, the word at 20 in hexadecimal (0x14), byte 3 and
    // the hundredths.
    EXPECT_EQ(t.find("$PSTAT,7,3,2,36,40,44,24,28,32,15,00000014,4,0.00\r\n"), 0u) << t;
    // The closing line names the status word, the time, the identifier and header byte 4.
    EXPECT_NE(t.find("$PDATA,0,0x0,\r\n$PMEND,777,6,1,9\r\n\r\n\r\n"), std::string::npos) << t;
}

TEST_F(DebugInfo, HundredthsPrintWithTwoDecimals)
{
    struct Case {
        int16_t v;
        // For -5 the whole part is 0 and has no sign of its own, so the minus must be kept
        // separately to get -0.05.
        const char* text;
    } cases[] = {{-150, ",4,-1.50\r\n"}, {-5, ",4,-0.05\r\n"}, {1234, ",4,12.34\r\n"}, {7, ",4,0.07\r\n"}};
    for (const Case& c : cases) {
        out->uiLen = 0;
        Feed(StatusMsg(0, 2, {Record(1, c.v, 0)}));
        EXPECT_NE(Text().find(c.text), std::string::npos) << c.v << ": " << Text();
    }
}

TEST_F(DebugInfo, BitArrayWordsAndLongLineFollowTheLevel)
{
    // Level 15 adds the two low bits to the default 12, and with them the longer status line.
    DebugInfoBufferConfigure(&buf[0], 0, 15, 1);
    Feed(StatusMsg(0, 4, {Record(2, 0, 40, 8), Record(3, 0, 0)}));
    const std::string t = Text();
    // Only array A is printed, its 40 bits as two words. The values -52, abc and 84 come from
    // offsets 52, 60 and 84.
    EXPECT_NE(t.find("0.00,-52,0,0,0,abc,0,0,0,0,0,0,84\r\n$PDATA,40,0x11111111,0x22222222,\r\n$PSTAT,3,"),
              std::string::npos)
        << t;
    // The B array follows A in the stored record.
    uint32_t w;
    // The fixed part ends at 88 and A takes 8 bytes, so B starts at 96 with the third fill word.
    memcpy(&w, buf[0].aucRecord[0] + 88 + 8, 4);
    EXPECT_EQ(w, 0x33333333u);
}

TEST_F(DebugInfo, RateAllowsStatusTextOnlyAtItsMultiples)
{
    DebugInfoBufferConfigure(&buf[0], 0, 12, 2);
    Feed(StatusMsg(0, 5, {Record(1, 0, 0)}));
    // Time 5 is no multiple of 2, so the record lines are left out, but the closing line still
    // comes.
    EXPECT_EQ(Text(), "$PMEND,777,5,0,9\r\n\r\n\r\n");
    out->uiLen = 0;
    Feed(StatusMsg(0, 6, {Record(1, 0, 0)}));
    EXPECT_EQ(Text().find("$PSTAT,1,"), 0u);
}

TEST_F(DebugInfo, TooLongArrayOrCutMessageEndsTheCopy)
{
    // 544 bits need 68 bytes: the copy stops there, the count stays.
    Feed(StatusMsg(0, 1, {Record(1, 0, 32), Record(2, 0, 544), Record(3, 0, 0)}));
    EXPECT_EQ(buf[0].uiRecordCount, 3u);
    EXPECT_EQ(buf[0].aucRecord[0][0], 1);
    // Still zero from the setup: record 2 was not copied. uiRecordCount is therefore the number
    // the message claims, not the number of valid records.
    EXPECT_EQ(buf[0].aucRecord[1][0], 0);
    // A count naming more records than arrived reads nothing beyond the message.
    Bytes m = StatusMsg(0, 1, {Record(4, 0, 64)}, 200);
    // Takes the last 3 bytes off the only record, which is then incomplete.
    m.resize(m.size() - 3);
    Feed(m);
    EXPECT_EQ(buf[0].uiRecordCount, 200u);
    // Channel 1 is left from the message before: the cut record was not copied, and old records
    // are not cleared.
    EXPECT_EQ(buf[0].aucRecord[0][0], 1);
    // Too short to carry the identifier: nothing at all.
    out->uiLen = 0;
    // The identifier is at byte 13, so a message needs at least 14 bytes.
    Feed(Bytes(10, 0));
    EXPECT_EQ(out->uiLen, 0u);
}

TEST_F(DebugInfo, TextMessagesPassWhileLevelBit3IsSet)
{
    Feed(TextMsg(0, "hello"));
    // The explicit length 5 keeps the characters after the zero byte, which is the identifier 0 in
    // place of the e. The end line gives header word 55, the identifier and the text length.
    EXPECT_EQ(Text(), std::string("h\0llo", 5) + "\r\n\r\n$STRDEBUGEND,55,0,5\r\n");
    out->uiLen = 0;
    // The default level 12 is binary 1100 and has bit 3; level 3 is binary 0011 and doesn't.
    DebugInfoBufferConfigure(&buf[0], 0, 3, 1);
    Feed(TextMsg(0, "hello"));
    EXPECT_EQ(out->uiLen, 0u);
}

TEST_F(DebugInfo, FullDebugTextDropsWhatDoesNotFit)
{
    out->uiLen = BB_DEBUG_TEXT_SIZE - 10;
    Feed(StatusMsg(0, 2, {Record(1, 0, 0)}));
    // Ten bytes were free, so the text is cut there and the length ends exactly at the buffer
    // size. No room is left for a terminator.
    EXPECT_EQ(out->uiLen, BB_DEBUG_TEXT_SIZE);
}

// Through the intake host of ZOLMain into the environment's BBDebugMsg text.
TEST(DebugInfoHost, BothEnvironmentBuffersSeeEveryMessage)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    // The environment is shared by all tests of the process, so its text is emptied before and
    // after.
    env->stBBDebugText.uiLen = 0;
    CZolMainBBHost host(env);
    Bytes m = StatusMsg(1, 2, {Record(1, 0, 0)});
    host.HandleDebugMessage(m.data(), static_cast<uint32_t>(m.size()));
    std::string t(env->stBBDebugText.acText, env->stBBDebugText.uiLen);
    EXPECT_NE(t.find("$PMEND,777,2,1,9"), std::string::npos) << t;
    EXPECT_EQ(env->astDebugInfo[0].uiRecordCount, 0u);
    env->stBBDebugText.uiLen = 0;
}

// BBDEBUGCONFIG: the mode bits choose the buffers, the two bytes after it
// their level and rate.
TEST(DebugInfoHost, DebugConfigurationCommandSetsTheChosenBuffers)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    // Puts both buffers back to level 12 and rate 1, as an earlier test may have changed the
    // shared environment.
    for (int i = 0; i < 2; ++i) DebugInfoBufferConfigure(&env->astDebugInfo[i], static_cast<uint8_t>(i), 12, 1);
    std::vector<char> rec(ZOL_CMD_HEADER_SIZE + 3, 0);
    StCmdHeader_t* c = reinterpret_cast<StCmdHeader_t*>(rec.data());
    c->uiCmdId = 20001;
    // Mode 2 has only bit 1 set and chooses buffer 1 alone, with level 9. The rate 0 becomes 1 as
    // in a direct call.
    const char pl[3] = {2, 9, 0};
    memcpy(rec.data() + ZOL_CMD_HEADER_SIZE, pl, 3);
    CreateSaveConfigCmds(nullptr, c, 3);
    EXPECT_EQ(env->astDebugInfo[0].ucLevel, 12);
    EXPECT_EQ(env->astDebugInfo[1].ucLevel, 9);
    EXPECT_EQ(env->astDebugInfo[1].ucRate, 1);
    // Mode 3 chooses both buffers. They keep level 9 and rate 4 after this test, so a later one
    // has to configure them itself.
    rec[ZOL_CMD_HEADER_SIZE] = 3;
    rec[ZOL_CMD_HEADER_SIZE + 2] = 4;
    CreateSaveConfigCmds(nullptr, c, 3);
    EXPECT_EQ(env->astDebugInfo[0].ucLevel, 9);
    EXPECT_EQ(env->astDebugInfo[0].ucRate, 4);
    EXPECT_EQ(env->astDebugInfo[0].ucId, 0);
}

} // namespace
