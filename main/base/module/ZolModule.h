// CZolModule: base class of every processing module of ZOLMain, and the
// module table through which the main device reaches the modules. A module
// owns registered logs, reacts to commands, epochs and correction frames
// through its virtual operations, decides per epoch whether its output is
// due and publishes its logs to the ports that asked for them.
#ifndef ZOL_MAIN_BASE_MODULE_ZOLMODULE_H
#define ZOL_MAIN_BASE_MODULE_ZOLMODULE_H

#include <cstdint>

#include "common/bus/Comm.h"
#include "common/device/Oem4Header.h"
#include "common/device/ZolMsg.h"
#include "gnss/time/GPSTime.h"
#include "main/base/registry/LogRequestTable.h"

struct StZolEnviroment_t;
struct StBBPackage_t;
struct StModuleTable_t;

// The one environment record of ZOLMain (defined with it).
extern StZolEnviroment_t* const g_pstZolEnviroment;

#define ZOL_MODULE_SLOTS 36
#define ZOL_MODULE_NAME_LEN 32
#define ZOL_SEND_BUFFER_SIZE 65536
// Bytes a log handler may append behind the 52-byte message header; one
// message must fit one bus datagram.
#define ZOL_LOG_OUT_CAPACITY (ZOL_COMM_MAX_PAYLOAD - ZOL_BUF_HEADER_SIZE)

class CZolModule {
public:
    CZolModule();
    virtual ~CZolModule();
    CZolModule(const CZolModule&) = delete;
    CZolModule& operator=(const CZolModule&) = delete;

    // Called once by Create with g_pstZolEnviroment; non-zero aborts Create.
    virtual int Init(void* env) = 0;
    virtual int Exit() = 0;
    virtual int OnNotify(int eventId, const void* record, int length);
    virtual int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) = 0;
    virtual int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) = 0;
    virtual int OnRtcmData(StZolEnviroment_t* env, const void* frame, int length) = 0;
    virtual int OnInsData();
    // The receiver's time went back (a baseband restarted, a recording
    // replayed again), at the epoch of time stNow now being handled: what the
    // module's engines hold of the later time goes, as in a fresh start.
    virtual void OnTimeWentBack(StZolEnviroment_t* env, const GPSTime& stNow);
    virtual int SetParam(int param);
    // Non-zero makes the epoch due (see IsEpochDue).
    virtual int IsSuppressed(uint32_t ms, const OEM4_BINARY_HEADER* timeRef);

    int Create(CComm* comm, StModuleTable_t* table, LogRequestTable* registry, const char* name, int id,
               int param);
    int AddLog(ZolLogHandler_t handler, const char* name, uint32_t msgId, uint32_t flags);
    int SetPeriodSlots(uint32_t period);
    int IsEpochDue(OEM4_BINARY_HEADER* epochHeader, const OEM4_BINARY_HEADER* timeRef);
    int SendLogData(char* sendBuffer, OEM4_BINARY_HEADER* epochHeader, const void* data, int length);
    int OnLogCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size);

    const char* GetName() const { return m_szName; }
    int GetId() const { return m_iId; }
    uint16_t GetOutputPeriod() const { return usOutputPeriod; }
    int GetForceOutput() const { return iForceOutput; }
    int ClearForceOutput()
    {
        iForceOutput = 0;
        return 0;
    }
    int GetOnChanged() const { return iOnChanged; }
    const uint8_t* GetSlotBitmap() const { return m_aucSlots; }
    int GetLogCount() const { return m_iLogCount; }
    int GetLogIndex(int i) const { return i >= 0 && i < m_iLogCount ? m_aiLogIndex[i] : -1; }
    LogRequestTable* GetRegistry() const { return m_pclRegistry; }
    CComm* GetComm() const { return m_pclComm; }
    const OEM4_BINARY_HEADER& GetLastHeader() const { return m_stLastHeader; }

    // Output period (written by the baseband period control) and the period
    // the module always needs (set by derived classes).
    uint16_t usOutputPeriod;
    uint16_t usFixedPeriod;

protected:
    char               m_szName[ZOL_MODULE_NAME_LEN];
    int                m_iId;
    int                iForceOutput;
    OEM4_BINARY_HEADER m_stLastHeader;
    uint8_t            m_aucSlots[8];
    int                iOnChanged;
    StModuleTable_t*   m_pstTable;
    LogRequestTable*   m_pclRegistry;
    CComm*             m_pclComm;
    int                m_aiLogIndex[ZOL_LOG_TYPES_MAX];
    int                m_iLogCount;
};

// The module table: 36 slots in calling order and the environment.
struct StModuleTable_t {
    CZolModule*        apModules[ZOL_MODULE_SLOTS];
    StZolEnviroment_t* pstEnv;
};

void ModuleTable_Init(StModuleTable_t* table);
int ModuleTable_SetEnv(StModuleTable_t* table, StZolEnviroment_t* env);
int ModuleTable_Register(StModuleTable_t* table, CZolModule* module);
int ModuleTable_Get(const StModuleTable_t* table, unsigned int index, CZolModule** module);
void ModuleTable_Clear(StModuleTable_t* table);

#endif // ZOL_MAIN_BASE_MODULE_ZOLMODULE_H
