// Customer provisioning of the output encryption at a port device.
#include "common/device/PortProvision.h"

#include <cstring>

#include "osal/osal.h"

namespace {

// Keeps a port's provisioning record in memory and decides, for each #TEV payload, whether it is
// refused, done, acknowledged or forwarded. Load takes the record from NVM and arms the countdown;
// OnBusPass then runs it down and says when to ask the host. Handle fills each empty item once,
// writes NVM only when the fourth arrives, and ends the countdown when the host confirms the
// serial number. The two paths share state: the first OnBusPass of a running countdown stamps the
// time from which Handle measures the window for DYN.
constexpr int kNvmReadSize = 546;
constexpr uint64_t kTickMs = 950;
constexpr uint64_t kDynWindowMs = 10000;
constexpr int kAskBelow = 12;

enum { kActionRx = 1, kActionSet = 2 };
enum { kItemSerialNum = 1, kItemUniqueKey = 2, kItemHmac = 3, kItemIv = 4, kItemDyn = 5 };

// Length 0, as left by the zeroed record, means absent. A length above 128 from NVM also counts as
// absent, so such an item can still be set.
bool Present(const StProvisionItem_t& item) { return item.uiLen >= 1 && item.uiLen <= 128; }

const char* ItemName(uint32_t item)
{
    switch (item) {
    case kItemSerialNum: return "SERIALNUM";
    case kItemUniqueKey: return "UNIQUEKEY";
    case kItemHmac: return "HMAC";
    case kItemIv: return "IV";
    case kItemDyn: return "DYN";
    default: return "?";
    }
}

} // namespace

CPortProvision::CPortProvision()
    : m_iCountdown(0), m_ullStampMs(0), m_ullLastTickMs(0), m_bSeen(false), m_bDynAccepted(false)
{
    memset(&m_stRecord, 0, sizeof(m_stRecord));
}

void CPortProvision::Load(int countdown)
{
    memset(&m_stRecord, 0, sizeof(m_stRecord));
    // The buffer is larger than the record, so the byte count can tell a record of exactly 536
    // bytes from a longer one.
    unsigned char buf[kNvmReadSize];
    int n = vl_ReadNVM(ZOL_NVM_ITEM_PROVISION, buf, sizeof(buf));
    if (n == ZOL_PROVISION_SIZE) {
        StProvisionRecord_t rec;
        memcpy(&rec, buf, sizeof(rec));
        if (rec.uiTag == ZOL_PROVISION_TAG && rec.uiLen == ZOL_PROVISION_SIZE) m_stRecord = rec;
    } else if (n > 0) {
        vl_SysLog(3, "Provisioning record of %d bytes ignored\n", n);
    }
    m_iCountdown = countdown > 0 ? countdown : 0;
    m_bSeen = false;
    m_bDynAccepted = false;
}

// DYN has no slot: Handle deals with it before calling here, and null marks an unknown item.
StProvisionItem_t* CPortProvision::Item(uint32_t item)
{
    switch (item) {
    case kItemSerialNum: return &m_stRecord.stSerialNum;
    case kItemUniqueKey: return &m_stRecord.stUniqueKey;
    case kItemHmac: return &m_stRecord.stHmac;
    case kItemIv: return &m_stRecord.stIv;
    default: return nullptr;
    }
}

bool CPortProvision::AllPresent() const
{
    return Present(m_stRecord.stHmac) && Present(m_stRecord.stSerialNum) && Present(m_stRecord.stUniqueKey) &&
           Present(m_stRecord.stIv);
}

