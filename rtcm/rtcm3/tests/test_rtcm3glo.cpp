// GLONASS observation decoder: time of day to GPS time, the 10 ms rule,
// frequency channels and the legacy and MSM conversions; GPS and GLONASS
// decoders together on a recorded stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <map>
#include <memory>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "rtcm/rtcm3/RTCMGLODecoder.h"
#include "rtcm/rtcm3/RTCMGPSDecoder.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "devices/testsupport/RinexObsFile.h"
#include "gnss/time/GPSTime.h"

using rtcm3test::Bytes;

namespace
{
struct Output : CRTCMObsOutput {
    CRTCMBaseStation* station = nullptr;
    std::vector<StBaseObsEpoch_t> published;
    void OnEpochComplete() override
    {
        if (station->m_stEpoch.uiObsCount == 0) return;
        published.push_back(station->m_stEpoch);
        station->ClearObservations();
    }
};

struct Rig {
    std::unique_ptr<StRTCMLockTables_t> locks{new StRTCMLockTables_t};
    std::unique_ptr<CRTCMBaseStation> station{new CRTCMBaseStation};
    std::unique_ptr<StApproxRangeTable_t> ranges{new StApproxRangeTable_t};
    GPSTime rover{2000, 345600.0};
    Output out;
    std::unique_ptr<CRTCMGPSMsgObsV31> gps{new CRTCMGPSMsgObsV31};
    std::unique_ptr<CRTCMGLOMsgObsV31> glo{new CRTCMGLOMsgObsV31};
    Rig()
    {
        ResetRtcmDecoderGlobals();
        std::memset(locks.get(), 0, sizeof *locks);
        ResetRTCMLockTables(locks.get());
        std::memset(ranges.get(), 0, sizeof *ranges);
        ranges->pStation = station.get();
        out.station = station.get();
        for (CRTCMDecoderObs* d : {static_cast<CRTCMDecoderObs*>(gps.get()), static_cast<CRTCMDecoderObs*>(glo.get())}) {
            d->m_pLockTables = locks.get();
            d->m_pBaseStation = station.get();
            d->m_pOutput = &out;
            d->m_pApproxRange = ranges.get();
            d->m_pRoverTime = &rover;
        }
    }
    void Feed(const Bytes& b)
    {
        const int n = (b[0] << 4) | (b[1] >> 4);
        gps->Decode(b.data(), static_cast<int>(b.size()), n);
        glo->Decode(b.data(), static_cast<int>(b.size()), n);
    }
};

template <class TMsg>
Bytes Body(TMsg& m)
{
    Bytes b(static_cast<size_t>((m.GetBitLength() + 7) / 8), 0);
    m.Encode(b.data(), static_cast<int>(b.size()));
    return b;
}

Bytes Station(int id)
{
    CRTCMMSGV31_1005 m;
    m.m_MsgNumber.SetValue(1005);
    m.m_StationID.SetValue(static_cast<uint64_t>(id));
    m.m_EcefX.SetValue(10000);
    return Body(m);
}

Bytes Gps1004(uint32_t towMs)
{
    auto m = std::make_unique<CRTCMMSGV31_1004>();
    m->m_Header.m_MsgNumber.SetValue(1004);
    m->m_Header.m_StationID.SetValue(7);
    m->m_Header.m_EpochTime.SetValue(towMs);
    m->m_Header.m_NumSats.SetValue(1);
    m->m_Records[0].m_SatID.SetValue(3);
    m->m_Records[0].m_L1Amb.SetValue(70);
    return Body(*m);
}

Bytes Glo1012(uint32_t todMs, int slot, int code, int64_t l1phr = 100)
{
    auto m = std::make_unique<CRTCMMSGV31_1012>();
    m->m_Header.m_MsgNumber.SetValue(1012);
    m->m_Header.m_StationID.SetValue(7);
    m->m_Header.m_EpochTime.SetValue(todMs);
    m->m_Header.m_NumSats.SetValue(1);
    auto& r = m->m_Records[0];
    r.m_SatID.SetValue(static_cast<uint64_t>(slot));
    r.m_FreqChannel.SetValue(static_cast<uint64_t>(code));
    r.m_L1Psr.SetValue(1000000);
    r.m_L1Amb.SetValue(35);
    r.m_L1PhrPsr.SetValue(static_cast<uint64_t>(l1phr));
    r.m_L1Cnr.SetValue(160);
    r.m_L2Code.SetValue(1);
    r.m_L2PsrDiff.SetValue(25);
    r.m_L2PhrPsr.SetValue(static_cast<uint64_t>(-40));
    r.m_L2Cnr.SetValue(120);
    return Body(*m);
}

uint32_t Tod(double gpsSow) { return static_cast<uint32_t>(std::llround(std::fmod(gpsSow - 18 + 10800, 86400.0) * 1000)); }

TEST(Rtcm3Glo, TimeOfDayFollowsThePendingGpsTime)
{
    Rig g;
    g.Feed(Station(7));
    g.Feed(Gps1004(345600000));
    g.Feed(Glo1012(Tod(345600.0), 5, 9));
    // GPS alone was expected: its entries went out with the 1004; the
    // GLONASS ones wait for the next epoch.
    ASSERT_EQ(g.out.published.size(), 1u);
    const StBaseObsEpoch_t& e = g.station->m_stEpoch;
    ASSERT_EQ(e.uiObsCount, 2u);
    EXPECT_DOUBLE_EQ(e.dSecOfWeek, 345600.0);
    EXPECT_EQ(g_ucExpectSysMask, RTCM_SYS_GPS | RTCM_SYS_GLO);
    const StRangeObs_t& l1 = e.astObs[0];
    EXPECT_EQ(l1.usSatIndex, 42);
    EXPECT_EQ(l1.usGloFreq, 9);
    const double pr = 1000000 * 0.02 + 35 * 599584.916;
    EXPECT_DOUBLE_EQ(l1.dPsr, pr);
    EXPECT_DOUBLE_EQ(l1.dAdr, (pr + 100 * 0.0005) / GloLambdaL1(9));
    EXPECT_EQ(l1.uiTrackStatus, 0x11C00u);
    EXPECT_FLOAT_EQ(l1.fCn0, 40.0f);
    const StRangeObs_t& l2 = e.astObs[1];
    EXPECT_DOUBLE_EQ(l2.dPsr, pr + 0.5);
    EXPECT_DOUBLE_EQ(l2.dAdr, (pr - 40 * 0.0005) / GloLambdaL2(9));
    EXPECT_EQ(l2.uiTrackStatus, 0xA11C00u);
    // A second 1012 without a new GPS time falls to the gate.
    g.Feed(Glo1012(Tod(345600.0), 6, 9));
    EXPECT_EQ(e.uiObsCount, 2u);
}

TEST(Rtcm3Glo, DayBoundaries)
{
    Rig g;
    const int64_t d = (10800 - 18) * 1000;
    g_dLastGpsObsTime = 2 * 86400.0 + 0.005;
    EXPECT_DOUBLE_EQ(g.glo->GloTimeOfDayToGps(d - 1000), 2 * 86400.0 - 1.0);
    EXPECT_DOUBLE_EQ(g_dLastGpsObsTime, 604801.0);
    g_dLastGpsObsTime = 2 * 86400.0 + 0.011;
    EXPECT_DOUBLE_EQ(g.glo->GloTimeOfDayToGps(d - 1000), 3 * 86400.0 - 1.0);
    // Week start: the previous day is the end of the week.
    g_dLastGpsObsTime = 0.005;
    EXPECT_DOUBLE_EQ(g.glo->GloTimeOfDayToGps(d - 1000), 604799.0);
}

TEST(Rtcm3Glo, OffBoundaryTimePublishesButStoresNothing)
{
    Rig g;
    g.Feed(Station(7));
    g_ucExpectSysMask = RTCM_SYS_GPS | RTCM_SYS_GLO;
    g.Feed(Gps1004(345599000));
    ASSERT_EQ(g.station->m_stEpoch.uiObsCount, 2u);
    g_dLastGpsObsTime = 345600.0;
    g.Feed(Glo1012(Tod(345600.005), 5, 9));
    ASSERT_EQ(g.out.published.size(), 1u);
    EXPECT_EQ(g.station->m_stEpoch.uiObsCount, 0u);
    EXPECT_DOUBLE_EQ(g.station->m_stEpoch.dSecOfWeek, 345599.0);
}

// Bases that stamp every system's epoch a few milliseconds past the second:
// the GLONASS message joins the epoch its GPS message opened at the same
// millisecond; one dated another millisecond opens nothing off the 10 ms grid.
TEST(Rtcm3Glo, OffBoundaryTimeJoinsTheEpochOfItsGpsMessage)
{
    struct Case {
        uint32_t gpsMs;
        double gloSow;
        bool joins;
    };
    const Case cases[] = {
        {345600001, 345600.001, true},  // epochs stamped x.001 s
        {345600999, 345600.999, true},
        {345600005, 345600.005, true},
        {345600001, 345600.002, false}, // a millisecond apart: not the same epoch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gloSow);
        Rig g;
        g.Feed(Station(7));
        g_ucExpectSysMask = RTCM_SYS_GPS | RTCM_SYS_GLO;
        g.Feed(Gps1004(c.gpsMs));
        g.Feed(Glo1012(Tod(c.gloSow), 5, 9));
        // The GPS entries are in the epoch under assembly or went out with it.
        std::vector<StBaseObsEpoch_t> all = g.out.published;
        all.push_back(g.station->m_stEpoch);
        int gloEntries = 0, gpsEntries = 0;
        for (const StBaseObsEpoch_t& e : all)
            for (uint32_t i = 0; i < e.uiObsCount; ++i) {
                if (e.astObs[i].usSatIndex >= 38) {
                    ++gloEntries;
                    EXPECT_NEAR(e.dSecOfWeek, c.gpsMs * 0.001, 1e-9);
                } else {
                    ++gpsEntries;
                }
            }
        EXPECT_EQ(gpsEntries, 2);
        EXPECT_EQ(gloEntries, c.joins ? 2 : 0);
    }
}

TEST(Rtcm3Glo, Legacy1011InvalidL1PhaseKeepsL2)
{
    Rig g;
    g.Feed(Station(7));
    g.ranges->iEnabled = 1;
    g.ranges->dEpochTime = 345600.0;
    g.ranges->astEntry[42] = {1, 42, 21000000.0};
    auto m = std::make_unique<CRTCMMSGV31_1011>();
    m->m_Header.m_MsgNumber.SetValue(1011);
    m->m_Header.m_StationID.SetValue(7);
    m->m_Header.m_EpochTime.SetValue(Tod(345600.0));
    m->m_Header.m_NumSats.SetValue(1);
    auto& r = m->m_Records[0];
    r.m_SatID.SetValue(5);
    r.m_FreqChannel.SetValue(7);
    r.m_L1Psr.SetValue(50000);
    r.m_L1PhrPsr.SetValue(static_cast<uint64_t>(-524288));
    r.m_L2PsrDiff.SetValue(10);
    r.m_L2PhrPsr.SetValue(20);
    g_dLastGpsObsTime = 345600.0;
    g.glo->Decode(Body(*m).data(), static_cast<int>(Body(*m).size()), 1011);
    const StBaseObsEpoch_t& e = g.out.published.empty() ? g.station->m_stEpoch : g.out.published[0];
    ASSERT_EQ(e.uiObsCount, 2u);
    EXPECT_DOUBLE_EQ(e.astObs[0].dPsr, 0.0);
    EXPECT_EQ(e.astObs[0].uiTrackStatus, 0x10000u);
    const double pr = GlonassPseudorangeModulo(21000000.0, 1000.0);
    EXPECT_DOUBLE_EQ(e.astObs[1].dPsr, pr + 0.2);
    EXPECT_DOUBLE_EQ(e.astObs[1].dAdr, (pr + 0.01) / GloLambdaL2(7));
    EXPECT_EQ(e.astObs[1].uiTrackStatus, 0xA11C00u);
    EXPECT_FLOAT_EQ(e.astObs[1].fCn0, 30.0f);
}

Bytes GloMsm(int type, uint32_t tod, int extInfo)
{
    std::unique_ptr<CRTCMMSMBase> m;
    if (type == 4) m.reset(new CRTCMMSGV32_MSM4);
    else m.reset(new CRTCMMSGV32_MSM5);
    m->m_Header.m_MsgNumber.SetValue(static_cast<uint64_t>(1080 + type));
    m->m_Header.m_StationID.SetValue(7);
    m->m_Header.m_GnssEpochTime.SetValue((3u << 27) | tod);
    m->m_Header.m_SatMask1.SetValue(0x08000000u); // slot 5
    m->m_Header.m_SignalMask.SetValue(0x40000000u); // 1C
    m->m_CellMask[0].m_Value.SetValue(1);
    if (type == 5) {
        auto& x = static_cast<CRTCMMSGV32_MSM5&>(*m);
        x.m_SatExtInfo[0].m_Value.SetValue(static_cast<uint64_t>(extInfo));
        x.m_SatNms[0].m_Value.SetValue(70);
    } else {
        static_cast<CRTCMMSGV32_MSM4&>(*m).m_SatNms[0].m_Value.SetValue(70);
    }
    Bytes b(static_cast<size_t>((m->GetBitLength() + 7) / 8), 0);
    m->Encode(b.data(), static_cast<int>(b.size()));
    return b;
}

// Channel code m = channel + 7: the wavelength of each code is c over the
// channel's frequency (G1 1602 MHz + 0.5625 MHz x channel, G2 1246 MHz +
// 0.4375 MHz x channel), for every code a 5-bit field carries and beyond.
TEST(Rtcm3Glo, WavelengthsOfEveryChannelCode)
{
    for (int code = -3; code < 40; ++code) {
        const double ch = code - 7;
        EXPECT_EQ(GloLambdaL1(code), 299792458.0 / (1602e6 + 0.5625e6 * ch)) << code;
        EXPECT_EQ(GloLambdaL2(code), 299792458.0 / (1246e6 + 0.4375e6 * ch)) << code;
    }
    EXPECT_EQ(GloLambdaL1(7), 0.18713636579275905);
    EXPECT_EQ(GloLambdaL2(7), 0.2406038988764045);
}

TEST(Rtcm3Glo, MsmFrequencyChannels)
{
    Rig g;
    g.Feed(Station(7));
    g_dLastGpsObsTime = 345600.0;
    g.Feed(GloMsm(4, Tod(345600.0), 0)); // no ephemeris, no rover observation
    EXPECT_EQ(g.station->m_stEpoch.uiObsCount, 0u);

    Rig h;
    h.Feed(Station(7));
    h.glo->m_astGloChannel[4] = {42, 4, 1}; // channel -3
    g_dLastGpsObsTime = 345600.0;
    h.Feed(GloMsm(4, Tod(345600.0), 0));
    ASSERT_EQ(h.station->m_stEpoch.uiObsCount, 1u);
    const StRangeObs_t& o = h.station->m_stEpoch.astObs[0];
    EXPECT_EQ(o.usSatIndex, 42);
    EXPECT_EQ(o.usGloFreq, 4);
    EXPECT_DOUBLE_EQ(GloLambdaL1(4), 299792458.0 / 1600312500.0);
    EXPECT_DOUBLE_EQ(o.dAdr, o.dPsr / GloLambdaL1(4));

    Rig k;
    k.Feed(Station(7));
    k.glo->m_astGloChannel[4] = {42, 4, 1};
    g_dLastGpsObsTime = 345600.0;
    k.Feed(GloMsm(5, Tod(345600.0), 0)); // DF419 0: channel -7 whatever else is known
    ASSERT_EQ(k.station->m_stEpoch.uiObsCount, 1u);
    EXPECT_EQ(k.station->m_stEpoch.astObs[0].usGloFreq, 0);
    EXPECT_DOUBLE_EQ(k.station->m_stEpoch.astObs[0].dAdr,
                     k.station->m_stEpoch.astObs[0].dPsr / (299792458.0 / 1598062500.0));
}

// Lines of a private system log that hold the fragment.
int LogLines(const std::string& path, const std::string& fragment)
{
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}

// GLONASS the decoder cannot use is left out and the system log is told
// once: MSM4 cells of satellites without a frequency channel (no 1020, no
// extended information, not tracked by the rover), and epochs off the 10 ms
// grid that no other system's epoch shares. The GPS of the same stream is
// decoded as ever.
TEST(Rtcm3Glo, WhatCannotBeUsedIsToldOnce)
{
    char path[] = "/tmp/rtcm3gloXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ZOL_SYSLOG_FILE", path, 1);
    {
        Rig g;
        g.Feed(Station(7));
        for (int sec = 0; sec < 5; ++sec) {
            g.Feed(Gps1004(345600000 + 1000 * sec));
            g.Feed(GloMsm(4, Tod(345600.0 + sec), 0));
        }
        for (const StBaseObsEpoch_t& e : g.out.published)
            for (uint32_t i = 0; i < e.uiObsCount; ++i) EXPECT_LT(e.astObs[i].usSatIndex, 38);
        EXPECT_GE(g.out.published.size(), 4u);
        EXPECT_EQ(LogLines(path, "without a frequency channel"), 1);
        EXPECT_EQ(LogLines(path, "GLONASS 1084 of station 7: 1 signal(s)"), 1);
    }
    {
        Rig g;
        g.Feed(Station(7));
        for (int sec = 0; sec < 5; ++sec) {
            g.Feed(Gps1004(345600001 + 1000 * sec));
            g.Feed(Glo1012(Tod(345600.003 + sec), 5, 9));
        }
        int gps = 0;
        for (const StBaseObsEpoch_t& e : g.out.published)
            for (uint32_t i = 0; i < e.uiObsCount; ++i) {
                EXPECT_LT(e.astObs[i].usSatIndex, 38);
                ++gps;
            }
        EXPECT_GE(gps, 8);
        EXPECT_EQ(LogLines(path, "is off the 10 ms grid and no other system's epoch has that time"), 1);
    }
    unsetenv("ZOL_SYSLOG_FILE");
    std::remove(path);
}

