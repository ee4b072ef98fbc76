// RTCM 3 encoder: frames built by hand from RTCM 10403 field tables, round
// trips through the project's decoders and through an independent decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "rtcm/bits/BitIO.h"
#include "gnss/ephem/Ephemeris.h"
#include "rtcm/rtcm3/RTCMBDSGALDecoder.h"
#include "rtcm/rtcm3/RTCMGPSDecoder.h"
#include "rtcm/rtcm3/RTCMMsmView.h"
#include "rtcm/rtcm3/Rtcm3Encoder.h"
#include "gnss/time/GPSTime.h"

using rtcm3test::Bytes;

namespace {

constexpr double kLightMs = 299792.458;
constexpr uint32_t kGps = 0u << 16, kGlo = 1u << 16, kGal = 3u << 16, kBds = 4u << 16;

StRangeObs_t Obs(int sat, uint32_t sys, int type, double psr, double adr, float dop, float cn0 = 45.0f,
                 float lock = 100.0f, int glo = 7)
{
    StRangeObs_t o;
    std::memset(&o, 0, sizeof o);
    o.usSatIndex = static_cast<uint16_t>(sat);
    o.usGloFreq = static_cast<uint16_t>(glo);
    o.dPsr = psr;
    o.dAdr = adr;
    o.fDoppler = dop;
    o.fCn0 = cn0;
    o.fLockTime = lock;
    o.uiTrackStatus = sys | (static_cast<uint32_t>(type) << 21) | 0x1C00u;
    return o;
}

std::unique_ptr<StRangeEpoch_t> Epoch(uint16_t week, uint32_t ms, const std::vector<StRangeObs_t>& obs)
{
    auto e = std::make_unique<StRangeEpoch_t>();
    std::memset(e.get(), 0, sizeof *e);
    e->stHeader.usWeek = week;
    e->stHeader.uiMsOfWeek = ms;
    e->stHeader.ucTimeStatus = 160;
    e->uiObsCount = static_cast<uint32_t>(obs.size());
    for (size_t i = 0; i < obs.size() && i < MAX_RANGE_OBS; ++i) e->astObs[i] = obs[i];
    return e;
}

struct Enc {
    std::unique_ptr<CRTCMMsgV31Encoder> enc{new CRTCMMsgV31Encoder};
    std::unique_ptr<StRTCMLockTables_t> locks{new StRTCMLockTables_t};
    std::unique_ptr<CEphemeris> store{new CEphemeris};
    Enc() { ResetRTCMLockTables(locks.get()); }
    void Run(const StRangeEpoch_t& e, const CCoord* ref = nullptr)
    {
        CCoord zero(0, 0, 0);
        enc->Encode(&e, store.get(), ref != nullptr ? ref : &zero, locks.get());
    }
    Bytes Write(int (CRTCMMsgV31Encoder::*w)(uint8_t*, int), int capacity = 1200)
    {
        Bytes b(1200, 0);
        const int n = (enc.get()->*w)(b.data(), capacity);
        b.resize(static_cast<size_t>(n > 0 ? n : 0));
        return b;
    }
    Bytes Msm(int system, int type, int part = 0, int capacity = 1200)
    {
        Bytes b(1200, 0);
        const int n = enc->EncodeMsm(b.data(), capacity, system, type, part);
        b.resize(static_cast<size_t>(n > 0 ? n : 0));
        return b;
    }
};

// Payload of a frame after its CRC is checked.
Bytes Payload(const Bytes& f)
{
    EXPECT_GE(f.size(), 6u);
    if (f.size() < 6) return {};
    const size_t n = (static_cast<size_t>(f[1] & 3) << 8) | f[2];
    EXPECT_EQ(f[0], 0xD3);
    EXPECT_EQ(n + 6, f.size());
    const unsigned crc = crc24q_hash(0, reinterpret_cast<const char*>(f.data()), static_cast<int>(n + 3)) & 0xFFFFFFu;
    EXPECT_EQ(crc, (static_cast<unsigned>(f[n + 3]) << 16) | (f[n + 4] << 8) | f[n + 5]) << "CRC-24Q";
    return Bytes(f.begin() + 3, f.begin() + 3 + static_cast<long>(n));
}

// Fields in transmission order: width, value (two's complement within width).
struct Field {
    unsigned width;
    int64_t value;
};

Bytes Pack(const std::vector<Field>& fields)
{
    Bytes b(1100, 0);
    CBitWriter w(b.data(), b.size());
    for (const Field& f : fields) w.S(f.width, f.value);
    b.resize((w.Pos() + 7) / 8);
    return b;
}

// ---- hand-built frames -----------------------------------------------------

// Frames against the RTCM 10403 field lists, one satellite and one signal
// where the message carries observations.
TEST(Rtcm3Encoder, FramesFieldByField)
{
    Enc x;
    x.enc->m_iStationId = 100;
    x.enc->m_dAntHeight = 1.2345;
    x.enc->m_iLeapSeconds = 18;
    // GPS 3 with L1 C/A: 21,000,100.02 m, phase 2.5 m above the code range.
    const double psr = 21000100.02;
    const double lam1 = 0.19029367279836487;
    auto e = Epoch(2320, 345600000, {Obs(3, kGps, 0, psr, (psr + 2.5) / lam1, 1000.0f, 45.5f, 0.5f)});
    CCoord ref(2148744.3456, -4426640.9876, 4044675.1234);
    x.Run(*e, &ref);
    const int64_t N = static_cast<int64_t>(psr / kLightMs);                             // 70
    const int64_t rough = static_cast<int64_t>(std::floor((psr - N * kLightMs) / (kLightMs / 1024) + 0.5));
    const double R = N * kLightMs + rough * kLightMs / 1024;
    const double rate = 1000.0 * lam1;                                                   // m/s, receding is +
    // The phase as aligned to the code at lock start (whole cycles).
    const double ph = ((psr + 2.5) / lam1 + x.locks->aiPhaseOffset[5 * (3 - 1)]) * lam1;
    struct Case {
        const char* name;
        Bytes frame;
        std::vector<Field> fields;
    };
    const std::vector<Case> cases = {
        {"1005", x.Write(&CRTCMMsgV31Encoder::Encode1005),
         {{12, 1005}, {12, 100}, {6, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 0}, {38, 21487443456LL}, {1, 1}, {1, 0},
          {38, -44266409876LL}, {2, 0}, {38, 40446751234LL}}},
        {"1006", x.Write(&CRTCMMsgV31Encoder::Encode1006),
         {{12, 1006}, {12, 100}, {6, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 0}, {38, 21487443456LL}, {1, 1}, {1, 0},
          {38, -44266409876LL}, {2, 0}, {38, 40446751234LL}, {16, 12345}}},
        {"1007", x.Write(&CRTCMMsgV31Encoder::Encode1007),
         {{12, 1007}, {12, 100}, {8, 14}, {8, 'A'}, {8, 'D'}, {8, 'V'}, {8, 'N'}, {8, 'U'}, {8, 'L'}, {8, 'L'},
          {8, 'A'}, {8, 'N'}, {8, 'T'}, {8, 'E'}, {8, 'N'}, {8, 'N'}, {8, 'A'}, {8, 0}}},
        {"1001", x.Write(&CRTCMMsgV31Encoder::Encode1001),
         {{12, 1001}, {12, 100}, {30, 345600000}, {1, 1}, {5, 1}, {1, 1}, {3, 3}, {6, 3}, {1, 0},
          {24, static_cast<int64_t>(std::fmod(psr, kLightMs) / 0.02 + 0.5)},
          {20, static_cast<int64_t>(std::floor((ph - psr) / 0.0005 + 0.5))}, {7, 0}}},
        {"1074", x.Msm(MSM_GPS, 4),
         {{12, 1074}, {12, 100}, {30, 345600000}, {1, 1}, {3, 0}, {7, 0}, {2, 1}, {2, 0}, {1, 1}, {3, 3},
          {32, 0x20000000}, {32, 0}, {32, 0x40000000}, {1, 1}, {8, N}, {10, rough},
          {15, static_cast<int64_t>(std::floor((psr - R) / std::ldexp(kLightMs, -24) + 0.5))},
          {22, static_cast<int64_t>(std::floor((ph - R) / std::ldexp(kLightMs, -29) + 0.5))}, {4, 4}, {1, 0},
          {6, 46}}},
        {"1077", x.Msm(MSM_GPS, 7),
         {{12, 1077}, {12, 100}, {30, 345600000}, {1, 1}, {3, 0}, {7, 0}, {2, 1}, {2, 0}, {1, 1}, {3, 3},
          {32, 0x20000000}, {32, 0}, {32, 0x40000000}, {1, 1}, {8, N}, {4, 0}, {10, rough},
          {14, static_cast<int64_t>(std::floor(rate + 0.5))},
          {20, static_cast<int64_t>(std::floor((psr - R) / std::ldexp(kLightMs, -29) + 0.5))},
          {24, static_cast<int64_t>(std::floor((ph - R) / std::ldexp(kLightMs, -31) + 0.5))}, {10, 158}, {1, 0},
          {10, 728}, {15, static_cast<int64_t>(std::floor((rate - std::floor(rate + 0.5)) * 10000 + 0.5))}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.frame.empty());
        EXPECT_EQ(Payload(c.frame), Pack(c.fields));
    }
}

// A negative coordinate is rounded as a positive one: -2148744.3456 m is
// -21487443456, not one unit toward zero.
TEST(Rtcm3Encoder, StationCoordinatesRoundSymmetrically)
{
    Enc x;
    auto e = Epoch(2320, 1000, {});
    CCoord ref(-2148744.3456, 1e-6, 0.0);
    x.Run(*e, &ref);
    Bytes p = Payload(x.Write(&CRTCMMsgV31Encoder::Encode1005));
    CBitReader r(p.data(), p.size(), 12 + 12 + 6 + 4);
    EXPECT_EQ(r.S(38), -21487443456LL);
    // No reference: no frame.
    CCoord zero(0, 0, 0);
    x.Run(*e, &zero);
    EXPECT_TRUE(x.Write(&CRTCMMsgV31Encoder::Encode1005).empty());
}

// A satellite tracked on L2 only this epoch has no L1 range, which the legacy
// messages cannot mark as missing: it is left out of them (header count and
// records), not sent with an L1 range of zero.
TEST(Rtcm3Encoder, LegacyMessagesLeaveOutSatellitesWithoutL1)
{
    Enc x;
    const double lam1 = 0.19029367279836487, lam2 = 0.24421021342456825;
    auto e = Epoch(2320, 1000,
                   {Obs(3, kGps, 0, 2.1e7, 2.1e7 / lam1, 0), Obs(3, kGps, 9, 2.1e7 + 3, (2.1e7 + 3) / lam2, 0),
                    Obs(17, kGps, 9, 2.2e7, 2.2e7 / lam2, 0),
                    Obs(38, kGlo, 0, 2.0e7, 2.0e7 / 0.187, 0), Obs(38, kGlo, 5, 2.0e7 + 2, (2.0e7 + 2) / 0.24, 0),
                    Obs(39, kGlo, 5, 2.3e7, 2.3e7 / 0.24, 0, 45.0f, 100.0f, 8)});
    x.Run(*e);
    const struct {
        int (CRTCMMsgV31Encoder::*writer)(uint8_t*, int);
        int number, headerBits, countAt, recordBits, firstId;
    } kCases[] = {
        {&CRTCMMsgV31Encoder::Encode1001, 1001, 64, 55, 58, 3},   {&CRTCMMsgV31Encoder::Encode1002, 1002, 64, 55, 74, 3},
        {&CRTCMMsgV31Encoder::Encode1003, 1003, 64, 55, 101, 3},  {&CRTCMMsgV31Encoder::Encode1004, 1004, 64, 55, 125, 3},
        {&CRTCMMsgV31Encoder::Encode1009, 1009, 61, 52, 64, 1},   {&CRTCMMsgV31Encoder::Encode1010, 1010, 61, 52, 79, 1},
        {&CRTCMMsgV31Encoder::Encode1011, 1011, 61, 52, 107, 1},  {&CRTCMMsgV31Encoder::Encode1012, 1012, 61, 52, 130, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.number);
        const Bytes p = Payload(x.Write(c.writer));
        ASSERT_EQ(p.size(), static_cast<size_t>((c.headerBits + c.recordBits + 7) / 8));
        CBitReader r(p.data(), p.size(), static_cast<size_t>(c.countAt));
        EXPECT_EQ(r.U(5), 1u) << "satellites in the header";
        CBitReader id(p.data(), p.size(), static_cast<size_t>(c.headerBits));
        EXPECT_EQ(id.U(6), static_cast<uint64_t>(c.firstId));
    }
}

// GLONASS L2 C/A (type 1) beside L2 P (type 5): MSM sends each as its own
// signal (2C, 2P) with its own phase, kept aligned epoch after epoch on the
// G2 carrier while the ranges move; 1012, one L2 a satellite, sends L2 P
// where there is one (P code) and L2 C/A where it is alone (C/A code).
TEST(Rtcm3Encoder, GlonassL2CaAndL2PGoOutAsTheirOwnSignals)
{
    Enc x;
    const int k = 7; // channel 0
    const double lam1 = 299792458.0 / 1602.0e6, lam2 = 299792458.0 / 1246.0e6;
    for (int epoch = 0; epoch < 5; ++epoch) {
        SCOPED_TRACE(epoch);
        const double r38 = 2.0e7 + 800.0 * epoch, r39 = 2.2e7 - 700.0 * epoch; // m, moving as satellites do
        const float d38 = static_cast<float>(800.0 / lam2), d39 = static_cast<float>(-700.0 / lam2);
        auto e = Epoch(2320, 1000 + 1000 * epoch,
                       {Obs(38, kGlo, 0, r38, r38 / lam1 + 11.0, d38 * float(lam2 / lam1), 45.0f, 600.0f, k),
                        Obs(38, kGlo, 1, r38 + 1.0, r38 / lam2 + 0.25, d38, 45.0f, 600.0f, k),
                        Obs(38, kGlo, 5, r38 + 2.0, r38 / lam2 + 40.5, d38, 45.0f, 600.0f, k),
                        Obs(39, kGlo, 0, r39, r39 / lam1 - 3.0, d39 * float(lam2 / lam1), 45.0f, 600.0f, k),
                        Obs(39, kGlo, 1, r39 + 1.0, r39 / lam2 + 7.75, d39, 45.0f, 600.0f, k)});
        x.Run(*e);
        const Bytes p = Payload(x.Msm(MSM_GLO, 7));
        auto b = std::make_unique<rtcmmsm::MsmBody>();
        ASSERT_EQ(rtcmmsm::ReadMsmBody(p.data(), static_cast<int>(p.size()), 7, b.get()), ERtcmDecode_OK);
        ASSERT_EQ(b->nsig, 3);
        EXPECT_EQ(b->sigId[0], 2);
        EXPECT_EQ(b->sigId[1], 8);
        EXPECT_EQ(b->sigId[2], 9);
        ASSERT_EQ(b->nsat, 2);
        ASSERT_EQ(b->ncell, 5) << "38: 1C 2C 2P; 39: 1C 2C";
        // Each cell's phase range is its own signal's phase, whole cycles
        // apart (aligned to the code at lock start), and none is taken for
        // a slip.
        const double given[5][2] = {{r38 / lam1 + 11.0, lam1}, {r38 / lam2 + 0.25, lam2}, {r38 / lam2 + 40.5, lam2},
                                    {r39 / lam1 - 3.0, lam1}, {r39 / lam2 + 7.75, lam2}};
        for (int c = 0; c < 5; ++c) {
            const int s = b->cellSat[c];
            const double range = (b->nms[s] + b->rr[s] / 1024.0 + std::ldexp(b->phr[c], -31)) * kLightMs;
            const double cycles = range / given[c][1] - given[c][0];
            EXPECT_NEAR(cycles - std::round(cycles), 0.0, 0.002) << "cell " << c;
            if (epoch > 0) {
                EXPECT_GT(b->lock[c], 0) << "cell " << c << " taken for a slip";
            }
        }
        const Bytes l = Payload(x.Write(&CRTCMMsgV31Encoder::Encode1012));
        ASSERT_EQ(l.size(), static_cast<size_t>((61 + 2 * 130 + 7) / 8));
        CBitReader code38(l.data(), l.size(), 61 + 79), code39(l.data(), l.size(), 61 + 130 + 79);
        EXPECT_EQ(code38.U(2), 1u) << "L2 P: P code";
        EXPECT_EQ(code39.U(2), 0u) << "L2 C/A alone: C/A code";
    }
}

// 1004 carries one L2 signal per satellite. When it changes from L2C to P(Y)
// (L2C missing for an epoch) the phase sent is another signal's, with other
// whole cycles: the L2 lock time restarts at that epoch, and only there.
TEST(Rtcm3Encoder, LegacyL2LockRestartsWhenTheL2SignalChanges)
{
    Enc x;
    const double lam1 = 0.19029367279836487, lam2 = 0.24421021342456825;
    struct Step {
        int l2type;
        uint64_t codeIndicator;
        bool lockRestarts;
    };
    const Step kSteps[] = {{17, 0, false}, {17, 0, false}, {9, 2, true}, {9, 2, false}, {17, 0, true}};
    uint32_t ms = 1000;
    for (const Step& st : kSteps) {
        SCOPED_TRACE(ms);
        auto e = Epoch(2320, ms,
                       {Obs(3, kGps, 0, 2.1e7, 2.1e7 / lam1, 0, 45.0f, 600.0f),
                        Obs(3, kGps, st.l2type, 2.1e7 + 3, (2.1e7 + 3) / lam2 + st.l2type, 0, 45.0f, 600.0f)});
        x.Run(*e);
        const Bytes p = Payload(x.Write(&CRTCMMsgV31Encoder::Encode1004));
        ASSERT_EQ(p.size(), 24u); // 64 + 125 bits
        CBitReader code(p.data(), p.size(), 64 + 74);
        EXPECT_EQ(code.U(2), st.codeIndicator);
        CBitReader lock(p.data(), p.size(), 64 + 74 + 2 + 14 + 20);
        if (st.lockRestarts)
            EXPECT_EQ(lock.U(7), 0u);
        else
            EXPECT_GT(lock.U(7), 0u);
        ms += 1000;
    }
}

// The clock term K of a base whose clock is not steered comes out of code and
// phase with the range moved over K/c: sent = measured - K + (K/c) x range
// rate. The rate is the satellite's own (from its ephemeris and the reference
// position) wherever the module has it, so the sent ranges are the same
// whatever Doppler an epoch carries: none (a satellite's first epoch in a
// recording without Doppler), the true one, or one estimated from the phase
// change of the last interval. Without the satellite's rate its Doppler less
// the clock's drift stands in (then the Doppler must be right).
TEST(Rtcm3Encoder, ClockTermMovesTheRangesWithTheSatellitesRateWhateverTheDoppler)
{
    const double lam1 = 0.19029367279836487, lam2 = 0.24421021342456825, c = 299792458.0;
    const double K = 0.45e-3 * c, rate = 612.5; // clock term (m), range rate (m/s)
    const double fineMs = kLightMs / 2147483648.0, finePsrMs = kLightMs / 536870912.0;
    struct Case {
        const char* what;
        bool rateKnown;     // the module gave the satellite's rate
        double dopplerBias; // m/s added to the true rate in the Doppler, per epoch ...
        bool noDoppler[4];  // ... or no Doppler at all (0)
    };
    const Case kCases[] = {
        {"ephemeris rate, no Doppler at first, then the true one", true, 0.0, {true, false, false, false}},
        {"ephemeris rate, Doppler estimated 40 m/s off", true, 40.0, {false, true, false, true}},
        {"no ephemeris rate, the true Doppler", false, 0.0, {false, false, false, false}},
        {"no ephemeris rate, a Doppler with the clock's drift of 61.5 m/s", false, 61.5, {false, false, false, false}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.what);
        Enc x;
        x.enc->m_dClockTerm_m = K;
        x.enc->m_dClockRate_mps = k.dopplerBias; // what the module finds the drift to be
        double firstPhase = 0, firstPhase2 = 0, firstLegacy = 0;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const double t = 1.0 + i, rho = 2.2e7 + rate * t;
            // What a receiver K/c late measures: the range of K/c before, plus K.
            const double measured = rho - rate * K / c + K;
            const double dopRate = k.noDoppler[i] ? 0.0 : rate + k.dopplerBias;
            x.enc->m_adRangeRate_mps[5] = rate;
            x.enc->m_aucRangeRateOk[5] = k.rateKnown ? 1 : 0;
            auto e = Epoch(2320, static_cast<uint32_t>(1000 * t),
                           {Obs(5, kGps, 0, measured, measured / lam1, static_cast<float>(dopRate / lam1), 45.0f,
                                static_cast<float>(100 + t)),
                            Obs(5, kGps, 9, measured + 2.0, measured / lam2, static_cast<float>(dopRate / lam2), 45.0f,
                                static_cast<float>(100 + t))});
            x.Run(*e);
            const double R = x.enc->m_aiMsmIntMs[5] * kLightMs + x.enc->m_aiMsmRoughRange[5] * kLightMs / 1024.0;
            const double code = R + x.enc->m_aiMsmFinePsrExt[5][0] * finePsrMs;
            const double phase = R + x.enc->m_aiMsmFinePhaseExt[5][0] * fineMs;
            const double phase2 = R + x.enc->m_aiMsmFinePhaseExt[5][1] * fineMs;
            // Code comes out as the range of the epoch time (within 1 mm);
            // phase moves exactly as the range does, on both signals.
            EXPECT_NEAR(code, rho, 0.001);
            if (i == 0) {
                firstPhase = phase - rho;
                firstPhase2 = phase2 - rho;
            }
            EXPECT_NEAR(phase - rho, firstPhase, 0.0005);
            EXPECT_NEAR(phase2 - rho, firstPhase2, 0.0005);
            // The legacy L1 code (0.02 m steps) and phase (0.5 mm) likewise.
            const double legacyCode = x.enc->m_aiAmbiguity[0][0] * kLightMs + x.enc->m_aiPsrMod[0][0] * 0.02;
            const double legacyPhase = legacyCode + x.enc->m_aiPhaseMinusCode[0][0] * 0.0005;
            EXPECT_NEAR(legacyCode, rho, 0.0101);
            if (i == 0) firstLegacy = legacyPhase - rho;
            EXPECT_NEAR(legacyPhase - rho, firstLegacy, 0.0006);
            EXPECT_GT(x.enc->m_aiMsmLockExt[5][0], 0) << "no loss of lock where the ranges do not step";
        }
    }
}

// Where a satellite's rate changes its kind (its ephemeris arrives, or goes),
// the ranges step by K/c times the difference of the two rates: the satellite
// is sent as a new lock in that epoch, in MSM and legacy messages alike. With
// a steered clock (K near 0) nothing steps and no lock is lost.
TEST(Rtcm3Encoder, ClockTermRateOfAnotherKindIsANewLock)
{
    const double lam1 = 0.19029367279836487, c = 299792458.0, rate = -410.0;
    struct Case {
        double K;
        double drift; // the clock's drift the module found (m/s)
        bool rateKnown[4];
        bool lockLost[4];
    };
    const Case kCases[] = {
        {0.45e-3 * c, 0.0, {false, false, true, true}, {false, false, true, false}},
        {0.45e-3 * c, 0.0, {true, true, false, false}, {false, false, true, false}},
        {0.0, 0.0, {false, false, true, true}, {false, false, false, false}},
        // The Doppler less the known drift is the satellite's rate: no step.
        {0.45e-3 * c, 90.0, {false, false, true, true}, {false, false, false, false}},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::to_string(k.K) + " " + std::to_string(k.drift));
        Enc x;
        x.enc->m_dClockTerm_m = k.K;
        x.enc->m_dClockRate_mps = k.drift;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const double t = 1.0 + i, psr = 2.3e7 + rate * t + k.K;
            x.enc->m_adRangeRate_mps[7] = rate;
            x.enc->m_aucRangeRateOk[7] = k.rateKnown[i] ? 1 : 0;
            // The Doppler carries a receiver clock drift of 90 m/s.
            auto e = Epoch(2320, static_cast<uint32_t>(1000 * t),
                           {Obs(7, kGps, 0, psr, psr / lam1, static_cast<float>((rate + 90.0) / lam1), 45.0f,
                                static_cast<float>(100 + t))});
            x.Run(*e);
            EXPECT_EQ(x.enc->m_aiMsmLock[7][0] == 0, k.lockLost[i]);
            EXPECT_EQ(x.enc->m_aiMsmLockExt[7][0] == 0, k.lockLost[i]);
            EXPECT_EQ(x.enc->m_ausLockIndicator[0][0] == 0, k.lockLost[i]);
        }
    }
}