EProvisionOutcome_t CPortProvision::Handle(const uint8_t* payload, size_t length, uint64_t nowMs, const char** ack)
{
    if (ack != nullptr) *ack = nullptr;
    if (payload == nullptr || length < ZOL_TEV_PAYLOAD_SIZE) {
        vl_SysLog(3, "#TEV record of %u bytes refused\n", static_cast<unsigned>(length));
        return EProvision_Refused;
    }
    uint32_t action, item, valueLen;
    memcpy(&action, payload, 4);
    memcpy(&item, payload + 4, 4);
    memcpy(&valueLen, payload + 8, 4);

    if (action == kActionRx) {
        if (item != kItemSerialNum) return EProvision_Refused;
        // The confirmation counts only once a serial number is stored; until then the countdown
        // goes on.
        if (!Present(m_stRecord.stSerialNum)) return EProvision_Refused;
        m_iCountdown = 0;
        vl_SysLog(5, "#TEV RX SERIALNUM: countdown stopped\n");
        return EProvision_Done;
    }
    if (action != kActionSet) return EProvision_Refused;

    if (item == kItemDyn) {
        // The comparison with the stamp comes first because the unsigned difference would wrap for
        // an earlier time. With a stamp of 5000, DYN passes up to 15000 and is refused at 15001.
        bool inWindow = m_bSeen && nowMs >= m_ullStampMs && nowMs - m_ullStampMs <= kDynWindowMs;
        if (!m_bDynAccepted && !inWindow) {
            vl_SysLog(4, "#TEV SET DYN refused: outside its window\n");
            return EProvision_Refused;
        }
        if (!AllPresent()) {
            vl_SysLog(4, "#TEV SET DYN refused: provisioning incomplete\n");
            return EProvision_Refused;
        }
        // Set only after both checks, so a refused attempt does not count. From here on later DYN
        // records pass at any time, until the next Load.
        m_bDynAccepted = true;
        vl_SysLog(5, "#TEV SET DYN accepted, %u bytes\n", valueLen);
        return EProvision_ForwardDyn;
    }

    StProvisionItem_t* slot = Item(item);
    if (slot == nullptr) return EProvision_Refused;
    if (valueLen < 1 || valueLen > 128) {
        vl_SysLog(3, "#TEV SET %s refused: value of %u bytes\n", ItemName(item), valueLen);
        return EProvision_Refused;
    }
    // A stored item is never overwritten here, not even with the same value.
    if (Present(*slot)) {
        vl_SysLog(4, "#TEV SET %s refused: already provisioned\n", ItemName(item));
        return EProvision_Refused;
    }
    slot->uiLen = valueLen;
    // Copies the whole field whatever the value's length: 12 + 128 is the 140 bytes checked at the
    // top.
    memcpy(slot->aucData, payload + 12, 128);
    vl_SysLog(5, "#TEV SET %s stored, %u bytes\n", ItemName(item), valueLen);
    if (ack != nullptr) {
        // Indexed by item, which the slot lookup has limited to 1 to 4.
        static const char* const kAcks[] = {"", "#VMR RX SERIALNUM\r\n", "#VMR RX UNIQUEKEY\r\n", "#VMR RX HMAC\r\n",
                                            "#VMR RX IV\r\n"};
        *ack = kAcks[item];
    }
    // Until all four items are there they exist only in memory, and a Load before that drops them.
    if (AllPresent()) {
        m_stRecord.uiTag = ZOL_PROVISION_TAG;
        m_stRecord.uiLen = ZOL_PROVISION_SIZE;
        if (vl_WriteNVM(ZOL_NVM_ITEM_PROVISION, &m_stRecord, sizeof(m_stRecord)) == 0)
            vl_SysLog(3, "Provisioning record could not be written to NVM\n");
        else
            vl_SysLog(5, "Provisioning record written to NVM\n");
    }
    return EProvision_Acknowledge;
}

int CPortProvision::OnBusPass(uint64_t nowMs)
{
    if (m_iCountdown <= 0) return 0;
    if (!m_bSeen) {
        m_bSeen = true;
        m_ullStampMs = nowMs;
        m_ullLastTickMs = nowMs;
        return 0;
    }
    // A late pass counts as one tick, however long the gap: after a tick at 1000, a pass at 1949
    // does nothing and one at 4000 takes off one.
    if (nowMs < m_ullLastTickMs + kTickMs) return 0;
    m_ullLastTickMs = nowMs;
    // Tested before the decrement: a countdown of 12 passes one silent tick, then asks on the
    // eleven ticks from 11 down to 1.
    int ask = m_iCountdown < kAskBelow ? 1 : 0;
    --m_iCountdown;
    return ask;
}
