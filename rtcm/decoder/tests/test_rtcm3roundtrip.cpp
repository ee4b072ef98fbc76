// Every message and signal our RTCM 3 encoder writes, back through the
// decoder object: MSM1-MSM7 of every system the decoders take, each signal
// slot into its own entry; the broadcast ephemerides; the station messages.
// Bit for bit where the message allows (a body read and written again, a
// record decoded and encoded again), within each field's resolution where it
// goes through the observation entry. Then frames of another make's
// numbering, built here with the bit writer: BDS-3 signal IDs, GLONASS L1 P
// beside L1 C/A, a NavIC message closing the epoch, signal IDs no slot takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexObsFile.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "devices/testsupport/Rtcm3MsmWriter.h"
#include "devices/testsupport/Rtcm3RoundTrip.h"
#include "devices/testsupport/ToolRunner.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/time/GPSTime.h"
#include "rtcm/decoder/RTCMDecoder.h"
#include "rtcm/rtcm3/RTCMEphemDecode.h"

namespace {

using rtcm3rt::Bytes;
using rtcm3rt::Signal;

constexpr double kLightMs = 299792.458;
constexpr uint16_t kWeek = 2320;
constexpr uint32_t kEpochMs = 345600000;

// The decoder object with an ephemeris store, the epochs it hands over and
// a rover time near the stream's.
struct Decoder {
    std::unique_ptr<RTCMDecoder> dec{new RTCMDecoder};
    std::unique_ptr<CEphemeris> store{new CEphemeris};
    static std::vector<StBaseObsEpoch_t>* s_pEpochs;
    std::vector<StBaseObsEpoch_t> epochs;

    Decoder()
    {
        ResetRtcmDecoderGlobals();
        s_pEpochs = &epochs;
        dec->m_pfnBaseEpoch = [](StBaseObsEpoch_t* e) { s_pEpochs->push_back(*e); };
        dec->SetEphemeris(store.get());
        dec->m_stRoverTime = GPSTime(kWeek, kEpochMs * 0.001);
        rtcm3rt::PrepareDecoder(*dec, 7, kEpochMs * 0.001);
    }
    ~Decoder() { s_pEpochs = nullptr; }

    void Feed(const Bytes& frame)
    {
        const Bytes p = rtcm3rt::Payload(frame);
        ASSERT_FALSE(p.empty());
        FeedPayload(p);
    }
    void FeedPayload(const Bytes& p)
    {
        Bytes f(ZOL_RTCM_FRAME_HEADER_SIZE + p.size());
        const uint32_t kind = ERtcmFrameKind_RTCM30;
        const uint16_t num = static_cast<uint16_t>(BitsRead(p.data(), p.size(), 0, 12));
        const uint16_t n = static_cast<uint16_t>(p.size());
        std::memcpy(f.data(), &kind, 4);
        std::memcpy(f.data() + 4, &num, 2);
        std::memcpy(f.data() + 6, &n, 2);
        std::memcpy(f.data() + ZOL_RTCM_FRAME_HEADER_SIZE, p.data(), p.size());
        dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(f.data()), static_cast<int>(f.size()));
    }
};
std::vector<StBaseObsEpoch_t>* Decoder::s_pEpochs = nullptr;

int TypeOf(const StRangeObs_t& o) { return static_cast<int>((o.uiTrackStatus >> 21) & 31u); }

// The decoded epoch holds each signal of the round trip once, in its slot,
// with the values sent (each within its field's resolution) and nothing
// else.
void ExpectSignalsBack(const StBaseObsEpoch_t& got, int msmType, double t)
{
    const double psrRes = std::ldexp(kLightMs, msmType >= 6 ? -29 : -24);
    const double phRes = std::ldexp(kLightMs, msmType >= 6 ? -31 : -29);
    EXPECT_EQ(got.uiObsCount, rtcm3rt::Signals().size());
    for (const Signal& s : rtcm3rt::Signals()) {
        SCOPED_TRACE("satellite " + std::to_string(s.sat) + " type " + std::to_string(s.type));
        const StRangeObs_t o = rtcm3rt::Observation(s, t);
        const double lam = rtcm3rt::Wavelength(s);
        int found = 0;
        for (uint32_t k = 0; k < got.uiObsCount; ++k) {
            const StRangeObs_t& d = got.astObs[k];
            if (d.usSatIndex != s.sat || TypeOf(d) != s.typeBack) continue;
            ++found;
            EXPECT_EQ((d.uiTrackStatus >> 16) & 7u, s.system);
            EXPECT_EQ(d.uiTrackStatus & 0x1C00u, 0x1C00u);
            EXPECT_EQ(d.usGloFreq, o.usGloFreq);
            EXPECT_NEAR(d.dPsr, o.dPsr, psrRes);
            // Whole cycles apart: the encoder aligns the phase to the code.
            const double cycles = d.dAdr - o.dAdr;
            EXPECT_NEAR((cycles - std::round(cycles)) * lam, 0.0, phRes);
            if (msmType == 5 || msmType == 7) {
                EXPECT_NEAR(d.fDoppler, o.fDoppler, 0.00005 / lam + 2e-3);
            }
            if (msmType >= 6) {
                EXPECT_NEAR(d.fCn0, o.fCn0, 0.0625);
            } else if (msmType >= 4) {
                EXPECT_NEAR(d.fCn0, o.fCn0, 0.5);
            }
        }
        EXPECT_EQ(found, 1);
    }
}

