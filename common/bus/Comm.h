// Message bus: UDP datagrams on 127.0.0.1 between named devices.
//
// Every datagram starts with StCommHeader_t. A device registers its name
// with the bus registry on the well-known port (ZOL_KNOWN_PORT, 2001..60000,
// default 45000) and receives the device table that maps names to ports.
// The Comm_ functions work on a handle; CComm is one device's endpoint.
#ifndef ZOL_BUS_COMM_H
#define ZOL_BUS_COMM_H

#include <stddef.h>
#include <stdint.h>

#define ZOL_COMM_MAGIC 0x434f3d4dU
#define ZOL_COMM_NAME_LEN 32          // device name field, NUL included
#define ZOL_COMM_DEV_SLOTS 256        // device table slots
#define ZOL_COMM_HOME_SLOTS 128       // slots 0..127 are addressed by the hash
#define ZOL_COMM_DEFAULT_PORT 45000   // well-known port when ZOL_KNOWN_PORT is unusable
#define ZOL_COMM_ABSENT_NAMES 16     // absent destinations remembered per handle
#define ZOL_COMM_MAX_PAYLOAD 65483    // payload bytes after the header in one datagram
#define ZOL_COMM_REGISTER_WAIT_MS 1000
#define ZOL_COMM_SEND_PARTS 4         // parts of one message body in Comm_SendParts

// Bus message type (u16 in the header).
typedef enum ECommType_t {
    ECommType_None = 0,    // no message (a receive that only applied a table)
    ECommType_Data = 1,    // payload is a StBuf_t message
    ECommType_Control = 2, // payload is a control message
    ECommType_Raw = 3,     // delivered unchanged
    ECommType_Drop4 = 4,   // accepted and dropped
    ECommType_Drop5 = 5,   // accepted and dropped
    ECommType_Wakeup = 7,  // delivered unchanged (port devices' wake-up)
} ECommType_t;

// Control codes (type field of the inner header of a control message).
enum ECommCtrlCode_t {
    ECommCtrl_Register = 100, // registration request / initialisation request
    ECommCtrl_101 = 101,
    ECommCtrl_DevTable = 102,
    ECommCtrl_103 = 103,
    ECommCtrl_Rec104 = 104,
    ECommCtrl_105 = 105,
    ECommCtrl_106 = 106,
    ECommCtrl_Rec107 = 107,
    ECommCtrl_Rec108 = 108,
    // Registry to device: the name asked for is held by a live process at
    // another address; the record is the holder's StCommDevEntry_t. The
    // request is not repeated: Comm_Open gives up.
    ECommCtrl_Refused = 109,
};

typedef enum ECommModuleID_t {
    ECommModule_Comm = 0,
    ECommModule_Device = 1,
} ECommModuleID_t;

// Debug levels share the system log's levels 0..7.
typedef enum ECommDebugLevel_t {
    ECommDebug_Emerg = 0,
    ECommDebug_Alert = 1,
    ECommDebug_Crit = 2,
    ECommDebug_Error = 3,
    ECommDebug_Warning = 4,
    ECommDebug_Notice = 5,
    ECommDebug_Info = 6,
    ECommDebug_Debug = 7,
} ECommDebugLevel_t;

// Header of every bus datagram (24 bytes, little-endian).
typedef struct StCommHeader_t {
    uint32_t uiMagic;      // ZOL_COMM_MAGIC
    uint16_t usLength;     // payload bytes after the header
    uint16_t usReserved;   // 0
    uint64_t ullTime;      // send time, ms (vl_GetSysTime)
    uint16_t usZero;       // 0
    uint16_t usType;       // ECommType_t; in a control message's inner header: the control code
    uint16_t usSrcIdx;     // sender's slot
    uint16_t usDstIdx;     // destination slot
} StCommHeader_t;

// One device-table entry (44 bytes).
typedef struct StCommDevEntry_t {
    uint32_t uiPort;                    // UDP port on 127.0.0.1, 0 = free slot
    char     szName[ZOL_COMM_NAME_LEN]; // NUL-terminated
    uint32_t uiHash;                    // FNV-1a of the name
    uint32_t uiSpare;
} StCommDevEntry_t;

// The device table, record of control code 102 (11444 bytes).
typedef struct StCommDevTable_t {
    uint32_t         uiSpare;
    StCommDevEntry_t astDev[ZOL_COMM_DEV_SLOTS];
    uint8_t          aucReserved[176];
} StCommDevTable_t;

