// MSM bodies read straight into plain numbers for the observation decoders'
// cell walk, and the cell fill they share.
#ifndef ZOL_RTCM_RTCMMSMVIEW_H
#define ZOL_RTCM_RTCMMSMVIEW_H

#include <stdint.h>

#include "rtcm3/RTCMMsgV32.h"
#include "obs/ObsRecords.h"

namespace rtcmmsm
{
// One MSM body: the header, the cell mask and every array the type carries,
// each value as the message classes decode it (signed fields sign-extended).
// MSM6/MSM7 keep their extended-resolution fields in psr, phr, lock and cnr;
// `type` says which resolution applies. Arrays the type does not carry, and
// entries past nsat / ncell, hold whatever an earlier body left.
struct MsmBody {
    enum { MAX_ELEMS = 64 };

    int type = 0; // 1 to 7
    uint32_t msgNumber = 0;
    uint32_t stationId = 0;
    uint32_t epochTime = 0;
    uint32_t multipleMsg = 0;
    uint32_t iods = 0;
    uint32_t reserved = 0;
    uint32_t clockSteering = 0;
    uint32_t extClock = 0;
    uint32_t smoothIndicator = 0;
    uint32_t smoothInterval = 0;
    uint32_t satMask1 = 0;   // IDs 1-32, ID 1 in the most significant bit
    uint32_t satMask2 = 0;   // IDs 33-64
    uint32_t signalMask = 0; // IDs 1-32, ID 1 in the most significant bit
    int nsat = 0;
    int nsig = 0;
    int ncell = 0;
    uint64_t cellMask = 0; // cell-mask element i in bit 63 - i

    // Satellite s (0 .. nsat-1) has ID satId[s], signal k (0 .. nsig-1) ID
    // sigId[k]; cell c (0 .. ncell-1) belongs to satellite cellSat[c] and
    // signal cellSig[c], in transmission order.
    uint8_t satId[MAX_ELEMS] = {};
    uint8_t sigId[32] = {};
    uint8_t cellSat[MAX_ELEMS] = {};
    uint8_t cellSig[MAX_ELEMS] = {};

    // Per satellite.
    int32_t nms[MAX_ELEMS] = {};  // DF397
    int32_t ext[MAX_ELEMS] = {};  // extended info
    int32_t rr[MAX_ELEMS] = {};   // DF398
    int32_t rate[MAX_ELEMS] = {}; // DF399
    // Per cell.
    int32_t psr[MAX_ELEMS] = {};   // DF400 / DF405
    int32_t phr[MAX_ELEMS] = {};   // DF401 / DF406
    int32_t lock[MAX_ELEMS] = {};  // DF402 / DF407
    int32_t half[MAX_ELEMS] = {};  // DF420
    int32_t cnr[MAX_ELEMS] = {};   // DF403 / DF408
    int32_t frate[MAX_ELEMS] = {}; // DF404
};

// Reads an MSM body of `length` bytes of MSM `type` (1 to 7) without
// reading past it. Answers as RtcmDecodeBody does for the type's message
// class on the same bytes (ERtcmDecode_OK, _Null, _Short, _BadCount,
// _TooLong; a type outside 1-7 is _Null), and on ERtcmDecode_OK every field
// the class decodes holds the same value. On any other result the body's
// values must not be used.
int ReadMsmBody(const unsigned char* body, int length, int type, MsmBody* out);

// True when the satellite's rough range is marked invalid (integer
// milliseconds 255): its cells carry no measurement.
inline bool MsmSatInvalid(const MsmBody& b, int s) { return b.type >= 4 && b.nms[s] == 255; }

// The phase-range field value that marks a cell's phase invalid.
inline int32_t MsmPhaseInvalid(const MsmBody& b) { return b.type >= 6 ? -8388608 : -2097152; }

// Fills pseudorange, carrier phase, Doppler and C/N0 of one cell (satellite
// s, cell ci) of an MSM3 to MSM7 body, skipping the fields the message marks
// invalid. approxRange (metres) resolves the millisecond ambiguity of MSM3
// and is read for that type only; lam is the carrier wavelength (metres).
// Returns the pseudorange/phase presence bits of the tracking status.
uint32_t FillMsmCell(const MsmBody& b, int s, int ci, double approxRange, double lam, StRangeObs_t* o);
} // namespace rtcmmsm

#endif // ZOL_RTCM_RTCMMSMVIEW_H
