// BDS and Galileo observation decoders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <random>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "rtcm/rtcm3/RTCMBDSGALDecoder.h"
#include "rtcm/rtcm3/RTCMGLODecoder.h"
#include "rtcm/rtcm3/RTCMGPSDecoder.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "devices/testsupport/RinexObsFile.h"
#include "gnss/time/GPSTime.h"

using rtcm3test::Bytes;

namespace
{
// Collects finished epochs. On a callback it copies the station's epoch into `published` and then
// clears the station, so observations are gathered afresh for the next epoch.
struct Output : CRTCMObsOutput {
    // Set by the Rig constructor before the first message is fed; the callback dereferences it
    // without a null check.
    CRTCMBaseStation* station = nullptr;
    std::vector<StBaseObsEpoch_t> published;
    void OnEpochComplete() override
    {
        // An epoch without observations is neither stored nor cleared, so an entry of `published`
        // holds at least one observation.
        if (station->m_stEpoch.uiObsCount == 0) return;
        published.push_back(station->m_stEpoch);
        // Clearing has to follow the copy above, or the stored epoch would be empty.
        station->ClearObservations();
    }
};

// Three decoders wired to one station, one set of lock tables and one output. They hold raw
// pointers into this object, including to `out` and `rover`, so a Rig must stay where it was
// built. The decoders are declared last and so destroyed first, before what they point to.
struct Rig {
    std::unique_ptr<StRTCMLockTables_t> locks{new StRTCMLockTables_t};
    std::unique_ptr<CRTCMBaseStation> station{new CRTCMBaseStation};
    std::unique_ptr<StApproxRangeTable_t> ranges{new StApproxRangeTable_t};
    GPSTime rover{2000, 100.0};
    Output out;
    std::unique_ptr<CRTCMGPSMsgObsV31> gps{new CRTCMGPSMsgObsV31};
    std::unique_ptr<CRTCMBD2MsgObsV31> bds{new CRTCMBD2MsgObsV31};
    std::unique_ptr<CRTCMGALMsgObsV31> gal{new CRTCMGALMsgObsV31};
    Rig()
    {
        // Decoder state such as g_ucExpectSysMask is global and outlasts a Rig. A test that needs
        // its own values must set them after building the Rig.
        ResetRtcmDecoderGlobals();
        // Plain `new` need not initialise the tables, so they are zeroed first; the reset comes
        // second so that the memset cannot wipe what it writes.
        std::memset(locks.get(), 0, sizeof *locks);
        ResetRTCMLockTables(locks.get());
        std::memset(ranges.get(), 0, sizeof *ranges);
        out.station = station.get();
        // The casts give the list one element type; a braced list of three different pointer types
        // would not compile here.
        for (CRTCMDecoderObs* d : {static_cast<CRTCMDecoderObs*>(gps.get()), static_cast<CRTCMDecoderObs*>(bds.get()),
                                   static_cast<CRTCMDecoderObs*>(gal.get())}) {
            d->m_pLockTables = locks.get();
            d->m_pBaseStation = station.get();
            d->m_pOutput = &out;
            d->m_pApproxRange = ranges.get();
            d->m_pRoverTime = &rover;
        }
        // Fed last, once the pointers are set. It announces station 7, the ID which the message
        // builders below also put in their headers.
        CRTCMMSGV31_1005 s;
        s.m_MsgNumber.SetValue(1005);
        s.m_StationID.SetValue(7);
        s.m_EcefX.SetValue(1);
        Feed(Body(s));
    }
    // Encodes a message whose fields are already set. The bit length is rounded up to whole bytes,
    // so 152 bits take 19 bytes and 153 take 20; the buffer starts as zeros.
    template <class TMsg>
    static Bytes Body(TMsg& m)
    {
        Bytes b(static_cast<size_t>((m.GetBitLength() + 7) / 8), 0);
        m.Encode(b.data(), static_cast<int>(b.size()));
        return b;
    }
    // Hands one body to all three decoders, so a decoder also meets numbers meant for the others.
    // The body needs at least two bytes, as the number is read from them.
    void Feed(const Bytes& b)
    {
        // The message number is the first 12 bits: for 1005 (0x3ED) the bytes start 0x3E, 0xD?,
        // giving 0x3E0 | 0xD.
        const int n = (b[0] << 4) | (b[1] >> 4);
        for (CRTCMDecoderObs* d : {static_cast<CRTCMDecoderObs*>(gps.get()), static_cast<CRTCMDecoderObs*>(bds.get()),
                                   static_cast<CRTCMDecoderObs*>(gal.get())})
            d->Decode(b.data(), static_cast<int>(b.size()), n);
    }
    // The newest published epoch, or the one still being gathered if none was published. Call it
    // again after a Feed: a publish may reallocate the vector or clear the station's epoch,
    // leaving an older reference dangling or empty.
    const StBaseObsEpoch_t& Last() const { return out.published.empty() ? station->m_stEpoch : out.published.back(); }
};

// Builds a one-satellite message in the old BDS layout under number 1104. TMsg decides how many
// signal blocks are filled, and `l2code` is used only where there is a second block.
template <class TMsg>
Bytes Bds1104(unsigned mask, uint32_t bdsMs, int prn, int l2code = 0)
{
    auto m = std::make_unique<TMsg>();
    m->m_Header.m_MsgNumber.SetValue(1104);
    m->m_Header.m_StationID.SetValue(7);
    m->m_Header.m_EpochTime.SetValue(bdsMs);
    m->m_Header.m_NumSats.SetValue(1);
    m->m_Header.m_FreqMask.SetValue(mask);
    auto& r = m->m_Records[0];
    r.m_SatID.SetValue(static_cast<uint64_t>(prn));
    r.m_Blk1Psr.SetValue(100000);
    r.m_Blk1Amb.SetValue(120);
    r.m_Blk1PhrPsr.SetValue(200);
    r.m_Blk1Lock.SetValue(5);
    r.m_Blk1Cnr.SetValue(160);
    // Must be `if constexpr`: the branch is dropped at compile time for the one-block layout,
    // whose record need not have Blk2 fields. The three-block layout passes here too and gets its
    // third block below.
    if constexpr (!std::is_same<TMsg, CRTCMMSGV31_1104_DecOne>::value) {
        r.m_Blk2Code.SetValue(static_cast<uint64_t>(l2code));
        r.m_Blk2Psr.SetValue(100010);
        r.m_Blk2Amb.SetValue(120);
        r.m_Blk2Lock.SetValue(6);
    }
    if constexpr (std::is_same<TMsg, CRTCMMSGV31_1104_DecThree>::value) {
        r.m_Blk3Psr.SetValue(100020);
        r.m_Blk3Amb.SetValue(120);
        r.m_Blk3Lock.SetValue(7);
    }
    return Rig::Body(*m);
}

// Declared ahead because the next test calls this overload before its definition.
Bytes Msm4(int msg, uint32_t time, uint32_t sat1, uint32_t sat2, uint32_t sig, int cells);

// Message 1104 is SBAS MSM4 (RTCM 10403): neither a standard SBAS MSM4 nor a
// body in the old BDS layout under that number gives BDS observations, and
// BDS does not join the systems expected in every epoch.
TEST(Rtcm3Bds, Message1104IsSbasNotBds)
{
    Rig g;
    // Both masks start at GPS alone, so a BDS bit added by any of the messages below would show in
    // the final check.
    g_ucExpectSysMask = RTCM_SYS_GPS;
    g_ucRecvSysMask = RTCM_SYS_GPS;
    // This time is 10 s before the end of the BDS week; with the 14 s between BDS and GPS time it
    // falls past the end of the GPS week (604804 s against 604800 s).
    g.Feed(Bds1104<CRTCMMSGV31_1104_DecThree>(7, 604790000, 14, 1));
    g.Feed(Bds1104<CRTCMMSGV31_1104_DecOne>(1, 101000, 3));
    g.Feed(Msm4(1104, 200000, 0x80000000u, 0, 0x40000000u, 1)); // S120, L1 C/A
    EXPECT_EQ(g.station->m_stEpoch.uiObsCount, 0u);
    // Checked along with the count, since publishing clears the station and would also leave a
    // count of zero.
    EXPECT_TRUE(g.out.published.empty());
    EXPECT_EQ(g_ucExpectSysMask, RTCM_SYS_GPS);
}

// Variant for rough range tests: the second satellite's whole milliseconds come from the caller,
// while the others get 80. The smoothing indicator is not set here.
Bytes Msm4(int msg, uint32_t time, uint32_t sat1, uint32_t sat2, uint32_t sig, int cells, int secondNms)
{
    auto m = std::make_unique<CRTCMMSGV32_MSM4>();
    m->m_Header.m_MsgNumber.SetValue(static_cast<uint64_t>(msg));
    m->m_Header.m_StationID.SetValue(7);
    m->m_Header.m_GnssEpochTime.SetValue(time);
    m->m_Header.m_SatMask1.SetValue(sat1);
    m->m_Header.m_SatMask2.SetValue(sat2);
    m->m_Header.m_SignalMask.SetValue(sig);
    // The cell mask has one bit for each pair of satellite and signal, so `cells` should be their
    // product for all pairs to be present.
    for (int i = 0; i < cells; ++i) m->m_CellMask[i].m_Value.SetValue(1);
    for (int s = 0; s < 8; ++s) m->m_SatNms[s].m_Value.SetValue(s == 1 ? static_cast<uint64_t>(secondNms) : 80u);
    return Rig::Body(*m);
}

// Masks count from the top bit: ID n is bit 32 - n, and `sat2` continues at ID 33. So 0x40000000
// in `sig` is signal 2, 0x00000040 is signal 26, and 0x18000000 in `sat2` is IDs 36 and 37.
Bytes Msm4(int msg, uint32_t time, uint32_t sat1, uint32_t sat2, uint32_t sig, int cells)
{
    auto m = std::make_unique<CRTCMMSGV32_MSM4>();
    m->m_Header.m_MsgNumber.SetValue(static_cast<uint64_t>(msg));
    m->m_Header.m_StationID.SetValue(7);
    m->m_Header.m_GnssEpochTime.SetValue(time);
    m->m_Header.m_SatMask1.SetValue(sat1);
    m->m_Header.m_SatMask2.SetValue(sat2);
    m->m_Header.m_SignalMask.SetValue(sig);
    // The BDS test expects this to appear as 0x20000000 in the track status; the Galileo test
    // expects it to be absent.
    m->m_Header.m_SmoothIndicator.SetValue(1);
    for (int i = 0; i < cells; ++i) m->m_CellMask[i].m_Value.SetValue(1);
    for (int s = 0; s < 8; ++s) m->m_SatNms[s].m_Value.SetValue(80);
    return Rig::Body(*m);
}

TEST(Rtcm3Bds, MsmSignals)
{
    Rig g;
    // PRN 1, signals 2 (2I), 15 (7Q) and 26 (in neither numbering's table).
    g.Feed(Msm4(1124, 50000, 0x80000000u, 0, 0x40020040u, 3));
    const StBaseObsEpoch_t& e = g.Last();
    // Three cells go in and two observations come out, because signal 26 has no slot.
    ASSERT_EQ(e.uiObsCount, 2u);
    EXPECT_EQ(e.astObs[0].usSatIndex, 161);
    // The status holds the system from bit 16 (4 is BDS) and the signal type from bit 21. Here the
    // type is 0; in the next check 0x2240000 is type 17 plus the same system.
    EXPECT_EQ(e.astObs[0].uiTrackStatus, 0x40000u | 0x1C00u | 0x20000000u);
    EXPECT_EQ(e.astObs[1].uiTrackStatus, 0x2240000u | 0x1C00u | 0x20000000u);
    // 50 s of BDS time plus the 14 s offset to GPS time.
    EXPECT_DOUBLE_EQ(e.dSecOfWeek, 64.0);
    // A 1104 of the same time after the MSM is dropped.
    g.Feed(Bds1104<CRTCMMSGV31_1104_DecOne>(4, 50000, 9));
    EXPECT_EQ(g.Last().uiObsCount, 2u);
}

// Lines of a file holding a fragment.
int LinesWith(const std::string& path, const std::string& fragment)
{
    std::ifstream in(path);
    int n = 0;
    // Adds 0 or 1 per line, however often the fragment occurs in it. A file that cannot be opened
    // gives 0, so a test expecting 1 fails.
    for (std::string l; std::getline(in, l);) n += l.find(fragment) != std::string::npos;
    return n;
}

// A signal no slot takes is told to the system log once per station: not
// again for more of the same station's messages, again for another
// station's. Its cells are counted every time.
TEST(Rtcm3Bds, SignalsLeftOutAreToldOncePerStation)
{
    // A writable array, because mkstemp replaces the X characters in place. Only the name is
    // needed, so the descriptor is closed at once.
    char path[] = "/tmp/rtcmloXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ZOL_SYSLOG_FILE", path, 1);
    {
        // The inner block ends the Rig's life before the variable is unset and the file is read.
        Rig g;
        // PRN 1, signals 2 (2I) and 26 (no slot).
        for (uint32_t ms : {50000u, 51000u}) g.Feed(Msm4(1124, ms, 0x80000000u, 0, 0x40000040u, 2));
        // Moves the rig to station 8, so that the message patched below comes from the current
        // station.
        CRTCMMSGV31_1005 s;
        s.m_MsgNumber.SetValue(1005);
        s.m_StationID.SetValue(8);
        s.m_EcefX.SetValue(1);
        g.Feed(Rig::Body(s));
        // The builder writes station 7, so the ID is patched in the encoded bytes.
        Bytes m = Msm4(1124, 52000, 0x80000000u, 0, 0x40000040u, 2);
        // The station ID: the 12 bits after the message number.
        m[1] = static_cast<unsigned char>((m[1] & 0xF0) | 0);
        // The previous line kept the message number's last four bits and cleared the ID's top
        // four; the ID's low eight bits are this byte.
        m[2] = 8;
        g.Feed(m);
        // Two cells from station 7 and one from station 8: the change of station does not restart
        // the count.
        EXPECT_EQ(g.bds->m_stLeftOut.auiCells[26], 3u);
    }
    unsetenv("ZOL_SYSLOG_FILE");
    EXPECT_EQ(LinesWith(path, "RTCM 3 BDS MSM signal ID 26 of station 7"), 1);
    EXPECT_EQ(LinesWith(path, "RTCM 3 BDS MSM signal ID 26 of station 8"), 1);
    std::remove(path);
}

