// Field functions of the command language.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/parser/CmdFields.h"

namespace {

// Pins down how command text is cut into fields, matched against keyword lists, checked as numbers
// and converted, using literal inputs with exact results. Most functions write into buffers handed
// in by the test, which are often filled beforehand so that a missing write is noticed. The edge
// cases matter most: empty fields, commas next to blanks, limits, null arguments and overflow. The
// sequence counter keeps its state between calls, so its test starts from whatever value it is
// given.
TEST(Fields, FirstFieldAndRest)
{
    struct Case {
        const char* text;
        const char* field;
        const char* rest;
    } cases[] = {
        {"LOG COM1 GPGGA", "LOG", "COM1 GPGGA"},
        {"  LOG  ,COM1", "LOG", "COM1"},
        {",A B", "", "A B"},
        {"LOG , , X", "LOG", ", X"},
        {"A,B,C", "A", "B,C"},
        {"WORD", "WORD", ""},
        {"A   ", "A", ""},
        {"  ", "", ""},
        {"", "", ""},
        {"$command,LOG,response: OK", "$command", "LOG,response: OK"},
    };
    for (const Case& c : cases) {
        // The buffers start as "x", so a function that forgets to write an empty result fails on
        // rows such as ",A B".
        char field[64] = "x", rest[64] = "x", word[64] = "x";
        cmmGetFirstField(field, rest, c.text);
        cmmGetFirstWord(word, c.text);
        EXPECT_STREQ(field, c.field) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
        EXPECT_STREQ(word, c.field) << c.text;
    }
}

std::vector<std::string> Split(const char* text, int separator, int n)
{
    // There is room for 20 fields, so n must not exceed 20. The rows keep text from earlier calls,
    // which is why only the first count of them are read.
    static char fields[20][1024];
    int count = cmmSplit(text, fields, separator, n);
    std::vector<std::string> out;
    // A count of -1 runs no pass and would look like an empty list, so the error returns are
    // checked on cmmSplit directly.
    for (int i = 0; i < count; ++i)
        out.emplace_back(fields[i]);
    return out;
}

TEST(Fields, Split)
{
    using V = std::vector<std::string>;
    // With a blank as separator a comma separates too, and blanks around it belong to it. A run of
    // blanks counts once, but every comma counts: "a,,b" has an empty middle field. A leading
    // comma gives an empty field, a trailing one does not. When n is reached, the last field takes
    // the rest joined by commas, so "a b c d" with n 2 gives "a" and "b,c,d".
    struct Case {
        const char* text;
        int separator;
        int n;
        V fields;
    } cases[] = {
        {"CONFIG COM1 115200", ' ', 16, {"CONFIG", "COM1", "115200"}},
        {"CONFIG,COM1,115200", ' ', 16, {"CONFIG", "COM1", "115200"}},
        {"  a   b  ", ' ', 16, {"a", "b"}},
        {"a , b", ' ', 16, {"a", "b"}},
        {"a,,b", ' ', 16, {"a", "", "b"}},
        {"a , , b", ' ', 16, {"a", "", "b"}},
        {",a", ' ', 16, {"", "a"}},
        {"a ,", ' ', 16, {"a"}},
        {"", ' ', 16, {""}},
        {"a \"b c\" d", ' ', 16, {"a", "\"b c\"", "d"}},
        {"a b c d", ' ', 2, {"a", "b,c,d"}},
        {"a;b c", ';', 16, {"a", "b c"}},
        {"a b", ' ', 1, {"a,b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.text, c.separator, c.n), c.fields) << c.text;

    char fields[2][1024];
    EXPECT_EQ(cmmSplit("a", nullptr, ' ', 2), -1);
    EXPECT_EQ(cmmSplit("a", fields, ' ', 0), -1);
}

TEST(Fields, SplitCutsAFieldAt1023Characters)
{
    // A row holds 1024 bytes with its terminator, so 1023 of the 3000 characters stay. The others
    // are dropped and must not spill into the next field, which is still "y".
    std::string longWord(3000, 'x');
    std::string text = longWord + " y";
    std::vector<std::string> fields = Split(text.c_str(), ' ', 16);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], std::string(1023, 'x'));
    EXPECT_EQ(fields[1], "y");
}

TEST(Fields, CheckAscii)
{
    // Text is refused for two high bytes in a row, such as b0 a1. A single high byte passes, and
    // so does a pair of a0.
    EXPECT_EQ(cmmCheckASCII("LOG GPGGA"), 1);
    EXPECT_EQ(cmmCheckASCII("\xb0\xa1"), 0);
    EXPECT_EQ(cmmCheckASCII("LOG \xa1\xa1 X"), 0);
    // The literal is split because a hex escape takes in every hex digit after it, and the letter
    // a would become part of the number.
    EXPECT_EQ(cmmCheckASCII("\xb0" "a\xa1"), 1);
    EXPECT_EQ(cmmCheckASCII("\xa0\xa0"), 1);
    EXPECT_EQ(cmmCheckASCII("x\xff"), 1);
    EXPECT_EQ(cmmCheckASCII(""), 1);
}

TEST(Fields, MatchKeywordLists)
{
    // A list alternates words and numbers between bars. A word must match whole and in the same
    // case, and a number must follow it: "8" fails because ONTIME comes next, while "9600" is
    // found with 19200.
    struct Case {
        const char* word;
        const char* list;
        int found;
        int value;
    } cases[] = {
        {"ONCE", "|ONCE|8|ONTIME|2|", 1, 8},
        {"ONTIME", "|ONCE|8|ONTIME|2|", 1, 2},
        {"once", "|ONCE|8|ONTIME|2|", 0, -1},
        {"8", "|ONCE|8|ONTIME|2|", 0, -1},
        {"ON", "|ONCE|8|ONTIME|2|", 0, -1},
        {"", "|ONCE|8|ONTIME|2|", 0, -1},
        // The last entry of a list has no number after it.
        {"115200", "|4800|9600|19200|38400|115200|", 0, -1},
        // A list without a closing bar still gives its last value.
        {"GB", "|GP|0|AUTO|1|GB|2", 1, 2},
        {"ENABLE", "|DISABLE|0|ENABLE|1", 1, 1},
        // Only membership counts in a list of numbers: the next entry is taken.
        {"9600", "|4800|9600|19200|38400|115200|", 1, 19200},
    };
    for (const Case& c : cases) {
        // 99 is in no list and is not the miss value, so the check on -1 shows that a miss writes
        // the output too.
        int value = 99;
        EXPECT_EQ(cmmMatch(c.word, c.list, &value), c.found) << c.word << " in " << c.list;
        EXPECT_EQ(value, c.value) << c.word << " in " << c.list;
    }
    int value = 99;
    EXPECT_EQ(cmmMatch(nullptr, "|A|1|", &value), 0);
    EXPECT_EQ(value, -1);
}

TEST(Fields, NumberChecks)
{
    EXPECT_EQ(libc_isnumber("12"), 1);
    EXPECT_EQ(libc_isnumber("-1.5"), 1);
    EXPECT_EQ(libc_isnumber(".5"), 1);
    EXPECT_EQ(libc_isnumber(""), 0);
    EXPECT_EQ(libc_isnumber(" "), 0);
    EXPECT_EQ(libc_isnumber("1a"), 0);
    EXPECT_EQ(libc_isnumber(nullptr), 0);

    // Both limits are inclusive: 100 passes and 101 fails.
    EXPECT_EQ(cmmNumerCheck_Int("12", 0, 100), 1);
    EXPECT_EQ(cmmNumerCheck_Int("100", 0, 100), 1);
    EXPECT_EQ(cmmNumerCheck_Int("101", 0, 100), 0);
    EXPECT_EQ(cmmNumerCheck_Int("12.0", 0, 100), 0);
    EXPECT_EQ(cmmNumerCheck_Int("abc", 0, 100), 0);
    EXPECT_EQ(cmmNumerCheck_Int("-5", -10, 10), 1);

    EXPECT_EQ(cmmNumerCheck_float("10.0", -10, 10), 1);
    EXPECT_EQ(cmmNumerCheck_float("10", -10, 10), 0);  // a float field needs its '.'
    EXPECT_EQ(cmmNumerCheck_float("10.1", -10, 10), 0);
    EXPECT_EQ(cmmNumerCheck_float("-10.0", -10, 10), 1);
    EXPECT_EQ(cmmNumerCheck_float("x.0", -10, 10), 0);

    // The fraction is cut off, not rounded.
    EXPECT_EQ(libc_atoi("42"), 42);
    EXPECT_EQ(libc_atoi("7.9"), 7);
    EXPECT_FLOAT_EQ(libc_atof("0.2"), 0.2f);
    // Out of the float range: infinity, not an undefined conversion.
    EXPECT_TRUE(std::isinf(libc_atof("1e60")));
    EXPECT_TRUE(std::isinf(libc_atof("-1e60")));
}

TEST(Fields, TextHelpers)
{
    char text[64] = "aBc-1z";
    EXPECT_STREQ(libc_strupr(text), "ABC-1Z");
    EXPECT_STREQ(libc_strlwr(text), "abc-1z");

    char out[64];
    EXPECT_STREQ(libc_strcpy_IS_WM(out, "  a b  "), "a b");
    // The limit of 4 includes the terminator, leaving three characters, whereas the limit of 2 for
    // libc_strncpy_IS below counts characters only.
    EXPECT_STREQ(libc_strcpy_IS_WM_n(out, "  abcdef ", 4), "abc");
    EXPECT_STREQ(libc_strcpy_IS(out, " a b c "), "abc");
    EXPECT_STREQ(libc_strncpy_IS(out, " a b c ", 2), "ab");
    EXPECT_EQ(libc_strlen_IS(" a b c "), 3u);

    // One letter or digit anywhere in the text is enough.
    EXPECT_EQ(libc_isalnum("--1--"), 1);
    EXPECT_EQ(libc_isalnum("-.,"), 0);
    EXPECT_EQ(libc_isalpha("123x"), 1);
    EXPECT_EQ(libc_isalpha("123"), 0);

    // The count runs on across calls, so it must be zero before the first piece. The result is 1
    // once the total is even, here when the second piece closes the quote.
    int quotes = 0;
    EXPECT_EQ(cmmQuoteCompare("\"a", &quotes), 0);
    EXPECT_EQ(quotes, 1);
    EXPECT_EQ(cmmQuoteCompare("b\"", &quotes), 1);
    EXPECT_EQ(quotes, 2);

    char del[] = "a-b-c";
    EXPECT_STREQ(delChar(del, '-'), "abc");

    const char* start = nullptr;
    const char* end = nullptr;
    char token[32];
    // Leading separators are skipped. The token comes without its blanks, while start and end
    // enclose the raw "a b". The returned pointer is the input for the next call and ends at an
    // empty string.
    const char* next = libc_strtok(",,a b,c", ',', &start, &end, token);
    EXPECT_STREQ(token, "ab");
    EXPECT_EQ(std::string(start, end), "a b");
    EXPECT_STREQ(next, "c");
    next = libc_strtok(next, ',', &start, &end, token);
    EXPECT_STREQ(token, "c");
    EXPECT_STREQ(next, "");
}

TEST(Fields, SequenceNumberSkipsZero)
{
    unsigned short prev = cmmSequenceNumber();
    // There are 65535 values without zero, so 70000 steps pass the wrap from any start.
    for (int i = 0; i < 70000; ++i) {
        unsigned short next = cmmSequenceNumber();
        ASSERT_NE(next, 0);
        // The counter runs downwards, and 1 is followed by 65535.
        ASSERT_EQ(next, prev == 1 ? 65535 : prev - 1);
        prev = next;
    }
}

}  // namespace
