// Test harness for command handlers: parses one line through
// CCommandParser::CommandParsing as a port device does and exposes the
// result, the record, the error text and the payload bytes; calls a handler
// directly; builds expected payloads byte by byte (little-endian); runs tables
// of accepted and refused lines; gives a test a private run-time root and
// system log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/parser/CommandParser.h"

namespace cmdtest {

struct Parsed {
    int result = -1;
    uint32_t id = 0;               // command identifier of the record
    std::string text;              // error text of a failure record ("" on success)
    std::string response;          // the handler's response text
    std::string parser;            // parsing device of a success record
    std::string dest;              // destination device of a success record
    std::string cmdText;           // command text of a success record
    std::vector<uint8_t> payload;  // payload of a success record
};

inline Parsed Parse(const std::string& line, const char* device = "COM1")
{
    CCommandParser parser;
    EXPECT_EQ(parser.Initialize("", device), 0);
    std::string text = line + "\r\n";
    std::vector<char> response(CMD_RESPONSE_SIZE, '\0');
    std::vector<char> out(CMD_OUTPUT_SIZE, '\0');
    int outLen = 0;
    Parsed p;
    p.result = parser.CommandParsing(text.c_str(), static_cast<int>(text.size()), response.data(), out.data(),
                                     &outLen);
    p.response = response.data();
    StCmdHeader_t rec;
    std::memcpy(&rec, out.data(), sizeof(rec));
    p.id = rec.uiCmdId;
    if (p.result == CMD_RESULT_OK) {
        EXPECT_GE(outLen, CMD_HEADER_SIZE) << line;
        EXPECT_EQ(rec.uiTotalLen, static_cast<uint32_t>(outLen)) << line;
        // The record keeps the line without the blanks at its end.
        std::string kept = line;
        while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t'))
            kept.pop_back();
        p.cmdText = rec.szCmdText;
        EXPECT_EQ(p.cmdText, kept + "\r\n");
        p.parser.assign(rec.szParseDev, strnlen(rec.szParseDev, sizeof(rec.szParseDev)));
        p.dest.assign(rec.szDestDev, strnlen(rec.szDestDev, sizeof(rec.szDestDev)));
        p.payload.assign(out.begin() + CMD_HEADER_SIZE, out.begin() + static_cast<long>(outLen));
    } else if (outLen == CMD_ERRTEXT_SIZE) {
        EXPECT_EQ(rec.uiCmdId, 0u) << line;
        const char* err = out.data() + CMD_HEADER_SIZE;
        p.text.assign(err, strnlen(err, CMD_ERRTEXT_SIZE));
    }
    return p;
}

// Calls a handler directly, as the parser does (zeroed 1280-byte payload).
struct Direct {
    int result = -1;
    int length = -1;  // -1: the handler set no length
    std::string response;
    std::vector<uint8_t> out = std::vector<uint8_t>(CMD_PAYLOAD_SIZE, 0);

    std::vector<uint8_t> Payload() const
    {
        return std::vector<uint8_t>(out.begin(), out.begin() + (length > 0 ? length : 0));
    }
};

inline Direct Call(CmdHandler_t handler, const char* param, const char* line = "")
{
    Direct d;
    std::vector<char> response(CMD_RESPONSE_SIZE, '\0');
    d.result = handler(param, response.data(), d.out.data(), &d.length, 0, line);
    d.response = response.data();
    return d;
}

// "<error text of result>,<detail>" as the parser writes a refusal.
inline std::string Refusal(int result, const std::string& detail)
{
    return std::string(g_errorstring[result]) + "," + detail;
}

// Little-endian byte builder for expected payloads.
class Bytes {
public:
    Bytes& u8(uint32_t v)
    {
        b_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return put(v, 2); }
    Bytes& u32(uint32_t v) { return put(v, 4); }
    Bytes& i16(int32_t v) { return put(static_cast<uint32_t>(v), 2); }
    Bytes& i32(int32_t v) { return put(static_cast<uint32_t>(v), 4); }
    Bytes& f32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return put(v, 4);
    }
    Bytes& f64(double d)
    {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        for (int i = 0; i < 8; ++i)
            b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& zeros(size_t n)
    {
        b_.insert(b_.end(), n, 0);
        return *this;
    }
    // A text in a zero-filled field of n bytes (cut at n: a full field has
    // no terminator).
    Bytes& text(const std::string& s, size_t n)
    {
        std::vector<uint8_t> field(n, 0);
        std::memcpy(field.data(), s.data(), s.size() < n ? s.size() : n);
        b_.insert(b_.end(), field.begin(), field.end());
        return *this;
    }
    Bytes& raw(const std::string& s)
    {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::vector<uint8_t>& v)
    {
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    operator std::vector<uint8_t>() const { return b_; }
    const std::vector<uint8_t>& get() const { return b_; }

private:
    Bytes& put(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> b_;
};

inline std::string Hex(const std::vector<uint8_t>& v)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 15]);
    }
    return s;
}

// Refusal cases: a line, its result and the detail text after the comma.
struct RefusalCase {
    std::string line;
    int result;
    std::string detail;
};

inline void ExpectRefusals(const std::vector<RefusalCase>& cases)
{
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p = Parse(c.line);
        EXPECT_EQ(p.result, c.result) << c.line;
        EXPECT_EQ(p.id, 0u) << c.line;
        EXPECT_EQ(p.text, Refusal(c.result, c.detail)) << c.line;
        EXPECT_TRUE(p.payload.empty()) << c.line;
    }
}

// Accepted cases: a line, its command identifier and the payload bytes.
struct PayloadCase {
    std::string line;
    uint32_t id;
    std::vector<uint8_t> payload;
};

// A non-null `dest` is also checked against the record's destination device.
inline void ExpectPayloads(const std::vector<PayloadCase>& cases, const char* dest = nullptr)
{
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p = Parse(c.line);
        EXPECT_EQ(p.result, CMD_RESULT_OK) << c.line << ": " << p.text;
        if (p.result != CMD_RESULT_OK)
            continue;
        EXPECT_EQ(p.id, c.id) << c.line;
        if (dest != nullptr) {
            EXPECT_EQ(p.dest, dest) << c.line;
        }
        EXPECT_EQ(Hex(p.payload), Hex(c.payload)) << c.line;
    }
}

// StLogCmd_t as bytes.
inline std::vector<uint8_t> LogRequest(const std::string& port, uint32_t logId, uint32_t trigger,
                                       uint32_t periodMs = 0, uint32_t offsetMs = 0, uint32_t hold = 0)
{
    return Bytes().text(port, 32).u32(logId).u32(trigger).u32(periodMs).u32(offsetMs).u32(hold);
}

// A private run-time root (ZOL20_PROC_PATH) and system log for each test, so
// that nothing is read from or written to the shared defaults.
class PrivateRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = zoltest::MakeTempRoot();
        ASSERT_FALSE(m_root.empty());
        setenv("ZOL20_PROC_PATH", m_root.c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", SysLog().c_str(), 1);
        setenv("ZOL_SYSLOG_LEVEL", "7", 1);
    }
    void TearDown() override
    {
        unsetenv("ZOL_SYSLOG_FILE");
        zoltest::RemoveTree(m_root);
    }
    std::string SysLog() const { return m_root + "/syslog.txt"; }
    void WriteLogCount(const std::string& text) const
    {
        std::ofstream(m_root + "/logcount.conf", std::ios::binary | std::ios::trunc) << text;
    }

    std::string m_root;
};

}  // namespace cmdtest
