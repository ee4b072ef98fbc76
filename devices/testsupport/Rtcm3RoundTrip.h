// Test helpers: one base epoch with every signal slot our RTCM 3 encoder
// writes, for every system its MSM writers take that the decoders read
// back, and the frames the encoder makes of it.
#ifndef ZOL_DEVICES_TESTSUPPORT_RTCM3ROUNDTRIP_H
#define ZOL_DEVICES_TESTSUPPORT_RTCM3ROUNDTRIP_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gnss/constants/GnssConstants.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/obs/ObsRecords.h"
#include "rtcm/decoder/RTCMDecoder.h"
#include "rtcm/rtcm3/Rtcm3Encoder.h"
#include "rtcm/station/RTCMLockTables.h"

namespace rtcm3rt
{
using Bytes = std::vector<unsigned char>;

// One signal of the epoch: satellite number, system bits of the status, the
// observation's signal type, the signal type the decoders give it back
// (types that share a slot come back as the slot's) and its MSM signal ID.
struct Signal {
    int sat;
    uint32_t system;
    int type;
    int typeBack;
    int sigId;
};

// GPS (1C, 2W, 2X, 5Q), QZSS (1C, 2P, 2X, 5Q), GLONASS (1C, 2P), Galileo
// (1C, 7Q, 5Q), BDS (2I, 7I, 6I and this
// design's B1C 7 and B2a 19); two satellites of most systems.
inline const std::vector<Signal>& Signals()
{
    static const std::vector<Signal> k = {
        {5, 0, 0, 0, 2},      {5, 0, 9, 9, 10},     {5, 0, 17, 17, 17},   {5, 0, 14, 14, 23},
        {27, 0, 0, 0, 2},     {27, 0, 9, 9, 10},
        {33, 0, 0, 0, 2},     {33, 0, 9, 9, 8},     {33, 0, 17, 17, 17},  {33, 0, 14, 14, 23},
        {40, 1, 0, 0, 2},     {40, 1, 5, 5, 9},     {59, 1, 0, 0, 2},     {59, 1, 17, 5, 9},
        {80, 3, 2, 2, 2},     {80, 3, 17, 17, 15},  {80, 3, 12, 12, 23},  {105, 3, 2, 2, 2},
        {170, 4, 0, 0, 2},    {170, 4, 17, 17, 14}, {170, 4, 21, 21, 8},  {170, 4, 8, 8, 7},
        {170, 4, 12, 12, 19}, {222, 4, 0, 0, 2},    {222, 4, 21, 21, 8},
    };
    return k;
}

// The GLONASS channel code (channel + 7) of the two GLONASS satellites.
inline int GloCode(int sat) { return sat == 40 ? 3 : 12; }

inline double Wavelength(const Signal& s)
{
    if (s.system == 1)
        return s.type == 0 ? GloG1Wavelength_m(GloCode(s.sat) - 7) : GloG2Wavelength_m(GloCode(s.sat) - 7);
    switch (s.type) {
    case 0: return s.system == 4 ? kBdsB1IWavelength_m : kGpsL1Wavelength_m;
    case 2:
    case 8: return kGpsL1Wavelength_m;
    case 9: return kGpsL2Wavelength_m;
    case 17: return s.system == 0 ? kGpsL2Wavelength_m : kGalileoE5bWavelength_m;
    case 21: return kBdsB3IWavelength_m;
    default: return kGpsL5Wavelength_m; // 12, 14
    }
}

// Values of each signal at GPS seconds of week t: a range per satellite,
// a code bias per signal, a phase off the code by a fraction of a cycle, a
// Doppler of the range rate's sign (the satellite recedes or approaches).
inline StRangeObs_t Observation(const Signal& s, double t)
{
    StRangeObs_t o;
    std::memset(&o, 0, sizeof o);
    const double rate = -420.0 + 9.5 * s.sat; // m/s
    const double range = 2.05e7 + 1.0e5 * (s.sat % 17) + 1.25 * s.type + rate * (t - 345600.0);
    const double lam = Wavelength(s);
    o.usSatIndex = static_cast<uint16_t>(s.sat);
    o.usGloFreq = static_cast<uint16_t>(s.system == 1 ? GloCode(s.sat) : 0);
    o.dPsr = range;
    o.dAdr = range / lam + 0.3 + 0.01 * s.type;
    o.fDoppler = static_cast<float>(rate / lam);
    o.fCn0 = 38.25f + static_cast<float>(s.type % 7);
    o.fLockTime = 300.0f;
    o.uiTrackStatus = (s.system << 16) | (static_cast<uint32_t>(s.type) << 21) | 0x1C00u;
    return o;
}

inline std::unique_ptr<StRangeEpoch_t> Epoch(uint16_t week, uint32_t ms)
{
    auto e = std::make_unique<StRangeEpoch_t>();
    std::memset(e.get(), 0, sizeof *e);
    e->stHeader.usWeek = week;
    e->stHeader.uiMsOfWeek = ms;
    e->stHeader.ucTimeStatus = 160;
    for (const Signal& s : Signals()) e->astObs[e->uiObsCount++] = Observation(s, ms * 0.001);
    return e;
}

// The station of the round trip: ECEF metres.
inline CCoord Station() { return CCoord(-3961904.9012, 3348993.7654, 3698211.8321); }

// The encoder, its lock tables and an empty ephemeris store.
struct Encoder {
    std::unique_ptr<CRTCMMsgV31Encoder> enc{new CRTCMMsgV31Encoder};
    std::unique_ptr<StRTCMLockTables_t> locks{new StRTCMLockTables_t};
    std::unique_ptr<CEphemeris> store{new CEphemeris};
    Encoder(int station = 7)
    {
        ResetRTCMLockTables(locks.get());
        enc->m_iStationId = station;
    }
    void Run(const StRangeEpoch_t& e)
    {
        const CCoord ref = Station();
        enc->Encode(&e, store.get(), &ref, locks.get());
    }
    Bytes Take(int n, const Bytes& buf) const { return Bytes(buf.begin(), buf.begin() + (n > 0 ? n : 0)); }
    Bytes Msm(int system, int type, int part = 0)
    {
        Bytes b(1200, 0);
        return Take(enc->EncodeMsm(b.data(), static_cast<int>(b.size()), system, type, part), b);
    }
    Bytes Station1005()
    {
        Bytes b(64, 0);
        return Take(enc->Encode1005(b.data(), static_cast<int>(b.size())), b);
    }
    // The MSM frames of one type for every system the decoders read, in the
    // order our encoder sends them; the last BDS part closes the epoch.
    std::vector<Bytes> MsmFrames(int type)
    {
        enc->m_iClosingMsmLogId = 1591 + type; // RTCM1121-RTCM1127 are logs 1592-1598
        std::vector<Bytes> out;
        for (int sys : {MSM_GPS, MSM_GLO, MSM_GAL, MSM_QZS}) out.push_back(Msm(sys, type));
        for (int part = 0; part < enc->m_usBdsPartCount; ++part) out.push_back(Msm(MSM_BDS, type, part));
        return out;
    }
};

// What a rover knows before the stream of MSM `type` at GPS seconds of week
// t: the GLONASS channels it tracks (MSM3, MSM4 and MSM6 carry none) and,
// for MSM3, whose ranges are sent modulo a light-millisecond, approximate
// ranges (those the ephemerides would give, a few km off).
inline void PrepareDecoder(RTCMDecoder& d, int type, double t)
{
    for (int sat : {40, 59}) {
        StGloChannel_t& c = d.m_clGlo.m_astGloChannel[sat - 38];
        c.usSatIndex = static_cast<uint16_t>(sat);
        c.usChannelCode = static_cast<uint16_t>(GloCode(sat));
        c.iValid = 1;
    }
    if (type != 3) return;
    StApproxRangeTable_t& r = d.m_stApproxRange;
    for (const Signal& s : Signals()) {
        r.astEntry[s.sat].iValid = 1;
        r.astEntry[s.sat].iSat = s.sat;
        r.astEntry[s.sat].dRange = Observation(s, t).dPsr + 3000.0;
    }
    r.dEpochTime = t;
    SetApproxRangeEnabled(&r, 1);
}

// The payload of a frame (its three header bytes and CRC taken off).
inline Bytes Payload(const Bytes& frame)
{
    if (frame.size() < 6) return {};
    return Bytes(frame.begin() + 3, frame.end() - 3);
}

} // namespace rtcm3rt

#endif
