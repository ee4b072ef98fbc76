// Counts the heap allocations of the program that includes this header
// (include it in one source file of a program only): operator new replaced
// where the program allocates through it, or the address sanitizer's
// allocation hook under that sanitizer, whose own operator new the shared
// libraries bind to. zolalloc::Count() is the number so far.
#ifndef ZOL_TESTS_ALLOCATIONCOUNTER_H
#define ZOL_TESTS_ALLOCATIONCOUNTER_H

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZOL_ALLOC_COUNT_BY_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOL_ALLOC_COUNT_BY_HOOK 1
#endif
#endif

namespace zolalloc {
inline std::atomic<long>& Counter()
{
    static std::atomic<long> count{0};
    return count;
}
inline long Count() { return Counter().load(); }
} // namespace zolalloc

#ifdef ZOL_ALLOC_COUNT_BY_HOOK
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
namespace zolalloc {
inline void OnMalloc(const volatile void*, std::size_t) { Counter().fetch_add(1, std::memory_order_relaxed); }
inline void OnFree(const volatile void*) {}
struct HookInstaller {
    HookInstaller() { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); }
};
static HookInstaller g_hookInstaller;
} // namespace zolalloc
#else
// The replacements below pair malloc with free themselves; GCC's check of
// matching allocation functions cannot see that once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    zolalloc::Counter().fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    zolalloc::Counter().fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#endif // ZOL_TESTS_ALLOCATIONCOUNTER_H