// ---- MSM of our encoder ----------------------------------------------------------

// The signal IDs each system's messages announce: every slot of the
// encoder's table that has an ID.
TEST(Rtcm3RoundTrip, EverySlotIsAnnouncedUnderItsSignalId)
{
    rtcm3rt::Encoder x;
    x.Run(*rtcm3rt::Epoch(kWeek, kEpochMs));
    struct Case {
        int system;
        std::set<int> ids;
    } const cases[] = {
        {MSM_GPS, {2, 10, 17, 23}}, {MSM_QZS, {2, 8, 17, 23}}, {MSM_GLO, {2, 9}},
        {MSM_GAL, {2, 15, 23}},     {MSM_BDS, {2, 7, 8, 14, 19}},
    };
    for (const Case& c : cases) {
        const Bytes p = rtcm3rt::Payload(x.Msm(c.system, 4));
        ASSERT_FALSE(p.empty()) << c.system;
        std::set<int> ids;
        const uint64_t mask = BitsRead(p.data(), p.size(), 137, 32);
        for (int id = 1; id <= 32; ++id)
            if ((mask >> (32 - id)) & 1u) ids.insert(id);
        EXPECT_EQ(ids, c.ids) << "system " << c.system;
    }
}

// Every MSM body our encoder writes, of every type and system, reads into
// the decoders' plain form and writes back to the same bytes.
TEST(Rtcm3RoundTrip, MsmBodiesReadAndWriteBackBitForBit)
{
    for (int type = 1; type <= 7; ++type) {
        rtcm3rt::Encoder x;
        x.Run(*rtcm3rt::Epoch(kWeek, kEpochMs));
        std::vector<Bytes> frames = x.MsmFrames(type);
        frames.push_back(x.Msm(MSM_SBAS, type));
        int cells = 0;
        for (const Bytes& f : frames) {
            const Bytes p = rtcm3rt::Payload(f);
            ASSERT_FALSE(p.empty()) << "MSM" << type;
            auto body = std::make_unique<rtcmmsm::MsmBody>();
            ASSERT_EQ(rtcmmsm::ReadMsmBody(p.data(), static_cast<int>(p.size()), type, body.get()), ERtcmDecode_OK);
            EXPECT_EQ(rtcm3test::WriteMsmBody(*body), p) << "message " << body->msgNumber;
            cells += body->ncell;
        }
        EXPECT_EQ(cells, static_cast<int>(rtcm3rt::Signals().size())) << "MSM" << type;
    }
}

// MSM3 to MSM7 of every system, one epoch each, come back as the epoch sent:
// one entry per signal in its slot, handed over when the last BDS part
// (multiple-message bit 0) arrives. MSM1 and MSM2 carry no observation the
// decoders take; their last message still closes the epoch.
TEST(Rtcm3RoundTrip, MsmObservationsComeBackInTheirSlots)
{
    for (int type = 1; type <= 7; ++type) {
        SCOPED_TRACE("MSM" + std::to_string(type));
        const uint32_t ms = kEpochMs + 1000u * static_cast<uint32_t>(type);
        rtcm3rt::Encoder x;
        x.Run(*rtcm3rt::Epoch(kWeek, ms));
        Decoder d;
        d.Feed(x.Station1005());
        rtcm3rt::PrepareDecoder(*d.dec, type, ms * 0.001);
        const std::vector<Bytes> frames = x.MsmFrames(type);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(d.epochs.empty()) << "handed over before its last message";
            d.Feed(frames[i]);
        }
        if (type <= 2) {
            EXPECT_TRUE(d.epochs.empty());
            EXPECT_EQ(d.dec->m_clBaseStation.m_stEpoch.uiObsCount, 0u);
            continue;
        }
        ASSERT_EQ(d.epochs.size(), 1u);
        EXPECT_DOUBLE_EQ(d.epochs[0].dSecOfWeek, ms * 0.001);
        EXPECT_EQ(d.epochs[0].uiWeek, kWeek);
        EXPECT_EQ(d.epochs[0].stStation.iStationId, 7);
        ExpectSignalsBack(d.epochs[0], type, ms * 0.001);
        for (const rtcmmsm::MsmLeftOut* l : {&d.dec->m_clGps.m_stLeftOutGps, &d.dec->m_clGps.m_stLeftOutQzss,
                                             &d.dec->m_clGlo.m_stLeftOut, &d.dec->m_clGal.m_stLeftOut,
                                             &d.dec->m_clBds.m_stLeftOut})
            for (int id = 1; id <= 32; ++id) EXPECT_EQ(l->auiCells[id], 0u) << "signal ID " << id << " left out";
    }
}

