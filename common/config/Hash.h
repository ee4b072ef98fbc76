// Small open-addressing lookup table keyed by a 32-bit hash or number.
#pragma once

#include <cstdint>

// One row of a CHash table; key 0 marks an empty row.
struct StHashList_t {
    uint32_t uiKey;
    uint32_t uiSecond;
    uint32_t uiThird;
    uint32_t uiFourth;
};
static_assert(sizeof(StHashList_t) == 16, "StHashList_t is 16 bytes");

// The save-type table of the saved-configuration store: 105 rows keyed by
// command identifier; the fourth column is the save type of its saved text.
constexpr int kSaveTypeTableRows = 105;
extern "C" StHashList_t sthashList[kSaveTypeTableRows];

class CHash {
public:
    CHash();
    virtual ~CHash();

    // 1 for null rows, else 0.
    int SetHashList(StHashList_t* rows, unsigned short count);

    // BKDR hash with seed 131 over signed bytes, AND 0x7fffffff.
    static unsigned int BKDRHashFunc(char const* text);

    // 0 found (the non-null outputs written), 1 not found or empty table,
    // 2 bad argument.
    int Search(char const* text, unsigned long* third, unsigned long* fourth, int* second);
    // Searches the characters start..end of `text` (at most 127), leading
    // spaces skipped.
    int Search(char const* text, int start, int end, unsigned long* third, unsigned long* fourth, int* second);
    int Search_NumKey(unsigned int key, unsigned long* third, unsigned long* fourth, int* second);
    int Search_NumKey(unsigned int key, unsigned char** row);

    // Index of the row holding `key` by the probe sequence, -1 when absent.
    // Also used to place rows when a table is built.
    static int Probe(const StHashList_t* rows, unsigned short count, unsigned int key, bool forInsert);

private:
    StHashList_t* m_pstRows;
    unsigned short m_usCount;
};
