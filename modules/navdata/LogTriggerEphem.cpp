// The navigation-data log module: due test, coarse-time latch and the three
// trigger passes.
#include "modules/navdata/LogTriggerEphem.h"

#include <cstring>

#include "main/env/ZolEnvironment.h"
#include "modules/navdata/NavLogRecords.h"
#include "osal/osal.h"

namespace {

// Turns one due epoch into log messages: OnEpochData decides whether the epoch counts, RunPass
// asks the registry which ports want each owned log, and OutputFamily builds the records, has the
// log's handler format them and passes the result to SendOutput. The order of the passes matters,
// because the once pass fills the served list that the changed pass reads. Messages are put
// together in the environment's one send buffer, so each must be sent before the next is
// formatted.
constexpr uint8_t kFineSteering = 160;
// Both identifiers belong to the GPS ionosphere/UTC family in NavLogRecords.cpp; RunPass needs
// them by number for its one-time skip.
constexpr uint32_t kIonUtcB = 6, kIonUtcA = 11533;

// A view into the environment, not a copy, so a write through it would alter the epoch itself. The
// cast relies on both header types having the same layout.
OEM4_BINARY_HEADER* EpochHeaderOf(StZolEnviroment_t* env)
{
    return reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
}

} // namespace

int CLogTriggerEphem::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    // The result of OnLogCommand is not passed on; the caller gets 0 either way.
    OnLogCommand(env, msg, size);
    return 0;
}

int CLogTriggerEphem::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    const uint16_t usPeriod = GetOutputPeriod();
    OEM4_BINARY_HEADER* pstEpoch = EpochHeaderOf(env);
    // The due test comes before the coarse-time latch, so an epoch that is not due neither sets
    // nor clears it.
    if (IsEpochDue(pstEpoch, &env->stSystemRecord.stTimeRef) == 0) return 0;
    // Without fine time only the first due epoch (after start or after the
    // last fine one) produces output.
    if (pstEpoch->ucTimeStatus == kFineSteering) {
        m_uiCoarseLatch = 0;
    } else {
        // For the due epochs coarse, coarse, fine, coarse the result is output, nothing, output,
        // output, since the fine one clears the latch.
        if (m_uiCoarseLatch == 1) return 0;
        m_uiCoarseLatch = 1;
    }
    m_stLastHeader = *pstEpoch;
    // The served list belongs to one epoch. The once pass does not run in every epoch, so the list
    // is emptied here; otherwise ports served earlier would still be left out of later changed
    // passes.
    m_iServed = 0;
    if (GetForceOutput() != 0) {
        OutputOnce(env);
        // Cleared after the pass, so that one request gives one once pass.
        ClearForceOutput();
    }
    // Whatever the name suggests, a nonzero result is what lets the changed pass run.
    if (IsSuppressed(pstEpoch->uiMs, &env->stSystemRecord.stTimeRef) != 0) OutputOnChanged(env);
    // A period of 0 turns off the timed pass alone; the two passes above do not depend on it.
    if (usPeriod != 0) OutputOnTime(env);
    return 0;
}

int CLogTriggerEphem::OutputOnce(StZolEnviroment_t* env) { return RunPass(env, Pass_Once); }
int CLogTriggerEphem::OutputOnChanged(StZolEnviroment_t* env) { return RunPass(env, Pass_OnChanged); }
int CLogTriggerEphem::OutputOnTime(StZolEnviroment_t* env) { return RunPass(env, Pass_OnTime); }

int CLogTriggerEphem::RunPass(StZolEnviroment_t* env, EPass pass)
{
    if (env == nullptr || m_pclRegistry == nullptr) return 0;
    StLogOutPort_t astPorts[ZOL_LOG_PORTS_MAX];
    OEM4_BINARY_HEADER* pstEpoch = EpochHeaderOf(env);
    for (int i = 0; i < m_iLogCount; ++i) {
        // Cleared for each log, so that no port of the previous log is left in the array.
        memset(astPorts, 0, sizeof(astPorts));
        int iCount = 0;
        const StLogTypeEntry_t* pstEntry = nullptr;
        // Starts as a failure, so a log is passed over unless a registry query sets it to 0.
        int r = 1;
        int trigger = NavTrigger_Once;
        switch (pass) {
        case Pass_Once: r = m_pclRegistry->GetOnceOutputs(m_aiLogIndex[i], astPorts, &iCount, &pstEntry); break;
        case Pass_OnChanged:
            r = m_pclRegistry->GetOnChangedOutputs(m_aiLogIndex[i], astPorts, &iCount, &pstEntry);
            trigger = NavTrigger_OnChanged;
            break;
        case Pass_OnTime:
            r = m_pclRegistry->GetDueOutputs(pstEpoch, m_aiLogIndex[i], astPorts, &iCount, &pstEntry);
            trigger = NavTrigger_OnTime;
            break;
        }
        if (r != 0 || iCount <= 0) continue;
        for (int p = 0; p < iCount && p < ZOL_LOG_PORTS_MAX; ++p) {
            // The served list is shared by all logs of the pass, which is why an entry holds the
            // log index as well as the port; the bound keeps it inside its array.
            if (pass == Pass_Once && m_iServed < ZOL_LOG_PORTS_MAX) {
                m_astServed[m_iServed].iLogIndex = m_aiLogIndex[i];
                memcpy(m_astServed[m_iServed].szPort, astPorts[p].szPortName, sizeof(astPorts[p].szPortName));
                ++m_iServed;
            } else if (pass == Pass_OnChanged && ServedOnce(m_aiLogIndex[i], astPorts[p])) {
                // Only this port is switched off, in the local copy; OutputFamily skips it and
                // still serves the log's other ports.
                astPorts[p].ucActive = 0;
            }
        }
        const uint32_t uiId = static_cast<uint32_t>(m_pclRegistry->GetLogIdByIndex(m_aiLogIndex[i]));
        // The first time the ONCHANGED pass reaches the GPS ionosphere/UTC
        // logs after start it produces nothing for them.
        if (pass == Pass_OnChanged && (uiId == kIonUtcB || uiId == kIonUtcA) && m_uiIonoSkip == 1) {
            // One flag serves both identifiers: the first of the two that is reached with ports is
            // passed over and clears it, and the other is then output normally, even in the same
            // pass.
            m_uiIonoSkip = 0;
            continue;
        }
        OutputFamily(trigger, astPorts, iCount, env, pstEntry, pstEpoch);
    }
    memset(astPorts, 0, sizeof(astPorts));
    return 0;
}

