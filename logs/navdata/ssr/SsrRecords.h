// The packed log form of the SSR records (ssr/SsrStoreRecords.h) that the SSR
// logs print: fields back to back.
#ifndef ZOL_LOGS_NAVDATA_SSR_SSRRECORDS_H
#define ZOL_LOGS_NAVDATA_SSR_SSRRECORDS_H

#include <cstddef>
#include <cstdint>

#include "common/device/Oem4Header.h"
#include "gnss/ssr/SsrStoreRecords.h"

// The packed log form of each kind: header + block (24 or 30 bytes) + 32
// entries.
struct StSsrImageShape_t {
    uint16_t usMsgIdB;
    uint16_t usBlock;     // common block, plus the second block for orbit and phase bias
    uint16_t usEntry;     // packed entry bytes: 53, 25, 146, 202
    uint16_t usStored;    // stored record bytes
};
const StSsrImageShape_t& SsrImageShape(int kind);
// Largest image of a kind: 28 + block + 32 entries (1754, 852, 4724, 6522).
int SsrImageMax(int kind);
#define ZOL_SSR_IMAGE_MAX (28 + 30 + 32 * 202)

// Packs a stored record (storedLen bytes) into the log image behind a copy of
// the header template: identifier, header length 28, message type 0 and the
// body length of 32 entries; the count is cut to 32 and each bias count to
// 16, entries past the count are zero. Returns the image length (0 for an
// unknown kind, a missing argument or a stored record shorter than its kind).
int PackSsrImage(int kind, const uint8_t* stored, size_t storedLen, const OEM4_BINARY_HEADER* tmpl, uint8_t* image);

#endif // ZOL_LOGS_NAVDATA_SSR_SSRRECORDS_H