// Frame length and fit: capacity equal to the frame writes it, one byte less
// writes nothing; an empty system gives a header-only MSM (28 bytes).
TEST(Rtcm3Encoder, CapacityAndEmptySystems)
{
    Enc x;
    auto e = Epoch(2320, 1000, {Obs(3, kGps, 0, 2.1e7, 2.1e7 / 0.19029367279836487, 0),
                               Obs(17, kGps, 0, 2.2e7, 2.2e7 / 0.19029367279836487, 0)});
    x.Run(*e);
    EXPECT_EQ(x.Msm(MSM_GPS, 4).size(), 44u); // 303 payload bits
    EXPECT_EQ(x.Msm(MSM_GPS, 4, 0, 44).size(), 44u);
    EXPECT_TRUE(x.Msm(MSM_GPS, 4, 0, 43).empty());
    EXPECT_EQ(x.Msm(MSM_GLO, 4).size(), 28u);
    EXPECT_TRUE(x.Msm(MSM_BDS, 4).empty()); // no BDS signal: no part
    EXPECT_EQ(x.Write(&CRTCMMsgV31Encoder::Encode1012).size(), 8u + 6u); // 61-bit header: 8 bytes
    // More than 200 observations: the previous state stays.
    std::vector<StRangeObs_t> many(201, Obs(5, kGps, 0, 2.0e7, 0, 0));
    auto big = Epoch(2320, 2000, many);
    x.Run(*big);
    EXPECT_EQ(x.enc->m_uiEpochMs, 1000u);
    EXPECT_EQ(x.enc->m_usSatCount, 2);
}

