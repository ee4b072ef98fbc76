// Bus handle functions: registration, device table, send, broadcast and
// receive with header checks.
#include "common/bus/Comm.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "osal/osal.h"
#include "common/util/RepeatedLine.h"

namespace {

constexpr unsigned long kRegisterAreaSize = 65536;
// The ports ZOL_KNOWN_PORT may name (zolregistry --port takes the same).
constexpr long kFirstKnownPort = 2001;
constexpr long kLastKnownPort = 60000;
// What a registration keeps of the application messages that reach it: as
// much as the largest socket buffer a bus endpoint asks for would have held
// had they waited there, however many they are. Devices send to a newcomer
// as soon as the registry's table names it, which may be before the
// newcomer's own copy comes: a ZOLMain started again is handed every log
// request of every port at once, and each one lost is a request answered OK
// that is no longer in force.
constexpr size_t kHeldMaxBytes = 4u << 20;

// What makes a datagram no bus message.
enum JunkKind {
    kJunkCut = 0,    // empty, or shorter than the bus header
    kJunkHeader = 1, // bad magic, slot or type
    kJunkLength = 2, // the length field disagrees with the bytes received
    kJunkKinds = 3,
};

struct HeldMessage {
    uint16_t    usType;
    std::string payload;
};
struct HeldQueue {
    std::deque<HeldMessage> messages;
    size_t                  bytes = 0;
    // Datagrams that are no bus message: counted, and said at the first and
    // then once a minute with the count of each kind (one line per datagram
    // filled the system log under a flood). The kinds' counts are kept
    // under the handle's lock.
    RepeatedLine headerErrors;
    const char*  headerErrorText = "";
    uint32_t     auiKinds[kJunkKinds] = {0, 0, 0};
    // Datagrams the kernel dropped on the socket (its receive buffer full):
    // its count as last read, and what it grew by, said likewise.
    uint32_t     uiSocketDrops = 0;
    RepeatedLine socketDrops;
};

HeldQueue* Held(StCommHandle_t* h) { return static_cast<HeldQueue*>(h->pvHeld); }

// The handle's own state beside its held messages, made on first use.
// Under the handle's lock.
HeldQueue* HeldState(StCommHandle_t* h)
{
    if (h->pvHeld == nullptr) h->pvHeld = new (std::nothrow) HeldQueue;
    return Held(h);
}

// The line that says what was dropped since the last one; under the lock
// (the kinds' counts start again).
void TakeJunkLine(StCommHandle_t* h, HeldQueue* q, const char* text, uint32_t count, char* line, size_t cap)
{
    snprintf(line, cap,
             "%s, %u datagram(s) since the last line (no bus message, dropped on %s: %u empty or cut short of the "
             "header, %u with a bad magic, slot or type, %u whose length field disagrees with the bytes received)",
             text, count, h->szName, q->auiKinds[kJunkCut], q->auiKinds[kJunkHeader], q->auiKinds[kJunkLength]);
    for (uint32_t& k : q->auiKinds) k = 0;
}

// One more datagram that is no bus message; `text` begins the line that
// says so.
void NoteHeaderError(StCommHandle_t* h, const char* text, JunkKind kind)
{
    uint32_t count = 0;
    bool due = false;
    char line[320];
    vl_LockMutex(h->iMutex);
    HeldQueue* q = HeldState(h);
    if (q != nullptr) {
        q->headerErrorText = text;
        if (q->auiKinds[kind] != UINT32_MAX) ++q->auiKinds[kind];
        due = q->headerErrors.Due(vl_GetSysTime(), &count);
        if (due) TakeJunkLine(h, q, text, count, line, sizeof(line));
    }
    vl_UnlockMutex(h->iMutex);
    if (due) vl_SysLog(3, "%s\n", line);
}

// The periodic pass over those counts: what a flood that stopped left
// unsaid is said once its minute is over.
void SayPendingHeaderErrors(StCommHandle_t* h)
{
    uint32_t count = 0;
    bool due = false;
    char line[320];
    vl_LockMutex(h->iMutex);
    HeldQueue* q = Held(h);
    if (q != nullptr && q->headerErrors.Pending(vl_GetSysTime(), &count)) {
        due = true;
        TakeJunkLine(h, q, q->headerErrorText, count, line, sizeof(line));
    }
    vl_UnlockMutex(h->iMutex);
    if (due) vl_SysLog(3, "%s\n", line);
}

// The kernel's drops on the handle's socket, looked at before each receive:
// a sender that outruns the receiver loses messages there, which nothing
// else tells of.
constexpr char kSocketDropsLine[] =
    "%s: %u bus message(s) dropped on its socket since the last line, its receive buffer full (the system's "
    "count)\n";

void NoteSocketDrops(StCommHandle_t* h)
{
    const long long drops = vl_GetUDPDrops(h->iSocket);
    if (drops <= 0) return;
    uint32_t grew = 0;
    vl_LockMutex(h->iMutex);
    HeldQueue* q = HeldState(h);
    if (q != nullptr) {
        // The kernel's counter is 32 bits and wraps.
        grew = static_cast<uint32_t>(drops) - q->uiSocketDrops;
        q->uiSocketDrops = static_cast<uint32_t>(drops);
    }
    vl_UnlockMutex(h->iMutex);
    if (q == nullptr) return;
    if (grew != 0) {
        q->socketDrops.Add(grew);
        q->socketDrops.Remember(3, kSocketDropsLine, h->szName);
    }
    // A count that waits is said once its minute is up.
    uint32_t count = 0;
    if (q->socketDrops.Pending(RepeatedLineNowMs(), &count)) vl_SysLog(3, kSocketDropsLine, h->szName, count);
}

// Keeps an application message read by a registration for the next receive.
void HoldMessage(StCommHandle_t* h, uint16_t type, const char* payload, unsigned long len)
{
    vl_LockMutex(h->iMutex);
    HeldQueue* q = HeldState(h);
    const bool kept = q != nullptr && q->bytes + len <= kHeldMaxBytes;
    if (kept) {
        q->messages.push_back({type, std::string(payload, len)});
        q->bytes += len;
    }
    vl_UnlockMutex(h->iMutex);
    if (!kept) vl_SysLog(3, "%s: message of type %u dropped while registering\n", h->szName, type);
}

// The oldest held message into the caller's buffer; false when none is held.
bool TakeHeld(StCommHandle_t* h, char* buffer, unsigned long cap, unsigned long* length, ECommType_t* type)
{
    bool taken = false;
    vl_LockMutex(h->iMutex);
    HeldQueue* q = Held(h);
    if (q != nullptr && !q->messages.empty()) {
        HeldMessage& m = q->messages.front();
        // Cut to the buffer as a datagram read into it would be.
        const unsigned long n = m.payload.size() < cap ? m.payload.size() : cap;
        memcpy(buffer, m.payload.data(), n);
        *length = n;
        *type = static_cast<ECommType_t>(m.usType);
        q->bytes -= m.payload.size();
        q->messages.pop_front();
        taken = true;
    }
    vl_UnlockMutex(h->iMutex);
    return taken;
}

bool IsValid(const StCommHandle_t* h) { return h != nullptr && h->uiMagic == ZOL_COMM_MAGIC; }

// The handle's own slot. The device table and the slot are replaced by the
// thread that reads the handle's socket (or taken from another endpoint by
// a sending thread), so every other look at them is made under the
// handle's lock.
int32_t MyIndex(StCommHandle_t* h)
{
    vl_LockMutex(h->iMutex);
    const int32_t i = h->iMyIndex;
    vl_UnlockMutex(h->iMutex);
    return i;
}

void FillHeader(StCommHeader_t* pstHead, unsigned long ulLength, uint16_t usType, uint16_t usSrc, uint16_t usDst)
{
    memset(pstHead, 0, sizeof(*pstHead));
    pstHead->uiMagic = ZOL_COMM_MAGIC;
    pstHead->usLength = static_cast<uint16_t>(ulLength & 0xffffU);
    pstHead->ullTime = vl_GetSysTime();
    pstHead->usType = usType;
    pstHead->usSrcIdx = usSrc;
    pstHead->usDstIdx = usDst;
}

int SendDatagram(int iSocket, const StCommHeader_t* pstHead, const char* pcData, unsigned long ulLength,
                 unsigned short usPort)
{
    StUdpPart_t astParts[2] = {{const_cast<StCommHeader_t*>(pstHead), sizeof(*pstHead)},
                               {const_cast<char*>(pcData), static_cast<unsigned int>(ulLength)}};
    return vl_SendUDPMsg(iSocket, astParts, 2, usPort);
}

// Whether a received datagram is a bus message: a whole header that passes
// its checks, and a length field that agrees with the payload bytes
// received (`got` of the buffer's `cap`: a message longer than the buffer
// fills it and is cut there, as before). kJunkKinds when it is one, else
// what it is.
JunkKind Classify(const StCommHandle_t* h, const StCommHeader_t* pstHead, unsigned int uiHeadLen, unsigned long got,
                  unsigned long cap)
{
    if (uiHeadLen != sizeof(StCommHeader_t)) return kJunkCut;
    if (pstHead->uiMagic != h->uiMagic) return kJunkHeader;
    if (pstHead->usSrcIdx > 255 || pstHead->usDstIdx > 255) return kJunkHeader;
    switch (pstHead->usType) {
    case 1: case 2: case 3: case 4: case 5: case 7: break;
    default: return kJunkHeader;
    }
    const bool bCut = got == cap && pstHead->usLength > got;
    if (pstHead->usLength != got && !bCut) return kJunkLength;
    return kJunkKinds;
}

uint16_t ControlCode(const char* pcPayload) // payload of at least 24 bytes
{
    uint16_t usCode;
    memcpy(&usCode, pcPayload + offsetof(StCommHeader_t, usType), sizeof(usCode));
    return usCode;
}

bool IsDeliveredControl(uint16_t usCode)
{
    return usCode == 100 || usCode == 101 || usCode == 103 || usCode == 105 || usCode == 106;
}

bool IsAppliedControl(uint16_t usCode) { return usCode == 102 || usCode == 104 || usCode == 107 || usCode == 108; }

// After a failed receive (not a time-out: the socket itself fails) the next
// try waits a little longer each time, up to 100 ms, never past the
// deadline: a broken socket does not spin a core.
void BackOff(unsigned int* puiWaitMs, uint64_t ullDeadline)
{
    unsigned int uiWait = *puiWaitMs == 0 ? 1 : *puiWaitMs;
    if (ullDeadline != 0) {
        uint64_t ullNow = vl_GetSysTime();
        if (ullNow >= ullDeadline) return;
        if (ullDeadline - ullNow < uiWait) uiWait = static_cast<unsigned int>(ullDeadline - ullNow);
    }
    vl_SleepTask(static_cast<int>(uiWait));
    *puiWaitMs = *puiWaitMs == 0 ? 2 : (*puiWaitMs >= 50 ? 100 : *puiWaitMs * 2);
}

void ReleaseHandle(StCommHandle_t* h)
{
    if (h == nullptr) return;
    if (h->iSocket >= 0) vl_CloseUDP(h->iSocket);
    if (h->iMutex > 0) vl_DestroyMutex(h->iMutex);
    h->uiMagic = 0;
    delete Held(h);
    h->pvHeld = nullptr;
    delete h;
}

// Sends the registration request and waits up to a second for a table that
// names the handle. 0 registered, 1 not yet, -1 the request cannot be sent,
// -2 refused: a live process holds the name (*puiHolder: its port).
int RegisterOnce(StCommHandle_t* h, uint32_t* puiHolder)
{
    char acReq[ZOL_COMM_REG_PAYLOAD_SIZE];
    memset(acReq, 0, sizeof(acReq));
    StCommHeader_t stInner;
    FillHeader(&stInner, sizeof(StCommDevEntry_t), ECommCtrl_Register, 0, 0);
    memcpy(acReq, &stInner, sizeof(stInner));
    StCommDevEntry_t stEntry;
    memset(&stEntry, 0, sizeof(stEntry));
    memcpy(stEntry.szName, h->szName, sizeof(stEntry.szName));
    memcpy(acReq + sizeof(stInner), &stEntry, sizeof(stEntry));
    if (Comm_SendToKnownPort(h, acReq, sizeof(acReq)) != 0) return -1;

    static thread_local char acArea[kRegisterAreaSize];
    uint64_t ullDeadline = vl_GetSysTime() + ZOL_COMM_REGISTER_WAIT_MS;
    unsigned int uiBackOffMs = 0;
    for (;;) {
        uint64_t ullNow = vl_GetSysTime();
        if (ullNow >= ullDeadline) break;
        StCommHeader_t stHead;
        StUdpPart_t astParts[2] = {{&stHead, sizeof(stHead)}, {acArea, sizeof(acArea)}};
        int r = vl_RcvUDPMsg(h->iSocket, astParts, 2, static_cast<unsigned int>(ullDeadline - ullNow));
        if (r == -1) BackOff(&uiBackOffMs, ullDeadline);
        if (r < 0) continue;
        const JunkKind eJunk = Classify(h, &stHead, astParts[0].uiLen, astParts[1].uiLen, sizeof(acArea));
        if (eJunk != kJunkKinds) {
            NoteHeaderError(h, "Read UDPTimtout Header error", eJunk);
            continue;
        }
        if (stHead.usType == 4 || stHead.usType == 5) continue;
        if (stHead.usType == 1 || stHead.usType == 3 || stHead.usType == 7) {
            // Someone sends already: keep it for the receiver and wait on.
            HoldMessage(h, stHead.usType, acArea, astParts[1].uiLen);
            continue;
        }
        if (stHead.usType != 2) continue;
        if (astParts[1].uiLen < sizeof(StCommHeader_t)) continue;
        uint16_t usCode = ControlCode(acArea);
        if (IsAppliedControl(usCode)) {
            int32_t iBefore = MyIndex(h);
            Comm_HandleControlMsg(h, acArea, astParts[1].uiLen);
            if (iBefore == -1 && MyIndex(h) >= 0) break;
        } else if (IsDeliveredControl(usCode)) {
            break;
        } else if (usCode == ECommCtrl_Refused &&
                   astParts[1].uiLen >= sizeof(StCommHeader_t) + sizeof(StCommDevEntry_t)) {
            StCommDevEntry_t stHolder;
            memcpy(&stHolder, acArea + sizeof(StCommHeader_t), sizeof(stHolder));
            // Only a refusal of this handle's own name counts.
            if (strncmp(stHolder.szName, h->szName, ZOL_COMM_NAME_LEN) == 0) {
                *puiHolder = stHolder.uiPort;
                return -2;
            }
        }
    }
    return MyIndex(h) >= 0 ? 0 : 1;
}

// A registration that gets no answer says that it waits once its second
// request went unanswered (a registry busy for a moment stays unmentioned),
// and again every kWaitNoteEveryMs while none comes.
constexpr uint64_t kWaitNoteFirstMs = 1500;
constexpr uint64_t kWaitNoteEveryMs = 10000;

// Says on stderr and in the system log what a registration waits for (the
// registry's address and port): a registry that is not there, or listens on
// another port, otherwise leaves the program silent for good.
void NoteWaiting(const char* name, uint64_t ullStart, uint64_t* pullNext)
{
    const uint64_t ullNow = vl_GetSysTime();
    if (ullNow < *pullNext) return;
    *pullNext = ullNow + kWaitNoteEveryMs;
    const unsigned uPort = Comm_GetKnownPort();
    const char* pcEnv = getenv("ZOL_KNOWN_PORT");
    char acWhy[160] = "";
    char* pcEnd = nullptr;
    if (pcEnv != nullptr && *pcEnv != '\0' && (strtol(pcEnv, &pcEnd, 0) != static_cast<long>(uPort) || *pcEnd != '\0'))
        snprintf(acWhy, sizeof(acWhy), " (ZOL_KNOWN_PORT=%.40s is not a port from %ld to %ld: the default %u)", pcEnv,
                 kFirstKnownPort, kLastKnownPort, uPort);
    const unsigned long ulWaited = static_cast<unsigned long>((ullNow - ullStart) / 1000);
    vl_SysLog(2, "%s: waiting for the bus registry at 127.0.0.1:%u%s, no answer for %lu s\n", name, uPort, acWhy,
              ulWaited);
    fprintf(stderr, "%s: waiting for the bus registry at 127.0.0.1:%u%s, no answer for %lu s\n", name, uPort, acWhy,
            ulWaited);
}

} // namespace

