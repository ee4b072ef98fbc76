// The command parser: matching, parameter text, records, failure records,
// skipped lines and destinations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/parser/CommandParser.h"

namespace {

// A handler the tests put into a hash-table slot in place of the real one.
struct Capture {
    // Zero after a parse proves the handler was never entered, which is how the test of a row
    // marked not supported tells a refusal made before the call.
    int calls = 0;
    std::string param;
    std::string line;
    // CaptureHandler writes the payload even when this is nonzero, so the refusal tests can show
    // that bytes from a failed handler do not reach the error text.
    int result = 0;
    std::string payload;  // bytes written to the payload
    bool setLength = false;  // false: the payload's size
    // Read only while setLength is true. It is reported without being written out, so it may be
    // negative or larger than the payload.
    int length = 0;
    std::string response;
} g_capture;

// Records what it was called with, then plays back the answer set in g_capture. Every row swapped
// to it shares that one object, so a test must read param and line before its next parse
// overwrites them.
int CaptureHandler(const char* param, char* response, void* out, int* outLen, int, const char* line)
{
    ++g_capture.calls;
    g_capture.param = param;
    g_capture.line = line;
    // The copy goes by the string's size and not up to a NUL, so a payload such as "\0NCOM2\0"
    // arrives whole.
    std::memcpy(out, g_capture.payload.data(), g_capture.payload.size());
    *outLen = g_capture.setLength ? g_capture.length : static_cast<int>(g_capture.payload.size());
    std::strcpy(response, g_capture.response.c_str());
    return g_capture.result;
}

// A handler that answers "not supported" with a text of its own.
int StandInHandler(const char*, char* response, void*, int*, int, const char*)
{
    // Neither the output nor its length is set here: the refusal has to rest on the result code
    // and this text alone.
    std::snprintf(response, CMD_RESPONSE_SIZE, "%s not available yet", "CP_PPSCONFIG");
    return CMD_RESULT_NOT_SUPPORTED;
}

// A log-request-like handler: a leading word beginning with COM is the port.
int PortHandler(const char* param, char* response, void* out, int* outLen, int, const char* line)
{
    // Runs first for its recording and its response text; the payload and length it leaves are
    // then replaced by the fixed 52-byte layout below.
    CaptureHandler(param, response, out, outLen, 0, line);
    std::memset(out, 0, 52);
    // Four characters are copied into zeroed bytes, so "COM2 GPGGA ONTIME 1" gives "COM2" and a
    // NUL. Without a leading port the field stays empty for the parser to fill in.
    if (std::strncmp(param, "COM", 3) == 0)
        std::memcpy(out, param, 4);
    // Low byte first: 0x9e is 158 and 0x10 counts 256 times 16, 4096, together 4254. The explicit
    // length is needed because the literal holds NULs.
    std::memcpy(static_cast<char*>(out) + 32, "\x9e\x10\x00\x00", 4);  // 4254
    *outLen = 52;
    // Handing back g_capture.result lets a test have this same payload treated as a log request by
    // returning CMD_RESULT_LOG_REQUEST.
    return g_capture.result;
}

// One parse as the tests look at it. The record is a copy, so it stays valid when the next parse
// reuses the fixture's buffer.
struct Parsed {
    int result = -1;
    int outLen = 0;
    StCmdHeader_t rec{};
    std::string tail;  // payload or error text after the record
};

// Fixture for tests that change the real command table. HashList_CmdName and g_capture outlive a
// test, so SetUp clears the one and TearDown restores the other; a test changes rows only through
// Swap and MarkNotSupported, which remember the old values.
class Parser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // m_parser is what the tests calling NameCheck and CommandParsing directly use; Parse
        // passes its device name to CmdParsing instead.
        ASSERT_EQ(m_parser.Initialize("", "COM1"), 0);
        // Without this a result or length set by an earlier test would carry over into the next
        // one.
        g_capture = Capture();
    }
    void TearDown() override
    {
        // Each entry holds the row's real handler because a test swaps a given name at most once.
        // Handlers and masks are kept in separate lists, so one row can have both changed.
        for (auto& saved : m_saved)
            HashList_CmdName[saved.first].pfnHandler = saved.second;
        for (auto& saved : m_savedMasks)
            HashList_CmdName[saved.first].ulMask = saved.second;
    }
    // Marks the row of `name` as not supported until the test ends.
    void MarkNotSupported(const char* name)
    {
        int slot = -1;
        // A failed assertion leaves only this helper, before slot -1 can be used as an index; the
        // test body itself goes on with the table unchanged.
        ASSERT_EQ(HashSearch_FuncPt(name, HashList_CmdName, HASH_CMDNAME_SLOTS, nullptr, nullptr, &slot), 1)
            << name;
        m_savedMasks.emplace_back(slot, HashList_CmdName[slot].ulMask);
        // The bit is added to the row's mask so that its other flags stay as they were.
        HashList_CmdName[slot].ulMask |= CMD_MASK_NOT_SUPPORTED;
    }
    // Puts `handler` into the slot of `name` until the test ends.
    void Swap(const char* name, CmdHandler_t handler)
    {
        int slot = -1;
        ASSERT_EQ(HashSearch_FuncPt(name, HashList_CmdName, HASH_CMDNAME_SLOTS, nullptr, nullptr, &slot), 1)
            << name;
        // Must come before the assignment below, or the test's own handler would be saved as the
        // one to restore.
        m_saved.emplace_back(slot, HashList_CmdName[slot].pfnHandler);
        HashList_CmdName[slot].pfnHandler = handler;
    }
    // Takes the line without CR LF, runs it through CmdParsing as if it came from `device`, and
    // splits the output into record and tail. The results are copied out, so two parses can be
    // compared.
    Parsed Parse(const std::string& line, const char* device = "COM1")
    {
        Parsed p;
        // The fill gives unwritten bytes a known value: OutputUntouched looks for it, and a field
        // the parser failed to clear would show up as nonzero.
        std::memset(m_out, 0xCD, sizeof(m_out));
        std::memset(m_response, 0, sizeof(m_response));
        p.result = CmdParsing(line.c_str(), m_response, m_out, &p.outLen, device);
        std::memcpy(&p.rec, m_out, sizeof(p.rec));
        // On success the length counts the header, so 1367 leaves a 7-byte payload. On a refusal
        // it is 256 although the text still lies behind the header, so a fixed size is taken
        // there. A skipped line has no tail at all.
        if (p.result == 0 && p.outLen >= CMD_HEADER_SIZE)
            p.tail.assign(m_out + CMD_HEADER_SIZE, static_cast<size_t>(p.outLen - CMD_HEADER_SIZE));
        else if (p.result != CMD_RESULT_SKIP)
            p.tail.assign(m_out + CMD_HEADER_SIZE, CMD_ERRTEXT_SIZE);
        return p;
    }
    // Going through c_str() stops at the first NUL and so drops the zero padding that the tail
    // still carries.
    static std::string ErrorText(const Parsed& p) { return std::string(p.tail.c_str()); }
    // Meaningful only after the buffer was filled with 0xCD. The cast is needed because a signed
    // char holding that byte compares as a negative number.
    bool OutputUntouched() const
    {
        for (char c : m_out)
            if (static_cast<unsigned char>(c) != 0xCD)
                return false;
        return true;
    }

    CCommandParser m_parser;
    char m_out[CMD_OUTPUT_SIZE];
    char m_response[CMD_RESPONSE_SIZE];
    // Table slot and the handler that stood there before the swap.
    std::vector<std::pair<int, CmdHandler_t>> m_saved;
    // Table slot and the mask the row had before it was marked.
    std::vector<std::pair<int, uint32_t>> m_savedMasks;
};

