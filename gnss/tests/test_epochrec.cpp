// Channel tables, the RTK epoch record's copy operations, removal from an
// observation list and the observation quality mask.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gnss/chan/ChannelTable.h"
#include "gnss/chan/EpochRec.h"

namespace
{
StSatPos_t Entry(uint16_t usSat, double dX)
{
    StSatPos_t s{};
    s.usSatIndex = usSat;
    s.dX = dX;
    return s;
}

// A table with entries in slots given by the caller; the index left empty.
StChannelTable_t TableOf(const std::vector<uint16_t>& sats)
{
    // Slots the caller does not fill hold satellite number 0, which counts as unused. Entry k gets
    // dX 1000 + k, so duplicates still differ. There is no bounds check: sats must fit in astSat.
    StChannelTable_t t;
    std::memset(&t, 0, sizeof(t));
    for (size_t k = 0; k < sats.size(); ++k) t.astSat[k] = Entry(sats[k], 1000.0 + static_cast<double>(k));
    return t;
}

std::unique_ptr<StEpochRec_t> NewRecord(uint8_t ucFill)
{
    std::unique_ptr<StEpochRec_t> p(new StEpochRec_t);
    // A non-zero fill makes bytes that a function left untouched recognisable afterwards.
    std::memset(p.get(), ucFill, sizeof(StEpochRec_t));
    return p;
}

TEST(ChannelTable, RebuildCountsEntriesInUseAndTheLaterDuplicateWins)
{
    StChannelTable_t t = TableOf({0, 12, 250, 12});
    std::memset(t.apSatByIndex, 0x5a, sizeof(t.apSatByIndex));  // stale index
    // Numbers 0 and 250 are out of range and not counted; both entries with 12 are, although the
    // index leads to just one of them.
    EXPECT_EQ(ChannelTableRebuildIndex(t), 2u);
    EXPECT_EQ(t.uCount, 2u);
    // The index is addressed by satellite number minus 1 and stores slot plus 1, leaving 0 to mean
    // no entry. Satellite 12 sits in slots 1 and 3; the later one wins, so the word is 3 + 1 = 4.
    EXPECT_EQ(t.apSatByIndex[11], 4u);  // SatIndex 12 at the fourth entry
    for (int s = 0; s < CHANNEL_TABLE_SATS; ++s) {
        if (s != 11) {
            EXPECT_EQ(t.apSatByIndex[s], 0u) << s;
        }
    }
    EXPECT_EQ(ChannelTableFind(t, 12), &t.astSat[3]);
    EXPECT_EQ(ChannelTableFind(t, 0), nullptr);
    EXPECT_EQ(ChannelTableFind(t, 250), nullptr);
    EXPECT_EQ(ChannelTableFind(t, 224), nullptr);
    EXPECT_EQ(ChannelTableFind(t, 13), nullptr);
}

TEST(ChannelTable, EdgesOfTheSatIndexRangeAndAFullTable)
{
    std::vector<uint16_t> sats;
    for (uint16_t k = 0; k < CHANNEL_TABLE_ENTRIES; ++k) sats.push_back(static_cast<uint16_t>(154 + k));  // 154..223
    StChannelTable_t t = TableOf(sats);
    // Slot 0 changes from 154 to 1, so one full table holds both ends of the range; slot 69 keeps
    // 154 + 69 = 223.
    t.astSat[0].usSatIndex = 1;
    EXPECT_EQ(ChannelTableRebuildIndex(t), 70u);
    EXPECT_EQ(ChannelTableFind(t, 1), &t.astSat[0]);
    EXPECT_EQ(ChannelTableFind(t, 223), &t.astSat[69]);
    EXPECT_EQ(t.apSatByIndex[222], 70u);
}

TEST(ChannelTable, ADamagedIndexNeverLeadsOutsideTheTable)
{
    StChannelTable_t t = TableOf({5, 6, 7});
    ChannelTableRebuildIndex(t);
    // Satellites 5, 6 and 7 use index words 4, 5 and 6. With 70 entries, 71 is the first value too
    // large. The value 1 is in range but leads to slot 0, which holds 5, so the lookup must also
    // compare the number it finds there.
    t.apSatByIndex[4] = 0xffffffffu;  // beyond the entries
    t.apSatByIndex[5] = 71;
    t.apSatByIndex[6] = 1;            // an entry holding another satellite
    EXPECT_EQ(ChannelTableFind(t, 5), nullptr);
    EXPECT_EQ(ChannelTableFind(t, 6), nullptr);
    EXPECT_EQ(ChannelTableFind(t, 7), nullptr);
}

TEST(ChannelTable, ATableCopiedWholeFindsItsOwnEntries)
{
    StChannelTable_t a = TableOf({3, 40, 190});
    ChannelTableRebuildIndex(a);
    StChannelTable_t b;
    // The index holds slot positions, not addresses, so a bytewise copy stays valid without a
    // rebuild and leads into b.
    std::memcpy(&b, &a, sizeof(a));  // as it travels inside a record
    ASSERT_NE(ChannelTableFind(b, 40), nullptr);
    EXPECT_EQ(ChannelTableFind(b, 40), &b.astSat[1]);
}

TEST(EpochRec, InitSetsOnlyTheTrailingWords)
{
    auto rec = NewRecord(0xee);
    EpochRecInit(*rec);
    EXPECT_EQ(rec->iBaseRingMode, 0);
    EXPECT_EQ(rec->iReliability, 3);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.get());
    // Last byte before the trailing words: old contents survive, so the init does not clear a
    // record.
    EXPECT_EQ(p[56991], 0xee);
    int32_t words[2];
    std::memcpy(words, p + 56992, sizeof(words));
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[1], 3);
}