extern "C" uint32_t Comm_HashName(const char* name)
{
    uint32_t h = 2166136261U;
    if (name == nullptr) return h;
    for (const char* p = name; *p != '\0'; ++p) {
        h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        h *= 16777619U;
    }
    return h;
}

extern "C" int Comm_SearchNameIdx(const StCommDevTable_t* table, const char* name)
{
    if (table == nullptr || name == nullptr) return -1;
    uint32_t h = Comm_HashName(name);
    int iHome = static_cast<int>(h & 0x7fU);
    const StCommDevEntry_t& home = table->astDev[iHome];
    if (home.uiPort == 0) return -1;
    if (home.uiHash == h && strncmp(home.szName, name, ZOL_COMM_NAME_LEN) == 0) return iHome;
    for (int i = ZOL_COMM_HOME_SLOTS; i < ZOL_COMM_DEV_SLOTS; ++i) {
        const StCommDevEntry_t& e = table->astDev[i];
        if (e.uiHash == h && strncmp(e.szName, name, ZOL_COMM_NAME_LEN) == 0) return i;
    }
    return -1;
}

extern "C" unsigned short Comm_GetKnownPort(void)
{
    const char* pc = getenv("ZOL_KNOWN_PORT");
    if (pc == nullptr || *pc == '\0') return ZOL_COMM_DEFAULT_PORT;
    char* pcEnd = nullptr;
    errno = 0;
    long v = strtol(pc, &pcEnd, 0);
    // Trailing garbage makes the whole value unusable, as does a value
    // outside the registry's range.
    if (errno != 0 || pcEnd == pc || *pcEnd != '\0' || v < kFirstKnownPort || v > kLastKnownPort)
        return ZOL_COMM_DEFAULT_PORT;
    return static_cast<unsigned short>(v);
}

