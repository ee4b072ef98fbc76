// The SBAS message store and the BDS wide-area records as the log handlers
// read them.
#include "main/env/CorrectionLogSources.h"

#include "main/env/ZolEnvironment.h"

namespace {

// Gives the log handlers the addresses of the environment's SBAS and BDS wide-area stores, so that
// no record is copied here. Table describes an array of cells by its start, the step between cells
// and the size of the record in each; Bytes drops the type of a single record. As the types are
// lost on the way, the assertions stop the build when a layout changes.
template <typename Cell>
StNavSbasTable_t Table(const Cell* cells)
{
    return {reinterpret_cast<const uint8_t*>(cells), static_cast<uint16_t>(sizeof(Cell)),
            static_cast<uint16_t>(sizeof(cells->stData))};
}

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

} // namespace

// The cells keep the record, the two bookkeeping bytes, then week and
// milliseconds: the layout the handlers read.
static_assert(offsetof(StSbasCell_t<StSbasRaw40_t>, ucUpdated) == 41, "SBAS cell: new byte after the record");
static_assert(offsetof(StSbasCell_t<StSbasRaw40_t>, usWeek) == 42, "SBAS cell: week after the two bytes");
static_assert(offsetof(StSbasCell_t<StSbasRaw40_t>, uiMs) == 44, "SBAS cell: milliseconds after the week");
static_assert(offsetof(StBdsWaOrbitRecord_t, aucEntry) == 32 && sizeof(StBdsWaOrbitRecord_t) == 4832,
              "wide-area orbit record");
static_assert(offsetof(StBdsWaClockRecord_t, aucEntry) == 32 && sizeof(StBdsWaClockRecord_t) == 4832,
              "wide-area clock record");
static_assert(sizeof(StBdsWaAreaRecord_t) == 212, "wide-area area record");
static_assert(offsetof(StBdsWaGridPageRecord_t, aucPage) == 32, "wide-area grid page after header and count");
// 320 points of 9 bytes and 4 bytes of time make 2884, which holds only without padding between
// them.
static_assert(sizeof(StBdsGridTable_t) == 320 * 9 + 4, "grid table: points, then the time");
static_assert(sizeof(StBdsDiffTable_t) == 2 + 63 * 13, "differential table");

// The pointers lead into env, so env has to outlive sources. A null argument leaves sources as it
// was.
void FillCorrectionLogSources(StZolEnviroment_t* env, StNavLogSources_t* sources)
{
    if (env == nullptr || sources == nullptr) return;
    StBBNavStores_t& nav = env->stNavStores;
    StNavSbasTable_t* t = sources->astSbas;
    t[0] = Table(nav.astSbasType1);
    // The four fast stores take slots 1 to 4. Table records no message type, so the slot number is
    // what tells the stores apart.
    for (int k = 0; k < 4; ++k) t[1 + k] = Table(nav.astSbasFast[k]);
    t[5] = Table(nav.astSbasType6);
    t[6] = Table(nav.astSbasType9);
    t[7] = Table(nav.astSbasType17);
    t[8] = Table(nav.astSbasType18);
    t[9] = Table(nav.astSbasType24);
    t[10] = Table(nav.astSbasType25);
    t[11] = Table(nav.astSbasType26);
    t[12] = Table(nav.astSbas86);
    t[13] = Table(nav.astSbas89);

    StNavWideAreaSources_t& w = sources->stWideArea;
    w.pucOrbit = Bytes(&nav.stWaOrbit);
    w.pucClock = Bytes(&nav.stWaClock);
    w.pucArea = Bytes(&nav.stWaArea);
    w.pucGridPage = Bytes(&nav.stWaGridPage);
    w.pucGridTable = Bytes(&nav.stGridTable);
    w.pucDiffTable = Bytes(&nav.stDiffTable);
}
