// Customer provisioning of the output encryption, as a port device keeps it:
// the 536-byte record in NVM item 2080 (HMAC, serial number, unique key and
// initialisation vector), the #TEV command that fills it once, and the
// countdown during which the port asks for its VMRSERB log until the host
// acknowledges the serial number.
#ifndef ZOL_DEVICE_PORTPROVISION_H
#define ZOL_DEVICE_PORTPROVISION_H

#include <cstddef>
#include <cstdint>

#define ZOL_NVM_ITEM_PROVISION 2080
#define ZOL_PROVISION_TAG 257
#define ZOL_PROVISION_SIZE 536

// One provisioned item: its length (1 to 128 when present) and its bytes.
struct StProvisionItem_t {
    uint32_t uiLen;
    uint8_t  aucData[128];
};

// The record of NVM item 2080; the items in this order.
struct StProvisionRecord_t {
    uint32_t          uiTag; // 257
    uint32_t          uiLen; // 536
    StProvisionItem_t stHmac;
    StProvisionItem_t stSerialNum;
    StProvisionItem_t stUniqueKey;
    StProvisionItem_t stIv;
};

static_assert(sizeof(StProvisionItem_t) == 132, "StProvisionItem_t is 132 bytes");
static_assert(sizeof(StProvisionRecord_t) == ZOL_PROVISION_SIZE, "StProvisionRecord_t is 536 bytes");
static_assert(offsetof(StProvisionRecord_t, stHmac) == 8, "HMAC at 8");
static_assert(offsetof(StProvisionRecord_t, stSerialNum) == 140, "serial number at 140");
static_assert(offsetof(StProvisionRecord_t, stUniqueKey) == 272, "unique key at 272");
static_assert(offsetof(StProvisionRecord_t, stIv) == 404, "IV at 404");

// Payload of the #TEV command (identifier 2005), 140 bytes.
#define ZOL_TEV_PAYLOAD_SIZE 140
#define ZOL_CMD_ID_TEV 2005

// Outcome of one #TEV record at the port.
enum EProvisionOutcome_t {
    EProvision_Refused = 0,     // result 2: nothing changed
    EProvision_Done = 1,        // result 0: nothing more to do
    EProvision_Acknowledge = 2, // result 0: write the acknowledgement text to the port
    EProvision_ForwardDyn = 3,  // result 0: forward the record to ZOLMain
};

class CPortProvision {
public:
    CPortProvision();

    // Reads NVM item 2080 (546 bytes asked; kept only when exactly 536 come
    // back with tag 257 and length 536) and starts the countdown.
    void Load(int countdown);

    // Acts on a #TEV payload of `length` bytes at `nowMs`. `ack` receives the
    // acknowledgement text for EProvision_Acknowledge. The stored values are
    // never logged, only their lengths.
    EProvisionOutcome_t Handle(const uint8_t* payload, size_t length, uint64_t nowMs, const char** ack);

    // Called after every receive of the bus thread while the countdown runs.
    // Returns 1 when the port is to ask for its VMRSERB log now.
    int OnBusPass(uint64_t nowMs);

    int Countdown() const { return m_iCountdown; }
    // The bus thread's receive time-out while the countdown runs, else 0.
    int RecvTimeoutMs(int otherwise) const { return m_iCountdown > 0 ? 50 : otherwise; }
    const StProvisionRecord_t& Record() const { return m_stRecord; }

private:
    StProvisionItem_t* Item(uint32_t item);
    bool AllPresent() const;

    int                 m_iCountdown;
    uint64_t            m_ullStampMs;   // first bus receive of the countdown
    uint64_t            m_ullLastTickMs;
    bool                m_bSeen;
    bool                m_bDynAccepted;
    StProvisionRecord_t m_stRecord;
};

#endif // ZOL_DEVICE_PORTPROVISION_H
