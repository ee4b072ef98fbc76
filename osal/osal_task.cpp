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
#include <vector>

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

// Mutex handles index this table; a destroyed slot stays empty so a stale
// handle is refused instead of reaching another lock.
std::mutex g_tableLock;
std::vector<std::unique_ptr<std::mutex>>& MutexTable()
{
    static std::vector<std::unique_ptr<std::mutex>> table;
    return table;
}

std::mutex* FindMutex(int iHandle)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    auto& table = MutexTable();
    if (iHandle <= 0 || static_cast<size_t>(iHandle) > table.size()) return nullptr;
    return table[static_cast<size_t>(iHandle) - 1].get();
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
    std::lock_guard<std::mutex> guard(g_tableLock);
    auto& table = MutexTable();
    table.push_back(std::make_unique<std::mutex>());
    *piHandle = static_cast<int>(table.size());
    return 0;
}

extern "C" int vl_LockMutex(int iHandle)
{
    std::mutex* m = FindMutex(iHandle);
    if (m == nullptr) return -1;
    m->lock();
    return 0;
}

extern "C" int vl_UnlockMutex(int iHandle)
{
    std::mutex* m = FindMutex(iHandle);
    if (m == nullptr) return -1;
    m->unlock();
    return 0;
}

extern "C" int vl_DestroyMutex(int iHandle)
{
    std::lock_guard<std::mutex> guard(g_tableLock);
    auto& table = MutexTable();
    if (iHandle <= 0 || static_cast<size_t>(iHandle) > table.size() || !table[static_cast<size_t>(iHandle) - 1])
        return -1;
    table[static_cast<size_t>(iHandle) - 1].reset();
    return 0;
}

extern "C" void OSAL_Exit(int iCode)
{
    fflush(nullptr);
    exit(iCode);
}
