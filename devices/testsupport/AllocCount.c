/*
 * Allocation counter preloaded into a program under test (LD_PRELOAD), so
 * that a test or benchmark can tell how many heap allocations the program
 * makes while it runs in steady state. The counts live in a small file
 * shared with the reader (ZOL_ALLOC_COUNT_FILE, mapped MAP_SHARED), laid out
 * as struct ZolAllocCounts in AllocCount.h.
 *
 * Under AddressSanitizer the sanitizer owns malloc, so the counter hooks in
 * through its allocation hooks; otherwise malloc, calloc, realloc and free
 * are replaced by counting wrappers around glibc's own functions.
 *
 * The two variables are taken out of the environment at start, so that
 * programs the counted one starts are not counted into the same file.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "devices/testsupport/AllocCount.h"

static struct ZolAllocCounts* s_counts;

static void Count(size_t size)
{
    struct ZolAllocCounts* c = s_counts;
    if (c == NULL) return;
    __atomic_fetch_add(&c->allocations, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&c->bytes, (uint64_t)size, __ATOMIC_RELAXED);
}

static void CountFree(const void* p)
{
    struct ZolAllocCounts* c = s_counts;
    if (c == NULL || p == NULL) return;
    __atomic_fetch_add(&c->frees, 1, __ATOMIC_RELAXED);
}

#if defined(__SANITIZE_ADDRESS__)
void __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                               void (*free_hook)(const volatile void*));

static void MallocHook(const volatile void* p, size_t size)
{
    (void)p;
    Count(size);
}

static void FreeHook(const volatile void* p) { CountFree((const void*)p); }
#else
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size)
{
    Count(size);
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size)
{
    Count(n * size);
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size)
{
    /* A realloc is one allocation and, when it had a block, one free. */
    Count(size);
    CountFree(p);
    return __libc_realloc(p, size);
}

void free(void* p)
{
    CountFree(p);
    __libc_free(p);
}
#endif

__attribute__((constructor)) static void ZolAllocCountStart(void)
{
    const char* path = getenv(ZOL_ALLOC_COUNT_ENV);
    if (path == NULL || *path == '\0') return;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    void* m = MAP_FAILED;
    if (ftruncate(fd, (off_t)sizeof(struct ZolAllocCounts)) == 0)
        m = mmap(NULL, sizeof(struct ZolAllocCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED) return;
    unsetenv(ZOL_ALLOC_COUNT_ENV);
    unsetenv("LD_PRELOAD");
    s_counts = (struct ZolAllocCounts*)m;
    __atomic_store_n(&s_counts->ready, 1, __ATOMIC_RELEASE);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
#endif
}