TEST_F(Parser, UnknownCommandGivesTheNoMatchFailureRecord)
{
    Parsed p = Parse("foo 1");
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.outLen, 256);
    // Without a table hit the total counts the error text alone. A refusal after a hit has 1360
    // more, the size of the header.
    EXPECT_EQ(p.rec.uiTotalLen, 256u);
    EXPECT_EQ(p.rec.uiCmdId, 0u);
    EXPECT_STREQ(p.rec.szCmdText, "foo 1\r\n");
    EXPECT_STREQ(p.rec.szParseDev, "");
    ASSERT_EQ(p.tail.size(), 256u);
    // The name is reported in capitals, while the command text above keeps the case it was typed
    // in.
    EXPECT_EQ(ErrorText(p), "PARSING FAILD NO MATCHING FUNC  FOO");
    // The text is 35 characters long, so this searches bytes 35 to 255 for anything but NUL.
    EXPECT_EQ(p.tail.find_first_not_of('\0', ErrorText(p).size()), std::string::npos)
        << "error text is zero-padded";
}

// The look-up of the command name alone (what a port uses to answer a line
// that names no command without a handler): where it answers, it answers as
// the whole parse does, byte for byte; a line that names a command is left
// to the whole parse, whatever its fields.
TEST_F(Parser, NameCheckAnswersAsTheWholeParseAndLeavesCommandsToIt)
{
    // The result is the one expected of NameCheck. CMD_RESULT_OK says only that the first word
    // leads to a command, so nonsense parameters and a whole GPGGA sentence give it too.
    struct Case {
        const char* line;
        int result;
    } const cases[] = {
        {"foo 1", CMD_RESULT_NO_MATCH},
        {"hello world", CMD_RESULT_NO_MATCH},
        {"#LOG GPGGA", CMD_RESULT_NO_MATCH},
        {"\x01\x02 binary run", CMD_RESULT_NO_MATCH},
        {"$command,LOG GPGGA,response: OK", CMD_RESULT_SKIP},
        {"xx PARSING FAILD NO MATCHING FUNC  FOO", CMD_RESULT_SKIP},
        {"LOG GPGGA ONTIME 1", CMD_RESULT_OK},
        {"log gpgga ontime nonsense", CMD_RESULT_OK},
        {"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", CMD_RESULT_OK},
        {"CONFIG COM1 115200", CMD_RESULT_OK},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(c.line) + "\r\n";
        // A different fill from the one Parse uses: a byte that neither call wrote would differ
        // between the two buffers and fail the comparison below.
        std::vector<char> out(CMD_OUTPUT_SIZE, '\x5a');
        // Starting at -1 makes the comparison with a skipped line's length of 0 prove that
        // NameCheck sets it.
        int outLen = -1;
        EXPECT_EQ(m_parser.NameCheck(text.c_str(), static_cast<int>(text.size()), out.data(), &outLen), c.result)
            << c.line;
        Parsed p = Parse(c.line);
        // The whole parse may still refuse such a line for its fields, so only the two answers
        // NameCheck could have given are ruled out.
        if (c.result == CMD_RESULT_OK) {
            EXPECT_NE(p.result, CMD_RESULT_NO_MATCH) << c.line;
            EXPECT_NE(p.result, CMD_RESULT_SKIP) << c.line;
            continue;
        }
        EXPECT_EQ(p.result, c.result) << c.line;
        EXPECT_EQ(outLen, p.outLen) << c.line;
        // A skipped line produces no record, so there is nothing further to compare.
        if (c.result != CMD_RESULT_NO_MATCH) continue;
        StCmdHeader_t rec;
        std::memcpy(&rec, out.data(), sizeof(rec));
        // The record names the device whose parser built it only after a
        // table hit; the failure record of an unknown name names none.
        EXPECT_EQ(std::memcmp(&rec, &p.rec, sizeof(rec)), 0) << c.line;
        EXPECT_EQ(std::string(out.data() + CMD_HEADER_SIZE, CMD_ERRTEXT_SIZE), p.tail) << c.line;
    }
    // A text without CR LF is refused as the whole parse refuses it.
    std::vector<char> out(CMD_OUTPUT_SIZE);
    int outLen = 0;
    EXPECT_EQ(m_parser.NameCheck("hello world", 11, out.data(), &outLen), CMD_RESULT_GRAMMAR);
}

