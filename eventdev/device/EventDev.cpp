/*
 * Answers event marks with logs sent straight to the subscribed ports. ProcessMsg sorts bus
 * messages by type: commands change the slot table and the GPGGA period, usable solutions go both
 * to m_aucSolution and to the propagator m_clPvt, and a mark passes through HandleEventMark. That
 * method builds one record in m_aucRecord from the stored solution, the mark and the propagated
 * result, then SendPendingLogs formats it once per slot that has a trigger set. Rows must be
 * registered before a LOG command can find one, and a solution shapes only the marks handled after
 * it.
 */
#include "eventdev/device/EventDev.h"

#include <cmath>
#include <cstring>

#include "logs/solution/event/EventLogs.h"
#include "common/geoid/zol_geoid.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "engines/pvt/solution/PvtRecords.h"
#include "common/util/CountedRefusal.h"
#include "common/util/ByteOrder.h"

namespace {

enum : uint32_t {
    kCmdLog = 1,
    kCmdUnlog = 36,
    kLogGpgga = 4158,
    kUnlogAll = 0xFFFF,
    kTriggerOnce = 8,
    kSolutionMsgId = 11594,
};

// Payload offsets of a LOG request (StLogCmd_t).
enum : size_t {
    kLogPort = 0,
    kLogId = 32,
    kLogTrigger = 36,
    kLogPeriod = 40,
};

// The device's formatters, by the index its rows keep.
typedef int (*EventFormatter_t)(const uint8_t*, int, const char*, uint8_t, char*, int*, uint32_t);
// Rows store positions in this array, so reordering it would change the formatter of registered
// logs.
const EventFormatter_t kFormatters[] = {FormatEventLog};

// Bytes of a message's body that arrived (its size word, bounded by what a
// bus message holds).
size_t BodyBytes(const StBuf_t* msg)
{
    // A size at or below the header's would wrap the unsigned subtraction below; it counts as an
    // empty body instead.
    if (msg->uiSize <= ZOL_BUF_HEADER_SIZE || msg->uiSize > ZOL_BUF_MAX_SIZE) return 0;
    return msg->uiSize - ZOL_BUF_HEADER_SIZE;
}

// Bounded to 32 bytes because a stored name that fills its slot has no terminating zero.
bool SamePort(const char* a, const char* b) { return strncmp(a, b, 32) == 0; }

// The fields of a solution message the propagation to a mark reads: time
// within the week, ECEF position (within 1e8 m) and velocity (within 1e5
// m/s), and the variances and ages beside them, all finite.
bool SolutionUsable(const uint8_t* m)
{
    if (LoadLe<uint32_t>(m, 16) >= 604800000u) return false;
    for (size_t k = 0; k < 3; ++k) {
        // Written as a negated "less than" so that NaN, for which every comparison is false, is
        // refused along with values too large.
        if (!(std::fabs(LoadLe<double>(m, 40 + 8 * k)) < 1e8)) return false;
        if (!(std::fabs(LoadLe<double>(m, 64 + 8 * k)) < 1e5)) return false;
        // The stride of 16 reads floats at 88, 104 and 120, and at 124, 140 and 156.
        if (!std::isfinite(LoadLe<float>(m, 88 + 16 * k)) || !std::isfinite(LoadLe<float>(m, 124 + 16 * k))) return false;
    }
    return std::isfinite(LoadLe<float>(m, 168)) && std::isfinite(LoadLe<float>(m, 172));
}

} // namespace

CEventDev::CEventDev() : m_uiLogCount(0), m_uiGgaPeriod(0), m_uiSent(0), m_uiRefused(0)
{
    memset(m_aucSolution, 0, sizeof m_aucSolution);
    // Zero marks a free row and a free slot alike, so clearing the array is what makes the table
    // empty.
    memset(m_astLogs, 0, sizeof m_astLogs);
    memset(m_aucRecord, 0, sizeof m_aucRecord);
}

CEventDev::~CEventDev() = default;

// Takes the first free row and returns 1 when none is left. An identifier of 0 would leave the row
// looking free.
int CEventDev::RegisterLog(uint32_t logId, uint32_t formatter)
{
    for (StEventLogEntry_t& r : m_astLogs) {
        if (r.uiLogId != 0) continue;
        r.uiLogId = logId;
        r.uiFormatter = formatter;
        ++m_uiLogCount;
        return 0;
    }
    return 1;
}