// Satellite IDs beyond a system's numbers are dropped: they neither become
// observations of another system's satellite numbers nor touch the lock
// state kept under those numbers.
TEST(Rtcm3Msm, SatelliteIdsOutsideTheSystemAreDropped)
{
    struct Case {
        const char* what;
        int msg;
        uint32_t sat1, sat2; // satellite mask, upper and lower half
        int aliasSat;        // the number the stray ID used to land on
    };
    // The last column is the ID plus its system's offset: 0 for GPS, 32 for QZSS, 74 for Galileo
    // and 160 for BDS. So Galileo ID 40 gives 114 and BDS ID 64 gives 224.
    const Case cases[] = {
        {"GPS ID 33 (a QZSS number)", 1074, 0, 0x80000000u, 33},
        {"GPS ID 40 (a GLONASS number)", 1074, 0, 0x01000000u, 40},
        {"QZSS ID 6 (a GLONASS number)", 1114, 0x04000000u, 0, 38},
        {"Galileo ID 40 (a BDS-3 number)", 1094, 0, 0x01000000u, 114},
        {"BDS ID 64", 1124, 0, 0x00000001u, 224},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig g;
        g.Feed(Msm4(c.msg, 300000, c.sat1, c.sat2, 0x40000000u, 1));
        EXPECT_EQ(g.station->m_stEpoch.uiObsCount, 0u);
        // A number above RTCM_LOCK_SATS is not looked up in the lock table.
        if (c.aliasSat <= RTCM_LOCK_SATS) {
            // Signal 2 is the one set in the mask above, so this is the entry a stray ID would
            // have marked.
            EXPECT_EQ(g.locks->aucMsmSeen[MsmLockEntry(c.aliasSat, 2)], 0);
        }
    }
    // A legacy GPS record of satellite 40 leaves GLONASS slot 3's lock alone.
    Rig g;
    CRTCMMSGV31_1004 m;
    m.m_Header.m_MsgNumber.SetValue(1004);
    m.m_Header.m_StationID.SetValue(7);
    m.m_Header.m_EpochTime.SetValue(400000);
    m.m_Header.m_NumSats.SetValue(1);
    m.m_Records[0].m_SatID.SetValue(40);
    m.m_Records[0].m_L1Lock.SetValue(50);
    g.Feed(Rig::Body(m));
    EXPECT_EQ(g.station->m_stEpoch.uiObsCount, 0u);
    // Five entries per satellite, with satellites numbered from 1, so this is the first entry of
    // number 40, which is GLONASS slot 3 (37 + 3).
    EXPECT_EQ(g.locks->aucLegacySeen[5 * (40 - 1)], 0);
}