TEST_F(Parser, CommandNamesMatchWithoutRegardToCase)
{
    Swap("LOG", CaptureHandler);
    g_capture.payload = "PAYLOAD";
    Parsed upper = Parse("LOG GPGGA ONTIME 1");
    EXPECT_EQ(g_capture.param, "GPGGA ONTIME 1");
    Parsed lower = Parse("log gpgga ontime 1");
    EXPECT_EQ(g_capture.param, "gpgga ontime 1");  // parameters keep their case
    // The handler sees the line without its CR LF, while the text in the record ends with it.
    EXPECT_EQ(g_capture.line, "log gpgga ontime 1");
    ASSERT_EQ(upper.result, 0);
    ASSERT_EQ(lower.result, 0);
    EXPECT_EQ(upper.rec.uiCmdId, 1u);
    EXPECT_EQ(lower.rec.uiCmdId, upper.rec.uiCmdId);
    EXPECT_EQ(lower.tail, upper.tail);
    // Header of 1360 bytes plus the seven of "PAYLOAD".
    EXPECT_EQ(upper.rec.uiTotalLen, 1360u + 7u);
    EXPECT_EQ(static_cast<uint32_t>(upper.outLen), upper.rec.uiTotalLen);
    EXPECT_STREQ(upper.rec.szCmdText, "LOG GPGGA ONTIME 1\r\n");
}

