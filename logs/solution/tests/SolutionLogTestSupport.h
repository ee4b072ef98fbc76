// Helpers of the solution-log tests: an output port, the checked body of a
// '#' log line and a fixture that runs handlers on a solution set.
#ifndef ZOL_LOGS_SOLUTION_TESTS_SOLUTIONLOGTESTSUPPORT_H
#define ZOL_LOGS_SOLUTION_TESTS_SOLUTIONLOGTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logs/solution/forms/LogForms.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "main/base/registry/LogRequestTable.h"
#include "common/util/zol_util.h"

namespace soltest {

// COM1 at address 0xC0, active.
inline StLogOutPort_t Port()
{
    StLogOutPort_t p;
    memset(&p, 0, sizeof(p));
    strcpy(p.szPortName, "COM1");
    p.ucPortAddr = 0xC0;
    p.ucActive = 1;
    return p;
}

// The body of a '#' log: between ';' and '*'; the CRC-32 after '*' must be
// the one of everything between '#' and '*'.
inline std::string CheckedBody(const std::string& line)
{
    const size_t semi = line.find(';'), star = line.rfind('*');
    EXPECT_EQ(line[0], '#');
    EXPECT_NE(star, std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    if (semi == std::string::npos || star == std::string::npos || star < semi) return "";
    char crc[16];
    snprintf(crc, sizeof crc, "%08x", CalculateCRC32(line.data() + 1, static_cast<int>(star - 1)));
    EXPECT_EQ(line.substr(star + 1, 8), crc);
    return line.substr(semi + 1, star - semi - 1);
}

// Handlers called with a solution set into a fresh output area on COM1.
class SolutionLogFixture : public ::testing::Test {
protected:
    void ResetOutput()
    {
        out_.assign(ZOL_LOG_OUT_ROOM, '\0');
        port_ = Port();
    }
    std::string Run(ZolLogHandler_t h, int* result = nullptr)
    {
        int len = 0;
        const int r = h(&set_, sizeof(set_), &port_, out_.data(), &len, nullptr);
        if (result != nullptr) *result = r;
        return std::string(out_.data(), static_cast<size_t>(len));
    }
    StPvtSolutionSet_t set_;
    std::vector<char> out_;
    StLogOutPort_t port_;
};

} // namespace soltest

#endif
