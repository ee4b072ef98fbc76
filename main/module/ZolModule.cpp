// CZolModule: creation, log registration, output schedule and publishing.
#include "main/base/module/ZolModule.h"

#include <cstring>

#include "osal/osal.h"
#include "common/parser/CmdHeader.h"

namespace {

// The time status with which IsEpochDue goes by the epoch's own time. The other two values are
// written to the header's usReserved when it does not: 999 without a time reference, 100 when the
// reference sets the pace.
constexpr uint8_t kFineTime = 160;
constexpr uint16_t kNoTimeRef = 999;
constexpr uint16_t kTimeRefPaced = 100;

} // namespace

// A new module has no registry and no port connection. Until Create supplies them, AddLog and
// SendLogData answer 2.
CZolModule::CZolModule()
    : usOutputPeriod(0), usFixedPeriod(0), m_iId(-1), iForceOutput(0), iOnChanged(0), m_pstTable(nullptr),
      m_pclRegistry(nullptr), m_pclComm(nullptr), m_iLogCount(0)
{
    memset(m_szName, 0, sizeof(m_szName));
    memset(&m_stLastHeader, 0, sizeof(m_stLastHeader));
    memset(m_aucSlots, 0, sizeof(m_aucSlots));
    for (int& i : m_aiLogIndex) i = -1;
}

CZolModule::~CZolModule() = default;

int CZolModule::OnNotify(int, const void*, int) { return 0; }
int CZolModule::OnInsData() { return 0; }
void CZolModule::OnTimeWentBack(StZolEnviroment_t*, const GPSTime&) {}
int CZolModule::SetParam(int) { return 0; }
// The base class answers with the on-changed mode, and IsEpochDue takes a non-zero answer as due,
// whatever the slots say.
int CZolModule::IsSuppressed(uint32_t, const OEM4_BINARY_HEADER*) { return iOnChanged; }

// The pointers and the identifier are stored before Init runs, because an Init that calls AddLog
// needs the registry and m_iId. Returns 2 for a null argument and 1 when Init or SetParam fails.
int CZolModule::Create(CComm* comm, StModuleTable_t* table, LogRequestTable* registry, const char* name, int id,
                       int param)
{
    if (comm == nullptr || table == nullptr || registry == nullptr) return 2;
    m_pclComm = comm;
    m_pstTable = table;
    m_pclRegistry = registry;
    m_iId = id;
    memset(m_szName, 0, sizeof(m_szName));
    // A longer name is cut; the memset above leaves the terminator.
    if (name != nullptr) memcpy(m_szName, name, strnlen(name, sizeof(m_szName) - 1));
    if (Init(g_pstZolEnviroment) != 0) return 1;
    // The base SetParam answers 0, so only an overriding class can refuse.
    if (param != 0) return SetParam(param) != 0 ? 1 : 0;
    return 0;
}

// Registers the log under this module's identifier and remembers its index, which SendLogData and
// OnLogCommand walk through. Flags with the top bit set are refused.
int CZolModule::AddLog(ZolLogHandler_t handler, const char* name, uint32_t msgId, uint32_t flags)
{
    if (handler == nullptr || name == nullptr || name[0] == '\0' || (flags & 0x80000000u) != 0) return 2;
    if (m_pclRegistry == nullptr) return 2;
    int idx = m_pclRegistry->RegisterLog(handler, name, msgId, m_iId, flags);
    if (idx == -1) return 1;
    for (int i = 0; i < m_iLogCount; ++i)
        if (m_aiLogIndex[i] == idx) return 0; // re-registered identifier: already listed
    if (m_iLogCount >= ZOL_LOG_TYPES_MAX) return 1;
    m_aiLogIndex[m_iLogCount++] = idx;
    return 0;
}