TEST(EpochRec, StoreAndLoadOfTheBaseParts)
{
    auto rec = NewRecord(0);
    auto list = std::make_unique<StObsList_t>();
    // The memcmp checks below cover padding too, so all bytes need a known value first.
    std::memset(list.get(), 0, sizeof(StObsList_t));
    list->uCount = 2;
    list->uStationId = 4321;
    list->astSat[0].usSatIndex = 7;
    list->astSat[1].usSatIndex = 170;
    StStationBlock_t station{};
    station.iStationId = -17;
    station.dX = 1.5;
    std::strcpy(station.acDescriptor, "BASE RX");
    StChannelTable_t table = TableOf({7, 170});  // index not built

    EpochRecStore(*rec, *list, station, table);
    // The parts sit at their offsets in the record.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.get());
    int32_t iId;
    std::memcpy(&iId, p + 9888, 4);
    EXPECT_EQ(iId, -17);
    uint32_t uCount;
    std::memcpy(&uCount, p + 26672 + 16, 4);
    EXPECT_EQ(uCount, 2u);
    uint16_t usSat;
    // Second base table entry: the table starts at 10320, an entry takes 104 bytes and usSatIndex
    // lies 88 bytes in, which gives byte 10512.
    std::memcpy(&usSat, p + 10320 + 104 + 88, 2);
    EXPECT_EQ(usSat, 170);
    // The record's base table index is built and leads into the record.
    EXPECT_EQ(rec->stBaseTable.uCount, 2u);
    EXPECT_EQ(ChannelTableFind(rec->stBaseTable, 170), &rec->stBaseTable.astSat[1]);

    auto listOut = std::make_unique<StObsList_t>();
    StStationBlock_t stationOut{};
    StChannelTable_t tableOut;
    // Count or index words that the load failed to write would still hold 0x33 bytes and fail the
    // checks.
    std::memset(&tableOut, 0x33, sizeof(tableOut));
    EpochRecLoad(*rec, *listOut, stationOut, tableOut);
    EXPECT_EQ(std::memcmp(listOut.get(), list.get(), sizeof(StObsList_t)), 0);
    EXPECT_EQ(std::memcmp(&stationOut, &station, sizeof(station)), 0);
    EXPECT_EQ(tableOut.uCount, 2u);
    EXPECT_EQ(ChannelTableFind(tableOut, 7), &tableOut.astSat[0]);

    auto obsOnly = std::make_unique<StObsList_t>();
    EpochRecGetObs(*rec, *obsOnly);
    EXPECT_EQ(std::memcmp(obsOnly.get(), list.get(), sizeof(StObsList_t)), 0);
}

