// RestoreNavDataFromNVM: the navigation data kept in NVM items back into the
// stores of the baseband intake, marked as if just delivered. Each read asks
// for one byte more than the record, so that only an item of exactly the
// record's length is taken.
#include "main/env/NavRestore.h"

#include <cmath>
#include <cstring>

#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"
#include "common/util/ByteOrder.h"

namespace {

constexpr uint32_t kMaxRecord = 264;

// Reads one item; true with the record in buf when exactly len bytes came
// back. An item that is there with another length (cut, or longer) is
// ignored with a log line; a missing item is not worth one.
bool ReadItem(int item, uint8_t* buf, uint32_t len)
{
    const int n = vl_ReadNVM(item, buf, len + 1);
    if (n == static_cast<int>(len)) return true;
    if (n > 0) vl_SysLog(3, "NVM item %d holds %s than %u bytes: ignored\r\n", item, n > static_cast<int>(len) ? "more" : "less", len);
    return false;
}

// Weeks an ephemeris of this receiver can carry (GPS weeks after the first
// rollover and before the fourth).
bool PlausibleWeek(uint32_t week) { return week >= 1024 && week < 4096; }

// A record of the right length is taken only when it holds the satellite of
// its item and a plausible week; anything else is garbage.
using RecordCheck = bool (*)(const uint8_t* rec, int cell);

bool GpsOk(const uint8_t* r, int cell)
{
    return LoadLe<uint32_t>(r) == static_cast<uint32_t>(cell + 1) && PlausibleWeek(LoadLe<uint32_t>(r + offsetof(StGpsEphem_t, uWeek)));
}
bool GloOk(const uint8_t* r, int cell)
{
    return LoadLe<uint16_t>(r) == SATINDEX_GLO_FIRST + cell && PlausibleWeek(LoadLe<uint16_t>(r + offsetof(StGloEphem_t, usEphWeek)));
}
bool GalOk(const uint8_t* r, int cell)
{
    return LoadLe<uint32_t>(r) == SATINDEX_GAL_FIRST + cell && PlausibleWeek(LoadLe<uint32_t>(r + offsetof(StGalEphem_t, uWeek)));
}
bool BdsOk(const uint8_t* r, int cell)
{
    return LoadLe<uint32_t>(r) == SATINDEX_BDS_FIRST + cell && PlausibleWeek(LoadLe<uint32_t>(r + offsetof(StBdsEphem_t, uWeek)));
}
bool QzssOk(const uint8_t* r, int cell)
{
    // The QZSS record carries its PRN (193-197) or its GPS-side index (33-37).
    const uint32_t sat = LoadLe<uint32_t>(r);
    return (sat == static_cast<uint32_t>(193 + cell) || sat == static_cast<uint32_t>(33 + cell)) && PlausibleWeek(LoadLe<uint32_t>(r + offsetof(StGpsEphem_t, uWeek)));
}
bool Bds3Ok(const uint8_t* r, int cell) { return r[0] == SATINDEX_BDS_FIRST + cell; }
bool CnavOk(const uint8_t* r, int cell) { return r[0] == cell + 1; }

void MarkNew(StEphFlags_t& f)
{
    f.ucUpdated = 1;
    f.ucChanged = 1;
    f.ucAcknowledged = 0;
    f.ucPresent = 1;
}

// One store: items first..first+n-1 into cells 0..n-1 (cellBase: the cell
// the first item belongs to, for the checks).
template <typename Cell>
void RestoreCells(Cell* cells, int n, int firstItem, uint32_t len, RecordCheck check, int cellBase = 0)
{
    uint8_t buf[kMaxRecord + 1];
    for (int i = 0; i < n; ++i) {
        if (!ReadItem(firstItem + i, buf, len)) continue;
        if (!check(buf, cellBase + i)) {
            vl_SysLog(3, "NVM item %d does not hold the ephemeris of its satellite: ignored\r\n", firstItem + i);
            continue;
        }
        std::memcpy(reinterpret_cast<uint8_t*>(&cells[i]), buf, len);
        MarkNew(cells[i].stFlags);
    }
}

bool RestoreIonoUtc(int item, StBBIonoUtcRecord_t& r)
{
    uint8_t buf[sizeof(StIonoParams_t) + 1];
    if (!ReadItem(item, buf, sizeof(StIonoParams_t))) return false;
    StIonoParams_t p;
    std::memcpy(&p, buf, sizeof(p));
    bool finite = std::isfinite(p.dA0) && std::isfinite(p.dA1);
    for (int i = 0; i < 4; ++i) finite = finite && std::isfinite(p.dAlpha[i]) && std::isfinite(p.dBeta[i]);
    if (!finite) {
        vl_SysLog(3, "NVM item %d holds no ionosphere/UTC set: ignored\r\n", item);
        return false;
    }
    r.stParams = p;
    r.ucUpdated = 1;
    r.ucChanged = 1;
    r.ucAcknowledged = 0;
    r.ucAnyUpdate = 1;
    return true;
}

} // namespace

