/*
 * Turns SSR correction messages into one record for each kind (orbit, clock, code bias, phase
 * bias) and satellite system. Decode() takes the message number, lets Classify() find kind and
 * system, tries the header layouts with Fits(), then reads the header and appends the satellites
 * to the record. Messages of one epoch and source share a record through the m_abOpen flags:
 * Continues() decides whether to append and Begin() starts afresh. A record is reported in
 * m_uiCompleted once a message without the multiple-message flag arrives, and Record() then gives
 * access to it.
 */
#include "rtcm/ssr/RtcmSsrDecoder.h"

#include <cstring>

#include "rtcm/bits/BitIO.h"

namespace {

// Store order of the systems: GPS, GLONASS, BDS, Galileo.
enum { Sys_Gps = 0, Sys_Glo = 1, Sys_Bds = 2, Sys_Gal = 3 };
// Indexed by the Sys_ values, like the width tables below and the record arrays. The order here
// must stay in step with that enum; kRows is free of this because each row names its system.
const char kLetter[4] = {'G', 'R', 'C', 'E'};

// Satellite-ID and issue-of-data widths of each system's SSR messages.
const unsigned kSatBits[4] = {6, 5, 6, 6};
const unsigned kIodBits[4] = {8, 8, 8, 10};

// One row per system. Only the first orbit number is stored because the other three numbers follow
// it directly; the phase-bias number lies apart and needs its own column.
struct StSsrMsgRow_t {
    int iFirst;     // orbit message number; clock, code bias, combined follow
    int iPhase;     // phase-bias message number
    int iSystem;
};
const StSsrMsgRow_t kRows[] = {
    {1057, 1265, Sys_Gps},
    {1063, 1266, Sys_Glo},
    {1240, 1267, Sys_Gal},
    {1258, 1270, Sys_Bds},
};

}  // namespace

// The fields in front of the satellite list. Those a message does not carry stay zero, and the
// zeros take part in the comparison in Continues().
struct CRtcmSsrDecoder::Header {
    uint32_t uiEpoch;
    uint8_t ucInterval, ucMultiple, ucDatum, ucDispersive, ucMw;
    uint32_t uiIod, uiProvider, uiSolution, uiSats;
};

CRtcmSsrDecoder::CRtcmSsrDecoder()
{
    std::memset(m_astOrbit, 0, sizeof(m_astOrbit));
    std::memset(m_astClock, 0, sizeof(m_astClock));
    std::memset(m_astCodeBias, 0, sizeof(m_astCodeBias));
    std::memset(m_astPhaseBias, 0, sizeof(m_astPhaseBias));
}

// Sets the outputs to a usable result only when it returns true; after a false they may be
// untouched or hold the last row tried.
bool CRtcmSsrDecoder::Classify(int msgNum, int* kind, int* system, bool* combined)
{
    // Every SSR number lies in one of two short spans: most messages of a
    // stream are refused here.
    if (msgNum < 1057 || msgNum > 1270 || (msgNum > 1068 && msgNum < 1240)) return false;
    for (const StSsrMsgRow_t& row : kRows) {
        *combined = false;
        *system = row.iSystem;
        if (msgNum == row.iPhase) {
            *kind = SsrKind_PhaseBias;
            return true;
        }
        // For example, 1243 - 1240 = 3 is a combined Galileo message, stored as an orbit with the
        // combined flag set. Numbers below iFirst give a negative difference and fall to the
        // default.
        switch (msgNum - row.iFirst) {
        case 0: *kind = SsrKind_Orbit; return true;
        case 1: *kind = SsrKind_Clock; return true;
        case 2: *kind = SsrKind_CodeBias; return true;
        case 3:
            *kind = SsrKind_Orbit;
            *combined = true;
            return true;
        default: break;
        }
    }
    return false;
}