// A moving base sends a new position (1005) with every epoch: the decoded
// lock time of each signal goes on through the steps, a second or more at
// each second, as the base's own does, both through the 10-bit indicator of
// MSM7 and the 4-bit one of MSM4. Only another station, or the same one 1000 m and more
// from where it was, starts the lock times again. (Taking every step for
// another station let the decoded lock time stand still between two steps
// of the indicator, 2 s apart from 65 s of lock, and the RTK process took
// each such epoch for a slip of that satellite at the base.)
TEST(Rtcm3RoundTrip, MovingBaseLockTimesGoOnThroughItsSteps)
{
    struct Case {
        const char* what;
        int msmType;
        double step_m;       // the station's move between two epochs
        int otherStationAt;  // epoch from which another station ID is sent; 0 none
        int jumpAt;          // epoch at which the station moves 2 km; 0 none
    } const cases[] = {
        {"standing, MSM7", 7, 0.0, 0, 0},
        {"moving 20 m a second, MSM7", 7, 20.0, 0, 0},
        {"moving 20 m a second, MSM4", 4, 20.0, 0, 0},
        {"moving, then another station, MSM7", 7, 20.0, 80, 0},
        {"moving, then 2 km away, MSM4", 4, 20.0, 0, 80},
    };
    constexpr int kEpochs = 100;
    constexpr double kLock0_s = 30.0; // the base's lock time at the first epoch (to 129 s at the last)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtcm3rt::Encoder x;
        Decoder d;
        std::map<int, double> last; // decoded lock time by entry (satellite and type)
        int restarted = 0;
        for (int e = 0; e < kEpochs; ++e) {
            SCOPED_TRACE("epoch " + std::to_string(e));
            const uint32_t ms = kEpochMs + 1000u * static_cast<uint32_t>(e);
            auto ep = rtcm3rt::Epoch(kWeek, ms);
            for (uint32_t k = 0; k < ep->uiObsCount; ++k) ep->astObs[k].fLockTime = static_cast<float>(kLock0_s + e);
            CCoord ref = rtcm3rt::Station();
            ref.dX += c.step_m * e + (c.jumpAt != 0 && e >= c.jumpAt ? 2000.0 : 0.0);
            x.enc->m_iStationId = c.otherStationAt != 0 && e >= c.otherStationAt ? 8 : 7;
            x.enc->Encode(ep.get(), x.store.get(), &ref, x.locks.get());
            d.Feed(x.Station1005());
            rtcm3rt::PrepareDecoder(*d.dec, c.msmType, ms * 0.001);
            for (const Bytes& f : x.MsmFrames(c.msmType)) d.Feed(f);
            ASSERT_EQ(d.epochs.size(), static_cast<size_t>(e + 1));
            const StBaseObsEpoch_t& got = d.epochs.back();
            const bool restart = e == c.otherStationAt || e == c.jumpAt;
            // A moving base's first step is taken for a station set up anew
            // (its lock times start again); its steps after go on.
            const bool firstStep = c.step_m != 0.0 && e == 1;
            for (uint32_t k = 0; k < got.uiObsCount; ++k) {
                const StRangeObs_t& o = got.astObs[k];
                const int key = o.usSatIndex * 32 + TypeOf(o);
                const auto before = last.find(key);
                if (e > 0 && before != last.end() && !firstStep) {
                    const double grew = o.fLockTime - before->second;
                    // A second on, the lock time has grown by the second (or
                    // more, up to the minimum its new indicator vouches for);
                    // the RTK process takes less than 0.9 s for a loss of lock.
                    if (restart) {
                        restarted += grew < 0.9;
                    } else {
                        EXPECT_GE(grew, 0.998) << "satellite " << o.usSatIndex << " type " << TypeOf(o) << ": lock "
                                               << before->second << " s then " << o.fLockTime;
                        EXPECT_LE(grew, 1.0 + 2.048) << "satellite " << o.usSatIndex << " type " << TypeOf(o);
                    }
                }
                last[key] = o.fLockTime;
            }
        }
        // Another station, or the station far away: no lock time goes on
        // from the one before.
        const bool restarts = c.otherStationAt != 0 || c.jumpAt != 0;
        EXPECT_EQ(restarted, restarts ? static_cast<int>(last.size()) : 0);
    }
}

// ---- station messages ------------------------------------------------------------