// Integer milliseconds 255 mark a satellite's rough range invalid: its cells
// give no observation, those of the other satellites stay.
TEST(Rtcm3Msm, RoughRange255IsInvalid)
{
    struct Case {
        int msg;
        int firstSat;
    };
    for (const Case& c : {Case{1074, 1}, Case{1094, 75}, Case{1124, 161}}) {
        SCOPED_TRACE(c.msg);
        Rig g;
        // IDs 1 and 2 with one signal; only ID 2 carries the 255, so ID 1 must remain.
        g.Feed(Msm4(c.msg, 500000, 0xC0000000u, 0, 0x40000000u, 2, 255));
        ASSERT_EQ(g.station->m_stEpoch.uiObsCount, 1u);
        EXPECT_EQ(g.station->m_stEpoch.astObs[0].usSatIndex, c.firstSat);
        // The counterpart with 254, the largest valid value: both satellites stay, so the drop
        // above is due to 255 itself. A new Rig keeps the first epoch's observations out of the
        // count.
        Rig h;
        h.Feed(Msm4(c.msg, 500000, 0xC0000000u, 0, 0x40000000u, 2, 254));
        EXPECT_EQ(h.station->m_stEpoch.uiObsCount, 2u);
    }
}

TEST(Rtcm3Gal, IdsAndDuplicates)
{
    Rig g;
    // IDs 1, 36 and 37 with signal 2 (1C).
    g.Feed(Msm4(1094, 200000, 0x80000000u, 0x18000000u, 0x40000000u, 3));
    // Refers to the station's live epoch, so the checks after the second Feed see its effect.
    const StBaseObsEpoch_t& e = g.station->m_stEpoch;
    // Galileo IDs end at 36, so ID 37 is dropped; the other two become 74 + 1 and 74 + 36.
    ASSERT_EQ(e.uiObsCount, 2u);
    EXPECT_EQ(e.astObs[0].usSatIndex, 75);
    EXPECT_EQ(e.astObs[1].usSatIndex, 110);
    // System 3 from bit 16 and signal type 2 from bit 21.
    EXPECT_EQ(e.astObs[0].uiTrackStatus, 0x430000u | 0x1C00u); // never the smoothing bit
    // 80 ms of light travel at 299792.458 m per millisecond, about 23983396.64 m; the builder sets
    // no finer range parts.
    EXPECT_DOUBLE_EQ(e.astObs[0].dPsr, 80 * 299792.458);
    // Satellite 1 again at the same time must not add a second observation.
    g.Feed(Msm4(1094, 200000, 0x80000000u, 0, 0x40000000u, 1));
    EXPECT_EQ(e.uiObsCount, 2u);
    EXPECT_TRUE(g.out.published.empty());
    // 200000 ms taken as 200 s with no offset, unlike BDS. The global is updated by a Galileo
    // message despite its name.
    EXPECT_DOUBLE_EQ(g_dLastGpsObsTime, 200.0);
}