TEST_F(Parser, LongestMultiWordMatchAndItsParameterText)
{
    // All four names start with CONFIG, so the plain row would match every line below. It may win
    // only where no longer name fits, as with "CONFIG FOO 1".
    Swap("CONFIG", CaptureHandler);
    Swap("CONFIG COM1", CaptureHandler);
    Swap("CONFIG RXMODE COM2", CaptureHandler);
    Swap("CONFIG RTK TIMEOUT", CaptureHandler);
    // Blanks around one comma count as a single separator, so "COM1 , 115200" has two words. Two
    // commas in a row enclose an empty word, and joining "FOO", "" and "1" gives two spaces.
    struct Case {
        const char* line;
        unsigned int id;
        const char* param;
    } cases[] = {
        // The last word of a port row's name is also its first parameter.
        {"CONFIG COM1 115200", 4, "COM1 115200"},
        {"CONFIG,COM1,115200", 4, "COM1 115200"},
        {"config com1 115200", 4, "com1 115200"},
        {"  CONFIG   COM1 , 115200  ", 4, "COM1 115200"},
        {"CONFIG RXMODE COM2 RTCMV3", 3, "COM2 RTCMV3"},
        {"CONFIG RTK TIMEOUT 60", 910, "60"},
        {"CONFIG FOO 1", 20010, "FOO 1"},
        {"CONFIG", 20010, ""},
        // Separate words, joined with single spaces; an empty field stays.
        {"CONFIG FOO,,1", 20010, "FOO  1"},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.line);
        EXPECT_EQ(p.result, 0) << c.line;
        EXPECT_EQ(p.rec.uiCmdId, c.id) << c.line;
        EXPECT_EQ(g_capture.param, c.param) << c.line;
    }
}

TEST_F(Parser, NamesAreTypedInFull)
{
    EXPECT_EQ(Parse("CONFI COM1").result, 1);
    EXPECT_EQ(Parse("LO GPGGA").result, 1);
    // The '#' is part of the name and is not stripped to find LOG.
    EXPECT_EQ(ErrorText(Parse("#LOG GPGGA")), "PARSING FAILD NO MATCHING FUNC  #LOG");
    // A '#' name of the table is found.
    Parsed tev = Parse("#TEV RX SERIALNUM");
    // No handler is swapped in here, so this runs the row's real one.
    EXPECT_EQ(tev.result, 0);
    EXPECT_EQ(tev.rec.uiCmdId, 2005u);
}

TEST_F(Parser, SeventeenWordsKeepTheRestInTheSixteenth)
{
    Swap("LOG", CaptureHandler);
    // LOG is the first word, which makes w15 the sixteenth. It takes w16 and w17 along, joined by
    // commas although they were typed with blanks, while the words before it are joined by spaces.
    std::string line = "LOG";
    for (int i = 1; i <= 17; ++i)
        line += " w" + std::to_string(i);
    ASSERT_EQ(Parse(line).result, 0);
    EXPECT_EQ(g_capture.param, "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15,w16,w17");
}

TEST_F(Parser, QuotedTextKeepsItsSpaces)
{
    Swap("SEND", CaptureHandler);
    ASSERT_EQ(Parse("SEND COM2 \"hello  world\"").result, 0);
    // The quotes reach the handler, but the two blanks between them come out as one.
    EXPECT_EQ(g_capture.param, "COM2 \"hello world\"");
}

TEST_F(Parser, EchoedPromptsAndResponsesAreSkippedWithoutOutput)
{
    // Some of these are known by how they begin, others by a text further on, even behind a real
    // command name. Texts cut short, such as "FU" for "FUNC" and "productio", still count.
    const char* lines[] = {
        "$command,LOG GPGGA,response: OK",
        "$COMMAND",
        "command LOG",
        "devname COM1",
        "$devname",
        "[COM1]",
        "[com3] LOG",
        "xx PARSING FAILD NO MATCHING FUNC  FOO",
        "$x,PARSING FAILD PARAMETER ERROR,Too less field!",
        "LOG PARSING FAILD NO MATCHING FU",
        "a Abbreviated ASCII Syntax",
        "a Current command is not supported in this productio",
        "a PARSING TOO MANY FIELDS",
    };
    for (const char* line : lines) {
        Parsed p = Parse(line);
        // The value of CMD_RESULT_SKIP.
        EXPECT_EQ(p.result, 11) << line;
        EXPECT_EQ(p.outLen, 0) << line;
        EXPECT_TRUE(OutputUntouched()) << line;
    }
    // Texts of four characters or fewer, and lower-case copies, are not echoes.
    EXPECT_EQ(Parse("x OK").result, 1);
    EXPECT_EQ(Parse("x parsing faild no matching func").result, 1);
    // In brackets COM1 and com3 are taken as echoes above; COM4 is not, and goes on to the name
    // look-up.
    EXPECT_EQ(Parse("[COM4]").result, 1);
}

TEST_F(Parser, DoubleByteCharactersAreRefused)
{
    // LOG is in the table, yet the answer has the form of a line without a hit: a total of 256,
    // and a text without the grammar error prefix. The check therefore comes before the look-up
    // counts.
    Parsed p = Parse("LOG \xb0\xa1 GPGGA");
    EXPECT_EQ(p.result, 3);
    EXPECT_EQ(p.rec.uiCmdId, 0u);
    EXPECT_EQ(p.rec.uiTotalLen, 256u);
    EXPECT_EQ(p.outLen, 256);
    EXPECT_EQ(ErrorText(p), "Chinese characters in cmd!\r\n");
}

