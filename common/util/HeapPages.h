// The heap of a short-lived program in huge pages, where the system has
// them to give. Such a program's time goes mostly to first touches of fresh
// small pages (tens of microseconds each on a virtual machine), and its heap
// is a few megabytes: a 2 MB page costs one fault for all of it.
#ifndef ZOL_COMMON_UTIL_HEAPPAGES_H
#define ZOL_COMMON_UTIL_HEAPPAGES_H

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Makes the heap grow 4 MB at a time, grows it once now and advises the
// 2 MB pages inside it as huge. Called first thing in main; does nothing
// where the allocator takes no such setting (a sanitizer's).
inline void HeapInHugePages()
{
    constexpr size_t kHuge = size_t(2) << 20;
    if (mallopt(M_TOP_PAD, int(2 * kHuge)) == 0) return;
    const uintptr_t before = reinterpret_cast<uintptr_t>(sbrk(0));
    // Blocks below the size the allocator maps on their own, until the
    // heap has grown (its first pages are taken by then).
    void* held[8] = {};
    for (void*& p : held) {
        if (reinterpret_cast<uintptr_t>(sbrk(0)) != before) break;
        p = std::malloc(size_t(64) << 10);
    }
    const uintptr_t lo = (before + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t hi = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHuge - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    for (void* p : held) std::free(p);
}

#endif // ZOL_COMMON_UTIL_HEAPPAGES_H