TEST(Rtcm3RoundTrip, StationAndDescriptorsComeBack)
{
    rtcm3rt::Encoder x;
    x.enc->m_iStationId = 1234;
    x.enc->m_dAntHeight = 1.5;
    std::strcpy(x.enc->m_stBaseAntenna.acDescriptor, "TRM59800.00     NONE");
    std::strcpy(x.enc->m_stBaseAntenna.acSerial, "5012345678");
    x.enc->m_stBaseAntenna.ucSetupId = 3;
    x.enc->m_stBaseAntenna.uiValid = 1;
    std::strcpy(x.enc->m_stProduct.szModel, "B1");
    std::strcpy(x.enc->m_stProduct.szAppVersion, "2.1");
    std::strcpy(x.enc->m_stProduct.szBasebandVersion, "7");
    std::strcpy(x.enc->m_stProduct.szSerial, "SN0042");
    x.Run(*rtcm3rt::Epoch(kWeek, kEpochMs));
    for (int msg : {1005, 1006}) {
        SCOPED_TRACE(msg);
        Bytes f(64, 0);
        const int n = msg == 1005 ? x.enc->Encode1005(f.data(), 64) : x.enc->Encode1006(f.data(), 64);
        f.resize(static_cast<size_t>(n > 0 ? n : 0));
        Decoder d;
        d.Feed(f);
        const StStationBlock_t& st = d.dec->m_clBaseStation.m_stEpoch.stStation;
        EXPECT_EQ(st.iStationId, 1234);
        const CCoord ref = rtcm3rt::Station();
        EXPECT_NEAR(st.dX, ref.dX, 0.00005);
        EXPECT_NEAR(st.dY, ref.dY, 0.00005);
        EXPECT_NEAR(st.dZ, ref.dZ, 0.00005);
        // The decoded position, sent again, gives the same frame.
        rtcm3rt::Encoder again(1234);
        again.enc->m_dAntHeight = 1.5;
        const CCoord back(st.dX, st.dY, st.dZ);
        again.enc->Encode(rtcm3rt::Epoch(kWeek, kEpochMs).get(), again.store.get(), &back, again.locks.get());
        Bytes g(64, 0);
        const int m = msg == 1005 ? again.enc->Encode1005(g.data(), 64) : again.enc->Encode1006(g.data(), 64);
        g.resize(static_cast<size_t>(m > 0 ? m : 0));
        EXPECT_EQ(g, f);

        // 1033 of the same station fills the descriptors.
        Bytes t(200, 0);
        t.resize(static_cast<size_t>(x.enc->Encode1033(t.data(), 200)));
        d.Feed(t);
        char text[40];
        const struct {
            int offset;
            const char* want;
        } texts[] = {{RTCM_BASE_ANT_DESC, "TRM59800.00     NONE"}, {RTCM_BASE_ANT_SERIAL, "5012345678"},
                     {RTCM_BASE_RCV_TYPE, "VELMARO B1"},           {RTCM_BASE_RCV_FIRMWARE, "2.1-7"},
                     {RTCM_BASE_RCV_SERIAL, "SN0042"}};
        for (const auto& tx : texts) {
            d.dec->m_clBaseStation.Text(tx.offset, text, sizeof text);
            EXPECT_STREQ(text, tx.want) << tx.offset;
        }
        int32_t setup = 0;
        std::memcpy(&setup, reinterpret_cast<const unsigned char*>(&d.dec->m_clBaseStation.m_stEpoch) +
                                RTCM_BASE_ANT_SETUP, 4);
        EXPECT_EQ(setup, 3);
    }
}

// ---- ephemerides -----------------------------------------------------------------

std::string NavFile() { return zoltest::DataDir() + "/anchors/rinex/static_1m_2024/base.nav"; }

// Each broadcast ephemeris message our encoder writes (from a recorded
// navigation file's records) reaches the ephemeris store through the decoder
// object at the receiver's time of the record (an unhealthy one is refused:
// this recording marks its QZSS records so), and its record, decoded and
// written again, gives the same frame.
TEST(Rtcm3RoundTrip, EphemeridesReachTheStoreAndEncodeBackBitForBit)
{
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(NavFile(), nav)) << "navigation file not found: " << NavFile();
    std::map<int, int> done; // message number: records round-tripped
    for (const rinexnav::Record& r : nav.records) {
        const unsigned sat = rinexnav::SatIndexOf(r);
        rtcm3rt::Encoder x;
        x.Run(*rtcm3rt::Epoch(kWeek, kEpochMs));
        Bytes f(128, 0);
        const int cap = static_cast<int>(f.size());
        std::vector<std::pair<int, Bytes>> frames; // message number, frame
        auto put = [&](int msg, int n) {
            if (n > 0) frames.push_back({msg, Bytes(f.begin(), f.begin() + n)});
        };
        if (r.cSys == 'G' || r.cSys == 'J') {
            StGpsEphem_t e{};
            ASSERT_TRUE(rinex::ToGpsEphem(r, e));
            put(r.cSys == 'G' ? 1019 : 1044, r.cSys == 'G' ? x.enc->Encode1019(f.data(), cap, &e)
                                                           : x.enc->Encode1044(f.data(), cap, &e));
        } else if (r.cSys == 'R') {
            StGloEphem_t e{};
            ASSERT_TRUE(rinex::ToGloEphem(r, rinexnav::kLeapSeconds2024, e));
            put(1020, x.enc->Encode1020(f.data(), cap, &e));
        } else if (r.cSys == 'C') {
            StBdsEphem_t e = rinexnav::ToBds(r);
            put(1042, x.enc->Encode1042(f.data(), cap, &e, 1042));
            put(63, x.enc->Encode1042(f.data(), cap, &e, 63));
        } else if (r.cSys == 'E') {
            StGalEphem_t e = rinexnav::ToGal(r);
            const bool inav = rinexnav::IsInav(r);
            put(inav ? 1046 : 1045, inav ? x.enc->Encode1046(f.data(), cap, &e) : x.enc->Encode1045(f.data(), cap, &e));
        }
        for (const auto& [msg, frame] : frames) {
            SCOPED_TRACE(std::string(1, r.cSys) + std::to_string(r.iPrn) + " message " + std::to_string(msg));
            const Bytes p = rtcm3rt::Payload(frame);
            ASSERT_FALSE(p.empty());
            Decoder d;
            d.dec->m_stRoverTime = GPSTime(kWeek, rinexnav::EpochSow(r));
            d.FeedPayload(p);
            const int len = static_cast<int>(p.size());
            Bytes g(128, 0);
            const int gcap = static_cast<int>(g.size());
            int n = 0;
            bool inStore = false, healthy = true; // the health the message gives
            switch (msg) {
            case 1019:
            case 1044: {
                StGpsEphem_t e{};
                ASSERT_EQ(msg == 1019 ? DecodeGpsEphemeris(p.data(), len, nullptr, &d.dec->m_stRoverTime, &e)
                                      : DecodeQzssEphemeris(p.data(), len, nullptr, &d.dec->m_stRoverTime, &e),
                          ERtcmEph_OK);
                n = msg == 1019 ? x.enc->Encode1019(g.data(), gcap, &e) : x.enc->Encode1044(g.data(), gcap, &e);
                inStore = d.store->GetGpsEphem(sat, EPHEM_KEY_CURRENT) != nullptr;
                healthy = e.uHealth == 0;
                break;
            }
            case 1020: {
                StGloEphem_t e{};
                ASSERT_EQ(DecodeGloEphemeris(p.data(), len, nullptr, &d.dec->m_stRoverTime, 18, &e), ERtcmEph_OK);
                n = x.enc->Encode1020(g.data(), gcap, &e);
                inStore = d.store->GetGloEphem(sat, EPHEM_KEY_CURRENT) != nullptr;
                healthy = e.uHealth == 0;
                break;
            }
            case 1042:
            case 63: {
                StBdsEphem_t e{};
                ASSERT_EQ(DecodeBdsEphemeris(p.data(), len, nullptr, &e), ERtcmEph_OK);
                n = x.enc->Encode1042(g.data(), gcap, &e, msg);
                inStore = d.store->GetBdsEphem(sat, EPHEM_KEY_CURRENT) != nullptr;
                healthy = e.uHealth == 0;
                break;
            }
            default: {
                StGalEphem_t e{};
                ASSERT_EQ(msg == 1045 ? DecodeGalEphemeris(p.data(), len, nullptr, &e)
                                      : DecodeGalInavEphemeris(p.data(), len, nullptr, &e),
                          ERtcmEph_OK);
                n = msg == 1045 ? x.enc->Encode1045(g.data(), gcap, &e) : x.enc->Encode1046(g.data(), gcap, &e);
                const StGalEphem_t* s = d.store->GetGalEphem(sat, EPHEM_KEY_CURRENT);
                inStore = s != nullptr && (msg == 1045 ? s->uFnavReceived : s->uInavReceived) == 1;
                healthy = msg == 1045 ? e.ucE5aHealth == 0 && e.ucE5aDvs == 0
                                      : (e.ucE1bHealth == 0 && e.ucE1bDvs == 0) || (e.ucE5bHealth == 0 && e.ucE5bDvs == 0);
                break;
            }
            }
            g.resize(static_cast<size_t>(n > 0 ? n : 0));
            EXPECT_EQ(g, frame);
            EXPECT_EQ(inStore, healthy);
            ++done[msg];
        }
    }
    for (int msg : {1019, 1020, 1042, 63, 1044, 1045, 1046}) EXPECT_GT(done[msg], 0) << msg;
}