TEST_F(Parser, RefusalAfterATableHit)
{
    // The error text is the fixed text of the result code, a comma and the handler's response. The
    // comma stays when either part is empty, as in "PARSING FAILD RELATIVE ERROR," and ",odd".
    struct Case {
        int result;
        const char* response;
        const char* text;
    } cases[] = {
        {2, "Too less field!\r\n", "PARSING FAILD PARAMETER ERROR,Too less field!\r\n"},
        {3, "x", "PARSING FAILD GRAMMAR ERROR,x"},
        {4, "", "PARSING FAILD RELATIVE ERROR,"},
        {5, "", "PARSING FAILD MISSING FIELD,"},
        {6, "95", "PARSING FAILD FIELD OUT OF RANGE,95"},
        {7, "", "PARSING TOO MANY FIELDS,"},
        {8, "help", "Abbreviated ASCII Syntax\r\n,help"},
        {10, "later", "Current command is not supported in this production!,later"},
        // Codes outside the table have no text of their own.
        {42, "odd", ",odd"},
        {-1, "odd", ",odd"},
    };
    Swap("MODE", CaptureHandler);
    for (const Case& c : cases) {
        g_capture.result = c.result;
        g_capture.response = c.response;
        // The handler writes this and then fails; the text expected below shows that none of it is
        // left in the tail.
        g_capture.payload = "written";
        Parsed p = Parse("MODE ROVER", "COM2");
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.rec.uiCmdId, 0u);
        EXPECT_EQ(p.rec.uiTotalLen, 1360u + 256u);
        // The two lengths differ on purpose of the check: the record's total is 1360 + 256 = 1616,
        // while the length handed back counts only the error text.
        EXPECT_EQ(p.outLen, 256);
        EXPECT_EQ(ErrorText(p), c.text);
        // After a table hit the record names the parsing device.
        EXPECT_STREQ(p.rec.szParseDev, "COM2");
        EXPECT_STREQ(p.rec.szDestDev, "COM2");
        EXPECT_STREQ(p.rec.szCmdText, "MODE ROVER\r\n");
    }
}

TEST_F(Parser, RowMarkedNotSupportedIsRefusedWithoutItsHandler)
{
    // Needed so that a call could be counted; the real handler would leave no trace in g_capture.
    Swap("MODE", CaptureHandler);
    MarkNotSupported("MODE");
    Parsed p = Parse("MODE ROVER");
    EXPECT_EQ(p.result, 10);
    EXPECT_EQ(g_capture.calls, 0);
    EXPECT_EQ(p.rec.uiCmdId, 0u);
    EXPECT_EQ(p.rec.uiTotalLen, 1360u + 256u);
    EXPECT_EQ(p.outLen, 256);
    // No handler ran, so no response follows: the text ends in a blank instead of the comma that
    // joins one.
    EXPECT_EQ(ErrorText(p), "Current command is not supported in this production! ");
}

TEST_F(Parser, StandInHandlersRefuseAndSendNothing)
{
    // Unlike a row marked not supported, this handler does run, and its own text follows the
    // comma.
    Swap("CONFIG PPS", StandInHandler);
    Parsed p = Parse("CONFIG PPS ENABLE GPS POSITIVE 500000 1000 0 0");
    EXPECT_EQ(p.result, 10);
    EXPECT_EQ(p.rec.uiTotalLen, 1616u);
    EXPECT_EQ(ErrorText(p),
              "Current command is not supported in this production!,CP_PPSCONFIG not available yet");
}

TEST_F(Parser, HandlerPayloadLengthIsBounded)
{
    Swap("MODE", CaptureHandler);
    g_capture.payload = "abc";
    g_capture.setLength = true;
    // One byte too many, far too many and a negative length. The handler reports success each
    // time, so it is the parser that turns this into result 2 with a text naming the length.
    for (int length : {CMD_PAYLOAD_SIZE + 1, 100000, -5}) {
        g_capture.length = length;
        Parsed p = Parse("MODE ROVER");
        EXPECT_EQ(p.result, 2) << length;
        EXPECT_EQ(p.outLen, 256);
        EXPECT_EQ(ErrorText(p), "PARSING FAILD PARAMETER ERROR,payload length " + std::to_string(length) +
                                    " out of range");
    }
    // The limit itself is still accepted. Only the three bytes of "abc" are written, so the rest
    // of the tail has no defined content to check.
    g_capture.length = CMD_PAYLOAD_SIZE;
    Parsed p = Parse("MODE ROVER");
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.outLen, 1360 + CMD_PAYLOAD_SIZE);
}

