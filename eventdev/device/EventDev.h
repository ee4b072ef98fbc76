// CEventDev: the event device "ZolEventDev". It keeps the latest solution
// messages ZOLMain's event manager sends, the subscriptions of the four
// event logs forwarded from users' LOG and UNLOG commands and the GPGGA
// output period, and answers each event-mark message by propagating the
// solution to the mark's time and sending the formatted event logs straight
// to every subscribed port.
#ifndef ZOL_EVENTDEV_EVENTDEV_H
#define ZOL_EVENTDEV_EVENTDEV_H

#include <cstddef>
#include <cstdint>

#include "common/device/ZolDeviceBase.h"
#include "engines/pvt/engine/PVT.h"

#define ZOL_EVENT_DEVICE "ZolEventDev"
#define ZOL_EVENT_LOG_ROWS 8
#define ZOL_EVENT_LOG_SLOTS 8
#define ZOL_EVENT_RECORD_SIZE 192
#define ZOL_PVT_SOLUTION_SIZE 184
#define ZOL_EVENT_OUT_BYTES 65536

// One subscribing port of an event log.
struct StEventLogSlot_t {
    char szPort[32];      // empty when the first byte is 0
    uint32_t uiTrigger;   // EMsgTriggerMode_t bits
};

// One event log: its subscriptions, identifier and formatter. The formatter
// is kept as an index into the device's formatter table, so the row keeps
// its 296 bytes on every machine.
struct StEventLogEntry_t {
    StEventLogSlot_t astSlot[ZOL_EVENT_LOG_SLOTS];
    uint32_t uiLogId;     // 0: row free
    uint32_t uiFormatter;
};
static_assert(sizeof(StEventLogSlot_t) == 36, "event log slot is 36 bytes");
static_assert(sizeof(StEventLogEntry_t) == 296, "event log row is 296 bytes");
static_assert(offsetof(StEventLogEntry_t, uiLogId) == 288, "StEventLogEntry_t layout");

class CEventDev : public CZolDeviceBase {
public:
    CEventDev();
    ~CEventDev() override;

    // Registers the four event logs and the device on the bus; 2 for a null
    // name, else the base's result.
    int Init(const char* name);
    // The Init step that enters the four event logs into the table.
    void RegisterEventLogs();
    int ProcessMsg(const StBuf_t* msg) override;
    int HandleEventMark(const StBuf_t* msg);
    int SendPendingLogs(const uint8_t* record, int length);

    // The record of the last event mark, and what tests look at.
    const uint8_t* LastRecord() const { return m_aucRecord; }
    uint32_t GgaPeriod() const { return m_uiGgaPeriod; }
    const StEventLogEntry_t* Row(uint32_t logId) const;
    const uint8_t* Solution() const { return m_aucSolution; }
    uint32_t SentCount() const { return m_uiSent; }
    // Solution messages and marks refused for values out of range.
    uint32_t RefusedCount() const { return m_uiRefused; }

private:
    int OnCommand(const StBuf_t* msg);
    int RegisterLog(uint32_t logId, uint32_t formatter);
    StEventLogEntry_t* FindRow(uint32_t logId);

    CL_PVT m_clPvt;
    uint8_t m_aucSolution[ZOL_PVT_SOLUTION_SIZE];
    uint32_t m_uiLogCount;
    StEventLogEntry_t m_astLogs[ZOL_EVENT_LOG_ROWS];
    uint32_t m_uiGgaPeriod;

    uint8_t m_aucRecord[ZOL_EVENT_RECORD_SIZE];
    uint32_t m_uiSent;
    uint32_t m_uiRefused;
    alignas(8) char m_acOut[ZOL_EVENT_OUT_BYTES];
};

#endif // ZOL_EVENTDEV_EVENTDEV_H
