/*
 * Counts of the allocation counter (libzolalloccount.so, AllocCount.c), as
 * laid out in the file named by ZOL_ALLOC_COUNT_FILE. `ready` turns 1 once
 * the counted program has mapped the file and counts.
 */
#ifndef ZOL_ALLOC_COUNT_H
#define ZOL_ALLOC_COUNT_H

#include <stdint.h>

#define ZOL_ALLOC_COUNT_ENV "ZOL_ALLOC_COUNT_FILE"

struct ZolAllocCounts {
    uint64_t ready;
    uint64_t allocations;
    uint64_t frees;
    uint64_t bytes;
};

#endif
