// The navigation-data manager: new ephemerides and parameter sets into NVM
// and into the ephemeris store.
#include "modules/navdata/NavDataMgr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"

namespace {

constexpr int kBdsNvmOnly = 17; // BDS satellite 17 is saved, never used
constexpr int kWeekTolerance = 1;

// An ephemeris whose week lies further than a week from the epoch's is
// neither saved nor used; a week of 0 on the epoch means time is not known.
bool WeekFar(const StZolEnviroment_t* env, unsigned week, const char* what, int sat)
{
    const unsigned now = env->stRangeEpoch.stHeader.usWeek;
    if (now == 0) return false;
    if (std::abs(static_cast<int>(week) - static_cast<int>(now)) <= kWeekTolerance) return false;
    vl_SysLog(3, "%s ephemeris of satellite %d with week %u at week %u ignored\r\n", what, sat, week, now);
    return true;
}

template <typename Cell>
bool IsNew(const Cell& c)
{
    return c.stFlags.ucChanged == 1;
}

void Save(int item, const void* data, int len) { vl_WriteNVM(static_cast<unsigned>(item), data, len); }

// Whether the store holds an ephemeris of the satellite whose reference time
// lies within its span of `now` (full GPS seconds). BDS-3 records carry no
// week of their own: one held counts.
bool HoldsEphemOfTime(const CEphemeris& eph, unsigned q, double now)
{
    auto within = [now](double week, double ref, double span) {
        return std::fabs(week * kSecondsPerWeek_s + ref - now) <= span;
    };
    if (q >= 1 && q <= GPS_SAT_COUNT) {
        const StGpsEphem_t* e = eph.GetGpsEphem(q, EPHEM_KEY_CURRENT);
        return e != nullptr && within(e->uWeek, e->dToe, kGpsEphemSpan_s);
    }
    if (q >= SATINDEX_GLO_FIRST && q < SATINDEX_GLO_FIRST + GLO_SAT_COUNT) {
        const StGloEphem_t* e = eph.GetGloEphem(q, EPHEM_KEY_CURRENT);
        return e != nullptr && within(e->usEphWeek, e->uEphTimeMs * 0.001, kGloEphemSpan_s);
    }
    if (q >= SATINDEX_GAL_FIRST && q < SATINDEX_GAL_FIRST + GAL_SAT_COUNT) {
        const StGalEphem_t* e = eph.GetGalEphem(q, EPHEM_KEY_CURRENT);
        return e != nullptr && within(e->uWeek, e->uToe, kGalEphemSpan_s);
    }
    if (q >= SATINDEX_BDS_FIRST && q < SATINDEX_BDS_FIRST + BDS_SAT_COUNT) {
        const StBdsEphem_t* e = eph.GetBdsEphem(q, EPHEM_KEY_CURRENT);
        if (e != nullptr && within(e->uWeek, e->dToe, kBdsEphemSpan_s)) return true;
        return eph.GetCurrentBds3Ephem(q) != nullptr;
    }
    return false;
}

} // namespace

int CNavDataMgr::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (msg == nullptr || size <= 0 || m_pclComm == nullptr) return 2;
    OnLogCommand(env, msg, size);
    return 0;
}

int CNavDataMgr::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    Pass(env, m_uiSaveState == 0);
    m_uiSaveState = 1;
    SayUnusedForTime(env);
    return 0;
}