extern "C" int Comm_SendToKnownPort(StCommHandle_t* handle, const char* payload, unsigned long len)
{
    if (!IsValid(handle) || (payload == nullptr && len != 0)) return 1;
    StCommHeader_t stHead;
    const int32_t iMine = MyIndex(handle);
    uint16_t usSrc = iMine < 0 ? 0 : static_cast<uint16_t>(iMine);
    FillHeader(&stHead, len, ECommType_Control, usSrc, 0);
    return SendDatagram(handle->iSocket, &stHead, payload, len, Comm_GetKnownPort()) < 0 ? 1 : 0;
}

extern "C" int Comm_HandleControlMsg(StCommHandle_t* handle, const char* payload, unsigned long len)
{
    if (!IsValid(handle) || payload == nullptr || len < sizeof(StCommHeader_t)) return 1;
    StCommHeader_t stInner;
    memcpy(&stInner, payload, sizeof(stInner));
    const char* pcRecord = payload + sizeof(stInner);
    // The record is bounded by what arrived, whatever its length field says.
    unsigned long ulAvail = len - sizeof(stInner);
    unsigned long ulRecLen = stInner.usLength < ulAvail ? stInner.usLength : ulAvail;
    uint8_t* pucKeep = nullptr;
    unsigned long ulKeepCap = 0;
    vl_LockMutex(handle->iMutex);
    switch (stInner.usType) {
    case ECommCtrl_DevTable:
        if (stInner.usLength != ZOL_COMM_DEV_TABLE_SIZE || ulAvail < ZOL_COMM_DEV_TABLE_SIZE) {
            printf("error in Comm.");
            fflush(stdout);
            break;
        }
        memcpy(&handle->stDevTable, pcRecord, ZOL_COMM_DEV_TABLE_SIZE);
        // Names from the wire are cut at their field.
        for (auto& e : handle->stDevTable.astDev) e.szName[ZOL_COMM_NAME_LEN - 1] = '\0';
        handle->iMyIndex = Comm_SearchNameIdx(&handle->stDevTable, handle->szName);
        break;
    case ECommCtrl_Rec104: pucKeep = handle->aucRec104; ulKeepCap = sizeof(handle->aucRec104); break;
    case ECommCtrl_Rec107: pucKeep = handle->aucRec107; ulKeepCap = sizeof(handle->aucRec107); break;
    case ECommCtrl_Rec108: pucKeep = handle->aucRec108; ulKeepCap = sizeof(handle->aucRec108); break;
    default: break;
    }
    if (pucKeep != nullptr) {
        memset(pucKeep, 0, ulKeepCap);
        memcpy(pucKeep, pcRecord, ulRecLen < ulKeepCap ? ulRecLen : ulKeepCap);
    }
    vl_UnlockMutex(handle->iMutex);
    return 0;
}

