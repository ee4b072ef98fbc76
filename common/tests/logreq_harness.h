// Test harness for the log-request, mode and provisioning handlers: parses
// one line through CCommandParser::CommandParsing as a port device would,
// builds expected payloads byte by byte (little-endian), and gives each test
// a private run-time root and system log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ZolTestSupport.h"
#include "parser/CommandParser.h"

namespace logreqtest {

struct Parsed {
    int result = -1;
    uint32_t id = 0;               // command identifier of the record
    std::string text;              // error text of a failure record ("" on success)
    std::string parser;            // parsing device of a success record
    std::string dest;              // destination device of a success record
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
    StCmdHeader_t rec;
    std::memcpy(&rec, out.data(), sizeof(rec));
    p.id = rec.uiCmdId;
    if (p.result == CMD_RESULT_OK) {
        EXPECT_GE(outLen, CMD_HEADER_SIZE) << line;
        EXPECT_EQ(rec.uiTotalLen, static_cast<uint32_t>(outLen)) << line;
        EXPECT_EQ(std::string(rec.szCmdText), line + "\r\n");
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

// "<error text>,<detail>" as the parser writes a refusal.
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
    Bytes& i32(int32_t v) { return put(static_cast<uint32_t>(v), 4); }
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
    Bytes& raw(const std::vector<uint8_t>& v)
    {
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    // A text in a zero-filled field of n bytes.
    Bytes& text(const std::string& s, size_t n)
    {
        std::vector<uint8_t> field(n, 0);
        std::memcpy(field.data(), s.data(), s.size() < n ? s.size() : n);
        b_.insert(b_.end(), field.begin(), field.end());
        return *this;
    }
    operator std::vector<uint8_t>() const { return b_; }

private:
    Bytes& put(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    std::vector<uint8_t> b_;
};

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

}  // namespace logreqtest