// Compares the whole fixed-size name field, including bytes after the terminator, so both copies
// must match byte for byte.
bool CLogTriggerEphem::ServedOnce(int logIndex, const StLogOutPort_t& port) const
{
    for (int k = 0; k < m_iServed; ++k)
        if (m_astServed[k].iLogIndex == logIndex &&
            memcmp(m_astServed[k].szPort, port.szPortName, sizeof(port.szPortName)) == 0)
            return true;
    return false;
}

// The formatted text already lies behind the header room of the send buffer; only the header is
// filled in here. outLen counts the text alone, while uiSize includes the header.
void CLogTriggerEphem::SendOutput(StZolEnviroment_t* env, const StLogOutPort_t& port, int outLen)
{
    StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(env->acSendBuffer);
    pstMsg->uiSize = static_cast<uint32_t>(outLen) + ZOL_BUF_HEADER_SIZE;
    pstMsg->uiType = ECommDataTyp_LOGOUT;
    pstMsg->uiSeq = 2;
    // One byte longer than the field, so that a name filling it completely still ends in a
    // terminator.
    char szPort[sizeof(port.szPortName) + 1];
    memcpy(szPort, port.szPortName, sizeof(port.szPortName));
    szPort[sizeof(port.szPortName)] = '\0';
    // A port that went away makes the send fail; the next satellite and
    // port go on regardless.
    m_pclComm->Send(szPort, ECommType_Data, env->acSendBuffer, pstMsg->uiSize);
}

int CLogTriggerEphem::OutputFamily(int trigger, StLogOutPort_t* ports, int count, StZolEnviroment_t* env,
                                   const StLogTypeEntry_t* entry, const OEM4_BINARY_HEADER* epochHeader)
{
    if (env == nullptr || entry == nullptr || epochHeader == nullptr) return 2;
    if (count <= 0 || ports == nullptr || entry->pfnHandler == nullptr) return 0;
    if (trigger != NavTrigger_OnChanged && trigger != NavTrigger_OnTime && trigger != NavTrigger_Once) return 0;
    const int family = NavFamilyOfLog(entry->uiMsgId);
    if (family == NavFam_None) return 0;
    const int slots = NavFamilySlots(family);
    // Aligned because the record builders access the start of the image as a header structure.
    alignas(8) uint8_t aucRecord[ZOL_NAV_RECORD_MAX];
    // The handler writes behind the room for the message header, so SendOutput need not move the
    // text.
    char* pcOut = env->acSendBuffer + ZOL_BUF_HEADER_SIZE;
    if (count > ZOL_LOG_PORTS_MAX) count = ZOL_LOG_PORTS_MAX;
    for (int p = 0; p < count; ++p) {
        StLogOutPort_t& port = ports[p];
        if (port.ucActive == 0) continue;
        if (NavFamilyIsList(family)) {
            // One list per port, holding the almanacs selected this epoch.
            int len = StartNavList(family, epochHeader, aucRecord);
            bool any = false;
            for (int s = 0; s < slots; ++s) {
                if (!NavSlotTaken(env, family, entry->uiMsgId, s, trigger)) continue;
                len = AppendNavList(env, family, s, aucRecord);
                any = true;
            }
            // With no almanac selected nothing is sent, rather than a list with a count of 0.
            if (!any) continue;
            int outLen = 0;
            if (entry->pfnHandler(aucRecord, len, &port, pcOut, &outLen, entry) == 0) SendOutput(env, port, outLen);
            continue;
        }
        for (int s = 0; s < slots; ++s) {
            if (!NavSlotTaken(env, family, entry->uiMsgId, s, trigger)) continue;
            const int len = BuildNavRecord(env, family, s, epochHeader, aucRecord);
            if (len <= 0) continue;
            int outLen = 0;
            // A handler failure drops this one record; the remaining slots and ports go on.
            if (entry->pfnHandler(aucRecord, len, &port, pcOut, &outLen, entry) != 0) continue;
            if (outLen < 0 || outLen > ZOL_LOG_OUT_CAPACITY) {
                vl_SysLog(3, "%s: log %s wrote %d bytes, more than one message holds\r\n", m_szName, entry->szName,
                          outLen);
                continue;
            }
            SendOutput(env, port, outLen);
        }
    }
    return 0;
}