TEST_F(Parser, RecordNamesTheParsingDeviceAndOtherCommandsStayThere)
{
    Swap("MODE", CaptureHandler);
    // The payload looks like a port name, but identifier 7 has no port rule: the destination stays
    // the parsing device and the payload is passed on unchanged.
    g_capture.payload = "COM2";  // not a port field for this command
    Parsed p = Parse("MODE ROVER", "ICOM2");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.rec.uiCmdId, 7u);
    EXPECT_STREQ(p.rec.szParseDev, "ICOM2");
    EXPECT_STREQ(p.rec.szDestDev, "ICOM2");
    EXPECT_EQ(p.tail, "COM2");
    // The buffer was filled with 0xCD beforehand, so zeros here mean the parser cleared these
    // bytes itself.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.rec.aucReserved), 8), std::string(8, '\0'));
}

TEST_F(Parser, LogRequestGoesToThePortNamedInIt)
{
    Swap("LOG", PortHandler);
    Parsed named = Parse("LOG COM2 GPGGA ONTIME 1");
    ASSERT_EQ(named.result, 0);
    EXPECT_EQ(named.rec.uiCmdId, 1u);
    EXPECT_STREQ(named.rec.szParseDev, "COM1");
    EXPECT_STREQ(named.rec.szDestDev, "COM2");
    // Five bytes are compared so that the NUL ending the name is checked too.
    EXPECT_EQ(named.tail.substr(0, 5), std::string("COM2\0", 5));

    // With no port in the line the handler leaves the field empty; the parser writes the parsing
    // device into the payload as well as into the destination.
    Parsed own = Parse("LOG GPGGA ONTIME 1");
    ASSERT_EQ(own.result, 0);
    EXPECT_STREQ(own.rec.szDestDev, "COM1");
    EXPECT_EQ(own.tail.substr(0, 5), std::string("COM1\0", 5));
    EXPECT_EQ(own.rec.uiTotalLen, 1360u + 52u);
}

TEST_F(Parser, LogRequestResultBecomesIdentifierOneAndIsRoutedAsOne)
{
    Swap("CONFIG", PortHandler);
    // This result counts as success: the caller gets 0, and the identifier becomes 1 instead of
    // the 20010 of the CONFIG row.
    g_capture.result = CMD_RESULT_LOG_REQUEST;
    // There are no parameters, so PortHandler leaves the port empty and COM3 can come only from
    // the parsing device.
    Parsed p = Parse("CONFIG", "COM3");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.rec.uiCmdId, 1u);
    EXPECT_STREQ(p.rec.szDestDev, "COM3");
    EXPECT_EQ(p.tail.substr(0, 5), std::string("COM3\0", 5));
}

TEST_F(Parser, PortRulesByIdentifier)
{
    // The destination is read from the payload and not from the typed line: "com2" is typed for
    // QXWZCONFIG, but the "COM2" its handler wrote is used. An empty name is replaced by the
    // parsing device in both places. For NCOM20 it is written from byte 1, leaving byte 0 zero.
    struct Case {
        const char* row;
        const char* line;
        std::string payload;
        const char* dest;
        std::string payloadAfter;
    } cases[] = {
        {"UNLOG", "UNLOG COM2", std::string("COM2\0", 5), "COM2", std::string("COM2\0", 5)},
        {"UNLOGALL", "UNLOGALL", std::string(8, '\0'), "COM1", std::string("COM1\0\0\0\0", 8)},
        {"COM", "COM COM3 9600", std::string("COM3\0", 5), "COM3", std::string("COM3\0", 5)},
        {"CONFIG RXMODE COM1", "CONFIG RXMODE COM1 RTCM", std::string("COM1\0", 5), "COM1",
         std::string("COM1\0", 5)},
        {"QXWZCONFIG", "QXWZCONFIG com2 DISABLED", std::string("COM2\0", 5), "COM2", std::string("COM2\0", 5)},
        // NTRIP records carry their port name from byte 1.
        {"CONFIG NCOM2", "CONFIG NCOM2 DISABLE", std::string("\0NCOM2\0", 7), "NCOM2",
         std::string("\0NCOM2\0", 7)},
        {"CONFIG NCOM20", "CONFIG NCOM20 DISABLE", std::string(8, '\0'), "COM1", std::string("\0COM1\0\0\0", 8)},
    };
    for (const Case& c : cases) {
        Swap(c.row, CaptureHandler);
        g_capture.payload = c.payload;
        Parsed p = Parse(c.line);
        ASSERT_EQ(p.result, 0) << c.line;
        EXPECT_STREQ(p.rec.szParseDev, "COM1") << c.line;
        EXPECT_STREQ(p.rec.szDestDev, c.dest) << c.line;
        EXPECT_EQ(p.tail, c.payloadAfter) << c.line;
    }
}

