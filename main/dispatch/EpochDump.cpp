/*
 * Writes received observation epochs to a text file named by an environment variable:
 * EpochDumpWrite asks DumpFile for the stream and returns at once when there is none, so nothing
 * is formatted while the dump is off.
 */
#include "main/dispatch/EpochDump.h"

#include <cstdio>
#include <cstdlib>

#include "osal/osal.h"

namespace {

constexpr uint32_t kDopplerDerived = 1u << 19;

FILE* DumpFile()
{
    static bool s_bTried = false;
    static FILE* s_pf = nullptr;
    if (s_bTried) return s_pf;
    // Set before the first attempt, so a missing name or a failed open is not tried again at later
    // epochs.
    s_bTried = true;
    const char* pc = getenv("ZOL_EPOCH_DUMP");
    if (pc == nullptr || *pc == '\0') return nullptr;
    s_pf = fopen(pc, "w");
    if (s_pf == nullptr) {
        vl_SysLog(3, "ZOL_EPOCH_DUMP %s cannot be written: no epoch dump\n", pc);
        return nullptr;
    }
    fprintf(s_pf, "# week ms sat sys sig psr_m adr_cyc doppler_hz cn0_dbhz lock_s doppler_source\n");
    fflush(s_pf);
    return s_pf;
}

} // namespace

void EpochDumpWrite(const StRangeEpoch_t& ep)
{
    FILE* pf = DumpFile();
    if (pf == nullptr) return;
    const uint32_t n = ep.uiObsCount < MAX_RANGE_OBS ? ep.uiObsCount : MAX_RANGE_OBS;
    for (uint32_t i = 0; i < n; ++i) {
        const StRangeObs_t& o = ep.astObs[i];
        // A status of 0x00290000 prints system 1, signal type 1 and D.
        fprintf(pf, "%u %u %u %u %u %.17g %.17g %.9g %.9g %.9g %c\n", ep.stHeader.usWeek, ep.stHeader.uiMsOfWeek,
                o.usSatIndex, (o.uiTrackStatus >> 16) & 7u, (o.uiTrackStatus >> 21) & 31u, o.dPsr, o.dAdr,
                static_cast<double>(o.fDoppler), static_cast<double>(o.fCn0), static_cast<double>(o.fLockTime),
                (o.uiTrackStatus & kDopplerDerived) != 0 ? 'D' : 'M');
    }
    // An epoch without signals still gets a line of eleven columns.
    if (n == 0) fprintf(pf, "%u %u - - - - - - - - -\n", ep.stHeader.usWeek, ep.stHeader.uiMsOfWeek);
    fflush(pf);
}
