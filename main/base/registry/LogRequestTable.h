// LogRequestTable: the one log registry of ZOLMain. It knows every log the
// program can produce (registered by the modules at start) and every port
// that asked for one, derives each log's output period and 25 ms slots, and
// answers, at each publication, which ports are due now.
//
// Everything lives in fixed arrays inside the table; nothing is allocated.
#ifndef ZOL_MAIN_BASE_REGISTRY_LOGREQUESTTABLE_H
#define ZOL_MAIN_BASE_REGISTRY_LOGREQUESTTABLE_H

#include <cstddef>
#include <cstdint>

#include "common/device/Oem4Header.h"

struct StLogCmd_t;

#define ZOL_LOG_TYPES_MAX 600
#define ZOL_LOG_PORTS_MAX 128
#define ZOL_LOG_REQUESTS_MAX 600
#define ZOL_LOG_SLOT_BYTES 8

// Capability flags of a registered log (LogTriggerFlags).
enum ELogTriggerFlags_t {
    LogTrigger_CanOnChanged = 0x02,
    LogTrigger_CanOnTime = 0x04,
    LogTrigger_CanOnce = 0x100,
};

// Trigger bits of a request.
enum ELogRequestFlags_t {
    LogRequest_OnChanged = 0x01,
    LogRequest_OnTime = 0x02,
    LogRequest_Once = 0x08,
};

// Command identifiers the registry acts on.
enum ELogCommandId_t {
    LogCmd_Log = 1,
    LogCmd_Unlog = 36,
    LogCmd_UnlogAll = 38,
};

// Why the last LOG given to ApplyLogCommand was refused (1 or 2).
enum ELogRefusal_t {
    LogRefusal_None = 0,
    LogRefusal_ListFull,     // 2: the saved log list holds more than its limit
    LogRefusal_UnknownLog,   // 1: no log of that identifier is registered
    LogRefusal_PortsFull,    // 1: the port is new and every port entry is taken
    LogRefusal_RequestsFull, // 1: the request is new and every request slot is live
};

// Results of ApplyLogCommand besides 0, 1 and 2.
enum {
    LogApply_ScheduleChanged = 4, // an ONTIME schedule changed: re-plan the baseband period
    LogApply_NothingRemoved = 5,  // UNLOGALL of a port that had only non-ONTIME requests, or none
};

// One entry of a list of due ports; also the port argument of every log
// handler (36 bytes).
struct StLogOutPort_t {
    char    szPortName[32];
    uint8_t ucPortAddr; // byte 7 of the binary header sent to this port
    uint8_t ucActive;   // 1 once the entry holds a port
    uint8_t aucPad[2];
};
static_assert(sizeof(StLogOutPort_t) == 36, "StLogOutPort_t is 36 bytes");
static_assert(offsetof(StLogOutPort_t, ucPortAddr) == 32, "port address at 32");
static_assert(offsetof(StLogOutPort_t, ucActive) == 33, "active at 33");

struct StLogTypeEntry_t;

// Log handler (formatter): appends one message for the port to out and
// advances *outLen. 0 appended, 1 nothing to send, 2 bad argument.
typedef int (*ZolLogHandler_t)(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                               const StLogTypeEntry_t* entry);

// One registered log; its index is the log index used everywhere else.
struct StLogTypeEntry_t {
    uint32_t        uiMsgId;
    int32_t         iModuleId;
    uint32_t        uiFlags; // ELogTriggerFlags_t
    char            szName[32];
    ZolLogHandler_t pfnHandler;
};

// A log's derived schedule.
struct StLogRuntime_t {
    uint32_t uiMsgId;     // 0 in the table; set in the copies GetRtcmOutputs hands out
    uint32_t uiReqFlags;  // OR of the trigger flags of the log's requests
    uint32_t uiPeriod;    // common period of the ONTIME requests, ms
    int8_t   cOnChanged;  // 1 when the data changed since the last publication
    uint8_t  aucSlots[ZOL_LOG_SLOT_BYTES]; // 64 slots of 25 ms, slot n = bit n%8 of byte n/8
};

// A port that appeared in a request.
struct StLogPort_t {
    char    szName[32];
    uint8_t ucAddr;
};

// One subscription of one port to one log (40 bytes).
struct StLogRequest_t {
    int32_t  iLogIndex;
    int32_t  iPortIndex;
    uint32_t uiFlags;   // ELogRequestFlags_t; other trigger values are kept as given
    uint32_t uiPeriod;  // ONTIME period, ms
    uint32_t auiReserved[2];
    uint32_t uiOffset;  // ONTIME offset, ms
    int8_t   cHold;     // 0 NOHOLD, 1 HOLD (stored only)
    uint8_t  aucPad[3];
    uint32_t uiLastMs;    // ms of week of the last ONTIME output
    uint32_t uiLastValid; // 1 once uiLastMs has been set
};
static_assert(sizeof(StLogRequest_t) == 40, "StLogRequest_t is 40 bytes");

class LogRequestTable {
public:
    LogRequestTable();
    LogRequestTable(const LogRequestTable&) = delete;
    LogRequestTable& operator=(const LogRequestTable&) = delete;

    void Init();

