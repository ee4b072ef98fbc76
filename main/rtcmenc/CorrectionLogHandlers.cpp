/*
 * Turns a log request for correction data into bytes appended to the caller's output buffer,
 * choosing the encoder method by the message ID in the log's type entry. The handlers share one
 * pattern: the incoming record is validated and supplies the encoder and ephemeris pointers, the
 * message is written behind the bytes already in the buffer, and the length is advanced last. A
 * return of 2 means the arguments or the needed encoder were refused, while 0 means the request
 * was handled, even if nothing was written. The RTCM 2.3 and CMR handlers also derive an output
 * slot from the port address and pass it to their encoders. Some messages take their data from the
 * global environment instead, so it must be set for these to produce output.
 */
#include "main/rtcmenc/CorrectionLogHandlers.h"

#include <cstring>

#include "common/enumtext/zol_enumtext.h"
#include "main/env/ZolEnvironment.h"
#include "gnss/ephem/Ephemeris.h"
#include "main/base/module/ZolModule.h"
#include "main/rtcmenc/NRTCMEncoderMgr.h"

namespace {

// The whole output area is the capacity: a writer never writes beyond it,
// whatever the number of frames of a looped log.
constexpr int kCapacity = ZOL_LOG_OUT_CAPACITY;

const StCorrHandlerRecord_t* Record(const void* record, int length, char* out, int* outLen)
{
    // The negative length is rejected before the cast, because size_t would turn it into a huge
    // value that passes the size test. A full buffer, *outLen equal to kCapacity, is still
    // accepted; Room then returns 0.
    if (record == nullptr || out == nullptr || outLen == nullptr || length < 0 ||
        static_cast<size_t>(length) < sizeof(StCorrHandlerRecord_t) || *outLen < 0 || *outLen > kCapacity)
        return nullptr;
    return static_cast<const StCorrHandlerRecord_t*>(record);
}

// Bytes written during the current call are counted in used and not yet in *outLen, so both are
// subtracted. At and Room must get the same used, or the capacity given to an encoder no longer
// matches its write position.
int Room(const int* outLen, int used) { return kCapacity - *outLen - used; }

uint8_t* At(char* out, const int* outLen, int used) { return reinterpret_cast<uint8_t*>(out + *outLen + used); }

// The experimental messages 29-37 from the main device's stores; -1 for an
// identifier that is none of them.
int WriteIgmas(CRTCMMsgV31Encoder& e, int logId, char* out, const int* outLen)
{
    // ID 37 is refused although its neighbours are accepted; the encoder method numbered 37 is
    // reached through ID 38 below.
    if (logId < 29 || logId > 38 || logId == 37) return -1;
    const StZolEnviroment_t* env = g_pstZolEnviroment;
    // Without an environment the result is 0, not -1: the ID is known but there is nothing to
    // encode. The caller advances the length only for positive results, so either value leaves the
    // output as it was.
    if (env == nullptr) return 0;
    const StBBNavStores_t& nav = env->stNavStores;
    int used = 0;
    auto one = [&](int n) { used += n; };
    switch (logId) {
    case 29:
    case 30:
        // The second bound keeps the index inside the store should BDS_SAT_COUNT be smaller than
        // 63. Cells not marked present are skipped, so the number of frames follows the number of
        // stored ephemerides.
        for (int k = 0; k < 63 && k < static_cast<int>(BDS_SAT_COUNT); ++k) {
            const StBds3EphCell_t& c = logId == 29 ? nav.astBds3B1cEph[k] : nav.astBds3B2aEph[k];
            if (c.stFlags.ucPresent == 0) continue;
            one(logId == 29 ? e.EncodeIgmas29(At(out, outLen, used), Room(outLen, used), &c.stEph)
                            : e.EncodeIgmas30(At(out, outLen, used), Room(outLen, used), &c.stEph));
        }
        break;
    case 31:
    case 33: {
        // Both IDs send the same eight values, four alpha followed by four beta; just the source
        // differs, the BDS set for 31 and the GPS set for 33.
        const StIonoParams_t& p = logId == 31 ? nav.stBdsIonoUtc.stParams : nav.stGpsIonoUtc.stParams;
        const double c[8] = {p.dAlpha[0], p.dAlpha[1], p.dAlpha[2], p.dAlpha[3],
                             p.dBeta[0],  p.dBeta[1],  p.dBeta[2],  p.dBeta[3]};
        one(logId == 31 ? e.EncodeIgmas31(At(out, outLen, used), Room(outLen, used), c)
                        : e.EncodeIgmas33(At(out, outLen, used), Room(outLen, used), c));
        break;
    }
    case 32: {
        float f[9];
        // The store holds raw bytes, so the nine floats are copied out instead of being read
        // through a cast pointer, which could break alignment and aliasing rules.
        std::memcpy(f, nav.stIonoUtcSet.aucData, sizeof f);
        one(e.EncodeIgmas32(At(out, outLen, used), Room(outLen, used), f));
        break;
    }
    case 34: one(e.EncodeIgmas34(At(out, outLen, used), Room(outLen, used), env->stSavedIono.aucGalIono)); break;
    case 35:
        one(e.EncodeIgmas35(At(out, outLen, used), Room(outLen, used), reinterpret_cast<const uint8_t*>(&nav.stWaClock),
                            sizeof nav.stWaClock));
        break;
    case 36: one(e.EncodeIgmas36(At(out, outLen, used), Room(outLen, used))); break;
    case 38: one(e.EncodeIgmas37(At(out, outLen, used), Room(outLen, used))); break;
    default: break;
    }
    return used;
}

// The writer of one RTCM 3 log; -1 for an identifier the table does not hold.
int WriteRtcm3(const StCorrHandlerRecord_t& r, int logId, char* out, const int* outLen)
{
    CRTCMMsgV31Encoder& e = *r.pRtcm3;
    const CEphemeris* s = r.pEphemeris;
    int used = 0;
    // The arguments of one() are evaluated before its body runs, so At and Room see the total of
    // the earlier frames and the new frame lands directly behind them.
    auto one = [&](int n) { used += n; };
    // Four consecutive blocks of seven IDs, one per system, with the MSM number given by the
    // position in the block. For example 1488 lies in the Galileo block starting at 1486, so it
    // yields 1488 - 1486 + 1 = 3, MSM3.
    if (logId >= 1472 && logId <= 1499) {
        const int system = logId <= 1478 ? MSM_GPS : logId <= 1485 ? MSM_GLO : logId <= 1492 ? MSM_GAL : MSM_QZS;
        const int first = system == MSM_GPS ? 1472 : system == MSM_GLO ? 1479 : system == MSM_GAL ? 1486 : 1493;
        one(e.EncodeMsm(At(out, outLen, used), Room(outLen, used), system, logId - first + 1, 0));
        return used;
    }
    // BDS has its own block of seven IDs, and one request makes three encoder calls, parts 0 to 2,
    // appended in that order. ID 1595 gives MSM number 4.
    if (logId >= 1592 && logId <= 1598) {
        for (int part = 0; part < 3; ++part)
            one(e.EncodeMsm(At(out, outLen, used), Room(outLen, used), MSM_BDS, logId - 1592 + 1, part));
        return used;
    }
    switch (logId) {
    case 784: one(e.Encode1001(At(out, outLen, used), Room(outLen, used))); break;
    case 785: one(e.Encode1002(At(out, outLen, used), Room(outLen, used))); break;
    case 786: one(e.Encode1003(At(out, outLen, used), Room(outLen, used))); break;
    case 787: one(e.Encode1004(At(out, outLen, used), Room(outLen, used))); break;
    case 788: one(e.Encode1005(At(out, outLen, used), Room(outLen, used))); break;
    case 789: one(e.Encode1006(At(out, outLen, used), Room(outLen, used))); break;
    case 790: one(e.Encode1007(At(out, outLen, used), Room(outLen, used))); break;
    case 854: one(e.Encode1008(At(out, outLen, used), Room(outLen, used))); break;
    case 791: one(e.Encode1009(At(out, outLen, used), Room(outLen, used))); break;
    case 793: one(e.Encode1010(At(out, outLen, used), Room(outLen, used))); break;
    case 899: one(e.Encode1011(At(out, outLen, used), Room(outLen, used))); break;
    case 900: one(e.Encode1012(At(out, outLen, used), Room(outLen, used))); break;
    case 2043: one(e.Encode1013(At(out, outLen, used), Room(outLen, used))); break;
    case 998: one(e.Encode1033(At(out, outLen, used), Room(outLen, used))); break;
    case 2104: one(e.Encode1104(At(out, outLen, used), Room(outLen, used))); break;
    case 901:
        // The satellite loops here test the ephemeris pointer in their condition, so a record
        // without one writes nothing and still counts as handled. The bounds are the receiver's
        // own satellite numbers: GPS is 1 to 32, and the GLONASS, Galileo and BDS loops start at
        // 38, 75 and 161.
        for (unsigned sat = 1; s != nullptr && sat <= 32; ++sat)
            one(e.Encode1019(At(out, outLen, used), Room(outLen, used), s->GetGpsEphem(sat, EPHEM_KEY_CURRENT)));
        break;
    case 2064:
        for (unsigned sat = 33; s != nullptr && sat <= 37; ++sat)
            one(e.Encode1044(At(out, outLen, used), Room(outLen, used), s->GetGpsEphem(sat, EPHEM_KEY_CURRENT)));
        break;
    case 902:
        for (unsigned sat = 38; s != nullptr && sat <= 61; ++sat)
            one(e.Encode1020(At(out, outLen, used), Room(outLen, used), s->GetGloEphem(sat, EPHEM_KEY_CURRENT)));
        break;
    case 63:
    case 2044:
        // Both IDs send the same BDS ephemerides; the last argument selects whether the encoder is
        // given 63 or 1042 as message number.
        for (unsigned sat = 161; s != nullptr && sat <= 223; ++sat)
            one(e.Encode1042(At(out, outLen, used), Room(outLen, used), s->GetBdsEphem(sat, EPHEM_KEY_CURRENT),
                             logId == 63 ? 63 : 1042));
        break;
    case 2045:
    case 2065:
        for (unsigned sat = 75; s != nullptr && sat <= 110; ++sat) {
            const StGalEphem_t* g = s->GetGalEphem(sat, EPHEM_KEY_CURRENT);
            one(logId == 2045 ? e.Encode1045(At(out, outLen, used), Room(outLen, used), g)
                              : e.Encode1046(At(out, outLen, used), Room(outLen, used), g));
        }
        break;
    case 4011:
        for (unsigned sat = 161; s != nullptr && sat <= 223; ++sat)
            one(e.Encode4011(At(out, outLen, used), Room(outLen, used), s->GetBdsEphem(sat, EPHEM_KEY_CURRENT)));
        break;
    // Nothing has been written when this is reached, so WriteIgmas can start its own count from
    // zero at the same output position.
    default: return WriteIgmas(e, logId, out, outLen);
    }
    return used;
}

} // namespace

