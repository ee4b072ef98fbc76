// End to end: a whole receiver replays the recorded base of a static pair in
// base mode (FIX POSITION at its surveyed coordinates), the correction logs
// typed on COM1 come out of COM2, and independent tools read them: convbin
// turns the RTCM 3 stream into RINEX that must equal the replayed file within
// each message's resolution once the one clock term per epoch is taken out,
// and rnx2rtkp fixes the recorded rover with it. This is the receiver and its
// stream helpers the test files of each correction format share.
#ifndef ZOL_MAIN_TESTS_RTCMBASERECEIVERFIXTURE_H
#define ZOL_MAIN_TESTS_RTCMBASERECEIVERFIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/RinexObsFile.h"
#include "devices/testsupport/RtkOracle.h"
#include "devices/testsupport/ToolRunner.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "gnss/coord/Coord.h"
#include "rtcm/decoder/RTCMDecoder.h"

namespace rtcmbase {

using namespace rinextest;

constexpr double kC = 299792458.0;
constexpr double kPi = 3.14159265358979323846;

// The static pair's recording folder.
std::string DataDir();

struct Frame {
    int number;
    std::vector<uint8_t> body;
};

// Cuts the port's bytes into RTCM 3 frames; every byte must belong to a
// frame whose CRC-24Q holds.
bool CutFrames(const std::string& s, std::vector<Frame>* frames, std::string* err);

// The station, GLONASS ephemeris and MSM frames of one type alone, as a port
// asking only for them would carry them: the last MSM frame of each epoch
// closes it (multiple-message bit cleared, CRC-24Q renewed).
std::vector<Frame> MsmAlone(const std::vector<Frame>& frames, int type);

// The station frames and the QZSS MSM frames of one type alone, each under
// the GPS message number of its type: QZSS and GPS MSM share their layout,
// signal numbering and carriers, so a decoder that reads GPS MSM reads the
// QZSS cells as satellites 1-10 (QZSS PRN 193-202) of GPS.
std::vector<Frame> QzssAsGps(const std::vector<Frame>& frames, int type);

// convbin's GPS satellites of such a stream as the QZSS ones they are.
void GpsAsQzss(Rinex* r);

// The frames as an RTCM 3 byte stream.
std::string Stream(const std::vector<Frame>& frames);

// Bits pos .. pos + len - 1 of a frame body, most significant first.
uint64_t BodyBits(const std::vector<uint8_t>& b, size_t pos, int len);

// The number after "key": in one line of gpsdecode's JSON (from pos on);
// false when the key is not there.
bool JsonNumber(const std::string& line, const std::string& key, double* v, size_t pos = 0);

// One RTCM 2.3 message as gpsdecode prints it: header fields and, per
// satellite, its fields by name.
struct GpsdRtcm2 {
    int type = -1, station = -1, f = 0;
    double zcount = 0, tom_us = 0;
    double xyz[3] = {0, 0, 0};
    std::vector<std::map<std::string, double>> sats;
};

bool ParseGpsdRtcm2(const std::string& line, GpsdRtcm2* m);

// gpsdecode's JSON of the file at path (gpsdecode -j); its exit code.
int GpsdecodeJson(const std::string& gpsdecode, const std::string& path, std::string* json);

// How closely each observation kind must come back.
struct Resolution {
    double code_m;
    double phase_cyc;
    double doppler_Hz; // 0: the messages carry none
};

class RtcmBaseReceiver : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { rx_.Stop(); }

    // Base mode at the surveyed position, the requests typed on COM1, the
    // whole recording replayed at full speed; returns what came out of COM2.
    std::string Run(const std::vector<std::string>& requests);

    // Waits for the replay device to end and for the ports to have been
    // quiet for five seconds (ZOLMain may still be at work on the last
    // epochs on a loaded machine); returns what came out of COM2.
    std::string AfterReplay();

    // Where a step of a run reports what went wrong.
    using Failure = std::function<void(const std::string&)>;
    // Run on the caller's receiver: COM2 and the other `ports` started,
    // FIX POSITION and the requests typed on COM1, the replay run to its end
    // and every port read until quiet. False when the run could not go on.
    bool ReplayBase(zoltest::Receiver& rx, std::unique_ptr<zoltest::Process>* recorder,
                    const std::vector<std::string>& ports, const std::vector<std::string>& requests,
                    const Failure& fail);
    // AfterReplay on the caller's receiver, for its ports (the first
    // is waited on longest).
    static void ReadAfterReplay(zoltest::Receiver& rx, const std::vector<std::string>& ports, const Failure& fail);