void RestoreNavDataFromNVM(int base, StZolEnviroment_t* env)
{
    if (env == nullptr) return;
    StBBNavStores_t& nav = env->stNavStores;
    RestoreCells(nav.astGpsEph, GPS_SAT_COUNT, base + 1, sizeof(StGpsEphem_t), GpsOk);
    RestoreCells(nav.astGpsL1cEph, GPS_SAT_COUNT, 557, GPS_CNAV_EPH_SIZE, CnavOk);
    RestoreCells(nav.astGpsL5Eph, GPS_SAT_COUNT, 637, GPS_CNAV_EPH_SIZE, CnavOk);
    RestoreCells(nav.astGloEph, GLO_SAT_COUNT, base + 38, sizeof(StGloEphem_t), GloOk);
    RestoreCells(nav.astGalEph, GAL_SAT_COUNT, base + 75, sizeof(StGalEphem_t), GalOk);
    RestoreCells(nav.astBdsEph, BDS_SAT_COUNT, base + 161, sizeof(StBdsEphem_t), BdsOk);
    for (int i = 0; i < static_cast<int>(BDS_SAT_COUNT); ++i) {
        RestoreCells(&nav.astBds3Eph[i], 1, 365 + i, sizeof(StBds3Ephem_t), Bds3Ok, i);
        RestoreCells(&nav.astBds3B1cEph[i], 1, 429 + i, offsetof(StBds3Ephem_t, uSource), Bds3Ok, i);
        RestoreCells(&nav.astBds3B2aEph[i], 1, 493 + i, offsetof(StBds3Ephem_t, uSource), Bds3Ok, i);
    }
    RestoreCells(nav.astQzssEph, 5, 360, sizeof(StQzssEphem_t), QzssOk);
    StSavedIonoSets_t& sv = env->stSavedIono;
    if (RestoreIonoUtc(base + 224, nav.stGpsIonoUtc)) {
        sv.uiGpsSaved = 1;
        sv.uiGpsPending = 1;
    }
    if (RestoreIonoUtc(base + 225, nav.stBdsIonoUtc)) {
        sv.uiBdsRefWord = nav.stBdsIonoUtc.stParams.uiRefTime_s;
        sv.uiBdsValid = 1;
    }
    uint8_t buf[kMaxRecord + 1];
    if (ReadItem(base + 230, buf, BB_IONOUTCSET_SIZE)) {
        std::memcpy(nav.stIonoUtcSet.aucData, buf, BB_IONOUTCSET_SIZE);
        nav.stIonoUtcSet.ucUpdated = 1;
        nav.stIonoUtcSet.ucChanged = 1;
        nav.stIonoUtcSet.ucAcknowledged = 0;
        nav.stIonoUtcSet.ucPresent = 1;
    }
    // The sets below live in the log-management module's saved copies.
    if (ReadItem(base + 227, buf, ZOL_GAL_IONO_SAVED_SIZE)) {
        std::memcpy(sv.aucGalIono, buf, ZOL_GAL_IONO_SAVED_SIZE);
        sv.aucGalIonoState[0] = 1;
        sv.aucGalIonoState[1] = 1;
        sv.aucGalIonoState[2] = 0;
    }
    if (ReadItem(base + 228, buf, ZOL_GAL_UTC_SAVED_SIZE)) {
        std::memcpy(sv.aucGalUtc, buf, ZOL_GAL_UTC_SAVED_SIZE);
        sv.usGalUtcState = 0x0101;
        sv.ucGalUtcByte = 0;
    }
    if (ReadItem(base + 226, buf, ZOL_BDS_IONO10_SAVED_SIZE)) {
        std::memcpy(sv.aucBdsIono10, buf, ZOL_BDS_IONO10_SAVED_SIZE);
        std::memcpy(&sv.uiBds10RefWord, buf + 112, sizeof(sv.uiBds10RefWord));
        sv.uiBdsIono10Valid = 1;
    }
    if (ReadItem(base + 229, buf, sizeof(StIonoParams_t))) {
        std::memcpy(&sv.stQzss, buf, sizeof(StIonoParams_t));
        sv.uiQzssValid = 1;
        sv.uiQzssSaved = 1;
        sv.uiQzssPending = 1;
    }
}