// BDS with B1I, B2I and B3I: 21 satellites a part; 25 satellites give parts
// of 21 and 4, the multiple-message bit 0 only in the last part of a port
// whose closing MSM log is a BDS one.
TEST(Rtcm3Encoder, BdsParts)
{
    Enc x;
    std::vector<StRangeObs_t> obs;
    for (int s = 161; s < 186; ++s)
        for (int t : {0, 9, 21}) obs.push_back(Obs(s, kBds, t, 3.8e7, 3.8e7 / 0.2, 0));
    auto e = Epoch(2320, 1000, obs);
    x.Run(*e);
    EXPECT_EQ(x.enc->m_usBdsPartCount, 2);
    EXPECT_EQ(x.enc->m_ausBdsPartSats[0], 21);
    EXPECT_EQ(x.enc->m_ausBdsPartSats[1], 4);
    x.enc->m_iClosingMsmLogId = 1595;
    Bytes p0 = Payload(x.Msm(MSM_BDS, 4, 0)), p1 = Payload(x.Msm(MSM_BDS, 4, 1));
    EXPECT_TRUE(x.Msm(MSM_BDS, 4, 2).empty());
    EXPECT_EQ(BitsRead(p0.data(), p0.size(), 54, 1), 1u);
    EXPECT_EQ(BitsRead(p1.data(), p1.size(), 54, 1), 0u);
    x.enc->m_iClosingMsmLogId = 1475;
    p1 = Payload(x.Msm(MSM_BDS, 4, 1));
    EXPECT_EQ(BitsRead(p1.data(), p1.size(), 54, 1), 1u);
}