extern "C" int Comm_Open(StCommHandle_t** slot, const char* name, int flags)
{
    if (name == nullptr || slot == nullptr) return 1;
    StCommHandle_t* pstShared = *slot;
    *slot = nullptr;
    if (strlen(name) >= ZOL_COMM_NAME_LEN) return 1;

    bool bClone = (flags & 1) != 0;
    StCommHandle_t* h = nullptr;
    if (bClone) {
        if (!IsValid(pstShared)) return 1;
        h = pstShared;
        vl_LockMutex(h->iMutex);
        memset(h->szName, 0, sizeof(h->szName));
        memcpy(h->szName, name, strlen(name));
        h->iMyIndex = -1;
        vl_UnlockMutex(h->iMutex);
    } else {
        h = new (std::nothrow) StCommHandle_t;
        if (h == nullptr) return 1;
        memset(h, 0, sizeof(*h));
        h->iSocket = -1;
        memcpy(h->szName, name, strlen(name));
        int iMutexOk = vl_CreateMutex(&h->iMutex);
        int iFlag = (strcmp(name, "ZOLMain") == 0 || strcmp(name, "_rtZOLMain") == 0) ? 1 : 0;
        if (iMutexOk == 0) h->iSocket = vl_InitUDPWithIP("127.0.0.1", 0, iFlag);
        if (iMutexOk != 0 || h->iSocket < 0) {
            vl_SysLog(2, "Comm_Open socket:%d, name:%s, handle:%d\n", h->iSocket, name, h->iMutex);
            vl_SysLog(2, "Comm_InitDevice Error, socket:%d, name:%s, handle:%d\n", h->iSocket, name, h->iMutex);
            ReleaseHandle(h);
            return 1;
        }
        h->uiMagic = ZOL_COMM_MAGIC;
        h->iMyIndex = -1;
        // A process's lines carry one name: the one it gave itself (the
        // port's, the program's), else that of its first endpoint; never
        // that of a later one (a device's "_rt" endpoint, the stand-ins'
        // further names).
        if (vl_GetLogName()[0] == '\0') vl_OpenLog(name);
        vl_SysLog(0, "%s Create Log OK, socket=%d", name, h->iSocket);
    }
    vl_SysLog(2, "Comm_Open socket:%d, name:%s, handle:%d\n", h->iSocket, name, h->iMutex);

    // The registry may be slow to start: the request is repeated every
    // second until a table names the handle.
    const uint64_t ullStart = vl_GetSysTime();
    uint64_t ullNextNote = ullStart + kWaitNoteFirstMs;
    for (;;) {
        uint32_t uiHolder = 0;
        int r = RegisterOnce(h, &uiHolder);
        if (r == 0) break;
        // Named as the process is (COM1, zolbaseband), not by the
        // endpoint that waits.
        if (r == 1) NoteWaiting(vl_GetLogName()[0] != '\0' ? vl_GetLogName() : name, ullStart, &ullNextNote);
        if (r == -2) {
            // Another receiver's bus, most likely: taking the name would cut
            // the running device off, so this one gives up and says so.
            vl_SysLog(2, "Comm_Register refused, name:%s is held by a live process at port %u\n", name, uiHolder);
            // The user's name of the device (COM1), not its real-time
            // endpoint's (_rtCOM1).
            const char* shown = strncmp(name, "_rt", 3) == 0 && name[3] != '\0' ? name + 3 : name;
            fprintf(stderr, "%s: not registered: the bus at port %u already has a live %s (at port %u)\n", shown,
                    static_cast<unsigned>(Comm_GetKnownPort()), shown, uiHolder);
            if (!bClone) ReleaseHandle(h);
            return 1;
        }
        if (r < 0) {
            vl_SysLog(2, "Comm_Register Error, socket:%d, name:%s, handle:%d\n", h->iSocket, name, h->iMutex);
            if (!bClone) ReleaseHandle(h);
            return 1;
        }
    }
    *slot = h;
    return 0;
}