#define ZOL_COMM_DEV_TABLE_SIZE 11444
#define ZOL_COMM_REG_PAYLOAD_SIZE 68 // inner header + StCommDevEntry_t

// One bus handle (Comm_Open allocates it, Comm_Close frees it).
typedef struct StCommHandle_t {
    uint32_t         uiMagic; // ZOL_COMM_MAGIC while valid
    uint32_t         uiZero;
    int32_t          iMyIndex; // own slot, -1 until a table names the handle
    int              iSocket;
    char             szName[ZOL_COMM_NAME_LEN];
    int              iMutex; // guards iMyIndex, stDevTable, the absent names and the held messages
    uint8_t          aucRec107[36];
    uint8_t          aucRec108[36];
    uint8_t          aucRec104[100];
    StCommDevTable_t stDevTable;
    // Destinations whose last send failed for want of the name on the bus:
    // the failure is logged once, not at every send (a device sent to every
    // epoch would fill the system log), until a send to it succeeds again.
    uint32_t uiAbsentCount;
    char     aszAbsent[ZOL_COMM_ABSENT_NAMES][ZOL_COMM_NAME_LEN];
    // Application messages that arrived while a registration waited for its
    // table, handed out by Comm_Receive before anything new is read (a
    // device restarted on a busy bus would otherwise lose its first epochs).
    void* pvHeld;
} StCommHandle_t;

// One part of a message body sent from several buffers.
typedef struct StCommPart_t {
    const void*   pvData;
    unsigned long ulLen;
} StCommPart_t;

static_assert(sizeof(StCommHeader_t) == 24, "bus header is 24 bytes");
static_assert(offsetof(StCommHeader_t, usLength) == 4, "length at 4");
static_assert(offsetof(StCommHeader_t, usReserved) == 6, "reserved at 6");
static_assert(offsetof(StCommHeader_t, ullTime) == 8, "time at 8");
static_assert(offsetof(StCommHeader_t, usZero) == 16, "zero half-word at 16");
static_assert(offsetof(StCommHeader_t, usType) == 18, "type at 18");
static_assert(offsetof(StCommHeader_t, usSrcIdx) == 20, "source at 20");
static_assert(offsetof(StCommHeader_t, usDstIdx) == 22, "destination at 22");
static_assert(sizeof(StCommDevEntry_t) == 44, "device entry is 44 bytes");
static_assert(offsetof(StCommDevEntry_t, szName) == 4, "name at 4");
static_assert(offsetof(StCommDevEntry_t, uiHash) == 36, "hash at 36");
static_assert(offsetof(StCommDevEntry_t, uiSpare) == 40, "spare word at 40");
static_assert(sizeof(StCommDevTable_t) == ZOL_COMM_DEV_TABLE_SIZE, "device table is 11444 bytes");
static_assert(offsetof(StCommDevTable_t, astDev) == 4, "entries at 4");
static_assert(offsetof(StCommDevTable_t, aucReserved) == 4 + 256 * 44, "reserved bytes after the 256 entries");