TEST(EpochRec, RoverLoadCarriesTheSolutionPositionInTheStationBlock)
{
    auto rec = NewRecord(0);
    // Station and solution get different positions, so the checks show where each output comes
    // from: id and descriptor from stStation, the position fields from stSolution.
    rec->stStation.iStationId = 2024;
    rec->stStation.dX = -1.0;
    rec->stStation.dLat = -2.0;
    std::strcpy(rec->stStation.acDescriptor, "REF STATION");
    rec->stSolution.dX = -3817681.1;
    rec->stSolution.dY = 3562839.4;
    rec->stSolution.dZ = 3650159.2;
    rec->stSolution.dLat = 0.6132;
    rec->stSolution.dLon = 2.3907;
    rec->stSolution.dHeight = 104.85;

    auto rover = std::make_unique<StObsList_t>();
    std::memset(rover.get(), 0, sizeof(StObsList_t));
    rover->uCount = 1;
    rover->astSat[0].usSatIndex = 90;
    // The list has one entry and the table two, so a count taken from the wrong part would show.
    EpochRecStore2(*rec, *rover, TableOf({90, 91}));
    EXPECT_EQ(rec->stRoverTable.uCount, 2u);
    EXPECT_EQ(ChannelTableFind(rec->stRoverTable, 91), &rec->stRoverTable.astSat[1]);
    EXPECT_EQ(rec->stBaseTable.uCount, 0u);  // the base parts are left alone

    auto listOut = std::make_unique<StObsList_t>();
    StStationBlock_t st{};
    StChannelTable_t tab;
    std::memset(&tab, 0, sizeof(tab));
    EpochRecLoad2(*rec, *listOut, st, tab);
    EXPECT_EQ(listOut->uCount, 1u);
    EXPECT_EQ(listOut->astSat[0].usSatIndex, 90);
    EXPECT_EQ(st.iStationId, 2024);
    EXPECT_STREQ(st.acDescriptor, "REF STATION");
    EXPECT_EQ(static_cast<double>(st.dX), -3817681.1);
    EXPECT_EQ(static_cast<double>(st.dY), 3562839.4);
    EXPECT_EQ(static_cast<double>(st.dZ), 3650159.2);
    EXPECT_EQ(static_cast<double>(st.dLat), 0.6132);
    EXPECT_EQ(static_cast<double>(st.dLon), 2.3907);
    EXPECT_EQ(static_cast<double>(st.dHeight), 104.85);
    EXPECT_EQ(static_cast<double>(rec->stStation.dX), -1.0);  // the record keeps its station
    EXPECT_EQ(ChannelTableFind(tab, 90), &tab.astSat[0]);
}

TEST(EpochRec, RebuildIndexAfterAWholeCopyAndCopySolution)
{
    auto a = NewRecord(0);
    a->stBaseTable = TableOf({1, 2, 3});
    a->stRoverTable = TableOf({4, 5});
    a->stSolution.uiPosType = 50;
    a->stSolution.dSecOfWeek = 1234.5;
    // The result is the base table's count, 3, and not the sum 5; the same call also rebuilds the
    // rover index.
    EXPECT_EQ(EpochRecRebuildIndex(*a), 3u);
    EXPECT_EQ(a->stRoverTable.uCount, 2u);
    EXPECT_EQ(ChannelTableFind(a->stRoverTable, 5), &a->stRoverTable.astSat[1]);

    auto b = NewRecord(0x11);
    EpochRecCopySolution(*b, *a);
    EXPECT_EQ(std::memcmp(&b->stSolution, &a->stSolution, sizeof(StRtkSolution_t)), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(b.get())[9888], 0x11);  // nothing beyond the solution
    EpochRecCopySolution(*a, *a);
    EXPECT_EQ(a->stSolution.uiPosType, 50u);
}

// A list of count entries whose satellite numbers are 1..count.
std::unique_ptr<StObsList_t> ListOf(uint32_t count)
{
    auto l = std::make_unique<StObsList_t>();
    std::memset(l.get(), 0, sizeof(StObsList_t));
    l->uCount = count;
    // Entries past count are numbered too, so raising uCount later exposes recognisable entries.
    for (uint32_t k = 0; k < OBS_LIST_ENTRIES; ++k) l->astSat[k].usSatIndex = static_cast<uint16_t>(k + 1);
    return l;
}