// Adds to the slots already set, so the caller clears them first. A second has 40 slots of 25 ms:
// a period of 200 gives 5 outputs 8 slots apart, bits 0, 8, 16, 24 and 32. A period above 1000
// gives no output in this count and sets nothing.
int CZolModule::SetPeriodSlots(uint32_t period)
{
    if (period == 0) return 1;
    uint32_t n = 1000 / period;
    uint32_t step = period / 25;
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t bit = k * step;
        if (bit < 64) m_aucSlots[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
    return 0;
}

// The tests run from strongest to weakest: a forced output, the on-changed mode, then the period.
// With a period of 0 nothing further can make the epoch due.
int CZolModule::IsEpochDue(OEM4_BINARY_HEADER* epochHeader, const OEM4_BINARY_HEADER* timeRef)
{
    if (iForceOutput) return 1;
    if (epochHeader == nullptr) return 0;
    if (IsSuppressed(epochHeader->uiMs, timeRef) != 0) return 1;
    if (usOutputPeriod == 0) return 0;
    if (epochHeader->ucTimeStatus == kFineTime) {
        // Adding 1 ms lets an epoch 1 ms early fall into its slot: 199 becomes 200, slot 8, and
        // 999 becomes 1000, which wraps from 40 to slot 0.
        uint32_t s = epochHeader->uiMs % 1000 + 1;
        // Remainders 0 to 2 are epochs within 1 ms of a slot. Any other fits no slot and counts as
        // due: 210 gives 211 % 25 = 11.
        if (s % 25 > 2) return 1;
        // An epoch stamped just before a whole second (a receiver clock not
        // steered to it, x.999 s) belongs to slot 0 of that second, as one
        // just before any other slot belongs to that slot.
        uint32_t bit = (s / 25) % 40;
        if (bit < 64 && (m_aucSlots[bit / 8] & (1u << (bit % 8))) != 0) return 1;
        // Outside its slots an epoch is still due when the week has moved on, when no header with
        // a non-zero time is kept yet, or when time went back since the last one.
        if (epochHeader->usWeek > m_stLastHeader.usWeek) return 1;
        return (m_stLastHeader.uiMs == 0 || m_stLastHeader.uiMs > epochHeader->uiMs) ? 1 : 0;
    }
    if (timeRef == nullptr) {
        epochHeader->usReserved = kNoTimeRef;
        return 1;
    }
    // The period cannot be 0 here, as that case returned above. With a period of 1000, a reference
    // time of 5000 is due and 5200 is not.
    if (timeRef->uiMs % usOutputPeriod == 0) {
        epochHeader->usReserved = kTimeRefPaced;
        return 1;
    }
    return 0;
}

// Asks the registry which ports are due for each of this module's logs and has the log's handler
// format one message per port. All messages share sendBuffer, so each is sent before the next is
// written. A failing handler or port is skipped and the result is still 0.
int CZolModule::SendLogData(char* sendBuffer, OEM4_BINARY_HEADER* epochHeader, const void* data, int length)
{
    if (data == nullptr || length <= 0 || epochHeader == nullptr || m_pclComm == nullptr || sendBuffer == nullptr)
        return 2;
    if (m_iLogCount == 0) return 0;
    // Kept before the mode test so that IsEpochDue has the latest header to compare with, even
    // when nothing is sent.
    m_stLastHeader = *epochHeader;
    if (iForceOutput == 0 && iOnChanged == 0 && usOutputPeriod == 0) return 0;
    if (m_pclRegistry == nullptr) return 2;

    StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(sendBuffer);
    char* pcBody = sendBuffer + ZOL_BUF_HEADER_SIZE;
    for (int i = 0; i < m_iLogCount; ++i) {
        StLogOutPort_t astPorts[ZOL_LOG_PORTS_MAX];
        memset(astPorts, 0, sizeof(astPorts));
        int iCount = 0;
        const StLogTypeEntry_t* pstEntry = nullptr;
        if (m_pclRegistry->GetDueOutputs(epochHeader, m_aiLogIndex[i], astPorts, &iCount, &pstEntry) != 0 ||
            pstEntry == nullptr || pstEntry->pfnHandler == nullptr)
            continue;
        for (int p = 0; p < iCount && p < ZOL_LOG_PORTS_MAX; ++p) {
            if (astPorts[p].ucActive == 0) continue;
            int iOutLen = 0;
            if (pstEntry->pfnHandler(data, length, &astPorts[p], pcBody, &iOutLen, pstEntry) != 0) continue;
            // A formatter that claims more than the area holds is not sent.
            if (iOutLen < 0 || iOutLen > ZOL_LOG_OUT_CAPACITY) {
                vl_SysLog(3, "%s: log %s wrote %d bytes, more than one message holds\r\n", m_szName,
                          pstEntry->szName, iOutLen);
                continue;
            }
            pstMsg->uiType = ECommDataTyp_LOGOUT;
            pstMsg->uiSeq = 2;
            pstMsg->uiSize = static_cast<uint32_t>(iOutLen) + ZOL_BUF_HEADER_SIZE;
            // The zeroed last byte ends a port name that fills its whole field.
            char szPort[33];
            memset(szPort, 0, sizeof(szPort));
            memcpy(szPort, astPorts[p].szPortName, sizeof(astPorts[p].szPortName));
            if (m_pclComm->Send(szPort, ECommType_Data, sendBuffer, pstMsg->uiSize) != 0)
                vl_SysLog(4, "ZOLMain send data to %s failed. \r\n", szPort);
        }
    }
    // Cleared only after all ports have been served, since clearing inside the loop could hide a
    // change from a later port. A forced output is likewise used up by one pass.
    for (int i = 0; i < m_iLogCount; ++i) m_pclRegistry->SetOnChangedByIndex(m_aiLogIndex[i], false);
    iForceOutput = 0;
    return 0;
}

// Rebuilds the slots and output modes from the registry, which must already hold the effect of the
// command. Other commands return 0 and change nothing.
int CZolModule::OnLogCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size < 1) return 2;
    // The command identifier sits behind the total length of the record.
    if (size < ZOL_BUF_HEADER_SIZE + 8) return 2;
    uint32_t uiCmdId;
    memcpy(&uiCmdId, ZolBufBody(msg) + offsetof(StCmdHeader_t, uiCmdId), sizeof(uiCmdId));
    if (uiCmdId != LogCmd_Log && uiCmdId != LogCmd_Unlog && uiCmdId != LogCmd_UnlogAll) return 0;
    if (m_pclRegistry == nullptr) return 0;
    // Starting from zero drops the slots of requests that are gone; the module's own period is
    // then put back.
    memset(m_aucSlots, 0, sizeof(m_aucSlots));
    if (usOutputPeriod != 0) SetPeriodSlots(usOutputPeriod);
    uint32_t uiAll = 0;
    for (int i = 0; i < m_iLogCount; ++i) {
        uint32_t uiFlags = 0;
        m_pclRegistry->GetRequestFlags(m_aiLogIndex[i], &uiFlags);
        uiAll |= uiFlags;
        if (uiFlags == LogRequest_OnTime) m_pclRegistry->GetSlotBits(m_aiLogIndex[i], m_aucSlots, 8);
    }
    // One log with such a request is enough to switch the mode on for the whole module.
    iForceOutput = (uiAll & LogRequest_Once) != 0 ? 1 : 0;
    iOnChanged = (uiAll & LogRequest_OnChanged) != 0 ? 1 : 0;
    return 0;
}

