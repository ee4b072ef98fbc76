// SendBBPeriod: greatest common divisor of the modules' output periods,
// bounded by the default period and by the saved period while protected.
#include "main/env/BBPeriod.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "common/util/zol_util.h"

namespace {

// Works out the period, in milliseconds, that the baseband should run at and sends it as a $LOG
// sentence when it has to change. SendBBPeriod reduces each module's requested periods to one
// divisor, reduces those divisors to one for all modules, then bounds it by the saved and default
// periods of the environment. What was sent is recorded in the environment and in clLogRegistry,
// so a later call compares with the period that really got through. The configured default and the
// computed period are checked against the same list.
bool Accepted(uint32_t ms)
{
    static const uint32_t kAccepted[] = {1000, 25, 500, 200, 100, 50, 20, 10};
    for (uint32_t a : kAccepted)
        if (a == ms) return true;
    return false;
}

} // namespace

int DefaultBBPeriodFromText(const char* text)
{
    constexpr int kFallback = 1000;
    if (text == nullptr) return kFallback;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    // strtol skips leading blanks and takes a sign, so the first character has to be a digit; the
    // end check refuses an empty text and one such as "50ms". The upper bound comes before the
    // cast, so a large number cannot shrink to an accepted one.
    bool ok = end != text && *end == '\0' && errno == 0 && text[0] >= '0' && text[0] <= '9' && v > 0 &&
              v <= 1000 && Accepted(static_cast<uint32_t>(v));
    if (!ok) {
        vl_SysLog(3, "DEFAULT_BB_PERIOD \"%.32s\" is not one of 1000 500 200 100 50 25 20 10; 1000 is used\n", text);
        return kFallback;
    }
    return static_cast<int>(v);
}

int SendBBPeriod(StModuleTable_t* table)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    if (table == nullptr) return 1;

    uint32_t uiMin = 0;
    for (unsigned int i = 0; i < ZOL_MODULE_SLOTS; ++i) {
        CZolModule* m = nullptr;
        if (ModuleTable_Get(table, i, &m) != 0) continue;
        LogRequestTable* reg = m->GetRegistry();
        if (reg != nullptr) {
            uint32_t g = 0;
            for (int k = 0; k < m->GetLogCount(); ++k) {
                uint32_t p = 0;
                if (reg->GetPeriod(m->GetLogIndex(k), &p) != 0 || p == 0) continue;
                // Zero means no period found yet. Requests of 200 and 500 give 100, the slowest
                // pace that still meets both.
                g = g == 0 ? p : GetGCD(g, p);
            }
            // A period that the 16-bit field cannot hold is paced by whole
            // seconds; the registry still decides which outputs are due.
            if (g > 0xffffu) g = GetGCD(g, 1000);
            if (g == 0) m->usOutputPeriod = m->usFixedPeriod;
            else if (m->usFixedPeriod == 0) m->usOutputPeriod = static_cast<uint16_t>(g);
            else m->usOutputPeriod = static_cast<uint16_t>(GetGCD(g, m->usFixedPeriod));
        }
        if (m->usOutputPeriod == 0) continue;
        uiMin = uiMin == 0 ? m->usOutputPeriod : GetGCD(uiMin, m->usOutputPeriod);
    }
    // While protected, the saved period joins the divisor, and the test further down sends only
    // what is faster than it. With 200 saved, a request of 500 gives 100 and is sent, while one of
    // 400 gives 200 and is not.
    if (env->iPortectedTime > 0) uiMin = GetGCD(uiMin, static_cast<uint32_t>(env->iSavedBBPeriod));
    if (uiMin == 0 || uiMin > static_cast<uint32_t>(env->iDefaultBBPeriod))
        uiMin = static_cast<uint32_t>(env->iDefaultBBPeriod);

    // The first five calls are logged in detail.
    if (env->uiBBPeriodCalls < 5) {
        vl_SysLog(6, "Before Send to BB: usMinPeriod:%d, iCurrentBBPeriod:%d, iSavedBBPeriod:%d, iPortectedTime:%d\n",
                  static_cast<int>(uiMin), env->iCurrentBBPeriod, env->iSavedBBPeriod, env->iPortectedTime);
        vl_SysLog(7, "current gps second is %d\r\n", static_cast<int>(env->stHeaderTemplate.uiMs));
    }
    if (env->uiBBPeriodCalls < 5) ++env->uiBBPeriodCalls;

    if (static_cast<int>(uiMin) == env->iCurrentBBPeriod) {
        env->iBBPeriodUnsent = 0;
        return 0;
    }
    if (env->iPortectedTime > 0 && static_cast<int>(uiMin) >= env->iSavedBBPeriod) {
        env->iBBPeriodUnsent = 0;
        return 0;
    }
    vl_SysLog(6, "usMinPeriod:%d, g_pstZolEnviroment->iSavedBBPeriod is %d, INVOKE_OK\n", static_cast<int>(uiMin),
              env->iSavedBBPeriod);
    if (!Accepted(uiMin)) {
        vl_SysLog(6, "usMinPeriod:%d, INVOKE_ERROR\n", static_cast<int>(uiMin));
        return 1;
    }
    int iSent = uiMin == 25 ? 50 : static_cast<int>(uiMin);
    char acMsg[ZOL_BUF_HEADER_SIZE + 32];
    memset(acMsg, 0, sizeof(acMsg));
    int n = snprintf(acMsg + ZOL_BUF_HEADER_SIZE, sizeof(acMsg) - ZOL_BUF_HEADER_SIZE, "$LOG,%d\r\n", iSent);
    StBuf_t* pstMsg = reinterpret_cast<StBuf_t*>(acMsg);
    pstMsg->uiType = ECommDataTyp_DEVSTR;
    pstMsg->uiSize = static_cast<uint32_t>(n + ZOL_BUF_HEADER_SIZE);
    strncpy(pstMsg->szDevName, "ZOLMain", sizeof(pstMsg->szDevName) - 1);
    int r = env->pclZolComm != nullptr ? env->pclZolComm->Send(ZOL_BB_CONTROLLER, ECommType_Data, acMsg, pstMsg->uiSize)
                                       : 1;
    if (r != 0) {
        // The baseband still runs at its old period: nothing is recorded as
        // applied, and the next complete epoch asks again.
        if (env->iBBPeriodUnsent == 0) vl_SysLog(0, "Fail to send to BB: $LOG,%d\r\n", iSent);
        // The flag keeps the failure line to the first of several failures in a row; a successful
        // send, or a period that needs no change, clears it.
        env->iBBPeriodUnsent = 1;
        return 0;
    }
    vl_SysLog(0, "Send to BB: $LOG,%d\r\n", iSent);
    env->iBBPeriodUnsent = 0;
    env->iCurrentBBPeriod = iSent;
    env->clLogRegistry.SetSentPeriod(static_cast<uint32_t>(iSent));
    env->clLogRegistry.SetMinPeriod(uiMin);
    vl_SysLog(6, "After Send to BB: usMinPeriod:%d, iCurrentBBPeriod:%d, iSavedBBPeriod:%d, iPortectedTime:%d\n",
              static_cast<int>(uiMin), env->iCurrentBBPeriod, env->iSavedBBPeriod, env->iPortectedTime);
    return 0;
}
