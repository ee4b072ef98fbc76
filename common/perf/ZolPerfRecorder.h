// Performance recording: a thread registers a recorder with the process-wide
// manager gPerfmanceManager, stamps the high-resolution counter at points of
// its work, and has the stamps written to the system log as one text line per
// recorder, framed by the marker 12345678:
//   "\n12345678,<name>,<tag>-<first counter>,<tag>-<counter - first>,...,12345678\n"
// Lines longer than about 1100 characters are written in pieces.
#ifndef ZOL_COMMON_PERF_ZOLPERFRECORDER_H
#define ZOL_COMMON_PERF_ZOLPERFRECORDER_H

#include <cstdint>

#define ZOL_PERF_RING_SIZE 500
#define ZOL_PERF_MAX_RECORDERS 20
#define ZOL_PERF_NAME_LEN 32
#define ZOL_PERF_NAME_MAX_CHARS 29
#define ZOL_PERF_LINE_MARKER 12345678
#define ZOL_PERF_TAG_BEGIN 0
#define ZOL_PERF_TAG_END 255

class CZolPerfRecorder {
public:
    CZolPerfRecorder();

    // Stores the counter (low 56 bits) with tag 0 and advances the ring.
    void RecordCurTime();
    // The same with the tag (0 to 255) in the top 8 bits of the stamp.
    void RecordCurTime(unsigned int tag);
    void ThreadBeginRecord();  // RecordCurTime(ZOL_PERF_TAG_BEGIN)
    void ThreadEndRecord();    // RecordCurTime(ZOL_PERF_TAG_END)

    // Writes the unread stamps to the system log (level 3) and marks them
    // read. 0 when there is nothing unread, else the length of the last piece.
    int OutputDataInText();
    // Puts "CpuIdle = <idle>\n" into text (when not null; 32 bytes are
    // enough), then OutputDataInText().
    int OutputDataInText(int cpuIdle, char* text);

    int SetClockValue(unsigned int);         // does nothing, 0
    int OutputDataInBinary();                // does nothing, 0
    int OutputStatInfo(unsigned int, char*); // does nothing, 0
    int SendResult(char*, int);              // does nothing, -1

    // Used by the manager.
    void SetOwner(uint32_t threadId, const char* name);
    uint32_t ThreadId() const { return m_uiThreadId; }
    const char* Name() const { return m_szName; }
    uint32_t ReadIndex() const;
    uint32_t WriteIndex() const;

private:
    uint32_t m_uiThreadId;
    char m_szName[ZOL_PERF_NAME_LEN];
    uint32_t m_uiReadIdx;   // 0 to ZOL_PERF_RING_SIZE - 1
    uint32_t m_uiWriteIdx;  // 0 to ZOL_PERF_RING_SIZE - 1
    uint64_t m_aullStamp[ZOL_PERF_RING_SIZE];  // tag << 56 | counter
};

class CZolPerfmanceManager {
public:
    CZolPerfmanceManager();
    ~CZolPerfmanceManager();
    CZolPerfmanceManager(const CZolPerfmanceManager&) = delete;
    CZolPerfmanceManager& operator=(const CZolPerfmanceManager&) = delete;

    // The recorder of the thread (registered again: the same recorder, renamed),
    // else a free one; null when all ZOL_PERF_MAX_RECORDERS are taken by other
    // threads. A null name leaves the name empty.
    CZolPerfRecorder* RegThreadPerfRec(unsigned long threadId, char* name);
    CZolPerfRecorder* RegThreadPerfRec(char* name);  // the calling thread
    CZolPerfRecorder* RegThreadPerfRec();            // the calling thread, "NoName"

    // Logs "CpuIdle = <idle>, Tick = <counter> \n" (level 3), then every
    // recorder in use writes its stamps. Returns 0.
    int output(unsigned int cpuIdle);

    uint32_t UsedCount() const;

private:
    CZolPerfRecorder m_aclRecorder[ZOL_PERF_MAX_RECORDERS];
    uint32_t m_uiUsed;
    int m_iMutex;  // osal mutex handle
};

extern CZolPerfmanceManager gPerfmanceManager;

#endif
