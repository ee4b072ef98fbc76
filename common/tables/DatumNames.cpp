/*
 * Maps a datum number to its printed name by direct indexing: a name's position is its number, so
 * inserting or reordering entries renumbers the rest.
 */
#include "common/tables/DatumNames.h"

// Numbers as in the DATUM command's name table (g_astDatumTable); 80 is the
// one number that table does not name.
const char* const g_szDatum_ID[ZOL_DATUM_NAMES] = {
    "ERROR", "ADIND", "ARC50", "ARC60", "AGD66", "AGD84", "BUKIT", "ASTRO", "CHATM", "CARTH", "CAPE", "DJAKA",
    "EGYPT", "ED50", "ED79", "GUNSG", "GEO49", "GRB36", "GUAM", "HAWAII", "KAUAI", "MAUI", "OAHU", "HERAT",
    "HJORS", "HONGK", "HUTZU", "INDIA", "IRE65", "KERTA", "KANDA", "LIBER", "LUZON", "MINDA", "MERCH", "NAHR",
    "NAD83", "CANADA", "ALASKA", "NAD27", "CARIBB", "MEXICO", "CAMER", "MINNA", "OMAN", "PUERTO", "QORNO",
    "ROME", "CHUA", "SAM56", "SAM69", "CAMPO", "SACOR", "YACAR", "TANAN", "TIMBA", "TYKYO", "TRIST", "VITI",
    "WAK60", "WGS72", "WGS84", "ZANDE", "USER", "CSRS", "ADIM", "ARSM", "ENW", "HTM", "INDB", "INDI", "IRL",
    "LUZA", "LUZB", "NAHC", "NASP", "OGBM", "OHAA", "OHAB", "OHAC", "OHAD", "OHIA", "OHIB", "OHIC", "OHID",
    "TIL", "TOYM",
};

// Never returns null; the result points to a string literal, so callers must not free it.
const char* DatumName(uint32_t datum)
{
    // The bound keeps the index inside the array: 61 gives WGS84, 86 gives TOYM, 87 gives ERROR. A
    // negative argument wraps to a huge unsigned value and gives ERROR.
    return datum >= 1 && datum < ZOL_DATUM_NAMES ? g_szDatum_ID[datum] : g_szDatum_ID[0];
}