// Expects the reader just behind the 12-bit message number and leaves it at the first satellite.
// The calls to U() follow the order on the wire, so none may be moved or left out. The result is
// the reader's state after the last field, which reveals a header cut short.
bool CRtcmSsrDecoder::ReadHeader(CBitReader& r, int system, bool datum, bool phase, bool early, Header* h) const
{
    *h = Header{};
    // GLONASS counts its epoch within the day and needs 17 bits; the other systems use 20 bits for
    // the second of the week.
    h->uiEpoch = static_cast<uint32_t>(r.U(system == Sys_Glo ? 17 : 20));
    h->ucInterval = static_cast<uint8_t>(r.U(4));
    h->ucMultiple = static_cast<uint8_t>(r.U(1));
    if (early) {
        // Streams from before the provider and solution IDs: one bit (the
        // datum of orbit messages) and the IOD SSR.
        const uint8_t bit = static_cast<uint8_t>(r.U(1));
        // The bit is consumed for every kind but kept only for orbits. Provider and solution
        // remain zero in this layout.
        if (datum) h->ucDatum = bit;
        h->uiIod = static_cast<uint32_t>(r.U(4));
        h->uiSats = static_cast<uint32_t>(r.U(6));
        return r.Ok();
    }
    if (datum) h->ucDatum = static_cast<uint8_t>(r.U(1));
    h->uiIod = static_cast<uint32_t>(r.U(4));
    h->uiProvider = static_cast<uint32_t>(r.U(16));
    h->uiSolution = static_cast<uint32_t>(r.U(4));
    if (phase) {
        h->ucDispersive = static_cast<uint8_t>(r.U(1));
        h->ucMw = static_cast<uint8_t>(r.U(1));
    }
    h->uiSats = static_cast<uint32_t>(r.U(6));
    return r.Ok();
}

// Gives the part that all four record types share, so the callers need no switch of their own. Any
// kind other than the first three is taken as phase bias, and neither argument is range-checked.
StSsrCommon_t* CRtcmSsrDecoder::Common(int kind, int system)
{
    switch (kind) {
    case SsrKind_Orbit: return &m_astOrbit[system].stCommon;
    case SsrKind_Clock: return &m_astClock[system].stCommon;
    case SsrKind_CodeBias: return &m_astCodeBias[system].stCommon;
    default: return &m_astPhaseBias[system].stCommon;
    }
}

// True if the message belongs to the record being collected. Interval and multiple flag are left
// out of the comparison, since Decode() overwrites them with each message. The const_cast only
// reuses Common(); nothing is written.
bool CRtcmSsrDecoder::Continues(int kind, int system, const Header& h) const
{
    const StSsrCommon_t* c = const_cast<CRtcmSsrDecoder*>(this)->Common(kind, system);
    return m_abOpen[kind][system] && c->uiEpochTime_s == h.uiEpoch && c->uiIodSsr == h.uiIod &&
           c->uiProviderId == h.uiProvider && c->uiSolutionId == h.uiSolution;
}

// Clearing the whole record also resets its satellite count to zero, so the identity fields must
// be written after the memset. An unfinished record of another epoch is dropped here.
void CRtcmSsrDecoder::Begin(int kind, int system, const Header& h)
{
    switch (kind) {
    case SsrKind_Orbit:
        std::memset(&m_astOrbit[system], 0, sizeof(m_astOrbit[system]));
        m_astOrbit[system].ucDatum = h.ucDatum;
        break;
    case SsrKind_Clock: std::memset(&m_astClock[system], 0, sizeof(m_astClock[system])); break;
    case SsrKind_CodeBias: std::memset(&m_astCodeBias[system], 0, sizeof(m_astCodeBias[system])); break;
    default:
        std::memset(&m_astPhaseBias[system], 0, sizeof(m_astPhaseBias[system]));
        m_astPhaseBias[system].ucDispersiveConsistency = h.ucDispersive;
        m_astPhaseBias[system].ucMwConsistency = h.ucMw;
        break;
    }
    StSsrCommon_t* c = Common(kind, system);
    c->cSystem = kLetter[system];
    c->uiEpochTime_s = h.uiEpoch;
    c->uiIodSsr = h.uiIod;
    c->uiProviderId = h.uiProvider;
    c->uiSolutionId = h.uiSolution;
    m_abOpen[kind][system] = true;
}

// Walks through the message with a reader of its own and stores nothing. Decode() chooses the
// early layout only if the full one does not fit and the early one does; if neither fits, it goes
// on with the full one.
bool CRtcmSsrDecoder::Fits(const uint8_t* msg, int len, int kind, int sys, bool combined, bool early) const
{
    CBitReader r(msg, static_cast<size_t>(len));
    r.Skip(12);
    Header h;
    if (!ReadHeader(r, sys, kind == SsrKind_Orbit, kind == SsrKind_PhaseBias, early, &h)) return false;
    const size_t sat = kSatBits[sys], iod = kIodBits[sys];
    for (uint32_t s = 0; s < h.uiSats && r.Ok(); ++s) {
        r.Skip(sat);
        switch (kind) {
        // The skipped widths must equal the sums of the reads in Decode(): 22 + 20 + 20 + 21 + 19
        // + 19 = 121 for the orbit, 22 + 21 + 27 = 70 for the clock, 5 + 14 = 19 for a code bias,
        // and 9 + 8 = 17 plus 32 for each phase bias.
        case SsrKind_Orbit: r.Skip(iod + 121 + (combined ? 70 : 0)); break;
        case SsrKind_Clock: r.Skip(70); break;
        case SsrKind_CodeBias: r.Skip(19 * r.U(5)); break;
        default: {
            const uint64_t n = r.U(5);
            r.Skip(17 + 32 * n);
            break;
        }
        }
    }
    const size_t total = static_cast<size_t>(len) * 8;
    // Up to seven padding bits may remain. A GPS clock message with one satellite has 12 + 55 + 76
    // = 143 bits in 18 bytes, which leaves one.
    return r.Ok() && r.Pos() <= total && total - r.Pos() < 8;
}