extern "C" int Comm_Close(StCommHandle_t* handle)
{
    if (handle == nullptr) return 0;
    ReleaseHandle(handle);
    return 0;
}

extern "C" int Comm_Search(StCommHandle_t* handle, const char* name)
{
    if (!IsValid(handle) || name == nullptr) return 1;
    vl_LockMutex(handle->iMutex);
    const bool bFound = handle->iMyIndex >= 0 && Comm_SearchNameIdx(&handle->stDevTable, name) >= 0;
    vl_UnlockMutex(handle->iMutex);
    return bFound ? 0 : 1;
}

extern "C" int Comm_SearchPort(StCommHandle_t* handle, const char* name, uint32_t* port)
{
    if (port != nullptr) *port = 0;
    if (!IsValid(handle) || name == nullptr || port == nullptr) return 1;
    vl_LockMutex(handle->iMutex);
    const int i = Comm_SearchNameIdx(&handle->stDevTable, name);
    if (i >= 0) *port = handle->stDevTable.astDev[i].uiPort;
    vl_UnlockMutex(handle->iMutex);
    return i >= 0 ? 0 : 1;
}

extern "C" int Comm_TakeNewerTable(StCommHandle_t* handle, StCommHandle_t* from, const char* name)
{
    if (Comm_Search(handle, name) == 0) return 0;
    if (!IsValid(handle) || !IsValid(from)) return 1;
    if (from == handle || Comm_Search(from, name) != 0) return 1;
    // The registry sends each new table to every endpoint before the
    // newcomer's own copy: the one that already names the device holds the
    // newer table.
    static thread_local StCommDevTable_t s_stTable;
    vl_LockMutex(from->iMutex);
    memcpy(&s_stTable, &from->stDevTable, sizeof(s_stTable));
    vl_UnlockMutex(from->iMutex);
    const int iMine = Comm_SearchNameIdx(&s_stTable, handle->szName);
    if (iMine < 0) return 1;
    vl_LockMutex(handle->iMutex);
    memcpy(&handle->stDevTable, &s_stTable, sizeof(s_stTable));
    handle->iMyIndex = iMine;
    vl_UnlockMutex(handle->iMutex);
    return 0;
}