// A recorded stream's station (1005), then its first message `number`.
void FeedStationAndFirst(Rig& g, const std::vector<rtcm3test::Msg>& frames, int number, CRTCMDecoderObs& d)
{
    // Drops station 7, set up by the Rig, so that the recorded station can take its place.
    g.station->Reset();
    g.gps->m_bNoStationPosition = 1;
    g_iNoStationPosition = 1;
    // The order is 1005 first, wherever it stands in the recording, because observations need
    // their station. The 1005 goes to the GPS decoder and the other message to `d`. A number that
    // is not found feeds nothing, which the callers notice through their minimum count of
    // comparisons.
    for (int want : {1005, number})
        for (const auto& m : frames)
            if (m.number == want) {
                (want == 1005 ? static_cast<CRTCMDecoderObs&>(*g.gps) : d)
                    .Decode(m.body.data(), static_cast<int>(m.body.size()), m.number);
                // Leaves only the loop over frames, so the next wanted number is searched from the
                // start.
                break;
            }
}

// Galileo MSM7 of a recorded stream against an independent decoder.
TEST(Rtcm3Gal, RecordedMsm7AgreesWithConvbin)
{
    const std::string input = rtcm3test::Anchor("gpsd_ublox-zed-f9t-rtcm3.log");
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(input));
    if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    if (testtools::FindTool("convbin").empty()) FAIL() << "convbin not installed";
    testtools::TempDir dir;
    // The approximate time lets convbin settle the week, which RTCM observation messages do not
    // carry.
    const std::string cmd = testtools::FindTool("convbin") + " -r rtcm3 -tr 2019/10/17 08:13:00 -o '" +
                            dir.File("o.obs") + "' '" + input + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The first Galileo code of the first epoch, by satellite.
    std::map<std::string, double> c1c;
    {
        const rinextest::EpochValues first = rinextest::ReadEpochValues(dir.File("o.obs"), 1);
        const auto types = first.types.find('E');
        for (const auto& sat : first.sats) {
            // Takes the first code in the header's Galileo list; without such a list there is
            // nothing to compare.
            if (sat.first[0] != 'E' || types == first.types.end() || types->second.empty()) continue;
            const auto v = sat.second.find(types->second[0]);
            // A missing value is kept as 0.0, so the satellite is found later but its comparison
            // fails.
            c1c[sat.first] = v != sat.second.end() ? v->second : 0.0;
        }
    }
    Rig g;
    FeedStationAndFirst(g, frames, 1097, *g.gal);
    const StBaseObsEpoch_t& e = g.station->m_stEpoch;
    int compared = 0;
    for (uint32_t i = 0; i < e.uiObsCount; ++i) {
        const StRangeObs_t& o = e.astObs[i];
        // Keeps Galileo numbers 75 to 110 whose system and signal bits (16 to 25) are system 3,
        // type 2, the same status as in the test above.
        if (o.usSatIndex < 75 || o.usSatIndex > 110 || (o.uiTrackStatus & 0x3FF0000u) != 0x430000u) continue;
        char id[8];
        std::snprintf(id, sizeof id, "E%02d", o.usSatIndex - 74);
        // Checked first because operator[] on the map would silently insert a 0.0 for an unknown
        // satellite.
        ASSERT_TRUE(c1c.count(id)) << id;
        // RINEX gives three decimals, so the tolerance leaves room for rounding.
        EXPECT_NEAR(c1c[id], o.dPsr, 0.0011) << id;
        ++compared;
    }
    // Guards against a pass in which the loop skipped everything.
    EXPECT_GE(compared, 3);
}

