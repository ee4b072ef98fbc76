// Epoch bookkeeping.
#include "main/env/EpochBook.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "main/bb/BBIntake.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "logs/solution/forms/LogForms.h"

namespace {

// Compared with a strict "greater than": a sender silent for exactly 8000 ms is still kept.
constexpr uint32_t kSenderSilentMs = 8000;

bool InRange(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

} // namespace

// Rebuilds the current range epoch without the locked-out satellites, keeping the order of the
// rest. The epoch header is untouched, and stRangeEpochEngine is left holding the unfiltered
// epoch.
void FilterLockoutObs(StZolEnviroment_t* env)
{
    if (env == nullptr) return;
    // One copy per call on the environment's engine record: no allocation.
    StRangeEpoch_t& epoch = env->stRangeEpoch;
    StRangeEpoch_t& copy = env->stRangeEpochEngine;
    // The copy has to come before the clearing below, since the loop refills the epoch from it.
    copy = epoch;
    epoch.uiObsCount = 0;
    memset(epoch.astObs, 0, sizeof(epoch.astObs));
    const uint8_t* lo = env->aucLockout;
    uint16_t usCount;
    // The 16-bit count sits at the odd offset 5, so it is copied out bytewise instead of being
    // read through a misaligned pointer.
    memcpy(&usCount, lo + 5, sizeof(usCount));
    uint32_t n = copy.uiObsCount < MAX_RANGE_OBS ? copy.uiObsCount : MAX_RANGE_OBS;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned sat = copy.astObs[i].usSatIndex;
        // Bytes 1 to 4 each lock a whole index range; single satellites have a flag at byte 7 +
        // index, consulted only when the count is not zero. Satellite 40 is dropped when lo[3] is
        // set, or when the count is non-zero and lo[47] is set. The size test keeps 7 + sat below
        // ZOL_LOCKOUT_SIZE.
        bool drop = (lo[1] && InRange(sat, 1, 37)) || (lo[2] && InRange(sat, 161, 223)) ||
                    (lo[3] && InRange(sat, 38, 61)) || (lo[4] && InRange(sat, 75, 110)) ||
                    (usCount != 0 && sat < ZOL_LOCKOUT_SIZE - 7 && lo[7 + sat] != 0);
        if (!drop) epoch.astObs[epoch.uiObsCount++] = copy.astObs[i];
    }
}

void PrepareEpochRecords(StZolEnviroment_t* env)
{
    if (env == nullptr) return;
    // Starts the visibility record with a fresh header and zeroes bytes 28 to 39, which include
    // the entry count. Old entries from byte 40 on stay in memory but no longer count. This must
    // run before CheckSatVisibility, or it would wipe the count written there.
    memcpy(env->aucSatVisRecord, &env->stHeaderTemplate, sizeof(env->stHeaderTemplate));
    memset(env->aucSatVisRecord + 28, 0, 12);
}

// Refreshes the status header from the current epoch and measures the delay since h.ullTime, which
// must already be set. A delay of 50 is not logged, 51 is.
void HandleTimeout()
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    StVmrZolHeader_t& h = env->stVmrHeader;
    const StRangeEpochHeader_t& e = env->stRangeEpoch.stHeader;
    h.aucSync[0] = 0xAA;
    h.aucSync[1] = 0x44;
    h.aucSync[2] = 0xB5;
    h.ucIdle = static_cast<uint8_t>(env->stSystemRecord.uiIdle);
    h.usMsgId = 0;
    h.usMsgLen = 0;
    h.ucGnssSys = 0;
    h.ucTimeStatus = e.ucTimeStatus;
    h.usWeek = e.usWeek;
    h.uiMs = e.uiMsOfWeek;
    h.uiRxStatus = 0;
    h.ucLeapSec = static_cast<uint8_t>(env->iLeapSeconds);
    uint64_t ullLatency = vl_GetSysTime() - h.ullTime;
    h.usDelayMs = static_cast<uint16_t>(ullLatency);
    if (h.usDelayMs > 50)
        vl_SysLog(0, "HandleTimeout for (%u,%llu), timeout is %u\n", static_cast<unsigned>(h.usWeek),
                  static_cast<unsigned long long>(h.uiMs), static_cast<unsigned>(h.usDelayMs));
}

