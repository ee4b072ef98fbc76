// Geoid grid reader: the whole grid is loaded once per handle.
#include "osal.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Loads a grid of 32-bit integers from a file into memory in one go and serves single cells by row
// and column. Opening checks a 16-byte head and the dimensions before any cell is read, then hands
// the caller a heap-allocated handle. Lookups read that handle's vector and not the file, until
// closing deletes it.
struct StLhGrid_t {
    uint32_t             uiRows = 0;
    uint32_t             uiCols = 0;
    std::vector<int32_t> aiValues;
};

namespace {

constexpr char kTag[8] = {'L', 'H', 'G', 'R', 'D', '0', '1', '\0'};
constexpr uint32_t kMaxCells = 16u * 1024u * 1024u; // far above the 721 x 1449 grid

uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" StLhGrid_t* GetHandleOfLHGRD(const char* pcFileName)
{
    if (pcFileName == nullptr) return nullptr;
    FILE* fp = fopen(pcFileName, "rb");
    if (fp == nullptr) return nullptr;
    unsigned char head[16];
    StLhGrid_t* p = nullptr;
    if (fread(head, 1, sizeof(head), fp) == sizeof(head) && memcmp(head, kTag, sizeof(kTag)) == 0) {
        uint32_t rows = Le32(head + 8), cols = Le32(head + 12);
        // Dividing keeps the check itself from overflowing: 65536 x 65536 would wrap to 0 in 32
        // bits, while 16777216 / 65536 = 256 refuses it. cols is tested first because it is the
        // divisor.
        if (rows > 0 && cols > 0 && rows <= kMaxCells / cols) {
            std::vector<unsigned char> raw(static_cast<size_t>(rows) * cols * 4);
            if (fread(raw.data(), 1, raw.size(), fp) == raw.size()) {
                p = new StLhGrid_t;
                p->uiRows = rows;
                p->uiCols = cols;
                p->aiValues.resize(static_cast<size_t>(rows) * cols);
                for (size_t i = 0; i < p->aiValues.size(); ++i)
                    p->aiValues[i] = static_cast<int32_t>(Le32(raw.data() + 4 * i));
            }
        }
    }
    fclose(fp);
    return p;
}

extern "C" int GetDataFromLHGRD(StLhGrid_t* pstHandle, int iRow, int iColumn)
{
    if (pstHandle == nullptr || iRow < 0 || iColumn < 0 || static_cast<uint32_t>(iRow) >= pstHandle->uiRows ||
        static_cast<uint32_t>(iColumn) >= pstHandle->uiCols)
        return 0;
    // Cells lie row by row: with 1449 columns, row 2, column 3 is at 2 * 1449 + 3 = 2901.
    return pstHandle->aiValues[static_cast<size_t>(iRow) * pstHandle->uiCols + static_cast<size_t>(iColumn)];
}

extern "C" void CloseLHGRD(StLhGrid_t* pstHandle) { delete pstHandle; }
