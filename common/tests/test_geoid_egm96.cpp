// Geoid undulation on the real quarter-degree EGM96 grid, checked against an
// independent evaluation of the same grid by PROJ's cct (bilinear).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/geoid/zol_geoid.h"

namespace {

// A non-empty VELMARO_DATA_NAME wins over the proj-data default. An unreadable file gives an empty
// string, which both tests turn into a failure.
std::string GridPath() {
    const char* env = getenv("VELMARO_DATA_NAME");
    std::string p = env && *env ? env : "/usr/share/proj/egm96_15.gtx";
    return access(p.c_str(), R_OK) == 0 ? p : std::string();
}

// Tries the PATH directories in order and returns the first match this user may execute, or an
// empty string.
std::string FindProgram(const char* name) {
    const char* path = getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string p = dir + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// Runs a program with its arguments, standard output into `outPath`.
int RunProgram(const std::vector<std::string>& args, const std::string& outPath) {
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit, so it neither flushes stdio buffers copied from the
        // parent nor runs the parent's exit handlers. Status 127 stands for a failed open or exec.
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) _exit(127);
        dup2(fd, 1);
        std::vector<char*> argv;
        // These pointers borrow from `args`, which stays alive until execv replaces the process
        // image.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GeoidEgm96, AgreesWithIndependentEvaluation) {
    const std::string grid = GridPath();
    if (grid.empty()) GTEST_FAIL() << "EGM96 grid not installed (Debian package proj-data)";
    const std::string cct = FindProgram("cct");
    if (cct.empty()) GTEST_FAIL() << "cct not installed (Debian package proj-bin)";
    setenv("VELMARO_DATA_NAME", grid.c_str(), 1);
    ASSERT_EQ(1, CanGetUndulationData());

    char dirTemplate[] = "/tmp/zolgeoidXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    const std::string in = dir + "/points.txt", out = dir + "/cct.txt";

    // The fixed seed repeats the same points on each run. Latitudes stop at 89 degrees, clear of
    // the caps near the poles where a constant is returned instead of a grid value.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> lat(-89.0, 89.0), lon(-180.0, 180.0);
    std::vector<std::pair<double, double>> points;
    {
        // The inner block closes the stream, so all points are on disk before cct reads them.
        std::ofstream f(in);
        f.precision(12);
        for (int i = 0; i < 1000; ++i) {
            points.emplace_back(lat(rng), lon(rng));
            f << points.back().second << " " << points.back().first << " 0 0\n";  // cct takes x = longitude first
        }
    }
    // The input height is 0 and the multiplier is 1, so the height cct prints is the grid value
    // itself; vgridshift would otherwise subtract it.
    ASSERT_EQ(0, RunProgram({cct, "-d", "6", "+proj=vgridshift", "+grids=" + grid, "+multiplier=1", in}, out));

    std::ifstream f(out);
    std::vector<double> diffs;
    std::string line;
    size_t i = 0;
    while (std::getline(f, line) && i < points.size()) {
        std::istringstream ls(line);
        double x, y, h;
        // A line that does not start with three numbers is skipped without advancing `i`, which
        // keeps results paired with their points.
        if (!(ls >> x >> y >> h)) continue;
        double ours = GetUndulation(points[i].first, points[i].second);
        diffs.push_back(std::fabs(ours - h));
        EXPECT_LT(diffs.back(), 0.5) << points[i].first << " " << points[i].second << " ours " << ours
                                     << " cct " << h;
        ++i;
    }
    // Lines missing from cct's output would leave `diffs` short, so this must hold before the
    // median is taken.
    ASSERT_EQ(points.size(), diffs.size());
    std::sort(diffs.begin(), diffs.end());
    std::cout << "spline against bilinear: median " << diffs[diffs.size() / 2] << " m, largest " << diffs.back()
              << " m\n";
    // Spline and bilinear values differ between nodes, so single points get half a metre, while
    // the median is held to 2 cm.
    EXPECT_LT(diffs[diffs.size() / 2], 0.02) << "median difference";
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir.c_str());
}

// Grid nodes: the spline passes through the samples, so the value there is the
// grid's own value rounded to centimetres.
TEST(GeoidEgm96, NodesMatchTheFile) {
    const std::string grid = GridPath();
    if (grid.empty()) GTEST_FAIL() << "EGM96 grid not installed (Debian package proj-data)";
    setenv("VELMARO_DATA_NAME", grid.c_str(), 1);
    ASSERT_EQ(1, CanGetUndulationData());
    std::ifstream f(grid, std::ios::binary);
    std::vector<unsigned char> head(40);
    f.read(reinterpret_cast<char*>(head.data()), 40);
    auto value = [&](int row, int col) {
        unsigned char b[4];
        // Values follow a 40-byte header, row by row from the south, 1440 to a row. Latitude 0,
        // longitude 0 is row 360, column 720, at byte 40 + 4 * 519120 = 2076520.
        f.seekg(40 + 4 * (static_cast<long>(row) * 1440 + col));
        f.read(reinterpret_cast<char*>(b), 4);
        // The file stores big-endian floats; building the integer by shifts works on either host
        // byte order.
        uint32_t v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        float m;
        memcpy(&m, &v, 4);
        return m;
    };
    for (double la : {-60.0, -12.25, 0.0, 27.5, 51.75, 85.0}) {
        for (double lo : {-179.75, -74.0, 0.0, 13.25, 100.5, 179.75}) {
            // All coordinates are multiples of 0.25, so the products are whole numbers and the
            // casts lose nothing: 27.5 gives row 470.
            int row = static_cast<int>((la + 90) * 4), col = static_cast<int>((lo + 180) * 4);
            // Rounding to centimetres can shift a value by 0.005; the rest is room for float
            // error.
            EXPECT_NEAR(value(row, col), GetUndulation(la, lo), 0.006) << la << " " << lo;
        }
    }
}

}  // namespace