// A value outside its field is left out (the field's invalid value), never
// wrapped: an L2 code 700 m away from L1 is beyond the +-292 m of the fine
// pseudorange fields.
TEST(Rtcm3Encoder, OutOfRangeValuesAreInvalidNotWrapped)
{
    Enc x;
    const double l1 = 0.19029367279836487, l2 = 0.24421021342456825;
    auto e = Epoch(2320, 1000, {Obs(3, kGps, 0, 2.1e7, 2.1e7 / l1, 0), Obs(3, kGps, 9, 2.1e7 + 700.0, 2.1e7 / l2, 0)});
    x.Run(*e);
    EXPECT_EQ(x.enc->m_aiMsmFinePsr[3][1], -16384);
    EXPECT_EQ(x.enc->m_aiMsmFinePsrExt[3][1], -524288);
    EXPECT_NE(x.enc->m_aiMsmFinePsr[3][0], -16384);
    EXPECT_EQ(x.enc->m_aiCodeMinusL1Code[0][1], 0x2000);
    // A negative pseudorange (a clock term larger than the range) gives no rough range.
    x.enc->m_dClockTerm_m = 3.0e7;
    x.Run(*e);
    EXPECT_EQ(x.enc->m_aiMsmIntMs[3], 0xFF);
    EXPECT_EQ(x.Msm(MSM_GPS, 7).size(), 28u);
}

