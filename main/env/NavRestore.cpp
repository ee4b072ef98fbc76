// RestoreNavDataFromNVM: the navigation data kept in NVM items back into the
// stores of the baseband intake, marked as if just delivered. Each read asks
// for one byte more than the record, so that only an item of exactly the
// record's length is taken.
#include "env/NavRestore.h"

#include <cstring>

#include "env/ZolEnvironment.h"
#include "osal.h"

namespace {

constexpr uint32_t kMaxRecord = 264;

// Reads one item; true with the record in buf when exactly len bytes came back.
bool ReadItem(int item, uint8_t* buf, uint32_t len)
{
    return vl_ReadNVM(item, buf, len + 1) == static_cast<int>(len);
}

void MarkNew(StEphFlags_t& f)
{
    f.ucUpdated = 1;
    f.ucChanged = 1;
    f.ucAcknowledged = 0;
    f.ucPresent = 1;
}

// One store: items first..first+n-1 into cells 0..n-1.
template <typename Cell>
void RestoreCells(Cell* cells, int n, int firstItem, uint32_t len)
{
    uint8_t buf[kMaxRecord + 1];
    for (int i = 0; i < n; ++i) {
        if (!ReadItem(firstItem + i, buf, len)) continue;
        std::memcpy(reinterpret_cast<uint8_t*>(&cells[i]), buf, len);
        MarkNew(cells[i].stFlags);
    }
}

bool RestoreIonoUtc(int item, StBBIonoUtcRecord_t& r)
{
    uint8_t buf[sizeof(StIonoParams_t) + 1];
    if (!ReadItem(item, buf, sizeof(StIonoParams_t))) return false;
    std::memcpy(&r.stParams, buf, sizeof(StIonoParams_t));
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
    RestoreCells(nav.astGpsEph, GPS_SAT_COUNT, base + 1, sizeof(StGpsEphem_t));
    RestoreCells(nav.astGpsL1cEph, GPS_SAT_COUNT, 557, GPS_CNAV_EPH_SIZE);
    RestoreCells(nav.astGpsL5Eph, GPS_SAT_COUNT, 637, GPS_CNAV_EPH_SIZE);
    RestoreCells(nav.astGloEph, GLO_SAT_COUNT, base + 38, sizeof(StGloEphem_t));
    RestoreCells(nav.astGalEph, GAL_SAT_COUNT, base + 75, sizeof(StGalEphem_t));
    RestoreCells(nav.astBdsEph, BDS_SAT_COUNT, base + 161, sizeof(StBdsEphem_t));
    for (int i = 0; i < static_cast<int>(BDS_SAT_COUNT); ++i) {
        RestoreCells(&nav.astBds3Eph[i], 1, 365 + i, sizeof(StBds3Ephem_t));
        RestoreCells(&nav.astBds3B1cEph[i], 1, 429 + i, offsetof(StBds3Ephem_t, uSource));
        RestoreCells(&nav.astBds3B2aEph[i], 1, 493 + i, offsetof(StBds3Ephem_t, uSource));
    }
    RestoreCells(nav.astQzssEph, 5, 360, sizeof(StQzssEphem_t));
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