// ---- frames of another make's numbering --------------------------------------------

using rtcm3test::PeerBody;
using rtcm3test::PeerCell;
using rtcm3test::PeerSat;

constexpr double kT = 345600.0; // GPS seconds of week of the peer's epoch

// The peer's values of a satellite: 70.5 light-milliseconds and a rate.
PeerSat Sat(int id, int ext = 0) { return {id, 70, 512, ext, -321}; }
// A cell whose fine values tell its signal apart.
PeerCell Cell(int satId, int sigId)
{
    return {satId, sigId, 1000 * sigId + satId, 4000 * sigId - satId, 600, 720, 50 * sigId};
}
// Pseudorange, phase (cycles) and Doppler (Hz) an MSM7 cell stands for.
double Psr7(const PeerCell& c) { return (70 + 512 / 1024.0 + c.psr * std::ldexp(1.0, -29)) * kLightMs; }
double Adr7(const PeerCell& c, double lam) { return (70 + 512 / 1024.0 + c.phr * std::ldexp(1.0, -31)) * kLightMs / lam; }
double Dop7(const PeerCell& c, double lam) { return (-321 + c.frate * 0.0001) / lam; }

Bytes Body(const std::unique_ptr<rtcmmsm::MsmBody>& b) { return rtcm3test::WriteMsmBody(*b); }

// A decoder that knows the station (our 1005) and the peer's GPS message of
// the epoch, which GLONASS takes its day from; `multiple` the GPS message's
// multiple-message bit.
struct PeerStream : Decoder {
    explicit PeerStream(int multiple = 1)
    {
        rtcm3rt::Encoder x;
        x.Run(*rtcm3rt::Epoch(kWeek, kEpochMs));
        Feed(x.Station1005());
        FeedPayload(Body(PeerBody(1077, 7, static_cast<uint32_t>(kT * 1000), multiple, {Sat(12)}, {2}, {Cell(12, 2)})));
    }
    const StRangeObs_t* Find(int sat, int type) const
    {
        const StBaseObsEpoch_t& e = epochs.empty() ? dec->m_clBaseStation.m_stEpoch : epochs.back();
        const StRangeObs_t* hit = nullptr;
        for (uint32_t k = 0; k < e.uiObsCount; ++k)
            if (e.astObs[k].usSatIndex == sat && TypeOf(e.astObs[k]) == type) {
                EXPECT_EQ(hit, nullptr) << "satellite " << sat << " has two entries of type " << type;
                hit = &e.astObs[k];
            }
        return hit;
    }
    int Count(int sat) const
    {
        const StBaseObsEpoch_t& e = epochs.empty() ? dec->m_clBaseStation.m_stEpoch : epochs.back();
        int n = 0;
        for (uint32_t k = 0; k < e.uiObsCount; ++k) n += e.astObs[k].usSatIndex == sat ? 1 : 0;
        return n;
    }
};