int CorrectionOutputSlot(unsigned portAddr)
{
    // Port addresses 4 to 11 map straight to slots 13 to 20, for example 4 + 9 = 13; other
    // addresses, including the 0 used for a null port, are left to GetRTCMPortID.
    if (portAddr >= 4 && portAddr <= 11) return static_cast<int>(portAddr) + 9;
    return GetRTCMPortID(portAddr);
}

int Rtcm3LogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                    const StLogTypeEntry_t* entry)
{
    const StCorrHandlerRecord_t* r = Record(record, length, out, outLen);
    if (r == nullptr || entry == nullptr || r->pRtcm3 == nullptr) return 2;
    (void)port;
    const int n = WriteRtcm3(*r, static_cast<int>(entry->uiMsgId), out, outLen);
    // An unknown ID comes back as -1 and must not shorten the output, so only a positive count is
    // added. The handler still returns 0 in that case.
    if (n > 0) *outLen += n;
    return 0;
}

int Rtcmv32LogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                      const StLogTypeEntry_t* entry)
{
    const StCorrHandlerRecord_t* r = Record(record, length, out, outLen);
    // This handler serves the single ID 60000 and refuses others with 2, unlike Rtcm3LogHandler,
    // which answers an unknown ID with 0 and no output.
    if (r == nullptr || entry == nullptr || entry->uiMsgId != 60000 || r->pRtcm3 == nullptr) return 2;
    (void)port;
    CRTCMMsgV31Encoder& e = *r->pRtcm3;
    // With no satellites in the epoch nothing is sent, not even the 1006 and 1033 messages that
    // would otherwise be due.
    if (e.m_usSatCount == 0) return 0;
    int used = 0;
    // 1006 and 1033 go out only when the epoch time is a multiple of ten seconds: 20000 ms
    // qualifies, 21000 ms does not. They precede the observations of the same epoch.
    if (e.m_uiEpochMs % 10000 == 0) {
        used += e.Encode1006(At(out, outLen, used), Room(outLen, used));
        used += e.Encode1033(At(out, outLen, used), Room(outLen, used));
    }
    // One pass over the satellite list finds which systems are present, so that no MSM4 is
    // requested for a system without satellites. Entries whose system value is 2, or whose number
    // lies outside the four ranges, set no flag.
    bool has[MSM_SYSTEMS] = {};
    for (int i = 0; i < e.m_usSatCount; ++i) {
        const int s = e.m_ausSatList[i];
        if (e.m_aucSatSystem[i] == 2) continue;
        if (s >= 1 && s <= 32) has[MSM_GPS] = true;
        else if (s >= 38 && s <= 61) has[MSM_GLO] = true;
        else if (s >= 75 && s <= 110) has[MSM_GAL] = true;
        else if (s >= 161 && s <= 223) has[MSM_BDS] = true;
    }
    if (has[MSM_GPS]) used += e.EncodeMsm(At(out, outLen, used), Room(outLen, used), MSM_GPS, 4, 0);
    if (has[MSM_GLO]) used += e.EncodeMsm(At(out, outLen, used), Room(outLen, used), MSM_GLO, 4, 0);
    if (has[MSM_GAL]) used += e.EncodeMsm(At(out, outLen, used), Room(outLen, used), MSM_GAL, 4, 0);
    if (has[MSM_BDS])
        for (int part = 0; part < 2; ++part)
            used += e.EncodeMsm(At(out, outLen, used), Room(outLen, used), MSM_BDS, 4, part);
    *outLen += used;
    return 0;
}

