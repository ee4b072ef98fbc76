// The registry's handling of one datagram: the registration check and the
// table entry. Kept apart from the program so that it can be fuzzed.
#ifndef ZOL_DEVICES_ZOLREGISTRY_REGISTRATION_H
#define ZOL_DEVICES_ZOLREGISTRY_REGISTRATION_H

#include <cstring>

#include "common/bus/Comm.h"
#include "osal/osal.h"

namespace zolregistry {

// Enters name at port; returns the slot, -1 when the table is full.
inline int Enter(StCommDevTable_t* pstTable, const char* pcName, unsigned short usPort)
{
    uint32_t h = Comm_HashName(pcName);
    int iHome = static_cast<int>(h & 0x7fU);
    int iFound = Comm_SearchNameIdx(pstTable, pcName);
    int iSlot = iFound;
    if (iSlot < 0) {
        if (pstTable->astDev[iHome].uiPort == 0) {
            iSlot = iHome;
        } else {
            for (int i = ZOL_COMM_HOME_SLOTS; i < ZOL_COMM_DEV_SLOTS && iSlot < 0; ++i)
                if (pstTable->astDev[i].uiPort == 0 && pstTable->astDev[i].szName[0] == '\0') iSlot = i;
        }
    }
    if (iSlot < 0) return -1;
    StCommDevEntry_t& e = pstTable->astDev[iSlot];
    memset(&e, 0, sizeof(e));
    e.uiPort = usPort;
    memcpy(e.szName, pcName, strlen(pcName));
    e.uiHash = h;
    return iSlot;
}

// The port of the entry holding name at an address other than usPort; 0
// when the name is free or held at usPort itself (a device registering again
// after a registry restart, or a clone on its owner's socket).
inline unsigned int HeldElsewhere(const StCommDevTable_t* pstTable, const char* pcName, unsigned short usPort)
{
    int iFound = Comm_SearchNameIdx(pstTable, pcName);
    if (iFound < 0) return 0;
    unsigned int uiPort = pstTable->astDev[iFound].uiPort;
    return uiPort == usPort ? 0 : uiPort;
}

// Why a datagram was not taken as a registration (the caller says so in
// the system log, counted: a flood of them would fill it).
enum RegistrationRefusal {
    kNotRefused = 0,       // a registration, or another control message left alone
    kBadHeader = 1,        // cut short, bad magic, or a length field that disagrees with the bytes
    kShortControl = 2,     // a control message too short for a registration
    kUnterminatedName = 3, // a registration whose name fills its field
    kRefusalKinds = 4,
};

// Checks one datagram; fills the requested name when it is a registration.
inline bool ParseRegistration(const StCommHeader_t& stHead, unsigned int uiHeadLen, const char* pcPayload,
                              unsigned int uiLen, char* pcName, RegistrationRefusal* peWhy = nullptr)
{
    RegistrationRefusal eDummy = kNotRefused;
    RegistrationRefusal& eWhy = peWhy != nullptr ? *peWhy : eDummy;
    eWhy = kNotRefused;
    if (uiHeadLen != sizeof(StCommHeader_t) || stHead.uiMagic != ZOL_COMM_MAGIC || stHead.usLength != uiLen) {
        eWhy = kBadHeader;
        return false;
    }
    if (stHead.usType != ECommType_Control) return false;
    if (uiLen < ZOL_COMM_REG_PAYLOAD_SIZE) {
        eWhy = kShortControl;
        return false;
    }
    StCommHeader_t stInner;
    memcpy(&stInner, pcPayload, sizeof(stInner));
    if (stInner.usType != ECommCtrl_Register) return false;
    StCommDevEntry_t stEntry;
    memcpy(&stEntry, pcPayload + sizeof(stInner), sizeof(stEntry));
    size_t uLen = strnlen(stEntry.szName, sizeof(stEntry.szName));
    if (uLen >= sizeof(stEntry.szName)) {
        eWhy = kUnterminatedName;
        return false;
    }
    memcpy(pcName, stEntry.szName, uLen + 1);
    return true;
}

} // namespace zolregistry

#endif // ZOL_DEVICES_ZOLREGISTRY_REGISTRATION_H