void CNavDataMgr::SayUnusedForTime(const StZolEnviroment_t* env)
{
    // Tracked satellites whose latest ephemeris is of another time (another
    // day's navigation file, a record kept in NVM from long ago) give no
    // position: nothing else would say why none comes.
    const StRangeEpoch_t& ep = env->stRangeEpoch;
    const StBBNavStores_t& nav = env->stNavStores;
    if (ep.stHeader.usWeek == 0) return;
    const double now = ep.stHeader.usWeek * kSecondsPerWeek_s + ep.stHeader.uiMsOfWeek / 1000;
    bool seen[224] = {};
    unsigned tracked = 0, unused = 0, first = 0;
    const uint32_t n = ep.uiObsCount < MAX_RANGE_OBS ? ep.uiObsCount : MAX_RANGE_OBS;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned q = ep.astObs[i].usSatIndex;
        if (q >= 193 && q <= 197) q -= 160;   // QZSS as the positioning chain numbers it
        if (q < 1 || q > 223 || seen[q]) continue;
        seen[q] = true;
        ++tracked;
        if (nav.aucEphOtherTime[q] == 0 || HoldsEphemOfTime(env->clEphemeris[0], q, now)) continue;
        if (unused++ == 0) first = q;
    }
    if (unused == 0) return;
    SayRepeated(m_clUnusedForTime, 3,
                "navigation data: %u of %u tracked satellites unused at %u/%u: no ephemeris of their time (the "
                "ephemerides given are of another time, first satellite %u) (%u epochs since the last report)\r\n",
                unused, tracked, static_cast<unsigned>(ep.stHeader.usWeek), ep.stHeader.uiMsOfWeek / 1000, first);
}