// Keeps up to two senders, with the one in use in slot 0 and the other in slot 1. A call handles
// at most one loss: if both are silent, the first call moves the second sender to the front and
// the next call drops it.
void SelectRTCMSender(CZolDeviceBase*)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    // The unsigned 32-bit difference stays right when the clock wraps: now = 500 and a last time
    // of 4294967000 give 796 ms.
    uint32_t now = static_cast<uint32_t>(vl_GetSysTime());
    StRtcmSender_t* s = env->astRtcmSender;
    if (env->iRtcmSenderCount == 1) {
        if (now - s[0].uiLastMs > kSenderSilentMs) {
            // The name is logged before the memset below erases it.
            vl_SysLog(0, "First RTCMSenderName: %s lost, no rtcm sender\n", s[0].szName);
            memset(&s[0], 0, sizeof(s[0]));
            s[0].uiLastMs = now;
            env->iRtcmSenderCount = 0;
        }
    } else if (env->iRtcmSenderCount == 2) {
        if (now - s[0].uiLastMs > kSenderSilentMs) {
            vl_SysLog(0, "First RTCMSenderName: %s lost\n", s[0].szName);
            vl_SysLog(0, "Change second RTCMSenderName: %s to first, 1 rtcm sender\n", s[1].szName);
            // The promoted sender brings its own last time along, so moving to the front does not
            // extend its silence limit.
            s[0] = s[1];
            memset(&s[1], 0, sizeof(s[1]));
            s[1].uiLastMs = now;
            env->iRtcmSenderCount = 1;
        } else if (now - s[1].uiLastMs > kSenderSilentMs) {
            vl_SysLog(0, "Second RTCMSenderName: %s lost, 1 rtcm sender %s\n", s[1].szName, s[0].szName);
            memset(&s[1], 0, sizeof(s[1]));
            s[1].uiLastMs = now;
            env->iRtcmSenderCount = 1;
        }
    }
}

namespace {

constexpr double kVisibilityAgeS = 600.0;

// Seconds counted through from week 0, so differences hold across a week change: the last second
// of one week and the start of the next are 1 s apart.
double EpochTimeS(const StRangeEpochHeader_t& h) { return h.usWeek * kSecondsPerWeek_s + h.uiMsOfWeek * 0.001; }

// The visibility record: a 28-byte header, two pairs of 16-bit values, the
// count, then the entries.
struct SatVisRecordView {
    // Points into the caller's record and owns nothing.
    uint8_t* p;
    void SetCount(uint32_t n)
    {
        const uint16_t aus[4] = {1, 0, 1, 0};
        memcpy(p + 28, aus, sizeof(aus));
        memcpy(p + 36, &n, sizeof(n));
    }
    // There is no bounds check: the caller must keep i below BB_SATVIS_MAX. Of the record's 8040
    // bytes, 8000 are left for entries after the 40 in front.
    void Put(uint32_t i, const StSatVisEntry_t& e) { memcpy(p + 40 + i * sizeof(e), &e, sizeof(e)); }
};

// ucPresent is deliberately not among these: the ephemeris stays in use, only its news marks go.
void ClearFlags(StEphFlags_t& f)
{
    f.ucUpdated = 0;
    f.ucChanged = 0;
    f.ucAcknowledged = 0;
}

// Ages one store: cells present whose reference time is more than the limit
// from now lose their four flag bytes.
// The satellite of an aged cell is marked as holding an ephemeris of
// another time (firstSat: the SatIndex of cell 0).
template <typename Cell, typename RefTime>
void AgeCells(Cell* cells, int n, double dNow, double dLimit, RefTime refTime, uint8_t* otherTime, int firstSat)
{
    for (int i = 0; i < n; ++i) {
        Cell& c = cells[i];
        if (!c.stFlags.ucPresent) continue;
        // The absolute value catches reference times too far ahead as well as too old ones; a
        // difference equal to the limit is kept.
        if (std::fabs(refTime(c) - dNow) > dLimit) {
            // This clears ucPresent too, so later passes skip the cell until it is filled again.
            // The mark in otherTime is not cleared here.
            memset(&c.stFlags, 0, sizeof(c.stFlags));
            // With firstSat = 1, cell 4 marks index 5.
            otherTime[firstSat + i] = 1;
        }
    }
}

} // namespace