namespace {

// True when the name was not yet noted as absent (the failure is to be
// logged); a full list logs every failure.
bool NoteAbsent(StCommHandle_t* handle, const char* name)
{
    bool bNew = true;
    vl_LockMutex(handle->iMutex);
    const uint32_t n = handle->uiAbsentCount < ZOL_COMM_ABSENT_NAMES ? handle->uiAbsentCount : ZOL_COMM_ABSENT_NAMES;
    for (uint32_t i = 0; i < n && bNew; ++i)
        if (strncmp(handle->aszAbsent[i], name, ZOL_COMM_NAME_LEN) == 0) bNew = false;
    if (bNew && n < ZOL_COMM_ABSENT_NAMES) {
        snprintf(handle->aszAbsent[n], ZOL_COMM_NAME_LEN, "%s", name);
        handle->uiAbsentCount = n + 1;
    }
    vl_UnlockMutex(handle->iMutex);
    return bNew;
}

// A name found again: its next failure is logged again.
void NotePresent(StCommHandle_t* handle, const char* name)
{
    vl_LockMutex(handle->iMutex);
    const uint32_t n = handle->uiAbsentCount < ZOL_COMM_ABSENT_NAMES ? handle->uiAbsentCount : ZOL_COMM_ABSENT_NAMES;
    for (uint32_t i = 0; i < n; ++i) {
        if (strncmp(handle->aszAbsent[i], name, ZOL_COMM_NAME_LEN) != 0) continue;
        if (i + 1 < n) memcpy(handle->aszAbsent[i], handle->aszAbsent[n - 1], ZOL_COMM_NAME_LEN);
        handle->uiAbsentCount = n - 1;
        break;
    }
    vl_UnlockMutex(handle->iMutex);
}

// The body of one message in up to ZOL_COMM_SEND_PARTS parts, sent after the
// bus header as one datagram.
int SendBody(StCommHandle_t* handle, const char* name, ECommType_t type, const StCommPart_t* parts, int count)
{
    if (handle == nullptr) {
        vl_SysLog(3, "Error hCommHandle is null\n");
        return 1;
    }
    if (handle->uiMagic != ZOL_COMM_MAGIC) {
        vl_SysLog(3, "Error uiMagic != ZOL_COMM_MAGIC\n");
        return 1;
    }
    unsigned long length = 0;
    bool partsOk = parts != nullptr && count >= 1 && count <= ZOL_COMM_SEND_PARTS;
    for (int i = 0; partsOk && i < count; ++i) {
        partsOk = parts[i].pvData != nullptr || parts[i].ulLen == 0;
        length += parts[i].ulLen;
    }
    if (name == nullptr || !partsOk) {
        vl_SysLog(3, "Error [%s] Comm_SearchNameIdx: %d\n", name != nullptr ? name : "(null)", -1);
        return 1;
    }
    // The slots and the port are read from one table, whole: a table that
    // arrives meanwhile replaces it only after this look.
    vl_LockMutex(handle->iMutex);
    const int32_t iMine = handle->iMyIndex;
    const int iIdx = iMine < 0 ? -1 : Comm_SearchNameIdx(&handle->stDevTable, name);
    const uint32_t uiPort = iIdx < 0 ? 0 : handle->stDevTable.astDev[iIdx].uiPort;
    const bool bAbsentNoted = handle->uiAbsentCount != 0;
    vl_UnlockMutex(handle->iMutex);
    if (iMine < 0) {
        vl_SysLog(3, "Error DeviceInfo->iMyIndex: %d\n", iMine);
        return 1;
    }
    if (iIdx < 0) {
        if (NoteAbsent(handle, name)) vl_SysLog(3, "Error [%s] Comm_SearchNameIdx: %d\n", name, iIdx);
        return 1;
    }
    if (bAbsentNoted) NotePresent(handle, name);
    StCommHeader_t stHead;
    FillHeader(&stHead, length, static_cast<uint16_t>(type), static_cast<uint16_t>(iMine),
               static_cast<uint16_t>(iIdx));
    StUdpPart_t astParts[1 + ZOL_COMM_SEND_PARTS];
    astParts[0].pvData = &stHead;
    astParts[0].uiLen = sizeof stHead;
    for (int i = 0; i < count; ++i) {
        astParts[1 + i].pvData = const_cast<void*>(parts[i].pvData);
        astParts[1 + i].uiLen = static_cast<unsigned int>(parts[i].ulLen);
    }
    int r = vl_SendUDPMsg(handle->iSocket, astParts, 1 + count, static_cast<unsigned short>(uiPort));
    if (r < 0) {
        vl_SysLog(3, "Error SendUDPMsg Ret: %d\n", r);
        return 1;
    }
    return 0;
}

} // namespace

