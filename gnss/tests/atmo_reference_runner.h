// Runs gnss/tests/tools/atmo_reference.py, the independent evaluation of the
// ionosphere and troposphere models, over a batch of request lines.
#ifndef GNSS_TESTS_ATMO_REFERENCE_RUNNER_H
#define GNSS_TESTS_ATMO_REFERENCE_RUNNER_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"

namespace atmo_ref {

using zoltest::DataDir;

inline bool HaveReferenceTables()
{
    struct stat st;
    return stat((DataDir() + "/reference/unb3_table.txt").c_str(), &st) == 0;
}

inline bool HavePython()
{
    // Succeeds only if the interpreter starts and the import works; the output is discarded.
    return std::system("python3 -c 'import math' >/dev/null 2>&1") == 0;
}

// One answer line (whitespace-separated numbers) per request line; empty on failure.
inline std::vector<std::vector<double>> Evaluate(const std::vector<std::string>& requests)
{
    // mkdtemp writes the unique name into this array, so it has to be writable.
    char dir[] = "/tmp/atmoXXXXXX";
    if (!mkdtemp(dir)) return {};
    const std::string in = std::string(dir) + "/req.txt", out = std::string(dir) + "/ans.txt";
    {
        // The inner scope closes the stream, so the requests are on disk before the script reads
        // them.
        std::ofstream f(in);
        for (const auto& r : requests) f << r << "\n";
    }
    const std::string cmd = "python3 '" GNSS_TEST_TOOLS_DIR "/atmo_reference.py' '" + DataDir() + "' < '" + in +
                            "' > '" + out + "'";
    std::vector<std::vector<double>> answers;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream ls(line);
            std::vector<double> v;
            double x;
            while (ls >> x) v.push_back(x);
            // A blank line still adds an empty answer, which keeps answers and requests in step.
            answers.push_back(v);
        }
    }
    // Runs after a failed script too; both files must go first because rmdir removes only an empty
    // directory.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    // With a differing count, answers could no longer be paired with requests by index.
    if (answers.size() != requests.size()) answers.clear();
    return answers;
}

inline std::string Fmt(const std::vector<double>& v)
{
    std::string s;
    char buf[40];
    for (double x : v) {
        // 17 significant digits bring a double back unchanged; the leading blank separates it from
        // the text before it.
        std::snprintf(buf, sizeof buf, " %.17g", x);
        s += buf;
    }
    return s;
}

}  // namespace atmo_ref

#endif
