// The lookup table class and the save-type table of the saved configuration.
#include "common/config/Hash.h"

#include <cstring>

// Rows keyed by command identifier, placed by the probe sequence of CHash
// (identifiers inserted in ascending order). Only the fourth column is read:
// the save type of the command's saved text, 0 unless given.
StHashList_t sthashList[kSaveTypeTableRows] = {
    {1018, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0},
    {0, 0, 0, 0}, {951, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {20021, 0, 0, 1057}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {493, 0, 0, 0}, {18, 0, 0, 0}, {19, 0, 0, 0},
    {20, 0, 0, 0}, {861, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {27, 0, 0, 0}, {28, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {214, 0, 0, 0}, {137, 0, 0, 0}, {138, 0, 0, 0}, {2001, 0, 0, 0},
    {0, 0, 0, 0}, {36, 0, 0, 0}, {0, 0, 0, 0}, {38, 0, 0, 0}, {144, 0, 0, 0},
    {763, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {44, 0, 0, 0},
    {0, 0, 0, 0}, {11101, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {997, 0, 0, 1055}, {0, 0, 0, 0}, {999, 0, 0, 0},
    {160, 0, 0, 0}, {1001, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1004, 0, 0, 1054},
    {0, 0, 0, 0}, {1006, 0, 0, 0}, {0, 0, 0, 0}, {230, 0, 0, 0}, {0, 0, 0, 0},
    {1010, 0, 0, 0}, {1011, 0, 0, 0}, {1012, 0, 0, 0}, {1013, 0, 0, 0}, {1014, 0, 0, 0},
    {910, 0, 0, 0}, {1016, 0, 0, 0}, {177, 0, 0, 0}, {178, 0, 0, 0}, {1019, 0, 0, 0},
    {1020, 0, 0, 0}, {1021, 0, 0, 0}, {0, 0, 0, 0}, {183, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {1008, 0, 0, 0}, {5001, 0, 0, 0}, {11201, 0, 0, 0}, {5002, 0, 0, 0}, {11202, 0, 0, 0},
    {0, 0, 0, 0}, {11203, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    {0, 0, 0, 0}, {0, 0, 0, 0}, {97, 0, 0, 0}, {0, 0, 0, 0}, {1015, 0, 0, 0},
    {5020, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1017, 0, 0, 0}, {0, 0, 0, 0},
};

CHash::CHash() : m_pstRows(nullptr), m_usCount(0) {}

CHash::~CHash() = default;

// Keeps the pointer and copies nothing, so the rows must outlive their use here. A count of 0 is
// accepted and makes later lookups find nothing; null rows leave the earlier table in place.
int CHash::SetHashList(StHashList_t* rows, unsigned short count) {
    if (rows == nullptr) return 1;
    m_pstRows = rows;
    m_usCount = count;
    return 0;
}

// Each step multiplies by 131 and adds the next byte, wrapping at 32 bits: "AB" gives 65 * 131 +
// 66 = 8581. A null or empty text gives 0, the key Probe refuses, so neither is found.
unsigned int CHash::BKDRHashFunc(char const* text) {
    if (text == nullptr) return 0;
    uint32_t h = 0;
    for (const char* p = text; *p; ++p)
        h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    // With the top bit cleared, a row whose key is above 2147483647 can be reached by number but
    // not by text.
    return h & 0x7fffffffu;
}

// Starts at key % count and moves on by key % 47 plus a step that grows by one each time. In the
// 105 rows of sthashList, 1018 starts at 73, finds 178 there, and goes to (31 + 73 + 1) % 105 = 0,
// where it is stored.
int CHash::Probe(const StHashList_t* rows, unsigned short count, unsigned int key, bool forInsert) {
    // Key 0 marks empty rows, so it is never a key of its own.
    if (rows == nullptr || count == 0 || key == 0) return -1;
    unsigned int index = key % count;
    // The probe steps need not visit every slot; a bounded walk keeps a full
    // table from looping for ever.
    for (unsigned int d = 1; d <= 4u * count + 1u; ++d) {
        if (rows[index].uiKey == key) return forInsert ? -1 : static_cast<int>(index);
        // An empty row ends the search, so emptying one row of a filled table can hide keys placed
        // further along its path.
        if (rows[index].uiKey == 0) return forInsert ? static_cast<int>(index) : -1;
        index = (key % 47u + index + d) % count;
    }
    return -1;
}

int CHash::Search(char const* text, unsigned long* third, unsigned long* fourth, int* second) {
    if (text == nullptr) return 2;
    if (m_pstRows == nullptr || m_usCount == 0) return 1;
    return Search_NumKey(BKDRHashFunc(text), third, fourth, second);
}

// Both ends are inclusive: start 2 and end 4 take three characters.
int CHash::Search(char const* text, int start, int end, unsigned long* third, unsigned long* fourth, int* second) {
    if (text == nullptr || end < start || start < 0) return 2;
    // Looks at no more than start characters, so a text that ends earlier is noticed before text +
    // start is read.
    size_t len = strnlen(text, static_cast<size_t>(start));
    if (len < static_cast<size_t>(start)) return 1;  // start lies past the text
    char word[128];
    size_t n = static_cast<size_t>(end) - static_cast<size_t>(start) + 1;
    if (n > sizeof word - 1) n = sizeof word - 1;
    n = strnlen(text + start, n);
    memcpy(word, text + start, n);
    word[n] = '\0';
    const char* p = word;
    while (*p == ' ') ++p;
    // A range of spaces only leaves an empty word, whose hash 0 gives 1, not found.
    return Search(p, third, fourth, second);
}

// On failure the outputs keep their old values, so a caller sets its defaults first, as SaveTypeOf
// does.
int CHash::Search_NumKey(unsigned int key, unsigned long* third, unsigned long* fourth, int* second) {
    unsigned char* row = nullptr;
    int rc = Search_NumKey(key, &row);
    if (rc != 0) return rc;
    const auto* r = reinterpret_cast<const StHashList_t*>(row);
    if (third) *third = r->uiThird;
    if (fourth) *fourth = r->uiFourth;
    if (second) *second = static_cast<int>(r->uiSecond);
    return 0;
}

int CHash::Search_NumKey(unsigned int key, unsigned char** row) {
    if (m_pstRows == nullptr || m_usCount == 0) return 1;
    int i = Probe(m_pstRows, m_usCount, key, false);
    if (i < 0) return 1;
    // Points into the table itself, not at a copy: a write through it changes the row for every
    // user of that table.
    if (row) *row = reinterpret_cast<unsigned char*>(&m_pstRows[i]);
    return 0;
}
