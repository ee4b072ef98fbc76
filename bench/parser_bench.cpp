// Timing of the command parser: every example line of the command table
// (the help texts' examples), plus log requests in their usual forms, parsed
// as a port would hand them over (CR LF ended). Lines per second; the share
// of lines that parse is reported so a faster parser that refuses more is
// seen at once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/parser/CommandParser.h"
#include "common/tables/CmdTables.h"

namespace {

std::vector<std::string> ExampleLines()
{
    std::vector<std::string> lines;
    for (const tagFuncPt_t& row : g_astCmdNameTable)
        if (row.pszExample != nullptr && row.pszExample[0] != '\0') lines.push_back(std::string(row.pszExample) + "\r\n");
    // Log requests as users type them most.
    for (const char* l : {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM2 GPGGA ONTIME 0.05", "LOG RANGEB ONTIME 1",
                          "LOG COM1 BESTPOSB ONTIME 0.05", "UNLOG COM1 GPGGA", "UNLOGALL COM2", "LOG VERSIONA ONCE"})
        lines.push_back(std::string(l) + "\r\n");
    return lines;
}

void BM_CommandParserLines(benchmark::State& st)
{
    const std::vector<std::string> lines = ExampleLines();
    CCommandParser parser;
    if (parser.Initialize("", "COM1") != 0) {
        st.SkipWithError("the parser refused the device name COM1");
        return;
    }
    std::vector<char> response(CMD_RESPONSE_SIZE), out(CMD_OUTPUT_SIZE);
    int64_t parsed = 0;
    long ok = 0;
    for (auto _ : st) {
        ok = 0;
        for (const std::string& l : lines) {
            int outLen = -1;
            const int r = parser.CommandParsing(l.c_str(), static_cast<int>(l.size()), response.data(), out.data(),
                                                &outLen);
            if (r == CMD_RESULT_OK) ++ok;
            benchmark::DoNotOptimize(out.data());
        }
        parsed += static_cast<int64_t>(lines.size());
    }
    st.counters["lines/s"] = benchmark::Counter(static_cast<double>(parsed), benchmark::Counter::kIsRate);
    st.counters["lines"] = static_cast<double>(lines.size());
    st.counters["ok"] = static_cast<double>(ok);
}
BENCHMARK(BM_CommandParserLines)->Unit(benchmark::kMicrosecond);

}  // namespace
