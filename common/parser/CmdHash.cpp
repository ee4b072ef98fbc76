/*
 * Open-addressed hash tables keyed by a 31-bit name hash, with zeroed global storage serving as
 * the empty state. Insertion and lookup both go through one probe routine, so a name is sought
 * along the same path on which it was stored. Insertions must be finished before other threads
 * search, because nothing here locks.
 */
#include "common/parser/CmdHash.h"

tagFuncPt_t HashList_CmdName[HASH_CMDNAME_SLOTS];
tagFuncPt_t HashList_LogMsg[HASH_LOGMSG_SLOTS];
tagFuncPt_t HashList_astVmrLogMsg[HASH_VMRLOGMSG_SLOTS];
tagHashList_t HashList_Datum[HASH_DATUM_SLOTS];
tagHashList_t HashList_astFreq[HASH_FREQ_SLOTS];
tagHashList_t HashList_astAlgGnssFreq[HASH_ALGGNSSFREQ_SLOTS];

namespace {

// Probe sequence: i = h mod slots, then i = (h mod 47 + i + k) mod slots for
// k = 1, 2, ... The sequence need not visit every slot, so it is bounded: a
// probe that has not met the hash or an empty slot after `slots` steps gives
// up (a miss, or no room for an insertion).
template <typename Row>
int Probe(const Row* table, int slots, unsigned int hash, bool* found)
{
    *found = false;
    // Hash 0 marks a free slot, so a null or empty name can be neither stored nor found.
    if (table == nullptr || slots <= 0 || hash == 0)
        return -1;
    unsigned int i = hash % static_cast<unsigned int>(slots);
    for (int k = 0; k <= slots; ++k) {
        // With 32 slots and hash 1000, the start is 8, then (13 + 8 + 1) mod 32 = 22, then (13 +
        // 22 + 2) mod 32 = 5.
        if (k > 0)
            i = (hash % 47u + i + static_cast<unsigned int>(k)) % static_cast<unsigned int>(slots);
        // Stopping at the first free slot is sound only because rows are never removed.
        if (table[i].ulHash == 0)
            return static_cast<int>(i);
        if (table[i].ulHash == hash) {
            *found = true;
            return static_cast<int>(i);
        }
    }
    return -1;
}

template <typename Row>
int Add(const Row* row, Row* table, int slots)
{
    if (row == nullptr || row->pszName == nullptr)
        return 1;
    unsigned int hash = BKDRHash(row->pszName);
    bool found = false;
    int i = Probe(table, slots, hash, &found);
    if (i < 0 || found)
        return 1;
    table[i] = *row;
    // Set after the copy, which would otherwise leave the static row's own ulHash in the slot.
    table[i].ulHash = hash;
    return 0;
}

}  // namespace

unsigned int BKDRHash(const char* text)
{
    if (text == nullptr)
        return 0;
    unsigned int hash = 0;
    // "AB" gives 65 * 131 + 66 = 8581; a byte above 127 counts as negative whatever the platform's
    // plain char is.
    for (const char* p = text; *p != '\0'; ++p)
        hash = hash * 131u + static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(*p)));
    return hash & 0x7FFFFFFFu;
}

int HashSearch_FuncPt(const char* name, const tagFuncPt_t* table, int slots, CmdHandler_t* handler,
                      int* id, int* slot)
{
    bool found = false;
    int i = Probe(table, slots, BKDRHash(name), &found);
    if (!found) {
        if (handler != nullptr)
            *handler = nullptr;
        if (id != nullptr)
            *id = -1;
        // On a miss *slot keeps the caller's value.
        return 0;
    }
    if (handler != nullptr)
        *handler = table[i].pfnHandler;
    if (id != nullptr)
        *id = static_cast<int>(table[i].ulId);
    if (slot != nullptr)
        *slot = i;
    return 1;
}

int HashSearch(const char* name, const tagHashList_t* table, int slots, int* value)
{
    bool found = false;
    int i = Probe(table, slots, BKDRHash(name), &found);
    if (value != nullptr)
        *value = found ? static_cast<int>(table[i].ulValue) : -1;
    return found ? 1 : 0;
}

int HashAdd_FuncPtconst(const tagFuncPt_t* row, tagFuncPt_t* table, int slots)
{
    return Add(row, table, slots);
}

int HashAddItem(const tagHashList_t* row, tagHashList_t* table, int slots)
{
    return Add(row, table, slots);
}
