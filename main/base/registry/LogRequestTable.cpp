// LogRequestTable: registration, requests, schedules and due ports.
#include "main/base/registry/LogRequestTable.h"

#include <cstdio>
#include <cstring>

#include "common/cmd/cp_log.h"
#include "osal/osal.h"

namespace {

// GetDueOutputs holds ONTIME requests to their schedule only while the header's ucTimeStatus has
// this value. With any other status they fall due on every epoch.
constexpr uint8_t kFineTime = 160;
// Logs registered under this module id also fall due at whole multiples of their period, whatever
// offset was requested (see GetDueOutputs).
constexpr int kEncoderModuleId = 18;
// The probe step of a log is its index modulo this value plus 1, so it lies in 1 to 47 and is
// never 0. A step of 0 would keep the walk on a single slot.
constexpr int kProbeStride = 47;

struct StKnownPort_t {
    const char* pcName;
    uint8_t     ucAddr;
};

// Ports with a fixed address. Names are compared exactly, case included; a port not listed here
// gets a running address in FindOrAddPort.
const StKnownPort_t kKnownPorts[] = {
    {"COM1", 1},   {"COM2", 2},   {"COM3", 3},   {"ICOM1", 4},  {"ICOM2", 5},  {"ICOM3", 6},
    {"ICOM4", 7},  {"ICOM5", 8},  {"ICOM6", 9},  {"ICOM7", 10}, {"ICOM8", 11}, {"NCOM1", 25},
    {"NCOM2", 26}, {"NCOM3", 27}, {"NCOM4", 28}, {"NCOM5", 29}, {"NCOM6", 30}, {"NCOM7", 31},
    {"NCOM8", 32}, {"COM_30", 64},
};

// Logs that stay available while the saved log list is over its limit, so
// that it can be read and trimmed.
bool LimitExempt(uint32_t id)
{
    return LogCountExempt(id);
}

// A 32-byte name field as a terminated text.
void Name32(char (&out)[33], const char* in)
{
    // Clearing all 33 bytes keeps a terminator behind a name that fills its 32 bytes. A null name
    // becomes the empty text, which FindOrAddPort refuses.
    memset(out, 0, sizeof(out));
    if (in != nullptr) memcpy(out, in, strnlen(in, 32));
}

// One step of Euclid's algorithm as the schedule folds periods together.
uint32_t Fold(uint32_t g, uint32_t p)
{
    // Order does not matter, as the larger value is always divided by the smaller. 1000 and 200
    // leave no remainder and give 200; 1000 and 300 leave 100, which is the result.
    uint32_t a = g > p ? g : p;
    uint32_t b = g > p ? p : g;
    if (b == 0) return a; // nothing to fold against (no default period yet)
    uint32_t r = a % b;
    return r != 0 ? r : b;
}

// Runs Euclid's algorithm to the end, unlike Fold. For 30 and 600 the first round only swaps the
// two, the second leaves 0, and 30 is returned.
uint32_t Gcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Slot n stands for the time n x 25 ms. Slot 10 (250 ms) is bit 2 of byte 1. The bitmap has 64
// bits, so a slot of 64 or more is dropped instead of being written past its end.
void MarkSlot(uint8_t* slots, uint32_t n)
{
    if (n < 64) slots[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
}

} // namespace

// The address counter is set here and not in Init, so a table that is initialised again goes on
// handing out new port addresses where it stopped.
LogRequestTable::LogRequestTable() : m_uiAddrCounter(0) { Init(); }

void LogRequestTable::Init()
{
    memset(m_astLogs, 0, sizeof(m_astLogs));
    memset(m_astRuntime, 0, sizeof(m_astRuntime));
    memset(m_astPorts, 0, sizeof(m_astPorts));
    memset(m_astRequests, 0, sizeof(m_astRequests));
    memset(m_aucSlotState, 0, sizeof(m_aucSlotState));
    m_iLogCount = 0;
    memset(m_auiLogIds, 0, sizeof(m_auiLogIds));
    // A hint of 0 names the first log, which does no harm: FindLog checks each hint against the
    // log count and the stored ID before using it.
    memset(m_asFindHint, 0, sizeof(m_asFindHint));
    m_iPortCount = 0;
    m_uiSentPeriod = 0;
    memset(m_auiRtcmSys, 0, sizeof(m_auiRtcmSys));
    m_uiDefaultPeriod = 0;
    m_uiMinPeriod = 0;
}

// Looks first at the index last found for the ID's low byte, then scans. IDs such as 1 and 257
// share a hint, and the one found last holds it. The hint is written even though the method is
// const; a miss leaves it as it was.
int LogRequestTable::FindLog(uint32_t msgId) const
{
    // IDs are unique in the table: a hint that names this ID is the answer.
    int16_t& hint = m_asFindHint[msgId & 0xFFu];
    // The count test must stay: unused entries of the ID array are 0, so without it a search for
    // ID 0 in an empty table would match index 0.
    if (hint < m_iLogCount && m_auiLogIds[hint] == msgId) return hint;
    for (int i = 0; i < m_iLogCount; ++i)
        if (m_auiLogIds[i] == msgId) {
            hint = static_cast<int16_t>(i);
            return i;
        }
    return -1;
}

// The name is brought to the stored form first, so a 32-byte field without a terminator can be
// passed as it is. Comparison respects case.
int LogRequestTable::FindPort(const char* name32) const
{
    char szName[33];
    Name32(szName, name32);
    for (int i = 0; i < m_iPortCount; ++i)
        if (strncmp(m_astPorts[i].szName, szName, 32) == 0) return i;
    return -1;
}

// Returns the port's index, adding the port when it is new. It gives -1 for an empty name or a
// full port table. Ports are not taken out again when their requests go, so an index stays valid
// until Init.
int LogRequestTable::FindOrAddPort(const char* name32)
{
    char szName[33];
    Name32(szName, name32);
    if (szName[0] == '\0') return -1;
    int i = FindPort(szName);
    if (i >= 0) return i;
    if (m_iPortCount >= ZOL_LOG_PORTS_MAX) return -1;
    StLogPort_t& stPort = m_astPorts[m_iPortCount];
    memset(&stPort, 0, sizeof(stPort));
    memcpy(stPort.szName, szName, 32);
    bool bKnown = false;
    for (const StKnownPort_t& k : kKnownPorts) {
        if (strcmp(k.pcName, szName) == 0) {
            stPort.ucAddr = k.ucAddr;
            bKnown = true;
            break;
        }
    }
    if (!bKnown) {
        // The unsigned subtraction wraps: a counter of 0 gives 129, the next unknown port gets
        // 130, and so on, above the fixed addresses of the list.
        stPort.ucAddr = static_cast<uint8_t>((m_uiAddrCounter - 127u) & 0xffu);
        ++m_uiAddrCounter;
    }
    return m_iPortCount++;
}

// Distinct slots on the probe sequence of a log index: the walk never goes
// round more than once.
int LogRequestTable::ProbeLen(int logIndex) const
{
    // The walk returns to its start after table size / gcd(step, table size) steps. Log index 7
    // has step 8, which shares 8 with 600, so it sees 75 slots; index 6 has step 7 and sees all
    // 600.
    uint32_t step = static_cast<uint32_t>(logIndex % kProbeStride) + 1;
    return static_cast<int>(ZOL_LOG_REQUESTS_MAX / Gcd(step, ZOL_LOG_REQUESTS_MAX));
}

// Finds the live request of one log on one port, or -1. It must start at the same slot and use the
// same step as FreeSlot, or stored requests would not be found again.
int LogRequestTable::LookupSlot(int logIndex, int portIndex) const
{
    if (logIndex < 0 || logIndex >= ZOL_LOG_TYPES_MAX || portIndex < 0) return -1;
    int step = logIndex % kProbeStride + 1;
    int s = logIndex % ZOL_LOG_REQUESTS_MAX;
    int n = ProbeLen(logIndex);
    for (int i = 0; i < n; ++i) {
        // An empty slot ends the search, because FreeSlot would have used it before going further.
        // Deleted slots are passed over, since the pair may have been stored behind them while
        // they were live.
        if (m_aucSlotState[s] == Slot_Empty) return -1;
        if (m_aucSlotState[s] == Slot_Live && m_astRequests[s].iLogIndex == logIndex &&
            m_astRequests[s].iPortIndex == portIndex)
            return s;
        s = (s + step) % ZOL_LOG_REQUESTS_MAX;
    }
    // The sequence went round without an empty slot: the pair may have been
    // stored outside it (see FreeSlot).
    for (int k = 0; k < ZOL_LOG_REQUESTS_MAX; ++k)
        if (m_aucSlotState[k] == Slot_Live && m_astRequests[k].iLogIndex == logIndex &&
            m_astRequests[k].iPortIndex == portIndex)
            return k;
    return -1;
}

// Returns the first slot on the log's walk that is not live, so deleted slots are used again. The
// caller must have tried LookupSlot before: the pair may already sit further along, and would then
// be stored twice.
int LogRequestTable::FreeSlot(int logIndex) const
{
    int step = logIndex % kProbeStride + 1;
    int s = logIndex % ZOL_LOG_REQUESTS_MAX;
    int n = ProbeLen(logIndex);
    for (int i = 0; i < n; ++i) {
        if (m_aucSlotState[s] != Slot_Live) return s;
        s = (s + step) % ZOL_LOG_REQUESTS_MAX;
    }
    // A step that shares a divisor with 600 visits only part of the table
    // (20 slots for a step of 30): when those are all live, the request goes
    // to the first free slot anywhere rather than being dropped while the
    // port was told OK. Lookups that go round without an empty slot scan the
    // whole table, so they find it.
    for (int k = 0; k < ZOL_LOG_REQUESTS_MAX; ++k)
        if (m_aucSlotState[k] != Slot_Live) return k;
    return -1;
}

void LogRequestTable::RemoveSlot(int slot)
{
    memset(&m_astRequests[slot], 0, sizeof(m_astRequests[slot]));
    m_astRequests[slot].uiFlags = 64;
    // Marked deleted, not empty: an empty slot here would cut the walk short and hide requests
    // that were stored behind this one.
    m_aucSlotState[slot] = Slot_Deleted;
}

// Returns the log's index, or -1 for a null argument or a full table. Registering a known ID again
// overwrites its entry in place, so the index, and with it the requests that refer to it, stays
// the same.
int LogRequestTable::RegisterLog(ZolLogHandler_t handler, const char* name, uint32_t msgId, int moduleId,
                                 uint32_t flags)
{
    if (handler == nullptr || name == nullptr) return -1;
    int i = FindLog(msgId);
    if (i < 0) {
        if (m_iLogCount >= ZOL_LOG_TYPES_MAX) return -1;
        i = m_iLogCount++;
    }
    StLogTypeEntry_t& e = m_astLogs[i];
    e.uiMsgId = msgId;
    // This copy must always match uiMsgId in the entry, because FindLog reads only this array.
    m_auiLogIds[i] = msgId;
    e.pfnHandler = handler;
    e.iModuleId = moduleId;
    e.uiFlags = flags;
    memset(e.szName, 0, sizeof(e.szName));
    // A longer name is cut to leave the last byte of the cleared field as terminator.
    memcpy(e.szName, name, strnlen(name, sizeof(e.szName) - 1));
    m_astRuntime[i].uiReqFlags = 0;
    return i;
}

// Rebuilds the log's request flags, slot bitmap and folded period from the live requests of all
// ports. Starting over is what lets a removed request disappear, as its bits could not be taken
// out of the merged values.
void LogRequestTable::RecomputeSchedule(int L)
{
    StLogRuntime_t& rt = m_astRuntime[L];
    memset(&rt, 0, sizeof(rt));
    uint32_t g = m_uiDefaultPeriod;
    for (int P = 0; P < ZOL_LOG_PORTS_MAX; ++P) {
        int slot = LookupSlot(L, P);
        if (slot < 0) continue;
        const StLogRequest_t& r = m_astRequests[slot];
        rt.uiReqFlags |= r.uiFlags;
        if ((r.uiFlags & LogRequest_OnTime) == 0) continue;
        if (r.uiPeriod == 0) {
            // A zero period cannot be scheduled and would be a division by zero below. The rebuild
            // stops here, which leaves the log's folded period at 0.
            vl_SysLog(0, "FataBug: uiPeriod is zero ontime for iLogIndex[%d],iDev[%d]\r\n", L, P);
            return;
        }
        uint32_t s = r.uiOffset / 25;
        if (r.uiPeriod >= 1000) {
            MarkSlot(rt.aucSlots, s);
        } else {
            // Below one second every output within the second gets its slot. A period of 200 ms
            // with an offset of 50 ms gives 5 outputs, 8 slots apart from slot 2: slots 2, 10, 18,
            // 26 and 34.
            uint32_t n = 1000 / r.uiPeriod;
            uint32_t step = r.uiPeriod / 25;
            for (uint32_t k = 0; k < n; ++k) MarkSlot(rt.aucSlots, s + k * step);
        }
        g = Fold(g, r.uiPeriod);
        if (s != 0) {
            // The period must also be fine enough to reach the offset. The lowest set bit of the
            // offset's slot picks the entry: 150 ms is slot 6, lowest bit 1, so 50 is folded in
            // and a period of 1000 becomes 50. The search for the bit ends because the slot is not
            // 0.
            static const uint32_t kOffsetPeriods[5] = {25, 50, 100, 200, 400};
            int bit = 0;
            while (((s >> bit) & 1u) == 0) ++bit;
            if (bit < 5) g = Fold(g, kOffsetPeriods[bit]);
        }
    }
    rt.uiPeriod = g;
}

// Returns 0 or LogApply_ScheduleChanged when the request is stored, 2 when the list is full and 1
// for the other refusals. m_eLastRefusal is set ahead of each step that can fail, so an early
// return leaves the matching reason behind. It is cleared once a slot is found.
int LogRequestTable::ApplyLog(const StLogCmd_t& cmd)
{
    // Counted from the requests this process holds (those the log list
    // saves), never from a count a process before left behind: after a
    // restart the ports' requests come back whole.
    m_eLastRefusal = LogRefusal_None;
    // The list and the version may be asked for once while the list is
    // full (to read and trim it); a request of theirs kept in the list is
    // an entry like any other.
    if (!(LimitExempt(cmd.ulLogId) && cmd.ulTrigger == EMsgTrigger_Once) && SavedRequestCount() > LOG_COUNT_LIMIT) {
        // This test comes before the request is looked up, so a change to an entry already in the
        // list is refused as well. UNLOG does not pass through here and can still shorten the
        // list.
        vl_SysLog(3, "LOG of log %u for %.32s refused: the log list holds more than %d entries\r\n",
                  static_cast<unsigned>(cmd.ulLogId), cmd.szPortName, LOG_COUNT_LIMIT);
        m_eLastRefusal = LogRefusal_ListFull;
        return 2;
    }
    // What nothing here keeps is said to the caller, who answers the user.
    m_eLastRefusal = LogRefusal_UnknownLog;
    if (static_cast<int32_t>(cmd.ulLogId) < 0) return 1;
    int L = FindLog(cmd.ulLogId);
    if (L < 0) return 1;
    m_eLastRefusal = LogRefusal_PortsFull;
    int P = FindOrAddPort(cmd.szPortName);
    if (P < 0) return 1;
    m_eLastRefusal = LogRefusal_RequestsFull;

    int slot = LookupSlot(L, P);
    StLogRequest_t r;
    memset(&r, 0, sizeof(r));
    if (slot >= 0) {
        // Working on a copy of the stored request lets a ONCE be added to it without losing its
        // period and offset.
        r = m_astRequests[slot];
    } else {
        slot = FreeSlot(L);
        if (slot < 0) return 1; // every slot is live: nothing changes
        r.iLogIndex = L;
        r.iPortIndex = P;
    }
    m_eLastRefusal = LogRefusal_None;

    bool bChanged = false;
    m_astRuntime[L].uiReqFlags |= cmd.ulTrigger;
    switch (cmd.ulTrigger) {
    case EMsgTrigger_Once: r.uiFlags |= LogRequest_Once; break;
    case EMsgTrigger_OnChanged:
        // The added Once bit sends the log a first time without waiting for a change.
        r.uiFlags = LogRequest_OnChanged | LogRequest_Once;
        m_astRuntime[L].uiReqFlags |= LogRequest_Once;
        break;
    case EMsgTrigger_OnTime:
        r.uiFlags = LogRequest_OnTime;
        // Must be worked out before the new period is stored. A new request starts with period 0,
        // so a first request for 1000 ms counts as changed; the same request repeated without an
        // offset does not.
        bChanged = cmd.ulOffset != 0 || cmd.ulPeriod != r.uiPeriod;
        r.uiPeriod = cmd.ulPeriod;
        r.uiOffset = cmd.ulOffset;
        r.cHold = static_cast<int8_t>(cmd.ulHold);
        break;
    default: r.uiFlags = cmd.ulTrigger; break;
    }
    // The request must be stored and its slot live before RecomputeSchedule runs, which reads it
    // back through LookupSlot.
    m_astRequests[slot] = r;
    m_aucSlotState[slot] = Slot_Live;
    if (bChanged) {
        RecomputeSchedule(L);
        return LogApply_ScheduleChanged;
    }
    return 0;
}

int LogRequestTable::ApplyUnlog(const void* payload)
{
    const StUnlogCmd_t* u = static_cast<const StUnlogCmd_t*>(payload);
    uint16_t usId;
    // Copied bytewise, so the payload need not be aligned for a 16-bit read.
    memcpy(&usId, reinterpret_cast<const char*>(payload) + offsetof(StUnlogCmd_t, usLogId), sizeof(usId));
    if (usId == LOG_ID_ALL_LOGS) return ApplyUnlogAll(u->szPortName);
    int L = FindLog(usId);
    if (L < 0) return 1;
    int P = FindOrAddPort(u->szPortName);
    if (P < 0) return 1;
    int slot = LookupSlot(L, P);
    if (slot < 0) return 0;
    // Read before the removal, which overwrites the flags. The caller learns from it whether the
    // output schedule may have changed.
    bool bOnTime = (m_astRequests[slot].uiFlags & LogRequest_OnTime) != 0;
    RemoveSlot(slot);
    RecomputeSchedule(L);
    return bOnTime ? LogApply_ScheduleChanged : 0;
}

// Removes the requests of one port for every log. An unknown port gives 1 and is not added.
// LogApply_ScheduleChanged comes back only if at least one ONTIME request was among those removed.
int LogRequestTable::ApplyUnlogAll(const char* name32)
{
    int P = FindPort(name32);
    if (P < 0) return 1;
    bool bOnTime = false;
    for (int L = 0; L < ZOL_LOG_TYPES_MAX; ++L) {
        int slot = LookupSlot(L, P);
        if (slot < 0) continue;
        bool b = (m_astRequests[slot].uiFlags & LogRequest_OnTime) != 0;
        RemoveSlot(slot);
        if (b) {
            RecomputeSchedule(L);
            bOnTime = true;
        }
    }
    return bOnTime ? LogApply_ScheduleChanged : LogApply_NothingRemoved;
}

// Dispatches by command. No length is passed, so the caller must make sure the payload holds the
// whole structure of its command. A null payload gives 2, and an unknown command is ignored with
// 0.
int LogRequestTable::ApplyLogCommand(uint32_t cmdId, const void* payload)
{
    if (payload == nullptr) return 2;
    switch (cmdId) {
    case LogCmd_Log: {
        StLogCmd_t cmd;
        memcpy(&cmd, payload, sizeof(cmd));
        return ApplyLog(cmd);
    }
    case LogCmd_Unlog: return ApplyUnlog(payload);
    case LogCmd_UnlogAll: return ApplyUnlogAll(static_cast<const char*>(payload));
    default: return 0;
    }
}

// Collects the ports to which log L is to be sent at this epoch. It returns 0 with the list
// filled, 1 when nothing is due and 2 for bad arguments; count and entry are written only with 0.
// The call uses up Once bits and records send times, so it should be made once per log and epoch.
int LogRequestTable::GetDueOutputs(OEM4_BINARY_HEADER* header, int L, StLogOutPort_t* list, int* count,
                                   const StLogTypeEntry_t** entry)
{
    if (count == nullptr || header == nullptr || list == nullptr || entry == nullptr || L < 0 ||
        L >= ZOL_LOG_TYPES_MAX)
        return 2;
    if (m_iPortCount == 0) return 1;
    const StLogTypeEntry_t& e = m_astLogs[L];
    const uint32_t t = header->uiMs;
    // An epoch stamped within a millisecond of a 25-ms output slot (a
    // receiver clock not steered to the second: x.999, x.001) is that slot's
    // epoch, as the modules' due test takes it: its time on the schedule is
    // the slot's. Else a receiver whose every epoch is 1 ms off would never
    // send a log requested ONTIME.
    const uint32_t r25 = t % 25;
    // For example 12999 leaves 24 and becomes 13000, and 13001 leaves 1 and becomes 13000 too, so
    // both meet a period of 1000 ms with offset 0.
    const uint32_t ts = r25 == 1 ? t - 1 : r25 == 24 ? t + 1 : t;
    int n = 0;
    for (int P = 0; P < m_iPortCount; ++P) {
        int slot = LookupSlot(L, P);
        if (slot < 0) continue;
        StLogRequest_t& r = m_astRequests[slot];
        bool bDue = false;
        // The comparison is exact on purpose of the flags: an ONTIME request with a Once bit added
        // fails it, is served by the Once branch below, and is back on its schedule when that bit
        // is gone.
        if ((e.uiFlags & LogTrigger_CanOnTime) != 0 && r.uiFlags == LogRequest_OnTime) {
            if (header->ucTimeStatus != kFineTime) {
                bDue = true;
            } else if (r.uiPeriod != 0) { // a zero period never falls due (and never divides)
                uint32_t p = r.uiPeriod > 10 ? r.uiPeriod - 10 : r.uiPeriod;
                // Besides its slot, a request is due when its last output lies too far back: for
                // 1000 ms, p is 990, so more than 1980 ms after it. It is also due when time is
                // earlier than that output, as after a week change. Neither applies before a first
                // output on schedule. The 64-bit sum cannot wrap.
                if (ts % r.uiPeriod == r.uiOffset ||
                    (e.iModuleId == kEncoderModuleId && ts % r.uiPeriod == 0) ||
                    (r.uiLastValid != 0 &&
                     (static_cast<uint64_t>(t) > static_cast<uint64_t>(r.uiLastMs) + 2ull * p || t < r.uiLastMs))) {
                    bDue = true;
                    r.uiLastMs = t;
                    r.uiLastValid = 1;
                }
            }
        }
        if (!bDue) {
            if ((e.uiFlags & LogTrigger_CanOnce) != 0 && (r.uiFlags & LogRequest_Once) != 0) {
                // The bit is cleared as it is served, so a ONCE request is sent a single time.
                r.uiFlags &= ~static_cast<uint32_t>(LogRequest_Once);
                bDue = true;
            } else if ((e.uiFlags & LogTrigger_CanOnChanged) != 0 && (r.uiFlags & LogRequest_OnChanged) != 0 &&
                       m_astRuntime[L].cOnChanged != 0) {
                // The change mark is left set, as other ports may still need it in this loop. It
                // stays until one of the SetOnChanged methods clears it.
                bDue = true;
            }
        }
        if (!bDue || n >= ZOL_LOG_PORTS_MAX) continue;
        StLogOutPort_t& o = list[n++];
        // Only an inactive list entry gets its name and address, so the caller must hand in a list
        // with ucActive cleared.
        if (o.ucActive == 0) {
            memcpy(o.szPortName, m_astPorts[P].szName, sizeof(o.szPortName));
            o.ucPortAddr = m_astPorts[P].ucAddr;
        }
        o.ucActive = 1;
    }
    if (n == 0) return 1;
    *count = n;
    *entry = &e;
    return 0;
}

// Lists the ports with an ONCHANGED request whether or not a change is marked, and leaves their
// flags alone. The list needs room for every port. With none found, count is 0, entry is null and
// the result is 1.
int LogRequestTable::GetOnChangedOutputs(int L, StLogOutPort_t* list, int* count, const StLogTypeEntry_t** entry)
{
    if (list == nullptr || count == nullptr || entry == nullptr || L < 0 || L >= ZOL_LOG_TYPES_MAX) return 1;
    int n = 0;
    for (int P = 0; P < m_iPortCount; ++P) {
        int slot = LookupSlot(L, P);
        if (slot < 0 || (m_astRequests[slot].uiFlags & LogRequest_OnChanged) == 0) continue;
        StLogOutPort_t& o = list[n++];
        memcpy(o.szPortName, m_astPorts[P].szName, sizeof(o.szPortName));
        o.ucPortAddr = m_astPorts[P].ucAddr;
        o.ucActive = 1;
    }
    *count = n;
    *entry = n > 0 ? &m_astLogs[L] : nullptr;
    return n > 0 ? 0 : 1;
}

// Lists the ports with a pending Once and clears it, so a second call finds nothing until it is
// set again. A new ONCHANGED request appears here too, because ApplyLog gives it the same bit.
int LogRequestTable::GetOnceOutputs(int L, StLogOutPort_t* list, int* count, const StLogTypeEntry_t** entry)
{
    if (list == nullptr || count == nullptr || entry == nullptr || L < 0 || L >= ZOL_LOG_TYPES_MAX) return 1;
    int n = 0;
    for (int P = 0; P < m_iPortCount; ++P) {
        int slot = LookupSlot(L, P);
        if (slot < 0 || (m_astRequests[slot].uiFlags & LogRequest_Once) == 0) continue;
        m_astRequests[slot].uiFlags &= ~static_cast<uint32_t>(LogRequest_Once);
        StLogOutPort_t& o = list[n++];
        memcpy(o.szPortName, m_astPorts[P].szName, sizeof(o.szPortName));
        o.ucPortAddr = m_astPorts[P].ucAddr;
        o.ucActive = 1;
    }
    *count = n;
    *entry = n > 0 ? &m_astLogs[L] : nullptr;
    return n > 0 ? 0 : 1;
}

// Answers one request directly for the port that made it, even when no slot holds the pair. Log
// and port must both be known already; otherwise count is 0 and entry null.
int LogRequestTable::GetDueOutputsEphem(const StLogCmd_t* request, StLogOutPort_t* port, int* count,
                                        const StLogTypeEntry_t** entry)
{
    if (request == nullptr || port == nullptr || count == nullptr || entry == nullptr) return 2;
    int L = FindLog(request->ulLogId);
    int P = FindPort(request->szPortName);
    if (L < 0 || P < 0) {
        *count = 0;
        *entry = nullptr;
        return 1;
    }
    int slot = LookupSlot(L, P);
    // The request is being answered now, so its Once is dropped and GetDueOutputs does not send it
    // again.
    if (slot >= 0) m_astRequests[slot].uiFlags &= ~static_cast<uint32_t>(LogRequest_Once);
    memcpy(port->szPortName, m_astPorts[P].szName, sizeof(port->szPortName));
    port->ucPortAddr = m_astPorts[P].ucAddr;
    port->ucActive = 1;
    *count = 1;
    *entry = &m_astLogs[L];
    return 0;
}

int LogRequestTable::SetOnChangedById(uint32_t msgId, bool set)
{
    int L = FindLog(msgId);
    if (L < 0) return -1;
    // The mark belongs to the log, not to a port: GetDueOutputs applies it to each port that asked
    // for the log ONCHANGED.
    m_astRuntime[L].cOnChanged = set ? 1 : 0;
    return 0;
}

int LogRequestTable::SetOnChangedByIndex(int L, bool set)
{
    if (L < 0 || L >= ZOL_LOG_TYPES_MAX) return -1;
    m_astRuntime[L].cOnChanged = set ? 1 : 0;
    return 0;
}

int LogRequestTable::GetOnChangedById(uint32_t msgId) const
{
    int L = FindLog(msgId);
    return L < 0 ? -1 : m_astRuntime[L].cOnChanged;
}

int LogRequestTable::GetOnChangedByIndex(int L) const
{
    if (L < 0 || L >= ZOL_LOG_TYPES_MAX) return -1;
    return m_astRuntime[L].cOnChanged;
}

// The range checked is the table's size, not the number of logs, so an index not yet registered
// gives 0 and not -1.
int LogRequestTable::GetLogIdByIndex(int L) const
{
    if (L < 0 || L >= ZOL_LOG_TYPES_MAX) return -1;
    return static_cast<int>(m_astLogs[L].uiMsgId);
}

int LogRequestTable::GetModuleIdByLogId(uint32_t msgId) const
{
    int L = FindLog(msgId);
    return L < 0 ? -1 : m_astLogs[L].iModuleId;
}

// Gives the period as RecomputeSchedule last folded it, not that of a single port's request.
int LogRequestTable::GetPeriod(int L, uint32_t* period) const
{
    if (L < 0 || L >= ZOL_LOG_TYPES_MAX || period == nullptr) return 2;
    *period = m_astRuntime[L].uiPeriod;
    return 0;
}

int LogRequestTable::GetRequestFlags(int L, uint32_t* flags) const
{
    if (L < 0 || L >= ZOL_LOG_TYPES_MAX || flags == nullptr) return 2;
    *flags = m_astRuntime[L].uiReqFlags;
    return 0;
}

int LogRequestTable::GetTriggerFlagsByLogId(uint32_t msgId, uint32_t* flags) const
{
    int L = FindLog(msgId);
    if (L < 0 || flags == nullptr) return 2;
    *flags = m_astRuntime[L].uiReqFlags;
    return 0;
}

// The bits are ORed into the caller's bitmap, so several logs can be collected in one; the caller
// clears it first. A length of 4 to 7 gives the first 4 bytes, slots 0 to 31. Below 4 nothing is
// written, though the result is still 0.
int LogRequestTable::GetSlotBits(int L, uint8_t* bitmap, int length) const
{
    if (L < 0 || L >= ZOL_LOG_TYPES_MAX || bitmap == nullptr) return 2;
    int n = length >= 8 ? 8 : (length >= 4 ? 4 : 0);
    for (int i = 0; i < n; ++i) bitmap[i] |= m_astRuntime[L].aucSlots[i];
    return 0;
}

int LogRequestTable::GetPortCount(int* count) const
{
    if (count == nullptr) return 2;
    *count = m_iPortCount;
    return 0;
}

int LogRequestTable::FindPortIndex(const char* name, int* index) const
{
    if (name == nullptr || index == nullptr) return 1;
    int P = FindPort(name);
    if (P < 0) return 1;
    *index = P;
    return 0;
}

int LogRequestTable::GetPortAddress(const char* name, uint8_t* addr) const
{
    if (name == nullptr || addr == nullptr) return 1;
    int P = FindPort(name);
    if (P < 0) return 1;
    *addr = m_astPorts[P].ucAddr;
    return 0;
}

// Gives a copy, so changes to it do not reach the table. Found is 1 here, not 0 as in the other
// getters; a missing request gives -1 and a zeroed record.
int LogRequestTable::GetRequest(int L, int P, StLogRequest_t* out) const
{
    if (out == nullptr) return -1;
    int slot = LookupSlot(L, P);
    if (slot < 0) {
        memset(out, 0, sizeof(*out));
        return -1;
    }
    *out = m_astRequests[slot];
    return 1;
}

// Counts just the requests WriteSavedLogLines would write. A request that is only ONCE does not
// count; an ONTIME one with a Once pending does.
int LogRequestTable::SavedRequestCount() const
{
    int n = 0;
    for (int s = 0; s < ZOL_LOG_REQUESTS_MAX; ++s)
        if (m_aucSlotState[s] == Slot_Live &&
            (m_astRequests[s].uiFlags & (LogRequest_OnTime | LogRequest_OnChanged)) != 0)
            ++n;
    return n;
}

// Appends one line per ONTIME or ONCHANGED request of port P to the text already in buf, so buf
// must hold a terminated text, if only an empty one. Periods and offsets are written in seconds:
// 200 ms and 50 ms become 0.200 and 0.05.
int LogRequestTable::WriteSavedLogLines(char* buf, size_t size, int P, char* nameOut)
{
    if (buf == nullptr || size == 0) return 2;
    if (P < 0 || P >= m_iPortCount) return 0;
    size_t len = strnlen(buf, size - 1);
    buf[len] = '\0';
    const char* pcPort = m_astPorts[P].szName;
    for (int L = 0; L < m_iLogCount; ++L) {
        int slot = LookupSlot(L, P);
        if (slot < 0) continue;
        const StLogRequest_t& r = m_astRequests[slot];
        char szLine[160];
        int n;
        if (r.uiFlags & LogRequest_OnTime)
            n = snprintf(szLine, sizeof(szLine), "%s %s %.3lf %.2lf\r\n", m_astLogs[L].szName, pcPort,
                         static_cast<double>(static_cast<float>(r.uiPeriod) / 1000.0f),
                         static_cast<double>(static_cast<float>(r.uiOffset) / 1000.0f));
        else if (r.uiFlags & LogRequest_OnChanged)
            n = snprintf(szLine, sizeof(szLine), "%s %s ONCHANGED\r\n", m_astLogs[L].szName, pcPort);
        else
            continue;
        // Equality is refused too, as the terminator needs the last byte. Only this line is left
        // out; a shorter one after it may still fit.
        if (n <= 0 || len + static_cast<size_t>(n) >= size) {
            vl_SysLog(3, "Saved log lines of %s do not fit %zu bytes; %s left out\r\n", pcPort, size,
                      m_astLogs[L].szName);
            continue;
        }
        memcpy(buf + len, szLine, static_cast<size_t>(n) + 1);
        len += static_cast<size_t>(n);
    }
    // Copies 32 bytes, so nameOut must have that room. A name of full length arrives without a
    // terminator.
    if (nameOut != nullptr) memcpy(nameOut, pcPort, 32);
    return 0;
}

// Counts every log requested on the port, whatever its kind. records and ids may be null. ids is
// written only on a match, so the caller presets both entries, and the last match in registration
// order stays: with the first system value at 1, a request for 1474 puts 1474 in ids[1].
int LogRequestTable::GetRtcmOutputs(const char* port, StLogRuntime_t* records, int* count, uint32_t* ids)
{
    if (port == nullptr || count == nullptr) return 2;
    int P = FindPort(port);
    if (P < 0) {
        *count = 0;
        return 1;
    }
    const uint32_t* g = m_auiRtcmSys;
    int n = 0;
    for (int L = 0; L < m_iLogCount; ++L) {
        if (LookupSlot(L, P) < 0) continue;
        const uint32_t v = m_astLogs[L].uiMsgId;
        if (records != nullptr && n < ZOL_LOG_TYPES_MAX) {
            records[n] = m_astRuntime[L];
            // The ID is filled in from the log entry, since RecomputeSchedule clears the whole
            // runtime record.
            records[n].uiMsgId = v;
        }
        ++n;
        if (ids == nullptr) continue;
        auto in = [v](uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; };
        if (g[0] == 1 && (v == 4001 || in(784, 787))) ids[0] = v;
        else if (g[1] == 1 && (in(791, 793) || in(899, 900))) ids[0] = v;
        else if (g[2] == 1 && v == 4003) ids[0] = v;
        else if (g[3] == 1 && v == 2104) ids[0] = v;
        else if (g[0] == 1 && in(1472, 1478)) ids[1] = v;
        else if (g[1] == 1 && in(1479, 1485)) ids[1] = v;
        else if (g[2] == 1 && in(1486, 1492)) ids[1] = v;
        else if (g[3] == 1 && in(1592, 1598)) ids[1] = v;
        else if (g[4] == 1 && in(1493, 1499)) ids[1] = v;
    }
    *count = n;
    return 0;
}

// Sets a Once on each port's request for this message, whatever its trigger, so the message goes
// out once more in addition to its normal schedule.
int LogRequestTable::UpdateRtcmPorts(int msgId)
{
    if (msgId < 0) return 2;
    int L = FindLog(static_cast<uint32_t>(msgId));
    if (L < 0) return 1;
    for (int P = 0; P < m_iPortCount; ++P) {
        int slot = LookupSlot(L, P);
        if (slot >= 0) m_astRequests[slot].uiFlags |= LogRequest_Once;
    }
    return 0;
}

// GetRtcmOutputs takes a system as switched on only when its value is exactly 1. The result is
// always 1.
int LogRequestTable::SetRtcmOutputParams(uint32_t g0, uint32_t g1, uint32_t g2, uint32_t g3, uint32_t g4,
                                         uint32_t g5)
{
    m_auiRtcmSys[0] = g0;
    m_auiRtcmSys[1] = g1;
    m_auiRtcmSys[2] = g2;
    m_auiRtcmSys[3] = g3;
    m_auiRtcmSys[4] = g4;
    m_auiRtcmSys[5] = g5;
    return 1;
}

// Bounded by the number of registered logs, so a loop can run until null. The pointer leads into
// the table, and registering the same ID again changes what it shows.
const StLogTypeEntry_t* LogRequestTable::GetEntry(int L) const
{
    if (L < 0 || L >= m_iLogCount) return nullptr;
    return &m_astLogs[L];
}

const char* LogRequestTable::GetPortName(int P) const
{
    if (P < 0 || P >= m_iPortCount) return nullptr;
    return m_astPorts[P].szName;
}
