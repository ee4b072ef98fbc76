// The replay of one observation file with its navigation files: output times
// on the commanded period, recorded epochs with the file's values, epochs in
// between carried forward, ephemerides when new and every 30 s, ionosphere
// and UTC parameters, visibility, time header and PPS messages, all as
// baseband packages.
#ifndef ZOLBASEBAND_REPLAY_H
#define ZOLBASEBAND_REPLAY_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/zolbaseband/ObsConverter.h"
#include "devices/zolbaseband/PackageWriter.h"
#include "devices/zolbaseband/PeriodControl.h"
#include "gnss/rinex/RinexNav.h"
#include "gnss/rinex/RinexObs.h"
#include "devices/zolbaseband/GpsAlmanacs.h"
#include "devices/zolbaseband/SbasMessages.h"

class CEphemeris;

namespace zolbb {

struct ReplayOptions {
    std::string strObs;
    std::string strObs2; // second antenna (empty: none)
    std::vector<std::string> aNav;
    bool bLoop = false;
    long lStart = 0;     // recorded epochs skipped
    long lCount = -1;    // recorded epochs replayed, -1 all
    std::string strSbas; // recorded SBAS messages (empty: none)
    std::string strLnav; // recorded GPS LNAV subframes, for their almanacs (empty: none)
};

// One output: the packages to send in order (navigation first, then the
// second antenna's observations of the same time when its file has them,
// the epoch package last) and the epoch's time.
struct Output {
    std::vector<std::vector<uint8_t>> aPackage;
    int iWeek = 0;
    int64_t llMsOfWeek = 0;
    bool bRecorded = false;    // the file's own epoch (else carried forward)
    bool bRestarted = false;   // first output after a loop restart
    // A recorded epoch dated behind the one sent before it (one a baseband
    // queued behind a newer epoch, or its time going back): sent as recorded
    // right after that one, off the schedule, which goes on from the newer.
    bool bBehind = false;
    size_t uObsCount = 0;
    size_t uObsCount2 = 0;     // second-antenna observations sent (0: none)
    size_t uSbasCount = 0;     // SBAS messages sent with this epoch
};

class Replay {
public:
    explicit Replay(rinex::Report report);
    ~Replay();

    // Opens the files. False when the observation file is unusable, or when
    // navigation files are given but hold no record, or none of their
    // records serves an epoch of the recording (reported at level 0);
    // missing navigation files are reported and the replay goes on without
    // them.
    bool Open(const ReplayOptions& opt);

    // The next output on the schedule; false at the end (without loop).
    // timeStamp_ms: the system time for package word 2.
    bool Next(Schedule& sched, uint32_t timeStamp_ms, Output& out);

    int LoopCount() const { return m_iLoop; }
    // The lines a check says about inputs the replay takes all the same:
    // records left out because their clock and ephemeris references lie too
    // far apart (one line per file), each navigation file that serves no
    // epoch of the recording (its header lines left out), and the
    // epochs that no navigation record serves when the files serve only part
    // of the recording.
    const std::vector<std::string>& CheckNotes() const { return m_aCheckNote; }
    // Navigation records left out because a value of theirs does not fit its
    // field of the baseband's words (reported once in Open).
    long NavLeftOut() const { return m_lNavLeftOut; }

private:
    struct Recorded {
        bool bValid = false;
        int64_t llT = 0;   // ms since the GPS epoch
        ConvertedEpoch ep;
    };
    void LeaveOutUnbroadcastable(std::vector<rinex::NavRecord>& records, bool bds3);
    bool JudgeNavCoverage();
    bool ReadRecorded(Recorded& r);
    bool ReadSecond(Recorded& r);
    // The epoch package of a recorded epoch dated behind the one before it.
    void SendBehind(const Recorded& r, const Schedule& sched, uint32_t ts, Output& out);
    void AddSecond(int64_t T, uint32_t ts, uint8_t rate, Output& out);
    bool Restart();
    void SelectNav(int64_t t_ms, bool& anyNew);
    void BuildNav(int week, int64_t ms, uint32_t ts, uint8_t rate, Output& out, bool all);
    void Visibility(const ConvertedEpoch& ep, std::vector<VisEntry>& vis);
    void AddSubframes(PackageWriter& w, int64_t T, const ConvertedEpoch& ep);
    void AddBdsSubframes(PackageWriter& w, int64_t T, const ConvertedEpoch& ep);
    // Appends the GEOs' D2 pages due at T; returns the start of their frame.
    int64_t AddBdsD2Pages(int64_t T, const ConvertedEpoch& ep, std::vector<std::pair<unsigned, LnavSubframe>>& out);
    void AddBd3Frames(PackageWriter& w, int64_t T, const ConvertedEpoch& ep);
    void AddSbas(int64_t T, uint32_t ts, uint8_t rate, Output& out);
    void AddSbasRawFrames(PackageWriter& w, int64_t T);
    void AddGpsAlmanacs(PackageWriter& w, int64_t T);
    void AddGalPages(PackageWriter& w, int64_t T, const ConvertedEpoch& ep);
    void AddGloStrings(PackageWriter& w, int64_t T, const ConvertedEpoch& ep);