TEST_F(Parser, LongPortNameInThePayloadIsCut)
{
    Swap("UNLOG", CaptureHandler);
    g_capture.payload = std::string(40, 'P');
    Parsed p = Parse("UNLOG X");
    ASSERT_EQ(p.result, 0);
    // Of the 40 characters 31 are kept, and the NUL after them ends the name.
    EXPECT_EQ(std::string(p.rec.szDestDev), std::string(31, 'P'));
}

// XOR over the whole body, without the '*', in two capital hex digits. For "GJBCOM,4800,8,1,0" the
// four commas cancel out, GJBCOM gives 0E, 4800 brings it to 02, and 8, 1 and 0 lead through 3A
// and 0B to 3B.
std::string WithChecksum(const std::string& body)
{
    unsigned int sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    // Two digits and the NUL fit, since XOR of single bytes cannot exceed FF.
    char hex[4];
    std::snprintf(hex, sizeof(hex), "%02X", sum);
    return body + "*" + hex;
}

TEST_F(Parser, GjbcomTravelsAsSerialSettingAndNeedsItsChecksum)
{
    Swap("GJBCOM", CaptureHandler);
    g_capture.payload = std::string(60, '\0');
    std::string good = WithChecksum("GJBCOM,4800,8,1,0");  // *3B
    Parsed p = Parse(good);
    ASSERT_EQ(p.result, 0) << good;
    // The same identifier that CONFIG COM1 travels under.
    EXPECT_EQ(p.rec.uiCmdId, 4u);
    EXPECT_STREQ(p.rec.szDestDev, "COM1");

    std::string lower = good;
    // Turns *3B into *3b to show that the digits are compared with regard to case. This works only
    // while the checksum ends in a letter, so a changed body needs checking for that.
    lower.back() = static_cast<char>(std::tolower(lower.back()));
    for (const std::string& bad : {std::string("GJBCOM,4800,8,1,0*00"), std::string("GJBCOM,4800,8,1,0"), lower}) {
        Parsed q = Parse(bad);
        EXPECT_EQ(q.result, 3) << bad;
        EXPECT_EQ(q.rec.uiCmdId, 0u);
        // The name was found before the checksum was refused, so the header is counted and the
        // device is named.
        EXPECT_EQ(q.rec.uiTotalLen, 1360u + 256u);
        EXPECT_STREQ(q.rec.szParseDev, "COM1");
        EXPECT_EQ(ErrorText(q), "PARSING FAILD GRAMMAR ERROR,CRC ERROR") << bad;
    }
}

TEST_F(Parser, CcrisTravelsAsIdentifierTwenty)
{
    Swap("CCRIS", CaptureHandler);
    g_capture.payload = std::string(4, '\0');
    Parsed p = Parse("CCRIS");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.rec.uiCmdId, 20u);
    EXPECT_EQ(p.rec.uiTotalLen, 1364u);
}

TEST_F(Parser, EmptyLineFindsNoCommand)
{
    // Each of these leaves an empty name, so the error text ends right after the two blanks that
    // follow FUNC.
    for (const char* line : {"", "   ", ","}) {
        Parsed p = Parse(line);
        EXPECT_EQ(p.result, 1) << line;
        EXPECT_EQ(ErrorText(p), "PARSING FAILD NO MATCHING FUNC  ") << line;
    }
}

TEST_F(Parser, OverlongLineIsCutAtTheLineBuffer)
{
    std::string line = "FOO " + std::string(2000, 'x');
    Parsed p = Parse(line);
    EXPECT_EQ(p.result, 1);
    // Of the 2004 characters the first 1023 are kept, "FOO " and 1019 times x, and CR LF is added
    // after the cut.
    EXPECT_EQ(std::string(p.rec.szCmdText), line.substr(0, 1023) + "\r\n");
}