TEST(ObsList, RemoveAtShiftsDownAndSteersAForwardLoop)
{
    auto l = ListOf(8);
    // Remove the even satellites in one forward pass.
    for (int i = 0; i < static_cast<int>(l->uCount); ++i) {
        // Removal takes i by reference and steps it back, so ++i lands on the entry that moved
        // into the gap: satellite 2 goes at i = 1, 3 moves to position 1, i becomes 0 and the loop
        // looks at 1 again. Without the step back the moved entry would be passed over.
        if (l->astSat[i].usSatIndex % 2 == 0) ObsListRemoveAt(*l, i);
    }
    ASSERT_EQ(l->uCount, 4u);
    const uint16_t expect[] = {1, 3, 5, 7};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(l->astSat[k].usSatIndex, expect[k]);
}

TEST(ObsList, RemoveAtEdges)
{
    {  // last position: the count drops, nothing moves
        auto l = ListOf(5);
        int i = 4;
        EXPECT_EQ(ObsListRemoveAt(*l, i), 4u);
        EXPECT_EQ(i, 3);
        EXPECT_EQ(l->astSat[4].usSatIndex, 5);
        EXPECT_EQ(l->astSat[3].usSatIndex, 4);
    }
    {  // position 5 of 5 entries, and a negative position: nothing changes
        for (int iPos : {5, 6, -1}) {
            auto l = ListOf(5);
            auto before = ListOf(5);
            int i = iPos;
            // Removing the sole entry also returns 0, so the result alone does not tell a refusal
            // from success. The position does: unchanged here, -1 there.
            EXPECT_EQ(ObsListRemoveAt(*l, i), 0u) << iPos;
            EXPECT_EQ(i, iPos);
            EXPECT_EQ(std::memcmp(l.get(), before.get(), sizeof(StObsList_t)), 0);
        }
    }
    {  // removing the only entry
        auto l = ListOf(1);
        int i = 0;
        EXPECT_EQ(ObsListRemoveAt(*l, i), 0u);
        EXPECT_EQ(l->uCount, 0u);
        EXPECT_EQ(i, -1);
    }
    {  // a list that arrived with a count beyond its entries
        auto l = ListOf(0);
        // A count of 500 is treated as 70, otherwise the shift would run past the array. Removing
        // position 69 leaves 69, and removing position 0 after that leaves 68, with satellites 2
        // to 69 moved down by one.
        l->uCount = 500;
        int i = 69;
        EXPECT_EQ(ObsListRemoveAt(*l, i), 69u);
        int j = 70;
        EXPECT_EQ(ObsListRemoveAt(*l, j), 0u);
        int k = 0;
        EXPECT_EQ(ObsListRemoveAt(*l, k), 68u);
        EXPECT_EQ(l->astSat[0].usSatIndex, 2);
        EXPECT_EQ(l->astSat[67].usSatIndex, 69);
    }
}

TEST(ObsQuality, MaskOfOneSlot)
{
    // w goes to uiTrackStatus, v to dPsr and q to fLockTime. In w, 0x1000 is code lock, 0x0800
    // parity and 0x0400 phase lock. In the result, 0x04 marks the carrier and 0x08 the code; an
    // unusable code takes the carrier with it, hence 0x0c. A range of 100.0 is just accepted.
    const struct {
        uint32_t w;
        double v;
        float q;
        uint32_t expect;
    } kCases[] = {
        {0x1c00, 250.0, 0.5f, 0x00},    // code and carrier locked
        {0x1c00, 250.0, 0.005f, 0x04},  // no lock time
        {0x1400, 250.0, 0.5f, 0x04},    // phase lock without parity
        {0x1800, 250.0, 0.5f, 0x04},    // parity without phase lock
        {0x0c00, 250.0, 0.5f, 0x0c},    // code not locked
        {0x1c00, 99.9, 0.5f, 0x0c},     // no plausible range
        {0x1c00, 100.0, 0.5f, 0x00},
        {0x1c00, 250.0, 0.01f, 0x04},   // 0.01 in single precision lies just below the limit
        {0x1c00, 250.0, 0.0101f, 0x00},
        {0x1400, 250.0, 0.005f, 0x04},  // carrier twice unusable: still the carrier bit
        {0x0c00, 250.0, 0.005f, 0x0c},  // all unusable: still code and carrier
    };
    for (const auto& c : kCases) {
        StSatObsSlot_t s{};
        s.dPsr = c.v;
        s.fLockTime = c.q;
        s.uiTrackStatus = c.w;
        EXPECT_EQ(ObsQualityMask(s), c.expect) << std::hex << c.w << " " << c.v << " " << c.q;
    }
}
}  // namespace