// BDS-3 signals under the numbering of the standard's later editions (B1C
// 1D/1P/1X, B2a 5D/5P/5X, B2b 7D) find the slots of this design's own B1C
// and B2a (and B2I's carrier for B2b), each with its carrier's wavelength; a
// satellite sending two signals of one slot keeps the first in the signal
// mask and the other is counted, not given a second entry of the slot.
TEST(Rtcm3PeerFrames, Bds3SignalsOfEitherNumberingFindTheirSlots)
{
    PeerStream d;
    const std::vector<PeerCell> cells = {Cell(30, 2),  Cell(30, 24), Cell(30, 25), Cell(30, 32), Cell(45, 2),
                                         Cell(45, 22), Cell(45, 23), Cell(45, 30), Cell(45, 31), Cell(45, 7),
                                         Cell(46, 7),  Cell(46, 19), Cell(46, 14)};
    d.FeedPayload(Body(PeerBody(1127, 7, static_cast<uint32_t>(kT * 1000) - 14000, 0, {Sat(30), Sat(45), Sat(46)},
                                {2, 7, 14, 19, 22, 23, 24, 25, 30, 31, 32}, cells)));
    ASSERT_EQ(d.epochs.size(), 1u);
    struct Want {
        int sat;
        int type;
        int sigId; // the cell it comes from
        double lam;
    } const wants[] = {
        {190, 0, 2, kBdsB1IWavelength_m},     {190, 12, 24, kGpsL5Wavelength_m},
        {190, 17, 25, kGalileoE5bWavelength_m}, {190, 8, 32, kGpsL1Wavelength_m},
        {205, 0, 2, kBdsB1IWavelength_m},     {205, 12, 22, kGpsL5Wavelength_m},
        {205, 8, 7, kGpsL1Wavelength_m},      {206, 8, 7, kGpsL1Wavelength_m},
        {206, 12, 19, kGpsL5Wavelength_m},    {206, 17, 14, kGalileoE5bWavelength_m},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE("satellite " + std::to_string(w.sat) + " signal ID " + std::to_string(w.sigId));
        const StRangeObs_t* o = d.Find(w.sat, w.type);
        ASSERT_NE(o, nullptr);
        const PeerCell c = Cell(w.sat - 160, w.sigId);
        EXPECT_NEAR(o->dPsr, Psr7(c), 1e-6);
        EXPECT_NEAR(o->dAdr, Adr7(c, w.lam), 1e-6);
        EXPECT_NEAR(o->fDoppler, Dop7(c, w.lam), 1e-3);
        EXPECT_EQ(o->uiTrackStatus & 0x1F0000u, 0x40000u);
    }
    EXPECT_EQ(d.Count(190), 4);
    EXPECT_EQ(d.Count(205), 3); // 5P, 1D and 1P left out: their slots are taken
    EXPECT_EQ(d.Count(206), 3);
    const rtcmmsm::MsmLeftOut& l = d.dec->m_clBds.m_stLeftOut;
    EXPECT_EQ(l.auiCells[23], 1u);
    EXPECT_EQ(l.auiCells[30], 1u);
    EXPECT_EQ(l.auiCells[31], 1u);
}

// GLONASS L1 P beside L1 C/A gives no second L1 entry: the design has no
// slot for it, so its cells are left out and counted; L2 C/A and L2 P keep
// their own types.
TEST(Rtcm3PeerFrames, GlonassL1PIsLeftOutBesideL1CA)
{
    PeerStream d;
    const uint32_t tod = static_cast<uint32_t>(((kT + 10800 - 18) * 1000)) % 86400000u;
    const uint32_t dow = static_cast<uint32_t>(kT / 86400);
    d.FeedPayload(Body(PeerBody(1087, 7, dow << 27 | tod, 0, {Sat(3, 3), Sat(10, 12)}, {2, 3, 8, 9},
                                {Cell(3, 2), Cell(3, 3), Cell(3, 9), Cell(10, 2), Cell(10, 3), Cell(10, 8)})));
    ASSERT_EQ(d.epochs.size(), 1u);
    for (int sat : {40, 47}) {
        SCOPED_TRACE(sat);
        const int code = sat == 40 ? 3 : 12;
        const StRangeObs_t* l1 = d.Find(sat, 0);
        ASSERT_NE(l1, nullptr);
        const double lam = GloG1Wavelength_m(code - 7);
        EXPECT_NEAR(l1->dAdr, Adr7(Cell(sat - 37, 2), lam), 1e-6) << "the L1 C/A cell's phase";
        EXPECT_NEAR(l1->dPsr, Psr7(Cell(sat - 37, 2)), 1e-6);
        EXPECT_EQ(l1->usGloFreq, code);
        EXPECT_EQ(d.Count(sat), 2);
    }
    ASSERT_NE(d.Find(40, 5), nullptr);
    ASSERT_NE(d.Find(47, 1), nullptr);
    EXPECT_EQ(d.dec->m_clGlo.m_stLeftOut.auiCells[3], 2u);
}

