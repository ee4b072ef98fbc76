// Builds baseband packages as the intake of ZOLMain reads them: a kind-8 bus
// message (52-byte message header, 8-byte preamble) around a 48-byte package
// header and messages of a 16-byte header and a body. A package never grows
// past what one bus message carries; Add* return false when a message does
// not fit (the caller sends the package and starts another).
#ifndef ZOLBASEBAND_PACKAGEWRITER_H
#define ZOLBASEBAND_PACKAGEWRITER_H

#include <array>
#include <cstdint>
#include <vector>

#include "devices/zolbaseband/GloStrings.h"
#include "devices/zolbaseband/InavWords.h"
#include "devices/zolbaseband/LnavSubframes.h"
#include "gnss/rinex/RinexNav.h"
#include "gnss/obs/ObsRecords.h"
#include "devices/zolbaseband/BdsFrames.h"

namespace zolbb {

// Package bytes after the bus header and preamble, at most.
constexpr uint32_t kMaxPackageBytes = 65484 - 52 - 8;

// One satellite-visibility entry.
struct VisEntry {
    unsigned uiSatIndex = 0;
    double dElevation_deg = 0.0;
    double dAzimuth_deg = 0.0;
};

class PackageWriter {
public:
    // Starts a package: word 2 is the time stamp (ms of the system clock),
    // rateHz the output rate the package reports, source the antenna stream
    // (0 the first antenna; 1 the second, whose package completes no epoch).
    void Begin(uint32_t uiTimeStamp_ms, uint8_t ucRateHz, uint8_t ucSource = 0);

    // Observations (message 19), at most 200.
    bool AddRange(int week, int64_t ms, int leap, const std::vector<StRangeObs_t>& obs);
    // Satellite visibility (message 32, 32 entries per message).
    bool AddSatVis(int week, int64_t ms, const std::vector<VisEntry>& vis);
    // Time header (message 103) and PPS message (148).
    bool AddTimeHeader(int week, int64_t ms);
    bool AddPps(int week, int64_t ms);
    // Ephemeris messages: 61 GPS, 91 QZSS, 62 BDS, 63 GLONASS, 64 Galileo.
    bool AddGpsEph(const std::vector<StGpsEphem_t>& eph, int week, int64_t ms);
    bool AddQzssEph(const std::vector<StGpsEphem_t>& eph, int week, int64_t ms);
    bool AddBdsEph(const std::vector<StBdsEphem_t>& eph, int week, int64_t ms);
    bool AddGloEph(const std::vector<StGloEphem_t>& eph, int week, int64_t ms);
    bool AddGalEph(const std::vector<StGalEphem_t>& eph, int week, int64_t ms);
    // BDS-3 civil-message ephemerides: 104 (B1C) or 158 (B2a), the first 244
    // bytes of each record.
    bool AddBd3Eph(bool bB2a, const std::vector<StBds3Ephem_t>& eph, int week, int64_t ms);
    // Ionosphere and UTC (36 GPS, 37 BDS); leap: GPS-UTC seconds.
    bool AddIonoUtc(bool bBds, const rinex::IonoUtc& p, int leap, int week, int64_t ms);
    // The Galileo ionosphere coefficients as state block A of message 39
    // (block B, the Galileo UTC set, left out); nothing when not valid.
    bool AddGalIono(const rinex::GalIono& p, int week, int64_t ms);

    // GPS LNAV subframes (message 26, 16 per message) of the satellites
    // (1-32) given, words 1-10 each.
    bool AddGpsSubframes(const std::vector<std::pair<unsigned, LnavSubframe>>& frames, int week, int64_t ms);
    // QZSS LNAV subframes (message 96, 56 per message) of the satellites
    // (193-197) given, in the entry layout of the GPS ones.
    bool AddQzssSubframes(const std::vector<std::pair<unsigned, LnavSubframe>>& frames, int week, int64_t ms);
    // BDS D1 subframes on B1I (message 28, signal code 34) of the satellites
    // (161-223) given; week and ms in BDS time.
    bool AddBdsSubframes(const std::vector<std::pair<unsigned, LnavSubframe>>& frames, int week, int64_t ms);

    // GLONASS strings (message 27, at most 24) by satellite index (38-61) and
    // frequency number; time: GLONASS time of the strings' end.
    struct GloEntry {
        unsigned uSat = 0;
        int iFreq = 0;
        GloString string{};
    };
    bool AddGloStrings(const std::vector<GloEntry>& strings, const GloTime& time);
    // GLONASS ephemeris strings (message 159, at most 56): strings 1-4 of a
    // frame per satellite.
    struct GloEphEntry {
        unsigned uSat = 0;
        int iFreq = 0;
        std::array<GloString, 4> strings{};
    };
    bool AddGloEphStrings(const std::vector<GloEphEntry>& sets, const GloTime& time);

    // One decoded SBAS message (messages 65-86) or SBAS almanac (89) with its own reception time.
    bool AddSbas(uint8_t msgId, int week, int64_t ms, const std::vector<uint8_t>& record);
    // Galileo pages (message 29; the intake keeps one per package): E1-B
    // I/NAV words and E5a-I F/NAV pages (214 bits), at most 16 of each
    // signal, by satellite index (75-110); gstWeek/ms: Galileo week and
    // milliseconds of the message.
    bool AddGalPages(const std::vector<std::pair<unsigned, InavWord>>& inav,
                     const std::vector<std::pair<unsigned, FnavPage>>& fnav, int gstWeek, int64_t ms);
    // GPS almanac records (message 97): count entries of 112 bytes.
    bool AddGpsAlmanacs(const std::vector<uint8_t>& entries, int count, int week, int64_t ms);
    // SBAS raw frames (message 31): count entries of 40 bytes.
    bool AddSbasRawFrames(const std::vector<uint8_t>& entries, int count, int week, int64_t ms);
    // BDS-3 B-CNAV1 frames and B-CNAV2 messages (message 106, frame types 2
    // and 18) in one message of at most 52; week and ms in BDS time.
    bool AddBd3Frames(const std::vector<Bd3FrameEntry>& frames, int week, int64_t ms);
    // Messages in the package so far.
    uint32_t Count() const { return m_uiMsgCount; }

    bool Empty() const { return m_uiMsgCount == 0; }
    // The whole kind-8 message (header, preamble, package), sender left blank.
    const std::vector<uint8_t>& Finish();

private:
    bool AddMessage(uint8_t id, uint8_t leap, int week, int64_t ms, int count, const void* body, size_t len,
                    int day = 0);

    std::vector<uint8_t> m_buf;
    uint32_t m_uiMsgCount = 0;
};

}  // namespace zolbb

#endif
