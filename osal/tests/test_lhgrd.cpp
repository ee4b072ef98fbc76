// Geoid grid reader on small GTX files written by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "osal/osal_lhgrd.h"

namespace {

// Writes GTX files into a temporary directory, opens them through the grid reader's C interface
// and compares the cells looked up with the values the files were filled from. A GtxLayout
// describes the header and any cut at the end, WriteGtx turns it into bytes, and TempDir keeps the
// path so that its destructor can remove the file. Other cases cover files that must be refused,
// pointers that are no handle, and a node of an installed EGM96 grid.
class TempDir {
public:
    TempDir() {
        char t[] = "/tmp/zolgrdXXXXXX";
        // mkdtemp fills in the X's of t itself, so t holds the real directory name after the call.
        path_ = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        // The files go first because rmdir removes only an empty directory.
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(path_.c_str());
    }
    std::string File(const std::string& name) {
        // The path is recorded whether or not a file is ever made there; unlink on a missing one
        // merely fails.
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

void PutBE(std::vector<unsigned char>& out, const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    // Last byte first: 721 is held as D1 02 00 00 and goes out as 00 00 02 D1.
    for (size_t i = 0; i < n; ++i) out.push_back(b[n - 1 - i]);  // this machine is little-endian
}

// The defaults cover the globe: 180 / 0.25 + 1 = 721 rows with both poles, and 360 / 0.25 = 1440
// columns with no meridian repeated.
struct GtxLayout {
    double lat0 = -90, lon0 = -180, dlat = 0.25, dlon = 0.25;
    int32_t rows = 721, cols = 1440;
    size_t dropBytes = 0;  // cut from the end
};

std::string WriteGtx(TempDir& dir, const std::string& name, const GtxLayout& s,
                     const std::function<float(int, int)>& metres) {
    std::vector<unsigned char> b;
    PutBE(b, &s.lat0, 8);
    PutBE(b, &s.lon0, 8);
    PutBE(b, &s.dlat, 8);
    PutBE(b, &s.dlon, 8);
    PutBE(b, &s.rows, 4);
    PutBE(b, &s.cols, 4);
    // Zero or negative rows write no cells, which leaves the header alone.
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c) {
            float v = metres(r, c);
            PutBE(b, &v, 4);
        }
    // The cut is limited to what is there, since a larger one would wrap the unsigned size.
    b.resize(b.size() - std::min(s.dropBytes, b.size()));
    std::string path = dir.File(name);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
    return path;
}

// A value in whole centimetres for every cell, different for near cells.
int CellCm(int r, int c) { return ((r * 131 + c * 7) % 20001) - 10000; }

TEST(GeoidGrid, GlobalGridFromMinus180) {
    TempDir dir;
    std::string p = WriteGtx(dir, "g.gtx", GtxLayout{}, [](int r, int c) { return CellCm(r, c) / 100.0f; });
    StLhGrid_t* h = GetHandleOfLHGRD(p.c_str());
    ASSERT_NE(nullptr, h);
    // Lattice row r is latitude -90 + r/4; lattice column c is longitude
    // -1 + c/4, i.e. file column (c - 4 + 720) mod 1440.
    for (int row : {0, 1, 359, 360, 719, 720})
        for (int col : {0, 3, 4, 5, 720, 1443, 1444, 1445, 1448})
            EXPECT_EQ(CellCm(row, (col + 716) % 1440), GetDataFromLHGRD(h, row, col)) << row << " " << col;
    // Both are file column 720: 4 + 716, and (1444 + 716) mod 1440.
    EXPECT_EQ(GetDataFromLHGRD(h, 100, 4), GetDataFromLHGRD(h, 100, 1444));  // 0 and 360 degrees
    EXPECT_EQ(GetDataFromLHGRD(h, 0, 7), GetDataFromLHGRD(h, -9, 7));          // beyond the south row
    EXPECT_EQ(GetDataFromLHGRD(h, 720, 7), GetDataFromLHGRD(h, 900, 7));
    // Columns 1439 and -1 are 1440 apart, one full turn, so both mean file column 715.
    EXPECT_EQ(GetDataFromLHGRD(h, 5, 1439), GetDataFromLHGRD(h, 5, -1));
    CloseLHGRD(h);
    EXPECT_EQ(0, GetDataFromLHGRD(h, 100, 4));  // a closed handle is unknown
}

TEST(GeoidGrid, GridFromZeroWithRepeatedColumn) {
    TempDir dir;
    GtxLayout s;
    s.lon0 = 0;
    s.cols = 1441;
    // File column 1440 is longitude 360 and must repeat column 0, hence the remainder.
    std::string p = WriteGtx(dir, "g0.gtx", s, [](int r, int c) { return CellCm(r, c % 1440) / 100.0f; });
    StLhGrid_t* h = GetHandleOfLHGRD(p.c_str());
    ASSERT_NE(nullptr, h);
    // This file starts at longitude 0, so lattice column 4 is file column 0. Column 0 gives -4,
    // whose remainder stays negative in C++; adding 1440 before the second remainder makes it
    // 1436.
    for (int col : {0, 3, 4, 100, 1443, 1444, 1448})
        EXPECT_EQ(CellCm(200, ((col - 4) % 1440 + 1440) % 1440), GetDataFromLHGRD(h, 200, col)) << col;
}

TEST(GeoidGrid, CellsWithoutDataReadZero) {
    TempDir dir;
    std::string p = WriteGtx(dir, "nd.gtx", GtxLayout{}, [](int r, int c) {
        if (c == 720 && r == 360) return -88.8888f;
        if (c == 721 && r == 360) return std::numeric_limits<float>::quiet_NaN();
        return 12.34f;
    });
    StLhGrid_t* h = GetHandleOfLHGRD(p.c_str());
    ASSERT_NE(nullptr, h);
    // Lattice column 6 is file column 722, just past the two special cells, so it shows that their
    // neighbour keeps its value.
    EXPECT_EQ(1234, GetDataFromLHGRD(h, 360, 6));
    EXPECT_EQ(0, GetDataFromLHGRD(h, 360, 4));  // longitude 0 is file column 720
    EXPECT_EQ(0, GetDataFromLHGRD(h, 360, 5));
}

TEST(GeoidGrid, UnusableFilesGiveNoHandle) {
    TempDir dir;
    auto flat = [](int, int) { return 1.0f; };
    struct Case {
        const char* name;
        GtxLayout layout;
    };
    std::vector<Case> cases;
    GtxLayout s;
    s.dropBytes = 1;
    cases.push_back({"truncated", s});
    s = {};
    // This is the size of all the cells, so just the 40-byte header remains.
    s.dropBytes = 721 * 1440 * 4;
    cases.push_back({"header only", s});
    s = {};
    // 361 x 720 is a complete globe at this step, so the step is the one thing that differs from a
    // usable grid.
    s.dlat = s.dlon = 0.5;
    s.rows = 361;
    s.cols = 720;
    cases.push_back({"half-degree", s});
    s = {};
    // 100 columns of 0.25 degrees span only 25 degrees.
    s.cols = 100;
    s.rows = 10;
    cases.push_back({"not all longitudes", s});
    s = {};
    s.rows = 0;
    cases.push_back({"no rows", s});
    s = {};
    s.rows = -721;
    cases.push_back({"negative rows", s});
    s = {};
    s.lat0 = -90.1;
    cases.push_back({"off the lattice", s});
    s = {};
    s.lat0 = std::numeric_limits<double>::quiet_NaN();
    cases.push_back({"origin not a number", s});
    s = {};
    s.rows = 100000;
    s.cols = 100000;
    s.dropBytes = static_cast<size_t>(100000) * 100000 * 4;
    cases.push_back({"huge dimensions", s});
    for (const auto& c : cases) {
        std::string name = c.name;
        for (auto& ch : name)
            if (ch == ' ') ch = '_';
        // The product is taken in 64 bits because 100000 x 100000 overflows an int. A default grid
        // has 1038240 cells and stays below the limit.
        if (c.layout.rows > 0 && static_cast<long long>(c.layout.rows) * c.layout.cols > 2000000) {
            // write the header alone for the huge case
            GtxLayout hs = c.layout;
            hs.rows = hs.cols = 0;
            std::string p = WriteGtx(dir, name, hs, flat);
            std::vector<unsigned char> b;
            FILE* f = fopen(p.c_str(), "r+b");
            fseek(f, 32, SEEK_SET);
            PutBE(b, &c.layout.rows, 4);
            PutBE(b, &c.layout.cols, 4);
            fwrite(b.data(), 1, b.size(), f);
            fclose(f);
            EXPECT_EQ(nullptr, GetHandleOfLHGRD(p.c_str())) << c.name;
            continue;
        }
        std::string p = WriteGtx(dir, name, c.layout, flat);
        EXPECT_EQ(nullptr, GetHandleOfLHGRD(p.c_str())) << c.name;
    }
    EXPECT_EQ(nullptr, GetHandleOfLHGRD(dir.File("missing.gtx").c_str()));
    EXPECT_EQ(nullptr, GetHandleOfLHGRD(""));
    EXPECT_EQ(nullptr, GetHandleOfLHGRD(nullptr));
}

TEST(GeoidGrid, UnknownHandleReadsZero) {
    int notAGrid = 5;
    EXPECT_EQ(0, GetDataFromLHGRD(reinterpret_cast<StLhGrid_t*>(&notAGrid), 10, 10));
    EXPECT_EQ(0, GetDataFromLHGRD(nullptr, 10, 10));
    CloseLHGRD(reinterpret_cast<StLhGrid_t*>(&notAGrid));  // ignored
}

TEST(GeoidGrid, RealFileNode) {
    const char* path = "/usr/share/proj/egm96_15.gtx";
    // A missing grid fails the test instead of skipping it, and GTEST_FAIL returns before the
    // open.
    if (access(path, R_OK) != 0) GTEST_FAIL() << "EGM96 grid not installed (Debian package proj-data)";
    StLhGrid_t* h = GetHandleOfLHGRD(path);
    ASSERT_NE(nullptr, h);
    // Latitude 20, longitude 10 holds 26.5044 m in the file.
    EXPECT_EQ(2650, GetDataFromLHGRD(h, (20 + 90) * 4, (10 + 1) * 4));
}

}  // namespace
