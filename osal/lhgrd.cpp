// Geoid grid reader: loads a GTX grid once and serves its values in
// centimetres on the quarter-degree lattice the geoid code indexes.
#include "osal/osal_lhgrd.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr double kStep = 0.25;
constexpr int kColumnsPer360 = 1440;
constexpr long long kMaxCells = 64LL * 1024 * 1024;

}  // namespace

// One loaded grid, its cells stored row after row, so cell (r, c) is cm[r * cols + c].
struct StLhGrid_t {
    int rowOfSouth;      // lattice row (latitude -90 + row/4) of the grid's first row
    int columnOfWest;    // lattice column of longitude lon0 (-1 + column/4)
    int rows;
    int cols;
    std::vector<int32_t> cm;
};

namespace {

std::mutex g_mutex;
std::vector<std::unique_ptr<StLhGrid_t>> g_grids;  // every grid opened, kept for the process

// Assembles the bytes by shifting, so the result does not depend on the machine's own byte order.
double BigEndianDouble(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    double d;
    memcpy(&d, &v, sizeof d);
    return d;
}

int32_t BigEndianInt(const unsigned char* p) {
    uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    int32_t i;
    memcpy(&i, &v, sizeof i);
    return i;
}

float BigEndianFloat(const unsigned char* p) {
    uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    float f;
    memcpy(&f, &v, sizeof f);
    return f;
}

// Whole number of quarter degrees, or false.
bool QuarterIndex(double degrees, int* index) {
    if (!std::isfinite(degrees) || std::fabs(degrees) > 1000.0) return false;
    double q = degrees / kStep;
    double r = std::nearbyint(q);
    // -88.75 degrees gives -355; 10.1 gives 40.4 and is refused, because it lies between lattice
    // points.
    if (std::fabs(q - r) > 1e-6) return false;
    *index = static_cast<int>(r);
    return true;
}

std::unique_ptr<StLhGrid_t> Load(const char* name) {
    FILE* f = fopen(name, "rb");
    if (f == nullptr) return nullptr;
    // Closes the file on each of the returns below.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
    unsigned char head[40];
    if (fread(head, 1, sizeof head, f) != sizeof head) return nullptr;
    double lat0 = BigEndianDouble(head), lon0 = BigEndianDouble(head + 8);
    double dlat = BigEndianDouble(head + 16), dlon = BigEndianDouble(head + 24);
    int rows = BigEndianInt(head + 32), cols = BigEndianInt(head + 36);
    // Written as a negated test so that a NaN step is refused too.
    if (!(std::fabs(dlat - kStep) < 1e-9 && std::fabs(dlon - kStep) < 1e-9)) return nullptr;
    // A full turn of 1440 columns is required because GetDataFromLHGRD wraps into 0 to 1439
    // without comparing with cols. The product is formed in 64 bits, so large sizes cannot
    // overflow before the limit is checked.
    if (rows <= 0 || cols < kColumnsPer360 || static_cast<long long>(rows) * cols > kMaxCells) return nullptr;
    auto g = std::make_unique<StLhGrid_t>();
    int southQ, westQ;
    if (!QuarterIndex(lat0, &southQ) || !QuarterIndex(lon0, &westQ)) return nullptr;
    g->rowOfSouth = southQ + 360;   // latitude -90 is lattice row 0
    g->columnOfWest = westQ + 4;    // longitude -1 is lattice column 0
    g->rows = rows;
    g->cols = cols;
    size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    std::vector<unsigned char> raw(cells * 4);
    if (fread(raw.data(), 1, raw.size(), f) != raw.size()) return nullptr;
    g->cm.resize(cells);
    for (size_t i = 0; i < cells; ++i) {
        float m = BigEndianFloat(&raw[i * 4]);
        // Cells without data (NaN, or the format's -88.8888 marker) and
        // impossible values read as 0.
        if (!std::isfinite(m) || std::fabs(m + 88.8888f) < 1e-3f || std::fabs(m) > 1000.0f) m = 0.0f;
        // Rounds to the nearest centimetre: -30.5 m is stored as -3050.
        g->cm[i] = static_cast<int32_t>(std::lround(static_cast<double>(m) * 100.0));
    }
    return g;
}

}  // namespace

extern "C" StLhGrid_t* GetHandleOfLHGRD(char const* name) {
    if (name == nullptr || *name == '\0') return nullptr;
    // Reads the file before taking the lock, so lookups in other grids are not held up. Each call
    // loads its own copy, even for the same name, and the handle stays valid until CloseLHGRD.
    std::unique_ptr<StLhGrid_t> g = Load(name);
    if (!g) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_grids.push_back(std::move(g));
    return g_grids.back().get();
}

// The handle is compared with the open grids before it is used, so null or an unknown handle gives
// 0. Since 0 is also a real cell value, callers cannot tell the two apart.
extern "C" int GetDataFromLHGRD(StLhGrid_t* handle, int row, int column) {
    const StLhGrid_t* g = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const auto& p : g_grids)
            if (p.get() == handle) g = p.get();
    }
    if (g == nullptr) return 0;
    long long r = static_cast<long long>(row) - g->rowOfSouth;
    // Rows past either edge take the nearest row, while columns wrap around the globe.
    if (r < 0) r = 0;
    if (r >= g->rows) r = g->rows - 1;
    long long c = (static_cast<long long>(column) - g->columnOfWest) % kColumnsPer360;
    // The remainder keeps its sign: column 0 with the grid starting at column 4 gives -4, which
    // becomes 1436.
    if (c < 0) c += kColumnsPer360;
    return g->cm[static_cast<size_t>(r) * static_cast<size_t>(g->cols) + static_cast<size_t>(c)];
}

// Frees the grid and ends its handle; null or an unknown handle changes nothing.
extern "C" void CloseLHGRD(StLhGrid_t* handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_grids.begin(); it != g_grids.end(); ++it) {
        if (it->get() == handle) {
            g_grids.erase(it);
            return;
        }
    }
}