extern "C" int Comm_Send(StCommHandle_t* handle, const char* name, ECommType_t type, const char* data,
                         unsigned long length)
{
    const StCommPart_t stPart = {data, length};
    return SendBody(handle, name, type, &stPart, 1);
}

extern "C" int Comm_SendParts(StCommHandle_t* handle, const char* name, ECommType_t type, const StCommPart_t* parts,
                              int count)
{
    return SendBody(handle, name, type, parts, count);
}

extern "C" int Comm_BroadCast(StCommHandle_t* handle, ECommType_t type, const char* data, unsigned long length)
{
    if (handle == nullptr) return 0;
    if (handle->uiMagic != ZOL_COMM_MAGIC || (data == nullptr && length != 0)) return 1;
    char szRtName[ZOL_COMM_NAME_LEN + 3];
    snprintf(szRtName, sizeof(szRtName), "_rt%s", handle->szName);
    // A cloned endpoint shares its socket with the first name; no entry on
    // that socket is sent to, or the device would hear its own broadcast.
    unsigned int uiOwnPort = vl_GetUDPPort(handle->iSocket);
    // The destinations are taken from one table under the lock and sent to
    // after it.
    struct Dest {
        uint16_t usSlot;
        uint16_t usPort;
    } astDest[ZOL_COMM_DEV_SLOTS];
    int iDests = 0;
    vl_LockMutex(handle->iMutex);
    const int32_t iMine = handle->iMyIndex;
    for (int i = 0; i < ZOL_COMM_DEV_SLOTS; ++i) {
        const StCommDevEntry_t& e = handle->stDevTable.astDev[i];
        if (e.uiPort == 0 || i == iMine || e.uiPort == uiOwnPort) continue;
        if (type == ECommType_Data && strncmp(e.szName, szRtName, ZOL_COMM_NAME_LEN) == 0) continue;
        astDest[iDests++] = {static_cast<uint16_t>(i), static_cast<uint16_t>(e.uiPort)};
    }
    vl_UnlockMutex(handle->iMutex);
    const uint16_t usSrc = iMine < 0 ? 0 : static_cast<uint16_t>(iMine);
    int iFailed = 0;
    for (int k = 0; k < iDests; ++k) {
        StCommHeader_t stHead;
        FillHeader(&stHead, length, static_cast<uint16_t>(type), usSrc, astDest[k].usSlot);
        if (SendDatagram(handle->iSocket, &stHead, data, length, astDest[k].usPort) < 0) ++iFailed;
    }
    return iFailed == 0 ? 0 : 1;
}