// The MSM Doppler of a recorded GPS MSM7 stream against an independent
// decoder: the same value, with the receiver's sign (positive for a receding
// satellite, the RINEX Doppler negated).
TEST(Rtcm3Msm, RecordedDopplerAgreesWithConvbin)
{
    const std::string input = rtcm3test::Anchor("gpsd_ublox-zed-f9t-rtcm3.log");
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(input));
    if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR: " << input;
    if (testtools::FindTool("convbin").empty()) FAIL() << "convbin not installed (scripts/setup installs rtklib)";
    testtools::TempDir dir;
    // The -od option asks convbin to write the Doppler values.
    const std::string cmd = testtools::FindTool("convbin") + " -r rtcm3 -od -tr 2019/10/17 08:13:00 -o '" +
                            dir.File("o.obs") + "' '" + input + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // D1C of the first epoch, by satellite.
    std::map<std::string, double> d1c;
    for (const auto& sat : rinextest::ReadEpochValues(dir.File("o.obs"), 1).sats) {
        const auto v = sat.second.find("D1C");
        if (sat.first[0] == 'G' && v != sat.second.end()) d1c[sat.first] = v->second;
    }
    // Stops here if the reference has too little data, so that this is not mistaken for a decoder
    // error.
    ASSERT_GE(d1c.size(), 3u) << "convbin gave no GPS L1 Doppler";
    Rig g;
    FeedStationAndFirst(g, frames, 1077, *g.gps);
    const StBaseObsEpoch_t& e = g.station->m_stEpoch;
    int compared = 0;
    for (uint32_t i = 0; i < e.uiObsCount; ++i) {
        const StRangeObs_t& o = e.astObs[i];
        // Keeps GPS satellites with signal type 0 (bits 21 to 25), to match D1C.
        if (o.usSatIndex < 1 || o.usSatIndex > 32 || ((o.uiTrackStatus >> 21) & 0x1Fu) != 0) continue;
        char id[8];
        std::snprintf(id, sizeof id, "G%02d", o.usSatIndex);
        // Satellites without a reference Doppler are skipped; the minimum below still demands
        // three comparisons.
        if (!d1c.count(id)) continue;
        // A reference of -1200.5 Hz has to meet a decoded +1200.5 Hz.
        EXPECT_NEAR(-d1c[id], o.fDoppler, 0.002) << id;
        ++compared;
    }
    EXPECT_GE(compared, 3);
}