// Encoded MSM7 and MSM4 of GPS, Galileo and BDS decoded by the project's own
// decoders give back the observations within each message's resolution, with
// the Doppler sign kept.
TEST(Rtcm3Encoder, MsmRoundTripThroughTheDecoders)
{
    struct Sig {
        int sat;
        uint32_t sys;
        int type;
        double lam;
    };
    const Sig sigs[] = {{5, kGps, 0, 0.19029367279836487},  {5, kGps, 9, 0.24421021342456825},
                        {80, kGal, 2, 0.19029367279836487}, {80, kGal, 12, 0.25482804879085386},
                        {170, kBds, 0, 0.19203948631027648}, {170, kBds, 21, 0.2363324646044209}};
    std::vector<StRangeObs_t> obs;
    int i = 0;
    for (const Sig& s : sigs) {
        const double psr = 2.2e7 + 1234.567 * (s.sat % 7) + 3.21 * (s.type % 5);
        const double rate = 152.345 + s.sat; // m/s, the satellite recedes
        obs.push_back(Obs(s.sat, s.sys, s.type, psr, psr / s.lam + 0.37 * i, static_cast<float>(rate / s.lam)));
        ++i;
    }
    for (int msmType : {4, 7}) {
        SCOPED_TRACE(msmType);
        Enc x;
        x.enc->m_iStationId = 7;
        auto e = Epoch(2320, 100000, obs);
        CCoord ref(-3961904.9, 3348993.8, 3698211.8);
        x.Run(*e, &ref);
        auto locks = std::make_unique<StRTCMLockTables_t>();
        ResetRTCMLockTables(locks.get());
        auto station = std::make_unique<CRTCMBaseStation>();
        StApproxRangeTable_t* ranges = new StApproxRangeTable_t();
        GPSTime rover(2320, 100.0);
        struct Out : CRTCMObsOutput {
            void OnEpochComplete() override {}
        } out;
        auto gps = std::make_unique<CRTCMGPSMsgObsV31>();
        auto gal = std::make_unique<CRTCMGALMsgObsV31>();
        auto bds = std::make_unique<CRTCMBD2MsgObsV31>();
        ResetRtcmDecoderGlobals();
        for (CRTCMDecoderObs* d : {static_cast<CRTCMDecoderObs*>(gps.get()), static_cast<CRTCMDecoderObs*>(gal.get()),
                                   static_cast<CRTCMDecoderObs*>(bds.get())}) {
            d->m_pLockTables = locks.get();
            d->m_pBaseStation = station.get();
            d->m_pOutput = &out;
            d->m_pApproxRange = ranges;
            d->m_pRoverTime = &rover;
        }
        auto feed = [&](const Bytes& f) {
            Bytes p = Payload(f);
            ASSERT_FALSE(p.empty());
            const int n = static_cast<int>(BitsRead(p.data(), p.size(), 0, 12));
            for (CRTCMDecoderObs* d : {static_cast<CRTCMDecoderObs*>(gps.get()), static_cast<CRTCMDecoderObs*>(gal.get()),
                                       static_cast<CRTCMDecoderObs*>(bds.get())})
                d->Decode(p.data(), static_cast<int>(p.size()), n);
        };
        feed(x.Write(&CRTCMMsgV31Encoder::Encode1005));
        feed(x.Msm(MSM_GPS, msmType));
        feed(x.Msm(MSM_GAL, msmType));
        feed(x.Msm(MSM_BDS, msmType, 0));
        const StBaseObsEpoch_t& got = station->m_stEpoch;
        const double psrRes = msmType == 7 ? std::ldexp(kLightMs, -29) : std::ldexp(kLightMs, -24);
        const double phRes = msmType == 7 ? std::ldexp(kLightMs, -31) : std::ldexp(kLightMs, -29);
        int matched = 0;
        for (const StRangeObs_t& o : obs) {
            const uint32_t type = (o.uiTrackStatus >> 21) & 31u;
            double lam = 0;
            for (const Sig& s : sigs)
                if (s.sat == o.usSatIndex && static_cast<uint32_t>(s.type) == type) lam = s.lam;
            for (uint32_t k = 0; k < got.uiObsCount; ++k) {
                const StRangeObs_t& d = got.astObs[k];
                if (d.usSatIndex != o.usSatIndex || ((d.uiTrackStatus >> 21) & 31u) != type) continue;
                EXPECT_NEAR(d.dPsr, o.dPsr, psrRes) << o.usSatIndex;
                // The phase comes back whole cycles apart (aligned to the code at lock start).
                const double cycles = d.dAdr - o.dAdr;
                EXPECT_NEAR((cycles - std::round(cycles)) * lam, 0.0, phRes) << o.usSatIndex;
                if (msmType == 5 || msmType == 7) {
                    EXPECT_NEAR(d.fDoppler, o.fDoppler, 0.0001 / lam + 1e-3) << o.usSatIndex;
                }
                ++matched;
            }
        }
        EXPECT_EQ(matched, 6);
        delete ranges;
    }
}