int Rtcm1020bLogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                        const StLogTypeEntry_t* entry)
{
    const StCorrHandlerRecord_t* r = Record(record, length, out, outLen);
    if (r == nullptr || entry == nullptr) return 2;
    (void)port;
    const StZolEnviroment_t* env = g_pstZolEnviroment;
    const CEphemeris* s = r->pEphemeris;
    int used = 0;
    // A missing environment or ephemeris store ends the loop at once; used stays 0 and the output
    // length is then set to 0, not left unchanged.
    for (unsigned sat = 38; env != nullptr && s != nullptr && sat <= 61; ++sat) {
        const StGloEphem_t* e = s->GetGloEphem(sat, EPHEM_KEY_CURRENT);
        // An entry with satellite index 0 is treated as empty and gets no record.
        if (e == nullptr || e->usSatIndex == 0) continue;
        // Writing starts at out itself, not behind *outLen, so the remaining room is counted from
        // the full capacity. A stored leap second count of 0 is taken as not set and replaced by
        // 18.
        used += WriteGlo1020bRecord(reinterpret_cast<uint8_t*>(out) + used, kCapacity - used, env->stHeaderTemplate, *e,
                                    env->iLeapSeconds != 0 ? env->iLeapSeconds : 18);
    }
    // The records replace whatever the output held.
    *outLen = used;
    return 0;
}