// Random bodies under every observation and station number reach all four
// decoders without a read beyond the body or a write beyond the epoch.
TEST(Rtcm3Decoders, RandomBodiesFailCleanly)
{
    Rig g;
    // The Rig has no GLONASS decoder, so one is wired here to the same tables, station and output.
    // Declared after the Rig, it is destroyed before them.
    auto glo = std::make_unique<CRTCMGLOMsgObsV31>();
    glo->m_pLockTables = g.locks.get();
    glo->m_pBaseStation = g.station.get();
    glo->m_pOutput = &g.out;
    glo->m_pApproxRange = g.ranges.get();
    glo->m_pRoverTime = &g.rover;
    // The fixed seed makes a failing trial repeatable.
    std::mt19937 rng(5);
    const int numbers[] = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1033, 1019, 1020, 1042, 63, 1044, 1045,
                           1009, 1010, 1011, 1012, 1104, 1073, 1074, 1075, 1076, 1077, 1083, 1084, 1085, 1086,
                           1087, 1093, 1094, 1095, 1096, 1097, 1113, 1114, 1115, 1116, 1117, 1123, 1124, 1125,
                           1126, 1127};
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = numbers[rng() % (sizeof numbers / sizeof numbers[0])];
        // From 2 to 601 bytes; two is the least that holds the message number written below.
        Bytes body(2 + rng() % 600);
        for (auto& c : body) c = static_cast<unsigned char>(rng());
        body[0] = static_cast<unsigned char>(n >> 4);
        // Puts the number's low four bits in the upper half of the byte and keeps the random lower
        // half, which starts the station ID.
        body[1] = static_cast<unsigned char>((n << 4) | (body[1] & 0x0F));
        // Half of the trials, if long enough, carry station 7 and so reach the code behind the
        // station test; the rest keep a random ID.
        if (trial % 2 == 0 && body.size() > 4) { // the rig's station, to pass the station test
            body[1] &= 0xF0;
            body[2] = 7;
        }
        const int len = static_cast<int>(body.size());
        g.gps->Decode(body.data(), len, n);
        glo->Decode(body.data(), len, n);
        g.bds->Decode(body.data(), len, n);
        g.gal->Decode(body.data(), len, n);
        // The station is shared, so this bound covers what all four decoders have added, including
        // in earlier trials.
        ASSERT_LE(g.station->m_stEpoch.uiObsCount, static_cast<uint32_t>(MAX_RANGE_OBS));
        if (g.station->m_stEpoch.stStation.iStationId != 7) { // a random 1005 moved the station: put it back
            // Without this, later trials patched to station 7 would no longer match the station.
            g.station->m_stEpoch.stStation.iStationId = 7;
        }
    }
}
} // namespace