// Merges the package's list into a table that outlives the epoch, then writes the visibility
// record from it. A satellite enters the record only if its table entry is still timed and it was
// observed in this epoch; one without an observation stays in the table for later epochs.
void CheckSatVisibility()
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    StSatVisList_t& list = env->stBBPackage.stSatVis;
    const StRangeEpochHeader_t& eh = env->stRangeEpoch.stHeader;
    memcpy(&list.stHeader, &eh, sizeof(list.stHeader));
    list.stHeader.usMsgId = 48;
    const double dEpoch = EpochTimeS(eh);
    StSatVisTableEntry_t* table = env->astSatVis;
    // Entries are aged only on a fine-time epoch; with a coarse time the comparison could throw
    // out good entries.
    if (eh.ucTimeStatus == 160) {
        for (int i = 0; i < ZOL_SATVIS_TABLE_SIZE; ++i) {
            if (table[i].dTime_s > 0.0 && std::fabs(table[i].dTime_s - dEpoch) > kVisibilityAgeS) {
                // A time that is not above 0 marks the slot as empty for the tests here and in the
                // output loop.
                table[i].dTime_s = -1.0;
                table[i].stEntry.dElevation_deg = -90.0;
            }
        }
    }
    const uint32_t n = list.uiCount < BB_SATVIS_MAX ? list.uiCount : BB_SATVIS_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned sat = list.astEntry[i].usSatIndex;
        // Satellite numbers start at 1 and table slots at 0, so 0 must be refused: sat - 1 would
        // wrap to a huge index.
        if (sat < 1 || sat > ZOL_SATVIS_TABLE_SIZE) {
            vl_SysLog(0, "pstSatvis PRN=%d Error\r\n", sat);
            continue;
        }
        table[sat - 1].dTime_s = dEpoch;
        table[sat - 1].stEntry = list.astEntry[i];
    }
    const uint32_t obs = env->stRangeEpoch.uiObsCount < MAX_RANGE_OBS ? env->stRangeEpoch.uiObsCount : MAX_RANGE_OBS;
    for (uint32_t i = 0; i < obs; ++i) {
        const unsigned sat = env->stRangeEpoch.astObs[i].usSatIndex;
        if (sat >= 1 && sat <= ZOL_SATVIS_TABLE_SIZE) table[sat - 1].uiTracked = 1;
    }
    SatVisRecordView rec{env->aucSatVisRecord};
    uint32_t uiCount = 0;
    for (int i = 0; i < ZOL_SATVIS_TABLE_SIZE; ++i) {
        // Entries come out in satellite order and stop at BB_SATVIS_MAX. The tracked mark is
        // cleared for every slot, written or not, so that the next epoch counts only its own
        // observations.
        if (table[i].dTime_s > 0.0 && table[i].uiTracked && uiCount < BB_SATVIS_MAX) rec.Put(uiCount++, table[i].stEntry);
        table[i].uiTracked = 0;
    }
    rec.SetCount(uiCount);
}