// convbin reads our MSM7 and 1005 frames: the RINEX it writes holds the
// observations within the messages' resolution and the station position.
TEST(Rtcm3Encoder, ConvbinReadsOurFrames)
{
    if (testtools::FindTool("convbin").empty()) FAIL() << "convbin not installed (scripts/setup installs rtklib)";
    Enc x;
    x.enc->m_iStationId = 7;
    x.enc->m_iClosingMsmLogId = 1492; // the port's last MSM log: Galileo MSM7 closes each epoch
    const double l1 = 0.19029367279836487, e1 = 0.19029367279836487;
    CCoord ref(-3961904.9012, 3348993.7654, 3698211.8321);
    testtools::TempDir dir;
    std::ofstream f(dir.File("our.rtcm3"), std::ios::binary);
    for (int k = 0; k < 3; ++k) {
        const double dt = k;
        auto e = Epoch(2320, 100000 + 1000 * k,
                       {Obs(5, kGps, 0, 2.2e7 + 800 * dt, (2.2e7 + 800 * dt) / l1 + 0.25, 4204.0f),
                        Obs(80, kGal, 2, 2.4e7 - 300 * dt, (2.4e7 - 300 * dt) / e1 - 0.5, -1576.5f)});
        x.Run(*e, &ref);
        for (const Bytes& b : {x.Write(&CRTCMMsgV31Encoder::Encode1005), x.Msm(MSM_GPS, 7), x.Msm(MSM_GAL, 7)})
            f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    f.close();
    const std::string cmd = testtools::FindTool("convbin") + " -r rtcm3 -od -tr 2024/06/23 00:01:40 -o '" +
                            dir.File("o.obs") + "' '" + dir.File("our.rtcm3") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir.File("o.obs"));
    std::string line;
    std::map<char, std::vector<std::string>> types;
    int epochs = 0, rows = 0;
    double pos[3] = {0, 0, 0};
    while (std::getline(in, line)) {
        if (line.find("APPROX POSITION XYZ") != std::string::npos)
            std::sscanf(line.c_str(), "%lf %lf %lf", &pos[0], &pos[1], &pos[2]);
        if (line.find("SYS / # / OBS TYPES") != std::string::npos)
            for (size_t p = 7; p + 3 <= 58; p += 4)
                if (line.substr(p, 3) != "   ") types[line[0]].push_back(line.substr(p, 3));
        if (!line.empty() && line[0] == '>') ++epochs;
        if (epochs != 1 || line.empty() || (line[0] != 'G' && line[0] != 'E')) continue;
        ++rows;
        const auto& t = types[line[0]];
        const bool gps = line[0] == 'G';
        const double psr = gps ? 2.2e7 : 2.4e7;
        const double adr = gps ? 2.2e7 / l1 + 0.25 : 2.4e7 / e1 - 0.5;
        for (size_t k = 0; k < t.size(); ++k) {
            if (line.size() < 3 + 16 * k + 14) break;
            const double v = std::atof(line.substr(3 + 16 * k, 14).c_str());
            if (t[k][0] == 'C') {
                EXPECT_NEAR(v, psr, 0.001) << line;
            }
            if (t[k][0] == 'L') {
                // Whole cycles apart: the phase is aligned to the code at lock start.
                EXPECT_NEAR(v - adr - std::round(v - adr), 0.0, 0.002) << line;
            }
            if (t[k][0] == 'D') {
                // RINEX Doppler: positive for the approaching satellite.
                EXPECT_NEAR(v, gps ? -4204.0 : 1576.5, 0.002) << line;
            }
        }
    }
    EXPECT_EQ(epochs, 3);
    EXPECT_EQ(rows, 2);
    EXPECT_NEAR(pos[0], ref.dX, 1e-4);
    EXPECT_NEAR(pos[1], ref.dY, 1e-4);
    EXPECT_NEAR(pos[2], ref.dZ, 1e-4);
}

} // namespace