int Rtcm23LogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                     const StLogTypeEntry_t* entry)
{
    const StCorrHandlerRecord_t* r = Record(record, length, out, outLen);
    if (r == nullptr || entry == nullptr || r->pRtcm23 == nullptr) return 2;
    CRTCMMsgV23Encoder& e = *r->pRtcm23;
    const int slot = CorrectionOutputSlot(port != nullptr ? port->ucPortAddr : 0);
    uint8_t* p = At(out, outLen, 0);
    const int room = Room(outLen, 0);
    int n = 0;
    switch (entry->uiMsgId) {
    case 396: n = e.WriteType1(p, room, slot); break;
    case 402: n = e.WriteType3(p, room, slot); break;
    case 403: n = e.WriteType9(p, room, slot); break;
    case 868: n = e.WriteType31(p, room, slot); break;
    case 878: n = e.WriteType32(p, room, slot); break;
    case 404: n = e.WriteType34(p, room, slot); break;
    case 879: {
        // Three messages are packed back to back, and each negative result is set to 0 before it
        // serves as an offset. With results 100, -1 and 60, the BDS part starts at p + 100 and n
        // becomes 160, so one failed part neither moves the next one backwards nor suppresses it.
        int a = e.WriteType41Gps(p, room, slot);
        if (a < 0) a = 0;
        int b = e.WriteType41Glonass(p + a, room - a, slot);
        if (b < 0) b = 0;
        int c = e.WriteType41Bds(p + a + b, room - a - b, slot);
        if (c < 0) c = 0;
        n = a + b + c;
        break;
    }
    case 880: n = e.WriteType42(p, room, slot); break;
    case 399: n = e.WriteRtcm1819(p, room, slot); break;
    default: break;
    }
    // An ID not in the switch leaves n at 0, and a negative result from a writer is ignored; in
    // both cases the output length is unchanged and 0 is returned.
    if (n > 0) *outLen += n;
    return 0;
}

int CmrLogHandler(const void* record, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t* entry)
{
    const StCorrHandlerRecord_t* r = Record(record, length, out, outLen);
    if (r == nullptr || entry == nullptr || r->pCmr == nullptr) return 2;
    CRTCMCMREncoder& e = *r->pCmr;
    // The slot is passed to whichever CMR writer is chosen, so the port matters here, whereas the
    // RTCM 3 handlers ignore it.
    const int slot = CorrectionOutputSlot(port != nullptr ? port->ucPortAddr : 0);
    uint8_t* p = At(out, outLen, 0);
    const int room = Room(outLen, 0);
    int n = 0;
    switch (entry->uiMsgId) {
    case 105: n = e.WriteCmrRef(p, room, slot); break;
    case 310: n = e.WriteCmrDesc(p, room, slot); break;
    case 103: n = e.WriteCmrObs(p, room, slot); break;
    case 882: n = e.WriteCmrGloObs(p, room, slot); break;
    case 2011: n = e.WriteCmrBdsObs(p, room, slot); break;
    default: break;
    }
    if (n > 0) *outLen += n;
    return 0;
}