int CEventDev::Init(const char* name)
{
    if (name == nullptr) return 2;
    // The table is filled before the device joins the bus, so the first LOG command already finds
    // its row.
    RegisterEventLogs();
    const int r = CZolDeviceBase::Init(name);
    if (r != 0) return r;
    // The base keeps an endpoint whose registration failed; a device that is
    // not on the bus gets no solution and no mark, so it says so.
    return GetComm() != nullptr && GetComm()->IsRegistered() ? 0 : 1;
}

void CEventDev::RegisterEventLogs()
{
    m_uiGgaPeriod = 0;
    RegisterLog(ZOL_LOG_EVENTMARKA, 0);
    RegisterLog(ZOL_LOG_EVENTMARKB, 0);
    RegisterLog(ZOL_LOG_EVENTALLA, 0);
    RegisterLog(ZOL_LOG_EVENTALLB, 0);
}

StEventLogEntry_t* CEventDev::FindRow(uint32_t logId)
{
    // The test against 0 keeps a request for identifier 0, such as one cut short before that
    // field, from matching a free row.
    for (StEventLogEntry_t& r : m_astLogs)
        if (r.uiLogId != 0 && r.uiLogId == logId) return &r;
    return nullptr;
}

const StEventLogEntry_t* CEventDev::Row(uint32_t logId) const
{
    return const_cast<CEventDev*>(this)->FindRow(logId);
}

int CEventDev::OnCommand(const StBuf_t* msg)
{
    const size_t n = BodyBytes(msg);
    if (n < ZOL_CMD_HEADER_SIZE) return 0;
    const uint8_t* body = reinterpret_cast<const uint8_t*>(ZolBufBody(msg));
    // The payload as far as it arrived; the rest reads 0.
    uint8_t pl[64] = {};
    const size_t have = n - ZOL_CMD_HEADER_SIZE;
    memcpy(pl, body + ZOL_CMD_HEADER_SIZE, have < sizeof pl ? have : sizeof pl);
    // One byte more than the name field, so a name of 32 characters still ends in a zero when it
    // is logged as a string.
    char szPort[33] = {};
    memcpy(szPort, pl + kLogPort, 32);
    const uint32_t uiCmd = LoadLe<uint32_t>(body, 4);
    if (uiCmd == kCmdLog) {
        const uint32_t uiLog = LoadLe<uint32_t>(pl, kLogId);
        // Stored ahead of the row lookup, which returns early for a log that has no row. The
        // device keeps one period, so the latest command wins whatever its port.
        if (uiLog == kLogGpgga) m_uiGgaPeriod = LoadLe<uint32_t>(pl, kLogPeriod);
        StEventLogEntry_t* r = FindRow(uiLog);
        if (r == nullptr || szPort[0] == '\0') return 0;
        StEventLogSlot_t* slot = nullptr;
        // A slot already held by this port is looked for first, so repeated requests don't use up
        // the eight slots; a free one is taken only when that fails.
        for (StEventLogSlot_t& s : r->astSlot)
            if (s.szPort[0] != '\0' && SamePort(s.szPort, szPort)) slot = &s;
        if (slot == nullptr) {
            for (StEventLogSlot_t& s : r->astSlot) {
                if (s.szPort[0] != '\0') continue;
                slot = &s;
                memcpy(slot->szPort, szPort, 32);
                break;
            }
        }
        if (slot == nullptr) {
            vl_SysLog(4, "ZolEventDev: log %u has no room for port %s\r\n", uiLog, szPort);
            return 0;
        }
        // Bits accumulate: a later LOG from the same port adds its trigger to those already set.
        slot->uiTrigger |= LoadLe<uint32_t>(pl, kLogTrigger);
    } else if (uiCmd == kCmdUnlog) {
        const uint16_t usLog = LoadLe<uint16_t>(pl, kLogId);
        for (StEventLogEntry_t& r : m_astLogs) {
            if (r.uiLogId == 0 || (usLog != kUnlogAll && r.uiLogId != usLog)) continue;
            // Clearing the whole slot drops the triggers with the name, so the next port to take
            // it starts with none.
            for (StEventLogSlot_t& s : r.astSlot)
                if (s.szPort[0] != '\0' && SamePort(s.szPort, szPort)) memset(&s, 0, sizeof s);
        }
    }
    return 0;
}

