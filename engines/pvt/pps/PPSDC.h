// CPPSDC: the base-station difference member of the PPS timing engine. The
// engine copies its GPS ionosphere record into it and appends its debug
// text; nothing feeds it base epochs, so its text stays empty.
#ifndef PVT_PPS_PPSDC_H
#define PVT_PPS_PPSDC_H

#include <cstdint>

#include "gnss/iono/IonoModels.h"

class CPPSDC
{
public:
    CPPSDC();
    virtual ~CPPSDC();

    // "$PPSDCDEBUG,..." when a difference was computed and debug is on;
    // returns the length written (0 otherwise). Empties the collected text.
    int DebugText(char* pcBuf, int iRoom);
    void SetGpsIono(const StIonoParams_t& st);
    void SetBdsIono(const StIonoParams_t& st);
    void SetDebugEnable(int iOn) { m_iDebugOn = iOn; }
    uint32_t IonoAvailable() const { return m_uiIonoAvail; }

private:
    StIonoParams_t m_stGpsIono;
    StIonoParams_t m_stBdsIono;
    uint32_t m_uiIonoAvail;
    double m_dBaseClock_m;
    int m_iDebugReady;
    int m_iDebugOn;
    char m_acDebug[2048];
    int m_iDebugLen;
};

#endif // PVT_PPS_PPSDC_H