void ModuleTable_Init(StModuleTable_t* table)
{
    if (table == nullptr) return;
    // Forgets the registered pointers without deleting the modules, so it belongs before any
    // registration.
    memset(table, 0, sizeof(*table));
}

int ModuleTable_SetEnv(StModuleTable_t* table, StZolEnviroment_t* env)
{
    if (table == nullptr || env == nullptr) return 2;
    table->pstEnv = env;
    return 0;
}

// Takes the first free slot, so modules stand in the order they were registered. Returns 1 when
// the table is full.
int ModuleTable_Register(StModuleTable_t* table, CZolModule* module)
{
    if (table == nullptr || module == nullptr) return 2;
    for (CZolModule*& slot : table->apModules) {
        if (slot == nullptr) {
            slot = module;
            return 0;
        }
    }
    return 1;
}

// Returns 2 for a bad argument or index and 1 for an empty slot; in both cases the caller's
// pointer is left as it was.
int ModuleTable_Get(const StModuleTable_t* table, unsigned int index, CZolModule** module)
{
    if (table == nullptr || module == nullptr || index >= ZOL_MODULE_SLOTS) return 2;
    if (table->apModules[index] == nullptr) return 1;
    *module = table->apModules[index];
    return 0;
}

void ModuleTable_Clear(StModuleTable_t* table)
{
    if (table == nullptr) return;
    // Only the slots are emptied: the modules are not destroyed, and the environment pointer
    // stays.
    for (CZolModule*& slot : table->apModules) slot = nullptr;
}