// GPS and GLONASS of a recorded 1004/1012 stream: the expected set becomes
// GPS + GLONASS and the values agree with an independent decoder.
TEST(Rtcm3Glo, RecordedStreamAgreesWithConvbin)
{
    const std::string input = rtcm3test::Anchor("rtklib_testglo.rtcm3");
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(input));
    if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    if (testtools::FindTool("convbin").empty()) FAIL() << "convbin not installed";
    testtools::TempDir dir;
    const std::string cmd = testtools::FindTool("convbin") + " -r rtcm3 -os -tr 2009/12/18 23:07:00 -o '" +
                            dir.File("o.obs") + "' '" + input + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Second epoch of the RINEX file (the first one goes out in two parts).
    const std::map<std::string, std::map<std::string, double>> rinex =
        rinextest::ReadEpochValues(dir.File("o.obs"), 2).sats;
    Rig g;
    g.rover = GPSTime(1562, 515220.0);
    g_iRtcmLeapSeconds = 15; // GPS - UTC in 2009
    for (const auto& m : frames) {
        g.gps->Decode(m.body.data(), static_cast<int>(m.body.size()), m.number);
        g.glo->Decode(m.body.data(), static_cast<int>(m.body.size()), m.number);
        if (g.out.published.size() >= 4) break;
    }
    ASSERT_GE(g.out.published.size(), 3u);
    EXPECT_EQ(g_ucExpectSysMask, RTCM_SYS_GPS | RTCM_SYS_GLO);
    // Find the published epoch with both systems at the RINEX second epoch.
    const StBaseObsEpoch_t* both = nullptr;
    for (const auto& e : g.out.published)
        if (std::fabs(e.dSecOfWeek - (515220.0 + 1.0)) < 1e-6 || both == nullptr) {
            bool glo = false, gps = false;
            for (uint32_t i = 0; i < e.uiObsCount; ++i) (e.astObs[i].usSatIndex >= 38 ? glo : gps) = true;
            if (glo && gps) both = &e;
        }
    ASSERT_NE(both, nullptr);
    int compared = 0;
    for (uint32_t i = 0; i < both->uiObsCount; ++i) {
        const StRangeObs_t& o = both->astObs[i];
        if (o.usSatIndex < 38 || o.usSatIndex > 61 || ((o.uiTrackStatus >> 21) & 31u) != 0) continue;
        char id[8];
        std::snprintf(id, sizeof id, "R%02d", o.usSatIndex - 37);
        const auto it = rinex.find(id);
        if (it == rinex.end()) continue;
        EXPECT_NEAR(it->second.at("C1C"), o.dPsr, 0.0011) << id;
        EXPECT_NEAR(it->second.at("S1C"), o.fCn0, 0.0011) << id;
        ++compared;
    }
    EXPECT_GE(compared, 4);
}
} // namespace