void CNavDataMgr::Pass(StZolEnviroment_t* env, bool first)
{
    StBBNavStores_t& nav = env->stNavStores;
    CEphemeris& eph = env->clEphemeris[0];
    CL_PVT* pvt = &env->clPvtMgr.m_clPvt;

    for (int n = 1; n <= static_cast<int>(GPS_SAT_COUNT); ++n) {
        const StGpsEphCell_t& c = nav.astGpsEph[n - 1];
        if (!IsNew(c)) continue;
        StGpsEphem_t e;
        memcpy(&e, &c.stEph, sizeof(e));
        if (WeekFar(env, e.uWeek, "GPS", n)) continue;
        Save(NavNvm_GpsFirst + n, &e, sizeof(e));
        eph.SetGpsEphem(e);
    }
    for (int n = 1; n <= static_cast<int>(GPS_SAT_COUNT); ++n) {
        const StGpsCnavEphCell_t& c = nav.astGpsL1cEph[n - 1];
        if (!IsNew(c)) continue;
        Save(NavNvm_GpsL1cFirst + n, c.aucEph, GPS_CNAV_EPH_SIZE);
        SetGpsExtEphem(pvt, c.aucEph);
    }
    for (int n = 1; n <= static_cast<int>(GPS_SAT_COUNT); ++n) {
        const StGpsCnavEphCell_t& c = nav.astGpsL5Eph[n - 1];
        if (!IsNew(c)) continue;
        Save(NavNvm_GpsL5First + n, c.aucEph, GPS_CNAV_EPH_SIZE);
        SetGpsExtEphem(pvt, c.aucEph);
    }
    const StBBIonoUtcRecord_t& gpsIono = nav.stGpsIonoUtc;
    const bool gpsIonoValid = gpsIono.ucIonoValid != 0 || gpsIono.ucUtcValid != 0;
    if (!first && gpsIono.ucChanged == 1) Save(NavNvm_GpsIonUtc, &gpsIono.stParams, sizeof(StIonoParams_t));

    for (int n = 1; n <= static_cast<int>(GLO_SAT_COUNT); ++n) {
        const StGloEphCell_t& c = nav.astGloEph[n - 1];
        if (!IsNew(c)) continue;
        StGloEphem_t e;
        memcpy(&e, &c.stEph, sizeof(e));
        if (WeekFar(env, e.usEphWeek, "GLONASS", n)) continue;
        Save(NavNvm_GloFirst + n, &e, sizeof(e));
        eph.SetGloEphem(e);
    }
    for (int n = 1; n <= static_cast<int>(BDS_SAT_COUNT); ++n) {
        const StBdsEphCell_t& c = nav.astBdsEph[n - 1];
        if (!IsNew(c)) continue;
        StBdsEphem_t e;
        memcpy(&e, &c.stEph, sizeof(e));
        if (WeekFar(env, e.uWeek, "BDS", n)) continue;
        Save(NavNvm_BdsFirst + n, &e, sizeof(e));
        if (n != kBdsNvmOnly) eph.SetBdsEphem(e);
    }
    // BDS-3: the signal ephemerides are saved only with a new common one.
    for (int n = 1; n <= static_cast<int>(BDS_SAT_COUNT); ++n) {
        const StBds3EphCell_t& c = nav.astBds3Eph[n - 1];
        if (!IsNew(c)) continue;
        StBds3Ephem_t e;
        memcpy(&e, &c.stEph, sizeof(e));
        Save(NavNvm_Bd3First + n, &e, sizeof(e));
        eph.SetBds3Ephem(e);
        const StBds3EphCell_t& b1c = nav.astBds3B1cEph[n - 1];
        if (!IsNew(b1c)) continue;
        Save(NavNvm_Bd3B1cFirst + n, &b1c.stEph, sizeof(StBds3Ephem_t));
        const StBds3EphCell_t& b2a = nav.astBds3B2aEph[n - 1];
        if (IsNew(b2a)) Save(NavNvm_Bd3B2aFirst + n, &b2a.stEph, sizeof(StBds3Ephem_t));
    }
    for (int n = 1; n <= static_cast<int>(GAL_SAT_COUNT); ++n) {
        const StGalEphCell_t& c = nav.astGalEph[n - 1];
        if (!IsNew(c)) continue;
        StGalEphem_t e;
        memcpy(&e, &c.stEph, sizeof(e));
        if (WeekFar(env, e.uWeek, "Galileo", n)) continue;
        Save(NavNvm_GalFirst + n, &e, sizeof(e));
        eph.SetGalEphem(e);
    }
    for (int n = 1; n <= 5; ++n) {
        const StQzssEphCell_t& c = nav.astQzssEph[n - 1];
        if (!IsNew(c)) continue;
        if (WeekFar(env, c.stEph.stEph.uWeek, "QZSS", n)) continue;
        Save(NavNvm_QzssFirst + n, &c.stEph, sizeof(StQzssEphem_t));
    }

    const StBBIonoUtcRecord_t& bdsIono = nav.stBdsIonoUtc;
    StSavedIonoSets_t& sv = env->stSavedIono;
    if (first) {
        // The first epoch after start saves every valid set once.
        if (gpsIonoValid) Save(NavNvm_GpsIonUtc, &gpsIono.stParams, sizeof(StIonoParams_t));
        if (bdsIono.ucIonoValid != 0 || bdsIono.ucUtcValid != 0)
            Save(NavNvm_BdsIonUtc, &bdsIono.stParams, sizeof(StIonoParams_t));
        if (sv.aucGalIonoState[0] == 1) Save(NavNvm_GalIono, sv.aucGalIono, ZOL_GAL_IONO_SAVED_SIZE);
        if ((sv.usGalUtcState & 0xFF) == 1) Save(NavNvm_GalUtc, sv.aucGalUtc, ZOL_GAL_UTC_SAVED_SIZE);
        return;
    }
    if (bdsIono.ucChanged == 1) Save(NavNvm_BdsIonUtc, &bdsIono.stParams, sizeof(StIonoParams_t));
    if (nav.stIonoUtcSet.ucChanged == 1) Save(NavNvm_Bd3IonUtc, nav.stIonoUtcSet.aucData, BB_IONOUTCSET_SIZE);
    // The Galileo sets' new marks live in the saved copies and nothing else
    // clears them: they are taken here, so that a set is written once per
    // change rather than (synced) in every epoch after its first arrival.
    if (sv.aucGalIonoState[2] == 1) {
        Save(NavNvm_GalIono, sv.aucGalIono, ZOL_GAL_IONO_SAVED_SIZE);
        sv.aucGalIonoState[2] = 0;
    }
    if (sv.ucGalUtcByte == 1) {
        Save(NavNvm_GalUtc, sv.aucGalUtc, ZOL_GAL_UTC_SAVED_SIZE);
        sv.ucGalUtcByte = 0;
    }
}