namespace {

// Bad input: no observation, 200 observations of 70+ satellites, values that
// are not numbers, a GLONASS satellite without its frequency, a reference
// beyond the station fields: frames stay well formed or are not sent.
// A BDS geostationary satellite tracks the D2 signal types (B1I 4, B2I 5):
// the MSM carry them as 2I and 7I in one entry of the satellite, whether it
// comes first in the epoch or behind another satellite, and no other
// satellite gets its cells.
TEST(Rtcm3Encoder, GeostationarySatelliteCarriesItsD2Signals)
{
    const double l1 = 0.19029367279836487, b2 = 0.2483493695843067;
    const StRangeObs_t geoD2 = Obs(162, kBds, 4, 3.8e7, 3.8e7 / 0.19203948631027648, 0);
    const StRangeObs_t geoB2 = Obs(162, kBds, 5, 3.8e7 + 2.0, (3.8e7 + 2.0) / b2, 0);
    const StRangeObs_t gps = Obs(3, kGps, 0, 2.1e7, 2.1e7 / l1, 0);
    const std::vector<std::vector<StRangeObs_t>> orders = {{geoD2, geoB2, gps}, {gps, geoD2, geoB2}};
    for (const auto& obs : orders) {
        SCOPED_TRACE(obs.front().usSatIndex);
        Enc x;
        auto e = Epoch(2320, 1000, obs);
        x.Run(*e);
        ASSERT_EQ(x.enc->m_usSatCount, 2);
        const Bytes g = Payload(x.Msm(MSM_GPS, 7));
        ASSERT_FALSE(g.empty());
        EXPECT_EQ(BitsRead(g.data(), g.size(), 73, 64), 1ULL << 61);      // G03
        EXPECT_EQ(BitsRead(g.data(), g.size(), 137, 32), 1ULL << 30);     // 1C only
        const Bytes c = Payload(x.Msm(MSM_BDS, 7));
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(BitsRead(c.data(), c.size(), 73, 64), 1ULL << 62);      // C02
        EXPECT_EQ(BitsRead(c.data(), c.size(), 137, 32), (1ULL << (32 - 2)) | (1ULL << (32 - 14))); // 2I, 7I
    }
}

TEST(Rtcm3Encoder, BadInputIsLeftOut)
{
    const double l1 = 0.19029367279836487;
    const double nan = std::nan("");
    struct Case {
        const char* what;
        std::vector<StRangeObs_t> obs;
        int gpsSats; // in the MSM7 satellite mask
    };
    std::vector<StRangeObs_t> many;
    for (int i = 0; i < 200; ++i) many.push_back(Obs(1 + i % 32, kGps, 0, 2.1e7 + i, (2.1e7 + i) / l1, 0));
    std::vector<StRangeObs_t> bds80;
    for (int s = 161; s <= 223; ++s) bds80.push_back(Obs(s, kBds, 0, 3.8e7, 3.8e7 / 0.19203948631027648, 0));
    for (int s = 1; s <= 20; ++s) bds80.push_back(Obs(s, kGps, 0, 2.1e7, 2.1e7 / l1, 0));
    const Case cases[] = {
        {"empty epoch", {}, 0},
        {"200 observations", many, 32},
        {"70 satellites at most", bds80, 7},
        {"not a number", {Obs(3, kGps, 0, nan, 1.0, 0), Obs(4, kGps, 0, 2.1e7, nan, 0), Obs(5, kGps, 0, 2.1e7, 2.1e7 / l1, nan),
                          Obs(6, kGps, 0, 2.1e7, 2.1e7 / l1, 1e30f, nan, nan), Obs(7, kGps, 0, 2.1e7, 2.1e7 / l1, 0)}, 2},
        {"GLONASS without frequency", {Obs(40, kGlo, 0, 2.0e7, 2.0e7 / 0.1875, 0, 45, 10, 21), Obs(9, kGps, 0, 2.1e7, 2.1e7 / l1, 0)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Enc x;
        auto e = Epoch(2320, 1000, c.obs);
        CCoord far(1.4e7, 0.0, 0.0);
        x.Run(*e, &far);
        EXPECT_TRUE(x.Write(&CRTCMMsgV31Encoder::Encode1005).empty());
        EXPECT_LE(x.enc->m_usSatCount, RTCM3_ENC_SATS);
        for (int sys = 0; sys < MSM_SYSTEMS; ++sys)
            for (int t = 1; t <= 7; ++t)
                for (int part = 0; part < 3; ++part) {
                    Bytes f = x.Msm(sys, t, part);
                    if (!f.empty()) Payload(f);
                }
        for (auto w : {&CRTCMMsgV31Encoder::Encode1004, &CRTCMMsgV31Encoder::Encode1012, &CRTCMMsgV31Encoder::Encode1013})
            Payload(x.Write(w));
        Bytes p = Payload(x.Msm(MSM_GPS, 7));
        EXPECT_EQ(__builtin_popcountll(BitsRead(p.data(), p.size(), 73, 64)), c.gpsSats);
    }
}

} // namespace