TEST_F(Parser, CommandParsingNeedsCrLfWithinItsBuffer)
{
    char response[CMD_RESPONSE_SIZE] = {};
    // A value no parse here would give, so that the check further down can tell whether a refused
    // call wrote to it.
    int outLen = 12345;
    std::memset(m_out, 0xCD, sizeof(m_out));

    EXPECT_EQ(m_parser.CommandParsing("FOO 1", 5, response, m_out, &outLen), 3);
    EXPECT_EQ(m_parser.CommandParsing("FOO 1\n", 6, response, m_out, &outLen), 3);
    EXPECT_EQ(m_parser.CommandParsing("FOO 1\r\n", 0, response, m_out, &outLen), 3);
    EXPECT_EQ(m_parser.CommandParsing("FOO 1\r\n", -7, response, m_out, &outLen), 3);
    // The CR LF must lie within the given length.
    EXPECT_EQ(m_parser.CommandParsing("FOO 1\r\n", 6, response, m_out, &outLen), 3);
    // With its CR LF this is 1025 bytes, one more than is looked at, so the line end is not found.
    std::string longText = std::string(1023, 'A') + "\r\n";
    EXPECT_EQ(m_parser.CommandParsing(longText.c_str(), static_cast<int>(longText.size()), response, m_out,
                                      &outLen),
              3);
    // These refusals come before any record is built: unlike a refused command, they write neither
    // a failure record nor a length.
    EXPECT_EQ(outLen, 12345);
    EXPECT_TRUE(OutputUntouched());

    // Exactly 1024 bytes with the CR LF. The line is accepted as a line, and result 1 only says
    // that its name is unknown.
    std::string fits = std::string(1022, 'A') + "\r\n";
    EXPECT_EQ(m_parser.CommandParsing(fits.c_str(), static_cast<int>(fits.size()), response, m_out, &outLen),
              1);
    EXPECT_EQ(outLen, 256);

    // A text longer than the buffer is looked at only up to it.
    std::string tail = "FOO 1\r\n" + std::string(5000, 'B');
    EXPECT_EQ(m_parser.CommandParsing(tail.c_str(), static_cast<int>(tail.size()), response, m_out, &outLen),
              1);
    StCmdHeader_t rec;
    std::memcpy(&rec, m_out, sizeof(rec));
    EXPECT_STREQ(rec.szCmdText, "FOO 1\r\n");

    // The line ends at the first CR LF, and a trailing NUL is allowed.
    const char framed[] = "BAR\r\nBAZ\r\n";
    // sizeof counts the NUL of the literal, 11 bytes in all. Only BAR appears in the answer; BAZ
    // behind the first CR LF is not parsed.
    EXPECT_EQ(m_parser.CommandParsing(framed, sizeof(framed), response, m_out, &outLen), 1);
    EXPECT_EQ(std::string(m_out + CMD_HEADER_SIZE), "PARSING FAILD NO MATCHING FUNC  BAR");

    // Each pointer is left out in turn, and any one missing gives result 2, not the 3 of a badly
    // framed text.
    EXPECT_EQ(m_parser.CommandParsing(nullptr, 5, response, m_out, &outLen), 2);
    EXPECT_EQ(m_parser.CommandParsing("X\r\n", 3, nullptr, m_out, &outLen), 2);
    EXPECT_EQ(m_parser.CommandParsing("X\r\n", 3, response, nullptr, &outLen), 2);
    EXPECT_EQ(m_parser.CommandParsing("X\r\n", 3, response, m_out, nullptr), 2);
}

TEST_F(Parser, InitializeStoresACutDeviceName)
{
    CCommandParser parser;
    // A missing device name is refused; the first argument has no bearing on the name stored
    // below.
    EXPECT_EQ(parser.Initialize("", nullptr), 2);
    std::string longName(40, 'N');
    ASSERT_EQ(parser.Initialize("ignored", longName.c_str()), 0);
    EXPECT_EQ(std::string(parser.GetDeviceName()), std::string(31, 'N'));

    // The table is shared by all parsers, so the swap made through the fixture also holds for the
    // local one.
    Swap("MODE", CaptureHandler);
    char response[CMD_RESPONSE_SIZE];
    int outLen = 0;
    ASSERT_EQ(parser.CommandParsing("MODE\r\n", 6, response, m_out, &outLen), 0);
    StCmdHeader_t rec;
    std::memcpy(&rec, m_out, sizeof(rec));
    // The name was already cut when it was stored, so the record carries the same 31 characters.
    EXPECT_EQ(std::string(rec.szParseDev), std::string(31, 'N'));
}

TEST_F(Parser, CheckCmdTellsCommandLinesFromOtherInput)
{
    // Only the first word decides, whole and without regard to case: "COM1 LOG" and "LOGX" are
    // refused, while a bare "#TEV" passes. Leading blanks are skipped, and a message name such as
    // bestposa counts as a command.
    struct Case {
        const char* text;
        int result;
    } cases[] = {
        {"LOG GPGGA", 1},  {"log,com1", 1},     {"  config com1 9600", 1}, {"GPGGA 1", 1},
        {"bestposa", 1},   {"GPSEPHEM", 1},     {"FOO", 0},                {"", 0},
        {"LOGX", 0},       {"COM1 LOG", 0},     {"#TEV", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckCMD(c.text), c.result) << c.text;
    // A null text is answered as no command, so callers need not test for it first.
    EXPECT_EQ(CheckCMD(nullptr), 0);
}

}  // namespace