// An epoch whose last message is a NavIC MSM (no decoder takes NavIC) is
// handed over at that message, not at the next epoch's first.
TEST(Rtcm3PeerFrames, NavicMessageClosingTheEpochHandsItOver)
{
    for (int msg : {1137, 1134, 1131}) {
        SCOPED_TRACE(msg);
        PeerStream d; // its GPS MSM7 says more follows
        EXPECT_TRUE(d.epochs.empty());
        d.FeedPayload(Body(PeerBody(msg, 7, static_cast<uint32_t>(kT * 1000), 0, {Sat(2)}, {8}, {Cell(2, 8)})));
        ASSERT_EQ(d.epochs.size(), 1u);
        EXPECT_DOUBLE_EQ(d.epochs[0].dSecOfWeek, kT);
        EXPECT_EQ(d.epochs[0].uiObsCount, 1u);
    }
}

// Signal IDs no slot takes: their cells are counted per system and ID and
// told to the system log once per ID, and no entry of another signal
// appears; the signals the tables know still come through.
TEST(Rtcm3PeerFrames, SignalIdsNoSlotTakesAreCountedOncePerSystemAndId)
{
    char path[] = "/tmp/rtcmrtXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ZOL_SYSLOG_FILE", path, 1);
    {
        PeerStream d(1);
        for (int epoch = 0; epoch < 2; ++epoch) {
            const uint32_t ms = static_cast<uint32_t>(kT * 1000) + 1000u * static_cast<uint32_t>(epoch + 1);
            // GPS L1C (1X, ID 32) and Galileo E6 (6C, ID 8), BDS ID 26 (no signal of the table).
            d.FeedPayload(Body(PeerBody(1077, 7, ms, 1, {Sat(12)}, {2, 32}, {Cell(12, 2), Cell(12, 32)})));
            d.FeedPayload(Body(PeerBody(1097, 7, ms, 1, {Sat(11)}, {2, 8}, {Cell(11, 2), Cell(11, 8)})));
            d.FeedPayload(Body(PeerBody(1127, 7, ms - 14000, 0, {Sat(20)}, {2, 26}, {Cell(20, 2), Cell(20, 26)})));
        }
        ASSERT_GE(d.epochs.size(), 2u);
        for (const StBaseObsEpoch_t& e : d.epochs) {
            std::map<int, int> perSat;
            for (uint32_t k = 0; k < e.uiObsCount; ++k) ++perSat[e.astObs[k].usSatIndex];
            for (const auto& [sat, n] : perSat) EXPECT_EQ(n, 1) << "satellite " << sat;
        }
        EXPECT_EQ(d.dec->m_clGps.m_stLeftOutGps.auiCells[32], 2u);
        EXPECT_EQ(d.dec->m_clGal.m_stLeftOut.auiCells[8], 2u);
        EXPECT_EQ(d.dec->m_clBds.m_stLeftOut.auiCells[26], 2u);
    }
    for (const char* line : {"RTCM 3 GPS MSM signal ID 32", "RTCM 3 Galileo MSM signal ID 8", "RTCM 3 BDS MSM signal ID 26"})
        EXPECT_EQ(zoltest::SysLogCount(line, path), 1) << line;
    unsetenv("ZOL_SYSLOG_FILE");
    std::remove(path);
}

// Every signal an MSM7 carries keeps a lock time that follows its lock
// indicator, whatever its place in the signal mask: a modern receiver's BDS
// MSM7 of six signals (2I 6I 7I 5X 7D 1X; 7D shares 7I's slot and is left
// out, 1X is the sixth) and a GPS MSM7 of six (1C 1W 2C 2W 2L 5Q; 1W and 2W
// share the slots of 1C and 2C, 5Q is the sixth), 33 epochs one second
// apart. Each signal's lock starts at its own time; some cross an
// indicator's step on the way, where a sum kept from the first minimum
// would fall below the new one.
TEST(Rtcm3PeerFrames, EveryMsm7SignalsLockTimeStaysInItsIndicatorsBracket)
{
    struct Kept {
        int sigId, type;
    };
    struct Case {
        const char* what;
        int msg, satId, satBase;
        int64_t shiftMs; // the system's epoch time less GPS time
        std::vector<int> sigs;
        std::vector<Kept> kept;
    };
    const Case cases[] = {
        {"BDS", 1127, 30, 160, -14000, {2, 8, 14, 24, 25, 32}, {{2, 0}, {8, 21}, {14, 17}, {24, 12}, {32, 8}}},
        {"GPS", 1077, 12, 0, 0, {2, 4, 8, 10, 16, 23}, {{2, 0}, {8, 9}, {16, 17}, {23, 14}}},
    };
    // Lock time (s) at the first epoch, by place in the signal mask.
    const double start[] = {8916.9, 1638.0, 707.5, 21496.0, 3.3, 1700.2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeerStream d;
        const int sat = c.satBase + c.satId;
        for (int e = 1; e <= 33; ++e) {
            SCOPED_TRACE("epoch " + std::to_string(e));
            std::map<int, int> indicator; // by signal ID
            std::vector<PeerCell> cells;
            for (size_t j = 0; j < c.sigs.size(); ++j) {
                PeerCell cell = Cell(c.satId, c.sigs[j]);
                const float lock = static_cast<float>(start[j] + (e - 1));
                cell.lock = MsmExtLockTimeIndicator(nullptr, sat, lock);
                indicator[c.sigs[j]] = cell.lock;
                cells.push_back(cell);
            }
            const int64_t ms = static_cast<int64_t>(kT * 1000) + 1000 * e + c.shiftMs;
            d.FeedPayload(Body(PeerBody(c.msg, 7, static_cast<uint32_t>(ms), 0, {Sat(c.satId)}, c.sigs, cells)));
            const StBaseObsEpoch_t& ep = d.epochs.empty() ? d.dec->m_clBaseStation.m_stEpoch : d.epochs.back();
            ASSERT_DOUBLE_EQ(ep.dSecOfWeek, kT + e);
            EXPECT_EQ(d.Count(sat), static_cast<int>(c.kept.size()));
            for (const Kept& k : c.kept) {
                SCOPED_TRACE("signal ID " + std::to_string(k.sigId));
                const StRangeObs_t* o = d.Find(sat, k.type);
                ASSERT_NE(o, nullptr);
                int res = 0;
                const double lo = MsmExtLockIndicatorToMs(indicator[k.sigId], &res) / 1000.0;
                const double hi = lo + res / 1000.0;
                EXPECT_GE(o->fLockTime, lo - 1e-3) << "indicator " << indicator[k.sigId];
                EXPECT_LT(o->fLockTime, hi + 1e-3) << "indicator " << indicator[k.sigId];
            }
        }
    }
}

