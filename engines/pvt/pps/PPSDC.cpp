/*
 * Keeps a GPS and a BDS ionosphere record and hands out collected debug text at most once, since
 * DebugText empties the buffer on every call, printed or not.
 */
#include "engines/pvt/pps/PPSDC.h"

#include <cstdio>
#include <cstring>

CPPSDC::CPPSDC() : m_uiIonoAvail(0), m_dBaseClock_m(0.0), m_iDebugReady(0), m_iDebugOn(0), m_iDebugLen(0)
{
    memset(&m_stGpsIono, 0, sizeof m_stGpsIono);
    memset(&m_stBdsIono, 0, sizeof m_stBdsIono);
    memset(m_acDebug, 0, sizeof m_acDebug);
}

CPPSDC::~CPPSDC() = default;

void CPPSDC::SetGpsIono(const StIonoParams_t& st)
{
    m_stGpsIono = st;
    m_uiIonoAvail |= 1u;
}

void CPPSDC::SetBdsIono(const StIonoParams_t& st)
{
    m_stBdsIono = st;
}

int CPPSDC::DebugText(char* pcBuf, int iRoom)
{
    int n = 0;
    if (pcBuf != nullptr && iRoom > 0 && m_iDebugReady == 1 && m_iDebugOn != 0) {
        n = snprintf(pcBuf, static_cast<size_t>(iRoom), "$PPSDCDEBUG,%.3lf,%.*s*END\r\n", m_dBaseClock_m, m_iDebugLen,
                     m_acDebug);
        if (n < 0) n = 0;
        // snprintf reports the length it wanted, so a cut sentence counts as iRoom - 1.
        if (n >= iRoom) n = iRoom - 1;
    }
    m_iDebugLen = 0;
    m_acDebug[0] = '\0';
    return n;
}