extern "C" int Comm_Receive(unsigned int timeout, StCommHandle_t* handle, char* buffer, unsigned long* length,
                            ECommType_t* type)
{
    if (!IsValid(handle) || buffer == nullptr || length == nullptr || type == nullptr) return 1;
    unsigned long ulCap = *length;
    SayPendingHeaderErrors(handle);
    NoteSocketDrops(handle);
    if (TakeHeld(handle, buffer, ulCap, length, type)) return 0;
    uint64_t ullDeadline = vl_GetSysTime() + timeout;
    unsigned int uiBackOffMs = 0;
    for (;;) {
        StCommHeader_t stHead;
        unsigned int uiCap = ulCap > 0xffffffffUL ? 0xffffffffU : static_cast<unsigned int>(ulCap);
        StUdpPart_t astParts[2] = {{&stHead, sizeof(stHead)}, {buffer, uiCap}};
        if (timeout != 0) {
            uint64_t ullNow = vl_GetSysTime();
            if (ullNow >= ullDeadline) return 3;
            int r = vl_RcvUDPMsg(handle->iSocket, astParts, 2, static_cast<unsigned int>(ullDeadline - ullNow));
            if (r == -1) {
                vl_SysLog(3, "Read UDPTimtout ret is %d\n", r);
                BackOff(&uiBackOffMs, ullDeadline);
            }
            if (r < 0) continue;
        } else {
            int r = vl_RcvUDPMsg(handle->iSocket, astParts, 2, 0);
            if (r < 0) {
                vl_SysLog(3, "Read UDPWait ret is %d\n", r);
                BackOff(&uiBackOffMs, 0);
                continue;
            }
        }
        uiBackOffMs = 0;
        unsigned long ulGot = astParts[1].uiLen;
        const JunkKind eJunk = Classify(handle, &stHead, astParts[0].uiLen, ulGot, uiCap);
        if (eJunk != kJunkKinds) {
            NoteHeaderError(handle, timeout != 0 ? "Read UDPTimtout Header error" : "Read Header error", eJunk);
            continue;
        }
        switch (stHead.usType) {
        case 1:
        case 3:
        case 7:
            *type = static_cast<ECommType_t>(stHead.usType);
            *length = ulGot;
            return 0;
        case 4:
        case 5: continue;
        default: break; // control
        }
        // A control payload too short for its inner header carries nothing
        // usable.
        if (ulGot < sizeof(StCommHeader_t)) continue;
        uint16_t usCode = ControlCode(buffer);
        if (IsDeliveredControl(usCode)) {
            *type = ECommType_Control;
            *length = ulGot;
            return 0;
        }
        int32_t iBefore = MyIndex(handle);
        Comm_HandleControlMsg(handle, buffer, ulGot);
        if (timeout != 0 && iBefore == -1 && MyIndex(handle) >= 0) {
            *type = ECommType_None;
            *length = 0;
            return 0;
        }
    }
}

extern "C" int Comm_GetUnReadMsgLen(StCommHandle_t* handle)
{
    if (handle == nullptr) return 0;
    if (!IsValid(handle)) return 1;
    const int n = vl_GetUDPUnreadBufferLen(handle->iSocket);
    // An empty datagram has no bytes but waits all the same: a caller that
    // reads only while bytes wait would never read it, nor anything behind
    // it. Reported as 1, the receive then reads and drops it.
    if (n == 0 && vl_UDPDatagramWaits(handle->iSocket) == 1) return 1;
    return n;
}

extern "C" int Comm_DebugLog(StCommHandle_t* handle, ECommModuleID_t, ECommDebugLevel_t level, const char* text,
                             unsigned long)
{
    if (!IsValid(handle) || text == nullptr) return 1;
    vl_SysLog(static_cast<int>(level), "[%s]\n", text);
    return 0;
}

extern "C" int Comm_DebugStrLog(StCommHandle_t* handle, ECommModuleID_t module, ECommDebugLevel_t level,
                                const char* format, ...)
{
    if (format == nullptr) return 1;
    char szText[10000];
    va_list ap;
    va_start(ap, format);
    vsnprintf(szText, sizeof(szText), format, ap);
    va_end(ap);
    return Comm_DebugLog(handle, module, level, szText, strlen(szText));
}

extern "C" int Comm_ReceiveLog(StCommHandle_t* handle) { return IsValid(handle) ? 0 : 1; }
