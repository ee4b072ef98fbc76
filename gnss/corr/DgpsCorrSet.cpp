/*
 * Stores, finds, ages and merges differential corrections kept in four fixed blocks, one per
 * constellation. A satellite index is first turned into a kind and slot by DgpsCorrSlotOf, and
 * BlockOf then gives pointers to that kind's entries, time and count, so the other functions need
 * no code per constellation. DgpsCorrSetInit has to run before any other use of a holder. Storing
 * an entry does not set the block time; the writer must also call DgpsCorrSetSetTime, or
 * DgpsCorrSetFindValid will judge the entry by whatever time the block had.
 */
#include "gnss/corr/DgpsCorrSet.h"

#include <cmath>
#include <cstring>

namespace {

// A view into a set, not a copy: writing through it changes the set, and it is good only as long
// as that set exists.
struct Block {
    StDgpsCorr_t* entries;
    int slots;
    GPSTime* time;
    uint32_t* count;
};

bool BlockOf(StDgpsCorrSet_t& s, int kind, Block* b)
{
    switch (kind) {
    case DGPS_KIND_GPS: *b = {s.astGps, DGPS_GPS_SLOTS, &s.stGpsTime, &s.uiGpsCount}; return true;
    case DGPS_KIND_GLO: *b = {s.astGlo, DGPS_GLO_SLOTS, &s.stGloTime, &s.uiGloCount}; return true;
    case DGPS_KIND_GAL: *b = {s.astGal, DGPS_GAL_SLOTS, &s.stGalTime, &s.uiGalCount}; return true;
    case DGPS_KIND_BDS: *b = {s.astBds, DGPS_BDS_SLOTS, &s.stBdsTime, &s.uiBdsCount}; return true;
    default: return false;
    }
}

// The constness is cast away only to share the switch above; callers with a const set must just
// read through the block.
bool BlockOf(const StDgpsCorrSet_t& s, int kind, Block* b)
{
    return BlockOf(const_cast<StDgpsCorrSet_t&>(s), kind, b);
}

void ZeroEntries(StDgpsCorr_t* p, int n)
{
    std::memset(static_cast<void*>(p), 0, sizeof(StDgpsCorr_t) * n);
}

}  // namespace

// Indices 62-74, 111-160, 0 and those above 223 have no slot, and the outputs are then left
// untouched. Either output pointer may be null. Index 80, for example, is Galileo slot 5.
bool DgpsCorrSlotOf(unsigned s, int* piKind, int* piSlot)
{
    int kind, slot;
    if (s >= 1 && s <= 37) {
        kind = DGPS_KIND_GPS;
        slot = s - 1;
    } else if (s >= 38 && s <= 61) {
        kind = DGPS_KIND_GLO;
        slot = s - 38;
    } else if (s >= 75 && s <= 110) {
        kind = DGPS_KIND_GAL;
        slot = s - 75;
    } else if (s >= 161 && s <= 223) {
        kind = DGPS_KIND_BDS;
        slot = s - 161;
    } else {
        return false;
    }
    if (piKind) *piKind = kind;
    if (piSlot) *piSlot = slot;
    return true;
}

void DgpsCorrSetInit(StDgpsCorrHolder_t* h)
{
    if (!h) return;
    // All-zero bytes are four GPSTime values of week 0, second 0, and keep
    // the padding of the 8840-byte image clean as well.
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    h->dAgeLimit_s = DGPS_DEFAULT_AGE_LIMIT_S;
}

void DgpsCorrSetDestruct(StDgpsCorrHolder_t*) {}

void DgpsCorrSetCopyConstruct(StDgpsCorrHolder_t* h, const StDgpsCorrSet_t* pSet)
{
    if (!h) return;
    // Gives the fields outside the set defined values; with a null pSet the holder stays empty.
    DgpsCorrSetInit(h);
    if (pSet) std::memcpy(static_cast<void*>(&h->stSet), pSet, sizeof h->stSet);
}

void DgpsCorrSetAssign(StDgpsCorrHolder_t* dst, const StDgpsCorrHolder_t* src)
{
    if (!dst || !src || dst == src) return;
    std::memcpy(static_cast<void*>(&dst->stSet), &src->stSet, sizeof dst->stSet);
}

int DgpsCorrSetPut(StDgpsCorrHolder_t* h, const StDgpsCorr_t* e)
{
    if (!h || !e) return 1;
    int kind, slot;
    if (!DgpsCorrSlotOf(e->usSatIndex, &kind, &slot)) return 1;
    Block b{};
    BlockOf(h->stSet, kind, &b);
    b.entries[slot] = *e;
    // Counts stores, not satellites: putting the same satellite twice gives 2. Writers that
    // rebuild a block therefore clear it first.
    ++*b.count;
    h->stSet.uiUpdated = 1;
    return 1;
}

