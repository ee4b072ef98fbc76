// Tasks, time, locks and process exit.
#include "osal/osal.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

std::atomic<int> g_iTaskPriority{0};

struct TaskStart {
    VL_TASK_ENTRY pfnEntry;
    void*         pvArg;
};

void* TaskTrampoline(void* pv)
{
    std::unique_ptr<TaskStart> pStart(static_cast<TaskStart*>(pv));
    return pStart->pfnEntry(pStart->pvArg);
}

// Mutex handles index this table; a destroyed slot stays refused so a stale
// handle never reaches another lock. Each lock is found without taking any
// lock shared with the others: locks of unrelated threads do not wait on
// each other, nor order them (as a process-wide lock would, hiding what a
// race detector should see). Slots live in blocks that are never freed, so
// a thread that looks a lock up while another destroys it still holds
// valid memory; the lock itself then refuses it.
constexpr int kMutexBlockSlots = 256;
constexpr int kMutexBlocks = 1024; // 262144 locks in a process's life

enum : int { kSlotUnused = 0, kSlotLive = 1, kSlotDestroyed = 2 };
struct MutexSlot {
    std::mutex       lock;
    std::atomic<int> iState{kSlotUnused};
};
struct MutexBlock {
    MutexSlot aSlots[kMutexBlockSlots];
};

std::mutex g_createLock; // serialises creation only
int g_iMutexCount = 0;   // handles handed out; under g_createLock
std::atomic<MutexBlock*> g_apBlocks[kMutexBlocks];

MutexSlot* FindSlot(int iHandle)
{
    if (iHandle <= 0 || iHandle > kMutexBlocks * kMutexBlockSlots) return nullptr;
    const int i = iHandle - 1;
    MutexBlock* pBlock = g_apBlocks[i / kMutexBlockSlots].load(std::memory_order_acquire);
    return pBlock != nullptr ? &pBlock->aSlots[i % kMutexBlockSlots] : nullptr;
}

MutexSlot* FindInState(int iHandle, int iState)
{
    MutexSlot* p = FindSlot(iHandle);
    return p != nullptr && p->iState.load(std::memory_order_acquire) == iState ? p : nullptr;
}

uint64_t NowNs(clockid_t clk)
{
    timespec ts{};
    clock_gettime(clk, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

extern "C" int vl_StartTask(VL_TASK_ENTRY pfnEntry, void* pvArg, const char* pcName, int, int, int iPriority)
{
    if (pfnEntry == nullptr) return -1;
    (void)iPriority; // no real-time priorities on the host
    auto* pStart = new TaskStart{pfnEntry, pvArg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int r = pthread_create(&tid, &attr, TaskTrampoline, pStart);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        delete pStart;
        return -1;
    }
    if (pcName != nullptr) {
        char szShort[16];
        snprintf(szShort, sizeof(szShort), "%s", pcName);
        pthread_setname_np(tid, szShort);
    }
    return 0;
}

extern "C" int vl_SetTaskPriority(int iPriority)
{
    g_iTaskPriority = iPriority;
    return 0;
}

extern "C" int vl_GetTaskPriority(void) { return g_iTaskPriority; }

extern "C" void vl_SleepTask(unsigned int uiMs)
{
    timespec ts{static_cast<time_t>(uiMs / 1000), static_cast<long>(uiMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

extern "C" void vl_Yield(void) { sched_yield(); }

extern "C" uint64_t vl_GetSysTime(void) { return NowNs(CLOCK_MONOTONIC) / 1000000ULL; }

extern "C" uint64_t vl_GetPerfCounter(void) { return NowNs(CLOCK_MONOTONIC); }

extern "C" unsigned long vl_GetThreadID(void) { return static_cast<unsigned long>(syscall(SYS_gettid)); }

extern "C" int vl_GetRealTimeLoad(void)
{
    if (const char* pcFixed = getenv("ZOL_CPU_IDLE")) {
        int v = atoi(pcFixed);
        return v < 0 ? 0 : (v > 100 ? 100 : v);
    }
    // The board's processor serves the receiver alone; this host's serves
    // other receivers, builds and tests too, and its idle share says nothing
    // about what this process can still do (two receivers on one host would
    // throttle each other). The share of one core that this process left
    // unused since the previous call stands in for it.
    static std::mutex lock;
    static uint64_t ullPrevCpu = 0, ullPrevWall = 0;
    const uint64_t ullCpu = NowNs(CLOCK_PROCESS_CPUTIME_ID), ullWall = NowNs(CLOCK_MONOTONIC);
    std::lock_guard<std::mutex> guard(lock);
    const bool bFirst = ullPrevWall == 0;
    const uint64_t dCpu = ullCpu - ullPrevCpu, dWall = ullWall - ullPrevWall;
    ullPrevCpu = ullCpu;
    ullPrevWall = ullWall;
    if (bFirst || dWall == 0) return 100;
    const uint64_t busy = dCpu >= dWall ? 100 : dCpu * 100 / dWall;
    return static_cast<int>(100 - busy);
}

extern "C" unsigned char vl_GetLoadAvg(int iRealTimeIdle)
{
    static std::atomic<int> iAvg{-1};
    int v = iRealTimeIdle < 0 ? 0 : (iRealTimeIdle > 100 ? 100 : iRealTimeIdle);
    int prev = iAvg.load();
    int next = prev < 0 ? v : (prev * 7 + v) / 8;
    iAvg = next;
    return static_cast<unsigned char>(next);
}

extern "C" int vl_CreateMutex(int* piHandle)
{
    if (piHandle == nullptr) return -1;
    std::lock_guard<std::mutex> guard(g_createLock);
    if (g_iMutexCount >= kMutexBlocks * kMutexBlockSlots) return -1;
    const int i = g_iMutexCount;
    std::atomic<MutexBlock*>& block = g_apBlocks[i / kMutexBlockSlots];
    if (block.load(std::memory_order_relaxed) == nullptr) {
        MutexBlock* pNew = new (std::nothrow) MutexBlock;
        if (pNew == nullptr) return -1;
        block.store(pNew, std::memory_order_release);
    }
    ++g_iMutexCount;
    FindSlot(i + 1)->iState.store(kSlotLive, std::memory_order_release);
    *piHandle = i + 1;
    return 0;
}

extern "C" int vl_LockMutex(int iHandle)
{
    MutexSlot* p = FindInState(iHandle, kSlotLive);
    if (p == nullptr) return -1;
    p->lock.lock();
    return 0;
}

extern "C" int vl_UnlockMutex(int iHandle)
{
    // A lock destroyed while held is still let go by its holder.
    MutexSlot* p = FindSlot(iHandle);
    if (p == nullptr || p->iState.load(std::memory_order_acquire) == kSlotUnused) return -1;
    p->lock.unlock();
    return 0;
}

extern "C" int vl_DestroyMutex(int iHandle)
{
    MutexSlot* p = FindSlot(iHandle);
    int iLive = kSlotLive;
    if (p == nullptr || !p->iState.compare_exchange_strong(iLive, kSlotDestroyed)) return -1;
    return 0;
}

extern "C" void OSAL_Exit(int iCode)
{
    fflush(nullptr);
    exit(iCode);
}