#ifdef __cplusplus
extern "C" {
#endif

// Opens (flag bit 0: re-uses the handle already in *slot) a handle and
// registers name with the registry; blocks until registered. 0 or 1.
int Comm_Open(StCommHandle_t** slot, const char* name, int flags);
int Comm_Close(StCommHandle_t* handle);
// 0 when name is in the device table, else 1.
int Comm_Search(StCommHandle_t* handle, const char* name);
// *port: the bus port of name in the device table (0 when absent). 0 found,
// 1 not. The table may be replaced by another thread meanwhile: read it
// through here, not through stDevTable.
int Comm_SearchPort(StCommHandle_t* handle, const char* name, uint32_t* port);
// Takes from's device table when it names a device that handle's does not
// (a table from's socket has read and handle's has not read yet): two
// endpoints of one process get every table, each on its own socket. 0 when
// handle's table then names the device, else 1.
int Comm_TakeNewerTable(StCommHandle_t* handle, StCommHandle_t* from, const char* name);
int Comm_Send(StCommHandle_t* handle, const char* name, ECommType_t type, const char* data,
              unsigned long length);
// One message whose body lies in 1 to ZOL_COMM_SEND_PARTS parts, sent as one
// datagram: the receiver gets the parts' bytes one after the other, as if
// Comm_Send had sent them from one buffer. 0 sent, 1 not.
int Comm_SendParts(StCommHandle_t* handle, const char* name, ECommType_t type, const StCommPart_t* parts,
                   int count);
int Comm_BroadCast(StCommHandle_t* handle, ECommType_t type, const char* data, unsigned long length);
// timeout in ms (0 waits without limit); *length: capacity in, payload bytes
// out. 0 delivered, 1 bad handle or argument, 3 time-out. A datagram that is
// no bus message (empty, cut short of the header, a header that fails its
// checks, a length field that disagrees with the bytes received) is never
// delivered: it is dropped and counted, said in the system log at the first
// and then once a minute.
int Comm_Receive(unsigned int timeout, StCommHandle_t* handle, char* buffer, unsigned long* length,
                 ECommType_t* type);
// Bytes of the next datagram waiting on the handle's socket, 0 when none;
// an empty datagram counts as 1 (it waits, and the receive drops it).
int Comm_GetUnReadMsgLen(StCommHandle_t* handle);
int Comm_DebugLog(StCommHandle_t* handle, ECommModuleID_t module, ECommDebugLevel_t level, const char* text,
                  unsigned long length);
int Comm_DebugStrLog(StCommHandle_t* handle, ECommModuleID_t module, ECommDebugLevel_t level,
                     const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
int Comm_ReceiveLog(StCommHandle_t* handle);

// 32-bit FNV-1a of the name (bytes taken as signed 8-bit values).
uint32_t Comm_HashName(const char* name);
// Slot of name in the table, -1 when absent.
int Comm_SearchNameIdx(const StCommDevTable_t* table, const char* name);
// Applies a control payload of len received bytes (tables, kept records).
int Comm_HandleControlMsg(StCommHandle_t* handle, const char* payload, unsigned long len);
// Sends a control payload to the registry. 0 or 1.
int Comm_SendToKnownPort(StCommHandle_t* handle, const char* payload, unsigned long len);
// The registry's port: ZOL_KNOWN_PORT when it lies in 2001..60000, else 45000.
unsigned short Comm_GetKnownPort(void);

#ifdef __cplusplus
}

// One device's endpoint on the bus.
class CComm {
public:
    CComm(char const* name, int flags);
    ~CComm();
    CComm(const CComm&) = delete;
    CComm& operator=(const CComm&) = delete;

    int Register();
    int Register(void* handle);
    int UnRegister();
    // A second name on this endpoint's socket; null when that fails.
    CComm* Clone(char const* name);
    int Send(char const* name, ECommType_t type, char const* data, unsigned long length);
    // One message from 1 to ZOL_COMM_SEND_PARTS buffers (Comm_SendParts).
    int SendParts(char const* name, ECommType_t type, const StCommPart_t* parts, int count);
    int BroadCast(ECommType_t type, char const* data, unsigned long length);
    int Search(char const* name);
    // Comm_TakeNewerTable from another endpoint of this process.
    int TakeNewerTable(CComm& from, char const* name);
    // Another endpoint of this process, on a socket of its own, that may be
    // read before this one (a device's "_rt" endpoint): a name this
    // endpoint's table lacks is looked for in its table too, and Send,
    // SendParts and Search take that table when it names the device (null:
    // none). The other endpoint must outlive this one or be unset first.
    void SetNewerTableSource(CComm* other) { m_pclTableSource = other != this ? other : nullptr; }
    int GetUnReadMsgLen();
    int Receive(unsigned int timeout, char* buffer, unsigned long* length, ECommType_t* type, ECommType_t filter);
    int DebugLog(ECommModuleID_t module, ECommDebugLevel_t level, char const* text, unsigned long length);
    int DebugLog(ECommModuleID_t module, ECommDebugLevel_t level, char const* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 4, 5)))
#endif
        ;
    int ReceiveLog(char const* text, ECommModuleID_t module, ECommDebugLevel_t level);

    StCommHandle_t* GetHandle() const { return m_pstHandle; }
    const char* GetName() const { return m_szName; }
    int IsRegistered() const { return m_iRegistered; }

private:
    StCommHandle_t* m_pstHandle;
    char            m_szName[ZOL_COMM_NAME_LEN];
    int             m_iFlags; // bit 0: clone onto the handle already held
    int             m_iRegistered;
    CComm*          m_pclTableSource = nullptr;
    // Takes the source's table when only that one names the device.
    void CatchUp(char const* name);
};

#endif // __cplusplus

#endif // ZOL_BUS_COMM_H
