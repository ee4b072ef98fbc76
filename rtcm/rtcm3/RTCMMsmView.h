// MSM bodies read straight into plain numbers for the observation decoders'
// cell walk, and the cell fill they share.
#ifndef ZOL_RTCM_RTCMMSMVIEW_H
#define ZOL_RTCM_RTCMMSMVIEW_H

#include <stdint.h>

#include <cmath>

#include "rtcm/rtcm3/RTCMMsgV32.h"
#include "gnss/obs/ObsRecords.h"
#include "gnss/constants/GnssConstants.h"
#include "rtcm/station/RTCMLockTables.h"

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

    // The reader's copy of the body with zeros behind it.
    unsigned char padded[1023 + 32] = {};
};

// Reads an MSM body of `length` bytes of MSM `type` (1 to 7) without
// reading past it. Answers as RtcmDecodeBody does for the type's message
// class on the same bytes (ERtcmDecode_OK, _Null, _Short, _BadCount,
// _TooLong; a type outside 1-7 is _Null), and on ERtcmDecode_OK every field
// the class decodes holds the same value. On any other result the body's
// values must not be used.
int ReadMsmBody(const unsigned char* body, int length, int type, MsmBody* out);

// True when this processor reads the arrays eight fields at a time (AVX2;
// chosen once at run time). Both ways give the same values.
bool MsmReaderWide();
// ReadMsmBody with the arrays read eight at a time (when `wide` and the
// processor can) or one window at a time.
int ReadMsmBodyOn(const unsigned char* body, int length, int type, MsmBody* out, bool wide);

// True when the satellite's rough range is marked invalid (integer
// milliseconds 255): its cells carry no measurement.
inline bool MsmSatInvalid(const MsmBody& b, int s) { return b.type >= 4 && b.nms[s] == 255; }

// The phase-range field value that marks a cell's phase invalid.
inline int32_t MsmPhaseInvalid(const MsmBody& b) { return b.type >= 6 ? -8388608 : -2097152; }

// The approximate ranges that resolve an MSM3 body's cells (their ranges
// are modulo one light-millisecond), taken once per message; null without
// a table.
inline const StApproxRangeEntry_t* MsmApproxRanges(const StApproxRangeTable_t* table)
{
    return table != nullptr ? table->astEntry : nullptr;
}

// The cells a store walks: none of an MSM3 without approximate ranges, as
// every one of them would be left out.
inline int MsmCellsToStore(const MsmBody& b, const StApproxRangeEntry_t* approx)
{
    return b.type == 3 && approx == nullptr ? 0 : b.ncell;
}

// Lock continuity of every cell whose satellite ID is at most idMax (the
// satellite numbered satBase + ID) at time t in seconds, each cell's
// indicator by the tracker of the body's type: done for all of a message's
// cells before any is stored.
void TrackMsmCellLocks(StRTCMLockTables_t* locks, const MsmBody& b, int idMax, int satBase, double t);

// Cells an MSM store leaves out rather than put into another signal's
// slot: a signal ID the system's table has no slot for, a second signal of
// a satellite for a signal type an earlier signal of it (in signal-mask
// order) filled in the same message, or a cell the epoch's observation
// record has no room left for. Counted per signal ID; the system log hears
// once of each ID (and once of a full record) per station.
struct MsmLeftOut {
    uint32_t auiCells[33] = {}; // by signal ID 1-32
    bool     abTold[33] = {};
    uint32_t uiFullCells = 0;
    bool     bFullTold = false;
    int64_t  iStation = -1;
    // The station of the message whose cells follow: another station than
    // the last one's hears of every signal ID again.
    void Station(uint32_t stationId);
    // One cell of `system` ("GPS", "BDS", ...) and signal ID; `taken`: its
    // type was already filled for the satellite.
    void Count(const char* system, int sigId, bool taken);
    // `cells` cells of a message the full observation record cannot hold.
    void CountFull(const char* system, int cells);
};

// The signal types one satellite has filled so far in a message; a
// satellite's cells come one after the other.
struct MsmTypesUsed {
    int      iSat = -1;
    uint32_t uiTypes = 0;
    // False when satellite ordinal s already has an entry of this signal type
    // (0-31) in the message; type 31 (a signal of no known kind) may repeat.
    bool Take(int s, uint32_t type)
    {
        if (s != iSat) {
            iSat = s;
            uiTypes = 0;
        }
        const uint32_t bit = 1u << (type & 31u);
        if (type != 31 && (uiTypes & bit) != 0) return false;
        uiTypes |= bit;
        return true;
    }
};

// Tracking-status bits of a present pseudorange and a present phase.
const uint32_t kMsmPsrPresent = 0x1000u;
const uint32_t kMsmPhasePresent = 0x0C00u;

// Fills pseudorange, carrier phase, Doppler and C/N0 of one cell (satellite
// s, cell ci) of an MSM3 to MSM7 body, skipping the fields the message marks
// invalid. approxRange (metres) resolves the millisecond ambiguity of MSM3
// and is read for that type only; lam is the carrier wavelength (metres).
// Returns the pseudorange/phase presence bits of the tracking status.
inline uint32_t FillMsmCell(const MsmBody& b, int s, int ci, double approxRange, double lam, StRangeObs_t* o)
{
    const int type = b.type;
    const double rough = b.rr[s] / 1024.0;
    const double nms = type >= 4 ? static_cast<double>(b.nms[s]) : 0.0;
    const int64_t psr = b.psr[ci];
    const int64_t phr = b.phr[ci];
    uint32_t st = 0;
    if (type == 3) {
        if (psr != -16384) {
            o->dPsr = PseudorangeModulo(approxRange, (rough + psr * std::ldexp(1.0, -24)) * kLightMillisecond_m);
            st |= kMsmPsrPresent;
        }
        if (phr != -2097152) {
            const double whole = std::trunc(o->dPsr / kLightMillisecond_m);
            o->dAdr = (whole + rough + phr * std::ldexp(1.0, -29)) * kLightMillisecond_m / lam;
            st |= kMsmPhasePresent;
        }
    } else if (type <= 5) {
        if (psr != -16384) {
            o->dPsr = (nms + rough + psr * std::ldexp(1.0, -24)) * kLightMillisecond_m;
            st |= kMsmPsrPresent;
        }
        if (phr != -2097152) {
            o->dAdr = (nms + rough + phr * std::ldexp(1.0, -29)) * kLightMillisecond_m / lam;
            st |= kMsmPhasePresent;
        }
    } else {
        if (psr != -524288) {
            o->dPsr = (nms + rough + psr * std::ldexp(1.0, -29)) * kLightMillisecond_m;
            st |= kMsmPsrPresent;
        }
        if (phr != -8388608) {
            o->dAdr = (nms + rough + phr * std::ldexp(1.0, -31)) * kLightMillisecond_m / lam;
            st |= kMsmPhasePresent;
        }
    }
    // The phase-range rate grows with the range, and so does the receiver's
    // Doppler (the phase in cycles grows with the range).
    if ((type == 5 || type == 7) && b.frate[ci] != -16384 && b.rate[s] != -8192)
        o->fDoppler = static_cast<float>((static_cast<int64_t>(b.rate[s]) + b.frate[ci] * 0.0001) / lam);
    if (type == 3) o->fCn0 = 40.0f;
    else if (type <= 5) o->fCn0 = static_cast<float>(b.cnr[ci]);
    else o->fCn0 = static_cast<float>(b.cnr[ci] * 0.0625);
    return st;
}
} // namespace rtcmmsm

#endif // ZOL_RTCM_RTCMMSMVIEW_H
