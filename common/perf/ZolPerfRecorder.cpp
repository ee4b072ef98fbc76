// Performance recording (see ZolPerfRecorder.h).
#include "common/perf/ZolPerfRecorder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "osal/osal.h"

// The process-wide manager the device processes register with.
CZolPerfmanceManager gPerfmanceManager;

namespace {

constexpr uint64_t kCounterMask = (uint64_t(1) << 56) - 1;
// A text piece is written once it is longer than this.
constexpr int kPieceLimit = 1100;
// Room for a full piece plus one more item and the end marker.
constexpr size_t kTextSize = 1280;

// The indexes are shared between the stamping thread and the one that
// writes the output; plain loads and stores on the target, but ordered.
inline uint32_t LoadAcquire(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
inline void StoreRelease(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Appends to text (kTextSize bytes), never past its end; returns the new length.
__attribute__((format(printf, 3, 4))) int Append(char* text, int len, const char* format, ...) {
    if (len < 0 || size_t(len) >= kTextSize - 1) return len;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(text + len, kTextSize - size_t(len), format, ap);
    va_end(ap);
    if (n < 0) return len;
    const int room = int(kTextSize) - 1 - len;
    return len + (n < room ? n : room);
}

}  // namespace

CZolPerfRecorder::CZolPerfRecorder()
    : m_uiThreadId(0), m_szName{}, m_uiReadIdx(0), m_uiWriteIdx(0), m_aullStamp{} {}

void CZolPerfRecorder::RecordCurTime() { RecordCurTime(0); }

void CZolPerfRecorder::RecordCurTime(unsigned int tag) {
    const uint64_t counter = vl_GetPerfCounter() & kCounterMask;
    const uint32_t w = __atomic_load_n(&m_uiWriteIdx, __ATOMIC_RELAXED) % ZOL_PERF_RING_SIZE;
    m_aullStamp[w] = (uint64_t(tag & 0xFFu) << 56) | counter;
    const uint32_t next = (w + 1) % ZOL_PERF_RING_SIZE;
    // A full ring would look empty (write index on the read index) and every
    // stamp in it would be lost: drop only the oldest one instead.
    uint32_t r = LoadAcquire(&m_uiReadIdx);
    if (next == r % ZOL_PERF_RING_SIZE)
        __atomic_compare_exchange_n(&m_uiReadIdx, &r, (r + 1) % ZOL_PERF_RING_SIZE, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    StoreRelease(&m_uiWriteIdx, next);
}

void CZolPerfRecorder::ThreadBeginRecord() { RecordCurTime(ZOL_PERF_TAG_BEGIN); }

void CZolPerfRecorder::ThreadEndRecord() { RecordCurTime(ZOL_PERF_TAG_END); }

int CZolPerfRecorder::OutputDataInText() {
    const uint32_t r = LoadAcquire(&m_uiReadIdx) % ZOL_PERF_RING_SIZE;
    const uint32_t w = LoadAcquire(&m_uiWriteIdx) % ZOL_PERF_RING_SIZE;
    if (r == w) return 0;

    char text[kTextSize];
    int len = std::snprintf(text, sizeof text, "\n%d,%s", ZOL_PERF_LINE_MARKER,
                            m_szName[0] != '\0' ? m_szName : "ThreadWithoutName");
    if (len < 0) len = 0;
    const uint64_t first = m_aullStamp[r];
    const uint64_t firstValue = first & kCounterMask;
    len = Append(text, len, ",%d-%llu", int(first >> 56),
                 static_cast<unsigned long long>(firstValue));
    for (uint32_t i = (r + 1) % ZOL_PERF_RING_SIZE; i != w; i = (i + 1) % ZOL_PERF_RING_SIZE) {
        const uint64_t stamp = m_aullStamp[i];
        const long long diff = static_cast<long long>((stamp & kCounterMask) - firstValue);
        len = Append(text, len, ",%d-%lld", int(stamp >> 56), diff);
        if (len > kPieceLimit) {
            vl_SysLog(3, "%s", text);
            len = 0;
            text[0] = '\0';
        }
    }
    len = Append(text, len, ",%d\n", ZOL_PERF_LINE_MARKER);
    vl_SysLog(3, "%s", text);
    StoreRelease(&m_uiReadIdx, w);
    return len;
}

int CZolPerfRecorder::OutputDataInText(int cpuIdle, char* text) {
    if (text) std::snprintf(text, 32, "CpuIdle = %d\n", cpuIdle);
    return OutputDataInText();
}

int CZolPerfRecorder::SetClockValue(unsigned int) { return 0; }

int CZolPerfRecorder::OutputDataInBinary() { return 0; }

int CZolPerfRecorder::OutputStatInfo(unsigned int, char*) { return 0; }

int CZolPerfRecorder::SendResult(char*, int) { return -1; }

void CZolPerfRecorder::SetOwner(uint32_t threadId, const char* name) {
    m_uiThreadId = threadId;
    std::memset(m_szName, 0, sizeof m_szName);
    if (name) std::strncpy(m_szName, name, ZOL_PERF_NAME_MAX_CHARS);
}

uint32_t CZolPerfRecorder::ReadIndex() const { return LoadAcquire(&m_uiReadIdx); }

uint32_t CZolPerfRecorder::WriteIndex() const { return LoadAcquire(&m_uiWriteIdx); }

CZolPerfmanceManager::CZolPerfmanceManager() : m_uiUsed(0), m_iMutex(-1) {
    if (vl_CreateMutex(&m_iMutex) != 0) m_iMutex = -1;
}

CZolPerfmanceManager::~CZolPerfmanceManager() {
    if (m_iMutex >= 0) vl_DestroyMutex(m_iMutex);
}

CZolPerfRecorder* CZolPerfmanceManager::RegThreadPerfRec(unsigned long threadId, char* name) {
    if (m_iMutex < 0 || vl_LockMutex(m_iMutex) != 0) {
        vl_SysLog(3, "RegThreadPerfRec: no lock, thread %lu not registered\n", threadId);
        return nullptr;
    }
    const uint32_t id = static_cast<uint32_t>(threadId);
    const uint32_t used = m_uiUsed;
    CZolPerfRecorder* rec = nullptr;
    // A thread that registers again keeps its recorder, even when all are taken.
    for (uint32_t i = 0; i < used && !rec; ++i)
        if (m_aclRecorder[i].ThreadId() == id) rec = &m_aclRecorder[i];
    if (rec) {
        rec->SetOwner(id, name);
    } else if (used < ZOL_PERF_MAX_RECORDERS) {
        rec = &m_aclRecorder[used];
        rec->SetOwner(id, name);
        StoreRelease(&m_uiUsed, used + 1);  // published after the owner is set
    }
    vl_UnlockMutex(m_iMutex);
    return rec;
}

CZolPerfRecorder* CZolPerfmanceManager::RegThreadPerfRec(char* name) {
    return RegThreadPerfRec(vl_GetThreadID(), name);
}

CZolPerfRecorder* CZolPerfmanceManager::RegThreadPerfRec() {
    char name[] = "NoName";
    return RegThreadPerfRec(vl_GetThreadID(), name);
}

int CZolPerfmanceManager::output(unsigned int cpuIdle) {
    vl_SysLog(3, "CpuIdle = %d, Tick = %llu \n", static_cast<int>(cpuIdle),
              static_cast<unsigned long long>(vl_GetPerfCounter()));
    const uint32_t used = LoadAcquire(&m_uiUsed);
    for (uint32_t i = 0; i < used && i < ZOL_PERF_MAX_RECORDERS; ++i)
        m_aclRecorder[i].OutputDataInText();
    return 0;
}

uint32_t CZolPerfmanceManager::UsedCount() const { return LoadAcquire(&m_uiUsed); }