    // convbin over the captured stream; false with a message on failure.
    bool Convbin(const std::string& stream, const std::string& name, Rinex* out, std::string* err,
                 const std::string& format = "rtcm3");

    // The captured bytes in a file of the test's folder; its path.
    std::string SaveStream(const std::string& stream, const std::string& file);
    // A stream a check failed on, kept where it outlives the test (the
    // test's working folder, named after the test, the stream and this
    // process) so that one failure in CI can be looked at afterwards; the
    // text to add to the failure.
    std::string KeepFailedStream(const std::string& stream, const std::string& name);

    // The replayed epochs by GPS time (ms from the start of GPS time).
    std::map<long long, const RinexEpoch*> BaseEpochsByTime() const;

    // Every carried signal of every epoch against the replayed file. The
    // stream has the reference receiver's clock term K taken out of code and
    // phase, and the range moved to the corrected time: sent = recorded - K +
    // (K / c) * range rate. K is one value per epoch for every system, found
    // from the GPS L1 codes; everything else must then agree within the
    // resolution. The Doppler comes back as the recorded one less the drift
    // of K, the same for every signal of an epoch.
    void CompareWithRecording(const Rinex& ours, const Resolution& res, bool doppler,
                              std::map<long long, double>* clock);

    // Another recording replayed as the base: its observation and navigation
    // files and the station's ECEF position (m).
    void UseRecording(const std::string& obs, const std::string& nav, double x, double y, double z);

    // The recording of the static pair's folder replayed as a base whose
    // clock is not steered: the peer's rover fixes on our MSM7 and MSM4 of it
    // as on the recording itself.
    void PeerFixesOnStreamAsOnRecording(const std::string& recording);

    // Whether a message that carries one signal of a group per satellite
    // (1004's L2: L2C where tracked, else P(Y)) sent another of the group.
    bool OtherOfGroupSent(char sys, const std::string& rinex, const RinexSat& q) const;

    // Ports started beside COM2, and arguments added to the replay's.
    std::vector<std::string> extraPorts_;
    std::vector<std::string> replayExtra_;
    // Run by ReplayBase once the requests are answered, right before the
    // replay starts (a case that changes the receiver's surroundings then).
    std::function<void()> beforeReplay_;
    std::string dir_, convbin_, rnx2rtkp_;
    std::string obs_, nav_; // another recording than the static base (UseRecording)
    std::string systems_; // systems compared ("GR"); empty: all
    long minCompared_ = 30000; // signals a whole recording gives at least
    std::string codes_;   // signals compared ("G1C G2W"); empty: all
    std::set<std::string> oneOf_; // signals of which a message carries one per satellite ("G2W", "G2L")
    std::map<std::string, std::string> sentAs_; // convbin's name of a recorded signal where not kCodes' ("R2C" -> "2C")
    double lat_ = 0, lon_ = 0, h_ = 0;
    CCoord ref_;
    Rinex base_;
    testtools::TempDir tmp_;
    zoltest::Receiver rx_;
    std::unique_ptr<zoltest::Process> recorder_;
};

// Cases that only read what a base sends share its run: the whole static
// base is replayed once for a test suite of this kind, with the logs of each
// of its streams on a port of their own (COM2, COM3, ICOM1, ...), and each
// case reads its stream. A stream's logs and the suite that runs them are
// in the table of RtcmBaseReceiverFixture.cpp. A case that changes the
// receiver, replays something else or needs the port to itself keeps a
// receiver of its own (RtcmBaseReceiver).
class RtcmBaseStreams : public RtcmBaseReceiver {
public:
    static void TearDownTestSuite();

protected:
    // What the stream `name` carried (the run starts at the first case that
    // asks); whatever went wrong in the run fails every case that reads it.
    std::string Carried(const std::string& name);
};

// The runs: MSM; the legacy observation, station and navigation-data
// messages beside CMR; RTCM 2.3 (under station identifier 205).
class RtcmMsmStreams : public RtcmBaseStreams {};
class RtcmLegacyStreams : public RtcmBaseStreams {};
class Rtcm2Streams : public RtcmBaseStreams {};

// The base epochs our own decoder assembles from the stream: OnDecoded, set
// as a decoder's base-epoch callback, appends each to *g_decoded.
extern std::vector<StBaseObsEpoch_t>* g_decoded;
void OnDecoded(StBaseObsEpoch_t* e);

} // namespace rtcmbase

#endif