void DgpsCorrSetClear(StDgpsCorrHolder_t* h, int kind)
{
    Block b{};
    if (!h || !BlockOf(h->stSet, kind, &b)) return;
    ZeroEntries(b.entries, b.slots);
    *b.count = 0;
    std::memset(static_cast<void*>(b.time), 0, sizeof *b.time);
}

StDgpsCorr_t* DgpsCorrSetFind(StDgpsCorrHolder_t* h, unsigned s)
{
    int kind, slot;
    if (!h || !DgpsCorrSlotOf(s, &kind, &slot)) return nullptr;
    Block b{};
    BlockOf(h->stSet, kind, &b);
    // An empty slot holds index 0, which no valid s equals, so it is reported as not found.
    return b.entries[slot].usSatIndex == s ? &b.entries[slot] : nullptr;
}

const StDgpsCorr_t* DgpsCorrSetFind(const StDgpsCorrHolder_t* h, unsigned s)
{
    return DgpsCorrSetFind(const_cast<StDgpsCorrHolder_t*>(h), s);
}

StDgpsCorr_t* DgpsCorrSetFindValid(StDgpsCorrHolder_t* h, unsigned s, const GPSTime& t)
{
    int kind, slot;
    if (!h || s < 1 || s > 223 || !DgpsCorrSlotOf(s, &kind, &slot)) return nullptr;
    Block b{};
    BlockOf(h->stSet, kind, &b);
    // Written so that a NaN age counts as too old.
    if (!(std::fabs(t - *b.time) <= h->dAgeLimit_s)) {
        ZeroEntries(b.entries, b.slots);
        return nullptr;
    }
    StDgpsCorr_t& e = b.entries[slot];
    if (e.usSatIndex == s && (e.uiFlags & DGPS_FLAG_VALID)) return &e;
    return nullptr;
}

void DgpsCorrSetGetTime(GPSTime* pTime, const StDgpsCorrHolder_t* h, int kind)
{
    if (!pTime || !h) return;
    Block b{};
    // For an unknown kind the first call leaves the block unset, and the GPS block is used
    // instead.
    if (!BlockOf(h->stSet, kind, &b)) BlockOf(h->stSet, DGPS_KIND_GPS, &b);
    *pTime = *b.time;
}

void DgpsCorrSetSetTime(StDgpsCorrHolder_t* h, const GPSTime& t, int kind)
{
    Block b{};
    if (!h || !BlockOf(h->stSet, kind, &b)) return;
    *b.time = t;
}

uint32_t DgpsCorrSetCount(const StDgpsCorrHolder_t* h, int kind)
{
    Block b{};
    if (!h || !BlockOf(h->stSet, kind, &b)) return 0;
    return *b.count;
}

void DgpsCorrSetRemoveBias(StDgpsCorrHolder_t* h, int kind, double bias)
{
    Block b{};
    if (!h || !BlockOf(h->stSet, kind, &b)) return;
    for (int i = 0; i < b.slots; ++i) {
        StDgpsCorr_t& e = b.entries[i];
        if (e.usSatIndex == 0) continue;
        e.dPrc -= bias;
        if (e.uiFlags & DGPS_FLAG_BIAS_ATMO) e.dAtmo -= bias;
    }
}

void DgpsCorrSetMerge(StDgpsCorrHolder_t* dst, const StDgpsCorrHolder_t* src)
{
    if (!dst || !src || dst == src) return;
    for (int kind = 0; kind < DGPS_KINDS; ++kind) {
        Block bs{}, bd{};
        BlockOf(src->stSet, kind, &bs);
        BlockOf(dst->stSet, kind, &bd);
        // An entry counts only if its index maps to this kind and this very slot, so misplaced or
        // out-of-range entries are not copied.
        auto matches = [&](int i) {
            int k, slot;
            return DgpsCorrSlotOf(bs.entries[i].usSatIndex, &k, &slot) && k == kind && slot == i;
        };
        uint32_t n = 0;
        for (int i = 0; i < bs.slots; ++i) n += matches(i) ? 1 : 0;
        // A kind without usable entries in the source leaves the destination's block as it was.
        if (n == 0) continue;
        // The block is replaced, not mixed: satellites present only in the destination are
        // dropped, since one block time has to hold for all its entries. The count becomes the
        // number of occupied slots copied.
        ZeroEntries(bd.entries, bd.slots);
        for (int i = 0; i < bs.slots; ++i)
            if (matches(i)) bd.entries[i] = bs.entries[i];
        *bd.count = n;
        *bd.time = *bs.time;
        dst->stSet.uiUpdated = 1;
    }
}