    int RegisterLog(ZolLogHandler_t handler, const char* name, uint32_t msgId, int moduleId, uint32_t flags);
    // payload: StLogCmd_t for 1, the unlog payload for 36, the port name
    // (32 bytes) for 38. 0, 1, 2, 4 or 5.
    int ApplyLogCommand(uint32_t cmdId, const void* payload);
    // Why the last LOG was refused; LogRefusal_None when it was taken.
    ELogRefusal_t LastRefusal() const { return m_eLastRefusal; }

    int GetDueOutputs(OEM4_BINARY_HEADER* header, int logIndex, StLogOutPort_t* list, int* count,
                      const StLogTypeEntry_t** entry);
    int GetOnChangedOutputs(int logIndex, StLogOutPort_t* list, int* count, const StLogTypeEntry_t** entry);
    int GetOnceOutputs(int logIndex, StLogOutPort_t* list, int* count, const StLogTypeEntry_t** entry);
    int GetDueOutputsEphem(const StLogCmd_t* request, StLogOutPort_t* port, int* count,
                           const StLogTypeEntry_t** entry);

    int SetOnChangedById(uint32_t msgId, bool set);
    int SetOnChangedByIndex(int logIndex, bool set);
    int GetOnChangedById(uint32_t msgId) const;
    int GetOnChangedByIndex(int logIndex) const;
    int GetLogIdByIndex(int logIndex) const;
    int GetModuleIdByLogId(uint32_t msgId) const;
    int GetPeriod(int logIndex, uint32_t* period) const;
    int GetRequestFlags(int logIndex, uint32_t* flags) const;
    int GetTriggerFlagsByLogId(uint32_t msgId, uint32_t* flags) const;
    int GetSlotBits(int logIndex, uint8_t* bitmap, int length) const;
    int GetPortCount(int* count) const;
    int FindPortIndex(const char* name, int* index) const;
    int GetPortAddress(const char* name, uint8_t* addr) const;
    int GetRequest(int logIndex, int portIndex, StLogRequest_t* out) const;
    // Appends the port's saved-configuration lines to the text in buf
    // (capacity size bytes, NUL included); lines that do not fit are left
    // out and logged. 0, or 2 when the buffer is missing.
    int WriteSavedLogLines(char* buf, size_t size, int portIndex, char* nameOut);
    // The entries of the log list: the requests a saved line keeps (ONTIME
    // or ONCHANGED). A LOG is refused while there are more than
    // LOG_COUNT_LIMIT.
    int SavedRequestCount() const;
    uint32_t GetMinPeriod() const { return m_uiMinPeriod; }
    int GetRtcmOutputs(const char* port, StLogRuntime_t* records, int* count, uint32_t* ids);
    int UpdateRtcmPorts(int msgId);
    int SetRtcmOutputParams(uint32_t g0, uint32_t g1, uint32_t g2, uint32_t g3, uint32_t g4, uint32_t g5);

    // Table-level words.
    void SetSentPeriod(uint32_t ms) { m_uiSentPeriod = ms; }
    uint32_t GetSentPeriod() const { return m_uiSentPeriod; }
    void SetMinPeriod(uint32_t ms) { m_uiMinPeriod = ms; }
    void SetDefaultPeriod(uint32_t ms) { m_uiDefaultPeriod = ms; }
    uint32_t GetDefaultPeriod() const { return m_uiDefaultPeriod; }
    int GetLogCount() const { return m_iLogCount; }
    const StLogTypeEntry_t* GetEntry(int logIndex) const;
    const char* GetPortName(int portIndex) const;

private:
    enum ESlotState_t : uint8_t { Slot_Empty = 0, Slot_Live = 1, Slot_Deleted = 2 };

    int FindLog(uint32_t msgId) const;
    int FindPort(const char* name32) const;
    int FindOrAddPort(const char* name32);
    int ProbeLen(int logIndex) const;
    int LookupSlot(int logIndex, int portIndex) const;
    int FreeSlot(int logIndex) const;
    void RemoveSlot(int slot);
    void RecomputeSchedule(int logIndex);
    int ApplyLog(const StLogCmd_t& cmd);
    int ApplyUnlog(const void* payload);
    int ApplyUnlogAll(const char* name32);

    StLogTypeEntry_t m_astLogs[ZOL_LOG_TYPES_MAX];
    StLogRuntime_t   m_astRuntime[ZOL_LOG_TYPES_MAX];
    StLogPort_t      m_astPorts[ZOL_LOG_PORTS_MAX];
    StLogRequest_t   m_astRequests[ZOL_LOG_REQUESTS_MAX];
    uint8_t          m_aucSlotState[ZOL_LOG_REQUESTS_MAX];
    int              m_iLogCount;
    // Lookup by message ID runs several times per epoch and per correction
    // frame: the IDs packed in table order, and the index last found for
    // each of 256 buckets of IDs (checked against the IDs before use).
    uint32_t         m_auiLogIds[ZOL_LOG_TYPES_MAX];
    mutable int16_t  m_asFindHint[256];
    int              m_iPortCount;
    uint32_t         m_uiSentPeriod;
    uint32_t         m_auiRtcmSys[6];
    uint32_t         m_uiDefaultPeriod;
    uint32_t         m_uiMinPeriod;
    // Address counter of ports outside the known-port table (first 0x81).
    uint32_t         m_uiAddrCounter;
    ELogRefusal_t    m_eLastRefusal = LogRefusal_None;
};

#endif // ZOL_MAIN_BASE_REGISTRY_LOGREQUESTTABLE_H
