// Datum names by datum number, as the position logs print them: entry n
// for 1 <= n <= 86, entry 0 ("ERROR") for any other number.
#ifndef ZOL_TABLES_DATUMNAMES_H
#define ZOL_TABLES_DATUMNAMES_H

#include <cstdint>

#define ZOL_DATUM_NAMES 87

extern const char* const g_szDatum_ID[ZOL_DATUM_NAMES];

// The printed name of a datum number.
const char* DatumName(uint32_t datum);

#endif // ZOL_TABLES_DATUMNAMES_H