// Returns 2 for null, 1 for a type it doesn't handle and 0 otherwise, also when a message is
// refused or ignored.
int CEventDev::ProcessMsg(const StBuf_t* msg)
{
    if (msg == nullptr) return 2;
    switch (msg->uiType) {
    case ECommDataTyp_USRCMD: return OnCommand(msg);
    case ECommDataTyp_FACTORY_RESET:
        // Its settings come from commands only: started again, it has the
        // factory ones.
        vl_SysLog(5, "ZolEventDev: factory reset; ending, to start again with the factory settings\n");
        Exit(0);
        return 0;
    case ECommDataTyp_DATALOG: {
        const size_t n = BodyBytes(msg);
        const uint8_t* body = reinterpret_cast<const uint8_t*>(ZolBufBody(msg));
        // The size test comes first, as the checks and the copy below read up to 184 bytes of the
        // body.
        if (n >= ZOL_PVT_SOLUTION_SIZE && LoadLe<uint16_t>(body, 4) == kSolutionMsgId) {
            if (!SolutionUsable(body)) {
                if (CountRefusal(m_uiRefused))
                    vl_SysLog(4, "ZolEventDev: solution with values out of range refused, %u so far\n", m_uiRefused);
                // The previous good solution stays in use for the marks that follow.
                return 0;
            }
            memcpy(m_aucSolution, body, sizeof m_aucSolution);
            m_clPvt.InputBestSolution(m_aucSolution);
        }
        return 0;
    }
    case ECommDataTyp_EVENT: {
        // A mark at a second beyond the week or a nanosecond beyond the second
        // is no time of this receiver.
        uint8_t ev[EVENTMSG_MIN_BODY] = {};
        const size_t n = BodyBytes(msg);
        memcpy(ev, ZolBufBody(msg), n < sizeof ev ? n : sizeof ev);
        if (LoadLe<uint32_t>(ev, EVENTMSG_SECOND) >= 604800u || LoadLe<uint32_t>(ev, EVENTMSG_NS) >= 1000000000u) {
            if (CountRefusal(m_uiRefused))
                vl_SysLog(4, "ZolEventDev: event mark with a time out of range refused, %u so far\n", m_uiRefused);
            return 0;
        }
        HandleEventMark(msg);
        return 0;
    }
    default: return 1;
    }
}