// Returns a pointer into the decoder's own storage, not a copy, so a later Decode() may change
// what it points to. On null, *size is left as it was.
const uint8_t* CRtcmSsrDecoder::Record(int kind, int system, size_t* size) const
{
    if (system < 0 || system > 3) return nullptr;
    switch (kind) {
    case SsrKind_Orbit: *size = sizeof(StSsrOrbitRecord_t); return reinterpret_cast<const uint8_t*>(&m_astOrbit[system]);
    case SsrKind_Clock: *size = sizeof(StSsrClockRecord_t); return reinterpret_cast<const uint8_t*>(&m_astClock[system]);
    case SsrKind_CodeBias:
        *size = sizeof(StSsrCodeBiasRecord_t);
        return reinterpret_cast<const uint8_t*>(&m_astCodeBias[system]);
    case SsrKind_PhaseBias:
        *size = sizeof(StSsrPhaseBiasRecord_t);
        return reinterpret_cast<const uint8_t*>(&m_astPhaseBias[system]);
    default: return nullptr;
    }
}

int CRtcmSsrDecoder::Decode(const uint8_t* msg, int len)
{
    m_uiCompleted = 0;
    if (msg == nullptr || len < 2) return RtcmSsr_NotSsr;
    // The message number straight from the first 12 bits: most frames are
    // not SSR and go no further.
    const int msgNum = (static_cast<int>(msg[0]) << 4) | (msg[1] >> 4);
    int kind = 0, sys = 0;
    bool combined = false;
    if (!Classify(msgNum, &kind, &sys, &combined)) return RtcmSsr_NotSsr;
    CBitReader r(msg, static_cast<size_t>(len));
    r.U(12);
    const bool phase = kind == SsrKind_PhaseBias;
    // The layout whose fields fill the message to its last byte.
    const bool early = !Fits(msg, len, kind, sys, combined, false) && Fits(msg, len, kind, sys, combined, true);
    Header h;
    if (!ReadHeader(r, sys, kind == SsrKind_Orbit, phase, early, &h)) {
        // No record has been touched yet, so those being collected stay open.
        ++m_uiBad;
        return RtcmSsr_Bad;
    }
    // A message of another epoch (or source) starts the record afresh.
    const int kinds[2] = {kind, combined ? static_cast<int>(SsrKind_Clock) : -1};
    // A combined message feeds an orbit and a clock record, and each is checked and opened on its
    // own; -1 marks the unused second place.
    for (int k : kinds) {
        if (k >= 0 && !Continues(k, sys, h)) Begin(k, sys, h);
        if (k >= 0) {
            StSsrCommon_t* c = Common(k, sys);
            c->ucUpdateInterval = h.ucInterval;
            c->ucMultipleMessage = h.ucMultiple;
        }
    }

    for (uint32_t s = 0; s < h.uiSats; ++s) {
        const uint8_t sat = static_cast<uint8_t>(r.U(kSatBits[sys]));
        switch (kind) {
        case SsrKind_Orbit: {
            const uint32_t iod = static_cast<uint32_t>(r.U(kIodBits[sys]));
            // Each value is an integer count scaled to metres or metres per second: a raw radial
            // value of -125 becomes -0.0125 m. The declarations are evaluated from left to right,
            // which keeps the reads in wire order.
            const double dr = r.S(22) * 0.1e-3, da = r.S(20) * 0.4e-3, dc = r.S(20) * 0.4e-3;
            const double vr = r.S(21) * 0.001e-3, va = r.S(19) * 0.004e-3, vc = r.S(19) * 0.004e-3;
            StSsrOrbitRecord_t& o = m_astOrbit[sys];
            if (o.stCommon.uiSatCount < SSR_MAX_SATS) {
                StSsrOrbitSat_t& e = o.astSat[o.stCommon.uiSatCount++];
                e.ucSat = sat;
                e.uiIode = iod;
                e.dRadial_m = dr;
                e.dAlong_m = da;
                e.dCross_m = dc;
                e.dRadialRate_mps = vr;
                e.dAlongRate_mps = va;
                e.dCrossRate_mps = vc;
            } else {
                // The bits were read before the test for room, so the reader stands at the right
                // place for the next satellite even when this one is dropped.
                ++m_uiDropped;
            }
            if (!combined) break;
        }
            // fall through: the clock part of a combined message
            [[fallthrough]];
        case SsrKind_Clock: {
            const double c0 = r.S(22) * 0.1e-3, c1 = r.S(21) * 0.001e-3, c2 = r.S(27) * 0.00002e-3;
            StSsrClockRecord_t& c = m_astClock[sys];
            if (c.stCommon.uiSatCount < SSR_MAX_SATS) {
                StSsrClockSat_t& e = c.astSat[c.stCommon.uiSatCount++];
                e.ucSat = sat;
                e.dC0_m = c0;
                e.dC1_mps = c1;
                e.dC2_mps2 = c2;
            } else {
                ++m_uiDropped;
            }
            break;
        }
        case SsrKind_CodeBias: {
            const uint32_t n = static_cast<uint32_t>(r.U(5));
            StSsrCodeBiasRecord_t& b = m_astCodeBias[sys];
            // A null e means the record is full. The biases are still read below, because skipping
            // them would put all later satellites out of step.
            StSsrCodeBiasSat_t* e = b.stCommon.uiSatCount < SSR_MAX_SATS ? &b.astSat[b.stCommon.uiSatCount++] : nullptr;
            if (e == nullptr) ++m_uiDropped;
            if (e != nullptr) e->ucSat = sat;
            for (uint32_t k = 0; k < n; ++k) {
                const uint8_t sig = static_cast<uint8_t>(r.U(5));
                const double bias = r.S(14) * 0.01;
                if (e == nullptr) continue;
                if (e->ucCount >= SSR_MAX_BIASES) {
                    ++m_uiDropped;
                    continue;
                }
                e->astBias[e->ucCount].ucSignal = sig;
                e->astBias[e->ucCount].dBias_m = bias;
                ++e->ucCount;
            }
            break;
        }
        default: {
            const uint32_t n = static_cast<uint32_t>(r.U(5));
            const uint32_t yaw = static_cast<uint32_t>(r.U(9));
            const int8_t yawRate = static_cast<int8_t>(r.S(8));
            StSsrPhaseBiasRecord_t& b = m_astPhaseBias[sys];
            StSsrPhaseBiasSat_t* e = b.stCommon.uiSatCount < SSR_MAX_SATS ? &b.astSat[b.stCommon.uiSatCount++] : nullptr;
            if (e == nullptr) {
                ++m_uiDropped;
            } else {
                e->ucSat = sat;
                // Nine bits over 256 give a range from 0 to just under 2; a raw 128 is 0.5.
                e->fYaw = static_cast<float>(yaw / 256.0);
                e->cYawRate = yawRate;
            }
            for (uint32_t k = 0; k < n; ++k) {
                StSsrPhaseBias_t p = {};
                p.ucSignal = static_cast<uint8_t>(r.U(5));
                p.ucIntegerIndicator = static_cast<uint8_t>(r.U(1));
                p.ucWideLaneIndicator = static_cast<uint8_t>(r.U(2));
                p.ucDiscontinuity = static_cast<uint8_t>(r.U(4));
                p.dBias_m = r.S(20) * 0.0001;
                if (e == nullptr) continue;
                if (e->ucCount >= SSR_MAX_BIASES) {
                    ++m_uiDropped;
                    continue;
                }
                e->astBias[e->ucCount++] = p;
            }
            break;
        }
        }
        if (!r.Ok()) break;
    }
    // Satellites already appended remain in the record, but closing it makes the next message of
    // this kind and system begin a cleared one, even for the same epoch.
    if (!r.Ok()) {
        // A message shorter than its satellites: the epoch's record is not
        // sent half-filled.
        for (int k : kinds)
            if (k >= 0) m_abOpen[k][sys] = false;
        ++m_uiBad;
        return RtcmSsr_Bad;
    }
    // More messages of this epoch are announced, so the record stays open and m_uiCompleted stays
    // zero.
    if (h.ucMultiple != 0) return RtcmSsr_Pending;
    for (int k : kinds) {
        if (k < 0) continue;
        // Each kind takes four bits, one per system, so a combined message sets two bits. Closing
        // the record does not clear it: it can be read until the next Begin().
        m_uiCompleted |= 1u << (k * 4 + sys);
        m_abOpen[k][sys] = false;
    }
    return RtcmSsr_Complete;
}