// Handles the stores named below and, last, the GPS ionosphere/UTC set; the L1C, L5 and BDS3
// stores are not aged here. Without fine time nothing is changed.
void AgeEphemerides(StZolEnviroment_t* env)
{
    if (env == nullptr) return;
    const StRangeEpochHeader_t& eh = env->stRangeEpoch.stHeader;
    if (eh.ucTimeStatus != 160) return;
    // The integer division drops the milliseconds: 345600999 ms counts as 345600 s.
    const double dNow = static_cast<double>(eh.uiMsOfWeek / 1000) + eh.usWeek * kSecondsPerWeek_s;
    StBBNavStores_t& nav = env->stNavStores;
    uint8_t* o = nav.aucEphOtherTime;
    AgeCells(nav.astGpsEph, GPS_SAT_COUNT, dNow, kGpsEphemSpan_s,
             [](const StGpsEphCell_t& c) { return c.stEph.uWeek * kSecondsPerWeek_s + c.stEph.dToe; }, o, 1);
    AgeCells(nav.astBdsEph, BDS_SAT_COUNT, dNow, kBdsEphemSpan_s,
             [](const StBdsEphCell_t& c) { return c.stEph.uWeek * kSecondsPerWeek_s + c.stEph.dToe; }, o,
             SATINDEX_BDS_FIRST);
    AgeCells(
        nav.astGloEph, GLO_SAT_COUNT, dNow, kGloEphemSpan_s,
        [](const StGloEphCell_t& c) {
            return c.stEph.usEphWeek * kSecondsPerWeek_s + static_cast<double>(c.stEph.uEphTimeMs / 1000);
        },
        o, SATINDEX_GLO_FIRST);
    AgeCells(nav.astGalEph, GAL_SAT_COUNT, dNow, kGalEphemSpan_s,
             [](const StGalEphCell_t& c) { return c.stEph.uWeek * kSecondsPerWeek_s + c.stEph.uToe; }, o,
             SATINDEX_GAL_FIRST);
    // The five QZSS cells use the GPS span and mark indices 33 to 37.
    AgeCells(nav.astQzssEph, 5, dNow, kGpsEphemSpan_s,
             [](const StQzssEphCell_t& c) { return c.stEph.stEph.uWeek * kSecondsPerWeek_s + c.stEph.stEph.dToe; },
             o, 33);
    // A GPS ionosphere/UTC set of another time (one kept in NVM with another
    // day's navigation data) is not given to the engines: they go without
    // until a set of this time comes.
    StBBIonoUtcRecord_t& gi = nav.stGpsIonoUtc;
    // ucAnyUpdate is cleared below along with the set, so a dropped set is reported once and not
    // at every epoch.
    if (gi.ucAnyUpdate != 0 && IonoUtcRefWeekFar(gi.stParams.uiRefWeek, eh.usWeek)) {
        vl_SysLog(3,
                  "GPS ionosphere and UTC parameters of UTC reference week %u are of another time than the "
                  "receiver's (week %u): not used\r\n",
                  gi.stParams.uiRefWeek, eh.usWeek);
        // Parameters and validity flags go together. With ucUtcValid at 0, the log context's
        // UtcReceived also answers 0.
        memset(&gi.stParams, 0, sizeof(gi.stParams));
        gi.ucUpdated = gi.ucChanged = gi.ucAcknowledged = gi.ucAnyUpdate = 0;
        gi.ucIonoValid = gi.ucUtcValid = gi.ucIonoChanged = gi.ucUtcChanged = 0;
        env->stSavedIono.uiGpsSaved = 0;
        env->stSavedIono.uiGpsPending = 0;
    }
}

