// The lookup table class and the save-type table.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/config/Hash.h"

namespace {

// Checks the hash lookup from the bottom up: the text hash is compared with values worked out by
// hand, then tables keyed by it are searched by number and by text. The rows come from sthashList
// or are placed here through CHash::Probe, and a CHash finds keys only after SetHashList has given
// it a table. Searches answer 0 for found, 1 for not found and 2 for bad arguments.
TEST(CHashTable, BkdrKnownAnswers) {
    EXPECT_EQ(65u, CHash::BKDRHashFunc("A"));
    // Each step multiplies by 131 and adds the next byte: 65 * 131 + 66 = 8581.
    EXPECT_EQ(8581u, CHash::BKDRHashFunc("AB"));
    EXPECT_EQ(0u, CHash::BKDRHashFunc(""));
    EXPECT_EQ(0x7fffffffu, CHash::BKDRHashFunc("\xff"));  // bytes count as signed
    EXPECT_EQ((65u * 131u + 0xffffff80u) & 0x7fffffffu, CHash::BKDRHashFunc("A\x80"));
    // Wraps modulo 2^32 before the mask.
    uint32_t h = 0;
    for (char c : std::string("SAVECONFIGURATIONOFTHEPORTS")) h = h * 131u + static_cast<uint32_t>(c);
    EXPECT_EQ(h & 0x7fffffffu, CHash::BKDRHashFunc("SAVECONFIGURATIONOFTHEPORTS"));
}

TEST(CHashTable, SaveTypeTable) {
    const std::set<unsigned> keys = {1,    3,    4,    18,   19,   20,   27,   28,   36,    38,    44,
                                     97,   137,  138,  144,  160,  177,  178,  183,  214,   230,   493,
                                     763,  861,  910,  951,  997,  999,  1001, 1004, 1006,  1008,  1010,
                                     1011, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019,  1020,  1021,
                                     2001, 5001, 5002, 5020, 11101, 11201, 11202, 11203, 20021};
    int used = 0;
    // Key 0 marks an empty row. An equal count here, with each listed id found below, rules out
    // extra keys in the table.
    for (const auto& row : sthashList) used += row.uiKey != 0;
    EXPECT_EQ(static_cast<int>(keys.size()), used);

    CHash hash;
    ASSERT_EQ(0, hash.SetHashList(sthashList, kSaveTypeTableRows));
    // The sweep runs past the largest key, 20021, so ids between and beyond the keys must miss
    // too.
    for (unsigned id = 0; id < 25000; ++id) {
        // Starts at 99 because 0 is a valid expected result; a search that left fourth unwritten
        // would otherwise pass.
        unsigned long third = 99, fourth = 99;
        int second = 99;
        int rc = hash.Search_NumKey(id, &third, &fourth, &second);
        if (!keys.count(id)) {
            ASSERT_EQ(1, rc) << id;
            continue;
        }
        ASSERT_EQ(0, rc) << id;
        unsigned long expected = id == 997 ? 1055 : id == 1004 ? 1054 : id == 20021 ? 1057 : 0;
        EXPECT_EQ(expected, fourth) << id;
    }
}

TEST(CHashTable, TextSearchAndCollisions) {
    // Keys that share their slot (same value modulo 11) are found along the
    // probe sequence whatever order they were placed in.
    std::vector<StHashList_t> rows(11, StHashList_t{0, 0, 0, 0});
    const char* names[] = {"LOG", "UNLOG", "FIX", "MODE"};
    for (unsigned i = 0; i < 4; ++i) {
        unsigned key = CHash::BKDRHashFunc(names[i]);
        // With true, Probe returns the slot where the key can be placed, or -1 if there is none.
        int slot = CHash::Probe(rows.data(), 11, key, true);
        ASSERT_GE(slot, 0);
        // Different multiples expose swapped outputs: MODE (i = 3) stores 4, 40 and 400.
        rows[slot] = {key, i + 1, 10 * (i + 1), 100 * (i + 1)};
    }
    for (unsigned k : {3u, 14u, 25u}) {  // 3 mod 11 for all three
        int slot = CHash::Probe(rows.data(), 11, k, true);
        ASSERT_GE(slot, 0);
        rows[slot] = {k, k, k, k};
    }
    CHash hash;
    ASSERT_EQ(0, hash.SetHashList(rows.data(), 11));
    for (unsigned i = 0; i < 4; ++i) {
        unsigned long third = 0, fourth = 0;
        int second = 0;
        ASSERT_EQ(0, hash.Search(names[i], &third, &fourth, &second)) << names[i];
        EXPECT_EQ(static_cast<int>(i + 1), second);
        EXPECT_EQ(10 * (i + 1), third);
        EXPECT_EQ(100 * (i + 1), fourth);
    }
    for (unsigned k : {3u, 14u, 25u}) {
        unsigned char* row = nullptr;
        ASSERT_EQ(0, hash.Search_NumKey(k, &row));
        EXPECT_EQ(k, reinterpret_cast<StHashList_t*>(row)->uiKey);
    }
    unsigned long fourth = 0;
    // The end index is inclusive: 2 to 5 covers exactly the four letters.
    EXPECT_EQ(0, hash.Search("xxMODE  yy", 2, 5, nullptr, &fourth, nullptr));  // "MODE"
    EXPECT_EQ(400u, fourth);
    EXPECT_EQ(1, hash.Search("xxMODE  yy", 2, 6, nullptr, &fourth, nullptr));  // "MODE " is another text
    // An end index beyond the text is accepted; the word stops at the terminator.
    EXPECT_EQ(0, hash.Search("   FIX", 0, 100, nullptr, &fourth, nullptr));   // leading spaces skipped
    EXPECT_EQ(300u, fourth);
    // A start after the end is a bad argument, unlike a start merely past the text, which is a
    // miss.
    EXPECT_EQ(2, hash.Search("MODE", 3, 2, nullptr, nullptr, nullptr));
    EXPECT_EQ(2, hash.Search(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, hash.Search("NOPE", nullptr, nullptr, nullptr));
    EXPECT_EQ(1, hash.Search("", nullptr, nullptr, nullptr));  // hash 0 is never a key
    EXPECT_EQ(1, hash.Search_NumKey(0u, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, hash.Search("MODE", 50, 60, nullptr, nullptr, nullptr));  // start past the text
}

TEST(CHashTable, FullTableWithoutTheKeyEnds) {
    // With no empty row to stop at, probing must give up by itself once the rows are exhausted.
    std::vector<StHashList_t> rows(5);
    for (unsigned i = 0; i < 5; ++i) rows[i] = {i + 1, 0, 0, 0};
    CHash hash;
    ASSERT_EQ(0, hash.SetHashList(rows.data(), 5));
    EXPECT_EQ(1, hash.Search_NumKey(99u, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, CHash::Probe(rows.data(), 5, 99u, true));
}

TEST(CHashTable, EmptyTable) {
    CHash hash;
    // Without a table, a search reports a miss.
    EXPECT_EQ(1, hash.Search("LOG", nullptr, nullptr, nullptr));
    EXPECT_EQ(1, hash.Search_NumKey(5u, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, hash.SetHashList(nullptr, 5));
}

}  // namespace