// Reads the mark's fields again for itself, since it can be called directly; a null message counts
// as a mark with all fields 0. The time limits are checked in ProcessMsg, not here.
int CEventDev::HandleEventMark(const StBuf_t* msg)
{
    // The fields of the mark as far as they arrived.
    uint8_t ev[EVENTMSG_MIN_BODY] = {};
    if (msg != nullptr) {
        const size_t n = BodyBytes(msg);
        memcpy(ev, ZolBufBody(msg), n < sizeof ev ? n : sizeof ev);
    }
    uint8_t* r = m_aucRecord;
    memset(r, 0, ZOL_EVENT_RECORD_SIZE);
    memcpy(r, m_aucSolution, 28);
    // Must follow the copy above, which fills bytes 20 to 23 with the solution's own value.
    StoreLe<uint32_t>(r, 20, LoadLe<uint32_t>(ev, EVENTMSG_SYSTIME));
    r[28] = ev[EVENTMSG_STATUS1];
    r[29] = ev[EVENTMSG_STATUS2];
    const uint32_t week = LoadLe<uint32_t>(ev, EVENTMSG_WEEK);
    const uint32_t sec = LoadLe<uint32_t>(ev, EVENTMSG_SECOND);
    const uint32_t ns = LoadLe<uint32_t>(ev, EVENTMSG_NS);
    StoreLe<uint32_t>(r, 32, week);
    StoreLe<uint32_t>(r, 36, sec);
    StoreLe<uint32_t>(r, 40, ns);

    // Where the mark falls within the GPGGA output period.
    const uint32_t P = m_uiGgaPeriod;
    // All ones in both fields say that no period is set, which an offset of 0 could not.
    uint32_t offS = 0xFFFFFFFFu, offNs = 0xFFFFFFFFu;
    if (P >= 1000) {
        // With a period of 5000 ms and second 116403, the offset is 116403 % 5 = 3 s, and the
        // nanoseconds carry over unchanged.
        offS = sec % (P / 1000);
        offNs = ns;
    } else if (P > 0) {
        offS = 0;
        // With a period of 200 ms and ns = 450000000, the remainder by 200000000 is 50000000.
        offNs = static_cast<uint32_t>(ns % (static_cast<uint64_t>(P) * 1000000u));
    }
    StoreLe<uint32_t>(r, 48, offS);
    StoreLe<uint32_t>(r, 52, offNs);

    StSolutionAccuracy_t acc;
    // The record is what carries the mark's time into this call, so the fields at 32 to 40 have to
    // be stored before it.
    m_clPvt.PropagateToTime(r, &acc);

    // Repeats bytes 0 to 55 at 56 to 111, just short of the results that start at 112; the two
    // ranges don't overlap.
    memcpy(r + 56, r, 56);
    const double lat = LoadLe<double>(acc.aucPosition, 0), lon = LoadLe<double>(acc.aucPosition, 8);
    const double h = LoadLe<double>(acc.aucPosition, 16);
    const float N = GetUndulation(lat, lon);
    StoreLe<uint32_t>(r, 112, acc.auiStatus[0]);
    StoreLe<uint32_t>(r, 116, acc.auiStatus[2]);
    StoreLe<double>(r, 120, lat);
    StoreLe<double>(r, 128, lon);
    // Height less undulation; N is stored next to it, so a reader adding the two gets h back.
    StoreLe<double>(r, 136, h - N);
    StoreLe<float>(r, 144, N);
    StoreLe<uint32_t>(r, 148, acc.auiWords[0]);
    for (int i = 0; i < 3; ++i) StoreLe<float>(r, 152 + 4 * i, acc.afPosStdNeu_m[i]);
    StoreLe<uint32_t>(r, 164, acc.auiWords[1]);
    memcpy(r + 168, acc.aucTail, 8);
    memcpy(r + 176, acc.aucCounts, 2);
    const int order[3] = {1, 0, 2};
    // The first two components trade places, and 3600 / 1000 turns metres per second into
    // kilometres per hour: 10 becomes 36.
    for (int i = 0; i < 3; ++i) StoreLe<float>(r, 180 + 4 * i, acc.afVelNeu_mps[order[i]] * 3600.0f / 1000.0f);

    SendPendingLogs(r, ZOL_EVENT_RECORD_SIZE);
    return 0;
}

int CEventDev::SendPendingLogs(const uint8_t* record, int length)
{
    // Header and body share m_acOut: h overlays its start and the formatter writes right behind
    // it, so each log overwrites the one before.
    StBuf_t* h = reinterpret_cast<StBuf_t*>(m_acOut);
    for (StEventLogEntry_t& row : m_astLogs) {
        if (row.uiLogId == 0 || row.uiFormatter >= sizeof kFormatters / sizeof kFormatters[0]) continue;
        for (StEventLogSlot_t& s : row.astSlot) {
            if (s.szPort[0] == '\0' || s.uiTrigger == 0) continue;
            char szPort[36] = {};
            memcpy(szPort, s.szPort, 32);
            memset(h, 0, ZOL_BUF_HEADER_SIZE);
            int iLen = 0;
            // The port's address is not known here: binary headers carry 0.
            if (kFormatters[row.uiFormatter](record, length, szPort, 0, m_acOut + ZOL_BUF_HEADER_SIZE, &iLen,
                                             row.uiLogId) != 0)
                continue;
            h->uiSize = static_cast<uint32_t>(iLen) + ZOL_BUF_HEADER_SIZE;
            h->uiType = ECommDataTyp_LOGOUT;
            if (SendMsg(szPort, ECommType_Data, m_acOut, h->uiSize) == 0) ++m_uiSent;
            // Clears only the one-time bit: a trigger of 9 becomes 1 and goes on sending, while 8
            // becomes 0 and the slot, still holding its port, stays silent until another LOG sets
            // a bit.
            s.uiTrigger &= ~kTriggerOnce;
        }
    }
    return 0;
}