    rinex::Report m_report;
    ReplayOptions m_opt;
    rinex::ObsReader m_reader;
    ObsConverter m_conv;
    rinex::NavData m_nav;
    int m_iLeap = 18;
    long m_lRead = 0;   // recorded epochs read in this pass (slice included)
    Recorded m_cur, m_next;
    Recorded m_behind;   // a recorded epoch dated behind m_cur, sent next
    // The second antenna's file: its next recorded epoch at or after the
    // output time; only its own epochs are sent, nothing is carried forward.
    bool m_bSecond = false;
    rinex::ObsReader m_reader2;
    ObsConverter m_conv2;
    Recorded m_second;
    bool m_bStarted = false;
    int64_t m_llT = 0;          // last output time
    int64_t m_llPassStart_ms = 0;  // time of the first epoch of this pass
    int m_iLoop = 0;            // loops done: times move on by this many weeks
    bool m_bRestarted = false;

    // Navigation selection: per satellite index the record chosen (index
    // into m_nav.aRecord, Galileo merged in m_gal).
    std::map<unsigned, size_t> m_sel;
    std::map<unsigned, StGalEphem_t> m_galSel;
    // BDS-3 civil-message ephemerides: per signal (0 B1C, 1 B2a) and
    // satellite index the record chosen (index into m_nav.aBds3).
    std::map<unsigned, size_t> m_bds3Sel[2];
    std::vector<StGalEphem_t> m_gal;          // merged Galileo issues
    std::vector<double> m_galTime;
    int64_t m_llLastNav_ms = -1;
    bool m_bNavDirty = true;
    std::unique_ptr<CEphemeris> m_eph;
    double m_adRcv[3] = {0, 0, 0};
    double m_dRcvLat = 0, m_dRcvLon = 0;
    bool m_bNoNavReported = false;
    std::vector<std::string> m_aCheckNote;
    long m_lNavLeftOut = 0;
    std::string m_strNavLeftOut;

    // Recorded SBAS messages: each goes out once, in the packages of the
    // first output at or after its time plus the shift (0 when the messages
    // belong to the observations' day, else the distance from the first
    // message to the first epoch).
    std::vector<SbasRecord> m_sbas;
    size_t m_uSbasNext = 0;
    // The same messages as raw frames: those due ride in the epoch package
    // (message 31), where the intake keeps them for the epoch's logs.
    std::vector<SbasRawFrame> m_sbasRaw;
    size_t m_uSbasRawNext = 0;
    int64_t m_llSbasShift_ms = 0;
    bool m_bSbasShiftSet = false;

    // Almanac pages of recorded GPS subframes: each goes once, in the epoch
    // package of the first output at or after its time plus a shift chosen
    // as for the SBAS messages.
    std::vector<GpsAlmanacPage> m_alm;
    size_t m_uAlmNext = 0;
    int64_t m_llAlmShift_ms = 0;
    bool m_bAlmShiftSet = false;
};

}  // namespace zolbb

#endif