// Clears the marks that say "new in this epoch" while leaving the navigation data in place. It
// must run after the modules that read these marks, or they would miss the news.
void ResetEpochState(CZolDeviceBase*)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    env->stSsrOrbit.uiNewData = 0;
    env->stSsrClock.uiNewData = 0;
    env->stSsrCodeBias.uiNewData = 0;
    env->stSsrPhaseBias.uiNewData = 0;
    StBBNavStores_t& nav = env->stNavStores;
    nav.iQcomForward = 0;
    env->stSetPvtCmd.auiWord[0] = 0;
    // A zero length is enough to empty the text; the old bytes remain in the buffer.
    env->stBBDebugText.uiLen = 0;
    env->stPvtDebugText.uiLen = 0;

    for (auto& c : nav.astGpsEph) ClearFlags(c.stFlags);
    for (auto& c : nav.astGpsL1cEph) ClearFlags(c.stFlags);
    for (auto& c : nav.astGpsL5Eph) ClearFlags(c.stFlags);
    for (auto& c : nav.astGloEph) ClearFlags(c.stFlags);
    for (auto& c : nav.astBdsEph) ClearFlags(c.stFlags);
    for (auto& c : nav.astBds3Eph) ClearFlags(c.stFlags);
    for (auto& c : nav.astBds3B1cEph) ClearFlags(c.stFlags);
    for (auto& c : nav.astBds3B2aEph) ClearFlags(c.stFlags);
    for (auto& c : nav.astQzssEph) ClearFlags(c.stFlags);
    // Galileo cells carry separate change marks for F/NAV and I/NAV besides the common ones.
    for (auto& c : nav.astGalEph) {
        ClearFlags(c.stFlags);
        c.ucFnavChanged = c.ucFnavAcknowledged = c.ucInavChanged = c.ucInavAcknowledged = 0;
    }
    // ucAnyUpdate and the validity flags are left alone: AgeEphemerides and UtcReceived still need
    // them in later epochs.
    for (StBBIonoUtcRecord_t* r : {&nav.stGpsIonoUtc, &nav.stBdsIonoUtc}) {
        r->ucUpdated = r->ucChanged = r->ucAcknowledged = 0;
        r->ucIonoChanged = r->ucUtcChanged = 0;
    }
    nav.stIonoUtcSet.ucUpdated = nav.stIonoUtcSet.ucChanged = nav.stIonoUtcSet.ucAcknowledged = 0;

    // Unlike the ephemeris cells, which keep ucPresent, almanac cells lose their whole flag array.
    auto clearAlm = [](auto& cells) {
        for (auto& c : cells) memset(c.aucFlags, 0, sizeof(c.aucFlags));
    };
    clearAlm(nav.astGpsAlm);
    clearAlm(nav.astBd2Alm);
    clearAlm(nav.astGloAlm);
    clearAlm(nav.astGalAlm);
    clearAlm(nav.astQzssAlm);
    clearAlm(nav.astBd3Alm);
    clearAlm(nav.astBd3SimAlm);
    memset(nav.stBdsHealth.aucFlags, 0, sizeof(nav.stBdsHealth.aucFlags));
    memset(nav.stGloTime.aucFlags, 0, sizeof(nav.stGloTime.aucFlags));
    memset(nav.stBd2TimeOffset.aucFlags, 0, sizeof(nav.stBd2TimeOffset.aucFlags));
    memset(nav.stBd3TimeOffset.aucFlags, 0, sizeof(nav.stBd3TimeOffset.aucFlags));
    memset(nav.stBd3Eop.aucFlags, 0, sizeof(nav.stBd3Eop.aucFlags));

    for (auto& c : nav.astGpsSubframe) c.usNewData = 0;
    for (auto& c : nav.astBd2Subframe) c.ucNewData = 0;
    for (auto& c : nav.astGloEphString) memset(c.aucFlags, 0, sizeof(c.aucFlags));
    StBBPackage_t& pkg = env->stBBPackage;
    pkg.stRawGps.ucChanged = pkg.stRawBd2.ucChanged = pkg.stRawBd3.ucChanged = 0;
    pkg.stRawSbas.ucChanged = pkg.stRawGlo.ucChanged = pkg.stRawQzss.ucChanged = 0;
    pkg.stRawGal.ucE1Changed = pkg.stRawGal.ucE5aChanged = pkg.stRawGal.ucE5bChanged = 0;

    auto clearSbas = [](auto& cells) {
        for (auto& c : cells) c.ucFirstFill = c.ucUpdated = 0;
    };
    clearSbas(nav.astSbasType1);
    // astSbasFast is an array of stores, hence the extra loop level.
    for (auto& store : nav.astSbasFast) clearSbas(store);
    clearSbas(nav.astSbasType6);
    clearSbas(nav.astSbasType9);
    clearSbas(nav.astSbasType17);
    clearSbas(nav.astSbasType18);
    clearSbas(nav.astSbasType24);
    clearSbas(nav.astSbasType25);
    clearSbas(nav.astSbasType26);
    clearSbas(nav.astSbas86);
    clearSbas(nav.astSbas89);

    // Zeroing the count is enough to empty an epoch; the old observations stay behind it, so
    // readers must respect uiObsCount.
    for (StRangeEpoch_t& e : env->astFurtherEpoch) {
        InitBinaryLogHeader(reinterpret_cast<OEM4_BINARY_HEADER*>(&e.stHeader));
        e.uiObsCount = 0;
    }
}