// The peer's frames read by an independent decoder: convbin's RINEX holds
// the signals it knows with the pseudorange, phase and Doppler our decoder
// gives them (RINEX Doppler: positive for an approaching satellite); the
// GLONASS L1 entry is the L1 C/A cell's, not the L1 P cell's. (Debian's
// convbin reads no BDS-3 signal of the later numbering: only 2I here.)
TEST(Rtcm3PeerFrames, PeerSignalsAgreeWithConvbin)
{
    const std::string convbin = testtools::FindTool("convbin");
    ASSERT_FALSE(convbin.empty()) << "convbin not installed (scripts/setup installs rtklib)";
    PeerStream d;
    const uint32_t tod = static_cast<uint32_t>(((kT + 10800 - 18) * 1000)) % 86400000u;
    const uint32_t dow = static_cast<uint32_t>(kT / 86400);
    const Bytes glo = Body(PeerBody(1087, 7, dow << 27 | tod, 1, {Sat(3, 3), Sat(10, 12)}, {2, 3, 8, 9},
                                    {Cell(3, 2), Cell(3, 3), Cell(3, 9), Cell(10, 2), Cell(10, 3), Cell(10, 8)}));
    const Bytes bds = Body(PeerBody(1127, 7, static_cast<uint32_t>(kT * 1000) - 14000, 0, {Sat(30), Sat(45)},
                                    {2, 22, 24, 25, 30, 32},
                                    {Cell(30, 2), Cell(30, 24), Cell(30, 25), Cell(30, 32), Cell(45, 2), Cell(45, 22),
                                     Cell(45, 30)}));
    d.FeedPayload(glo);
    d.FeedPayload(bds);
    ASSERT_EQ(d.epochs.size(), 1u);
    rtcm3rt::Encoder x;
    x.Run(*rtcm3rt::Epoch(kWeek, kEpochMs));
    testtools::TempDir dir;
    {
        std::ofstream out(dir.File("peer.rtcm3"), std::ios::binary);
        const Bytes gps = Body(PeerBody(1077, 7, static_cast<uint32_t>(kT * 1000), 1, {Sat(12)}, {2}, {Cell(12, 2)}));
        for (const Bytes& f : {x.Station1005(), rtcm3test::Frame(gps), rtcm3test::Frame(glo), rtcm3test::Frame(bds)})
            out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    const std::string cmd = convbin + " -r rtcm3 -od -tr 2024/06/27 00:00:00 -o '" + dir.File("peer.obs") + "' '" +
                            dir.File("peer.rtcm3") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    rinextest::Rinex rx;
    ASSERT_TRUE(rinextest::ReadRinex(dir.File("peer.obs"), &rx));
    ASSERT_EQ(rx.epochs.size(), 1u);
    struct Code {
        char sys;
        int sat;
        const char* code; // RINEX signal
        int type;         // our slot's signal type
    } const codes[] = {{'R', 40, "1C", 0}, {'R', 40, "2P", 5}, {'R', 47, "1C", 0},
                       {'R', 47, "2C", 1}, {'C', 190, "2I", 0}, {'C', 205, "2I", 0}};
    int compared = 0;
    for (const Code& c : codes) {
        SCOPED_TRACE(std::string(1, c.sys) + std::to_string(c.sat) + " " + c.code);
        const StRangeObs_t* o = d.Find(c.sat, c.type);
        ASSERT_NE(o, nullptr);
        for (const rinextest::RinexSat& s : rx.epochs[0].sats) {
            if (s.sys != c.sys || s.prn != c.sat - (c.sys == 'R' ? 37 : 160)) continue;
            const std::string k = c.code;
            ASSERT_TRUE(s.val.count("C" + k) && s.val.count("L" + k)) << "convbin has no " << k;
            EXPECT_NEAR(s.val.at("C" + k), o->dPsr, 0.001);
            EXPECT_NEAR(s.val.at("L" + k), o->dAdr, 0.001);
            if (s.val.count("D" + k)) {
                EXPECT_NEAR(s.val.at("D" + k), -o->fDoppler, 0.001);
            }
            if (c.sys == 'R' && c.type == 0) {
                // convbin keeps L1 P apart, at another value.
                ASSERT_TRUE(s.val.count("C1P"));
                EXPECT_GT(std::fabs(s.val.at("C1P") - o->dPsr), 0.01);
            }
            ++compared;
        }
    }
    EXPECT_EQ(compared, 6);
}

} // namespace
