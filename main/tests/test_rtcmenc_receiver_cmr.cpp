// End to end, CMR: the base's CMR stream read back by our own decoder and by
// its published layout against the recording.
#include "main/tests/RtcmBaseReceiverFixture.h"
#include "common/framer/Sentence.h"
#include "gnss/ephem/Ephemeris.h"
#include "rtcm/bits/BitIO.h"

using namespace rtcmbase;

namespace {

// GLONASS ephemeris records holding only the frequency numbers of the
// recording's header (and a stand-in position: a record with no position is
// not taken), as a decoder of CMR needs them.
void StoreGloFrequencies(const std::map<int, int>& gloFreq, CEphemeris* store)
{
    for (const auto& kv : gloFreq) {
        StGloEphem_t g;
        std::memset(&g, 0, sizeof g);
        g.usSatIndex = static_cast<uint16_t>(37 + kv.first);
        g.usFreqChan = static_cast<uint16_t>(kv.second + 7);
        g.usEphWeek = 2320;
        g.dPosX = 1.9e7; // a record with no position is not taken
        store->SetGloEphem(g);
        ASSERT_NE(store->GetGloEphem(37 + kv.first, EPHEM_KEY_CURRENT), nullptr) << "R" << kv.first;
    }
}

// The decoder's approximate ranges from a recorded epoch's L1 (B1I) codes.
void SetApproxRanges(const RinexEpoch& e, StApproxRangeTable_t* t)
{
    t->iEnabled = 1;
    for (const RinexSat& q : e.sats) {
        const int index = q.sys == 'G'                 ? q.prn
                          : q.sys == 'R'                 ? 37 + q.prn
                          : q.sys == 'C' && q.prn <= 32 ? 160 + q.prn
                                                         : 0;
        const char* code = q.sys == 'C' ? "C2I" : "C1C";
        if (index == 0 || !q.val.count(code)) continue;
        t->astEntry[index] = {1, index, q.val.at(code)};
    }
}

// A decoded observation, the recorded satellite it is of, its band's RINEX
// code and wavelength.
struct Pair {
    const StRangeObs_t* o;
    const RinexSat* r;
    const char* band;
    double lam;
};

// The observations of a decoded base epoch paired with the recorded ones
// that have a code and a Doppler in their band.
std::vector<Pair> PairsWithRecording(const StBaseObsEpoch_t& d, const RinexEpoch& rec, const std::map<int, int>& gloFreq)
{
    std::vector<Pair> pairs;
    for (uint32_t i = 0; i < d.uiObsCount; ++i) {
        const StRangeObs_t& o = d.astObs[i];
        const int q = o.usSatIndex;
        const bool l2 = ((o.uiTrackStatus >> 21) & 31u) != 0;
        const char sys = q <= 32 ? 'G' : (q >= 38 && q <= 61) ? 'R' : (q >= 161 && q <= 192) ? 'C' : 0;
        if (sys == 0) continue;
        const int prn = sys == 'G' ? q : sys == 'R' ? q - 37 : q - 160;
        for (const RinexSat& r : rec.sats) {
            if (r.sys != sys || r.prn != prn) continue;
            const char* band = sys == 'G'   ? (l2 ? "2W" : "1C")
                               : sys == 'C' ? (l2 ? "7I" : "2I")
                                            : (l2 ? "2C" : "1C");
            const int k = sys == 'R' ? gloFreq.at(prn) : 0;
            const double f = sys == 'G'   ? (l2 ? 1227.60e6 : 1575.42e6)
                             : sys == 'C' ? (l2 ? 1207.14e6 : 1561.098e6)
                                          : (l2 ? 1246.0e6 + 0.4375e6 * k : 1602.0e6 + 0.5625e6 * k);
            if (r.val.count(std::string("C") + band) && r.val.count(std::string("D") + band))
                pairs.push_back({&o, &r, band, kC / f});
        }
    }
    return pairs;
}

} // namespace

// CMR from the port read back by our own decoder: one base epoch for each
// epoch sent (BDS, more than 16 satellites, comes in two messages), and the
// GPS, GLONASS and BDS codes and phases of every epoch are the recorded ones
// with the one clock term of the epoch taken out (code within 1/8 cycle, phase
// within 1/256 cycle plus what the clock term estimated from those codes
// leaves).
TEST_F(RtcmLegacyStreams, CmrStreamReadBackByOurDecoder)
{
    const std::string s = Carried("cmr");
    ASSERT_GT(s.size(), 10000u);
    std::vector<char> buf(s.begin(), s.end());
    CSentence_CMR framer;
    framer.InitBuf(buf.data(), static_cast<int>(buf.size()));
    std::vector<StBaseObsEpoch_t> decoded;
    g_decoded = &decoded;
    auto dec = std::make_unique<RTCMDecoder>();
    dec->m_pfnBaseEpoch = OnDecoded;
    dec->SetLeapSeconds(18); // GLONASS epochs are in UTC; the recording's leap seconds
    // CMR carries no GLONASS frequency numbers: the decoder takes them from
    // its GLONASS ephemerides (here records holding the numbers of the
    // recording's header and a stand-in position).
    auto store = std::make_unique<CEphemeris>();
    ASSERT_NO_FATAL_FAILURE(StoreGloFrequencies(base_.gloFreq, store.get()));
    dec->SetEphemeris(store.get());
    // The approximate ranges come from the recording, not from these records.
    dec->m_stApproxRange.pEphemeris = nullptr;
    size_t epoch = 0;
    int frames = 0, obsFrames = 0;
    // The epochs whose observations follow the first reference message: the
    // decoder hands on each of them once.
    bool refSeen = false;
    int refAxes = 0;
    std::set<size_t> sentEpochs;
    std::vector<char> rec(2048);
    while (framer.HasData() == ZOL_FRAMER_READY) {
        int n = static_cast<int>(rec.size());
        if (framer.GetDataFromBuf(rec.data(), &n, nullptr) <= 0) break;
        const StRtcmFrame_t* f = reinterpret_cast<const StRtcmFrame_t*>(rec.data());
        const int type = f->usPayloadLen >= 2 ? f->aucPayload[1] >> 5 : -1;
        ++frames;
        if (type == 1) {
            refSeen = true;
            // The reference position: ECEF X, Y, Z as 34-bit signed millimetres
            // at bits 48, 96 and 144 of the message.
            for (int axis = 0; axis < 3; ++axis) {
                const uint64_t raw = BitsRead(f->aucPayload, f->usPayloadLen, 48 + 48 * axis, 34);
                const int64_t mm = raw >= (1ULL << 33) ? static_cast<int64_t>(raw) - (1LL << 34) : static_cast<int64_t>(raw);
                const double want = axis == 0 ? ref_.dX : axis == 1 ? ref_.dY : ref_.dZ;
                EXPECT_NEAR(mm * 0.001, want, 0.0005) << "CMR type 1 axis " << axis;
                ++refAxes;
            }
        }
        // Each epoch's GPS observations open it (their epoch field holds the
        // milliseconds modulo 240 s); the recording gives the approximate
        // ranges that resolve the whole milliseconds.
        if (type == 0) {
            ++obsFrames;
            const uint64_t field = BitsRead(f->aucPayload, f->usPayloadLen, 16, 18);
            for (size_t k = epoch; k < base_.epochs.size(); ++k) {
                int w = 0;
                uint32_t m = 0;
                GpsTime(base_.epochs[k], &w, &m);
                if (m % 240000u == field) {
                    epoch = k;
                    break;
                }
            }
            if (refSeen) sentEpochs.insert(epoch);
        }
        const RinexEpoch& e = base_.epochs[epoch];
        int week = 0;
        uint32_t ms = 0;
        GpsTime(e, &week, &ms);
        dec->m_stRoverTime = GPSTime(week, ms * 0.001 + 0.3);
        SetApproxRanges(e, &dec->m_stApproxRange);
        dec->DecodeFrame(f, n);
    }
    g_decoded = nullptr;
    EXPECT_GE(refAxes, 3 * 29) << "CMR reference messages";
    EXPECT_GE(obsFrames, static_cast<int>(base_.epochs.size()) - 1);
    // Observations count from the first reference message (every 10 s); the
    // receiver may take the first epoch before its time is fine.
    ASSERT_GE(decoded.size(), base_.epochs.size() - 11) << frames << " frames";
    EXPECT_EQ(decoded.size(), sentEpochs.size()) << "base epochs handed on for the epochs sent";
    std::set<long long> decodedTimes;
    for (const StBaseObsEpoch_t& d : decoded)
        EXPECT_TRUE(decodedTimes.insert(d.uiWeek * 604800000LL + std::llround(d.dSecOfWeek * 1000.0)).second)
            << "a second base epoch of the same time: " << d.dSecOfWeek;
    const std::map<long long, const RinexEpoch*> byTime = BaseEpochsByTime();
    long codes = 0, phases = 0, gloCodes = 0, bdsCodes = 0, withoutGps = 0;
    for (const StBaseObsEpoch_t& d : decoded) {
        auto it = byTime.find(d.uiWeek * 604800000LL + std::llround(d.dSecOfWeek * 1000.0));
        ASSERT_NE(it, byTime.end()) << "an epoch the recording does not have: " << d.dSecOfWeek;
        const std::vector<Pair> pairs = PairsWithRecording(d, *it->second, base_.gloFreq);
        // The clock term of the epoch from the GPS L1 codes.
        std::vector<double> ks;
        for (const Pair& p : pairs) {
            if (p.r->sys != 'G' || std::string(p.band) != "1C") continue;
            const double rate = -p.r->val.at("D1C") * p.lam;
            ks.push_back((p.r->val.at("C1C") - p.o->dPsr) / (1.0 - rate / kC));
        }
        if (ks.size() < 4) {
            ++withoutGps;
            continue;
        }
        std::nth_element(ks.begin(), ks.begin() + static_cast<long>(ks.size() / 2), ks.end());
        double K = ks[ks.size() / 2];
        // The codes are cut to 1/8 cycle; the L1 phases give the clock term
        // to the millimetre (what is left of it is the same for all).
        std::vector<double> rest;
        for (const Pair& p : pairs) {
            if (p.r->sys != 'G' || std::string(p.band) != "1C" || p.o->dAdr == 0.0 || !p.r->val.count("L1C")) continue;
            const double rate = -p.r->val.at("D1C") * p.lam;
            const double dl = p.o->dAdr - (p.r->val.at("L1C") + (-K + K / kC * rate) / p.lam);
            rest.push_back((dl - std::round(dl)) * p.lam);
        }
        ASSERT_GE(rest.size(), 4u) << d.dSecOfWeek;
        std::nth_element(rest.begin(), rest.begin() + static_cast<long>(rest.size() / 2), rest.end());
        K -= rest[rest.size() / 2];
        for (const Pair& p : pairs) {
            const std::string b = p.band;
            const double rate = -p.r->val.at("D" + b) * p.lam;
            const double shift = -K + K / kC * rate;
            // L1 code in 1/8 cycle; L2 as a difference to it in centimetres.
            const bool l1 = b == "1C" || b == "2I";
            EXPECT_NEAR(p.o->dPsr, p.r->val.at("C" + b) + shift, l1 ? p.lam / 8 + 0.002 : 0.012)
                << p.r->sys << p.r->prn << " C" << b << " at " << d.dSecOfWeek;
            ++codes;
            if (p.r->sys == 'R') ++gloCodes;
            if (p.r->sys == 'C') ++bdsCodes;
            if (p.o->dAdr != 0.0 && p.r->val.count("L" + b)) {
                const double dl = p.o->dAdr - (p.r->val.at("L" + b) + shift / p.lam);
                EXPECT_NEAR(dl - std::round(dl), 0.0, 1.0 / 256 + 0.004) << p.r->sys << p.r->prn << " L" << b;
                ++phases;
            }
        }
    }
    std::printf("CMR: %d frames, %zu epochs decoded, %ld codes (%ld GLONASS, %ld BDS), %ld phases\n", frames,
                decoded.size(), codes, gloCodes, bdsCodes, phases);
    EXPECT_LE(withoutGps, 2) << "epochs decoded without their GPS observations";
    EXPECT_GT(codes, 8000);
    EXPECT_GT(gloCodes, 2000);
    EXPECT_GT(bdsCodes, 5000);
    EXPECT_GT(phases, 8000);
}

// CMR observations of GPS (type 0), GLONASS (type 3) and BDS (type 5) against
// the recording by their published layout alone: frames cut and their
// checksums summed by the test; the epoch field (GPS time, UTC, BDS time)
// gives the recorded epoch; the L1 (B1I) codes, modulo one light-millisecond
// and truncated to 1/8 cycle, are the recorded codes less one clock term per
// epoch (found from them); the L1 phase fields (code range in cycles less the
// accumulated Doppler, 1/256 cycle) give the recorded phases within whole
// cycles and one term per epoch.
TEST_F(RtcmLegacyStreams, CmrObservationsReadByTheirLayoutGiveTheRecording)
{
    const std::string s = Carried("cmr");
    std::vector<std::vector<uint8_t>> messages;
    size_t i = 0;
    while (i < s.size()) {
        ASSERT_EQ(static_cast<uint8_t>(s[i]), 0x02) << "byte " << i << " does not start a CMR frame";
        ASSERT_LE(i + 4, s.size());
        const size_t len = static_cast<uint8_t>(s[i + 3]);
        ASSERT_LE(i + 6 + len, s.size()) << "frame at " << i << " cut short";
        unsigned sum = 0;
        for (size_t k = i + 1; k < i + 4 + len; ++k) sum += static_cast<uint8_t>(s[k]);
        EXPECT_EQ(sum & 0xFFu, static_cast<uint8_t>(s[i + 4 + len])) << "checksum of the frame at " << i;
        EXPECT_EQ(static_cast<uint8_t>(s[i + 5 + len]), 0x03) << "end of the frame at " << i;
        messages.emplace_back(s.begin() + static_cast<long>(i) + 4, s.begin() + static_cast<long>(i + 4 + len));
        i += 6 + len;
    }
    const double lm = kC * 1e-3;
    const struct {
        int type;
        char sys;
        const char* code;
        int offsetMs; // of the epoch field from GPS time
        long minSignals;
    } kKinds[] = {{0, 'G', "1C", 0, 3000}, {3, 'R', "1C", -18000, 2000}, {5, 'C', "2I", -14000, 2000}};
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(std::string("CMR type ") + std::to_string(kind.type));
        const std::string C = std::string("C") + kind.code, L = std::string("L") + kind.code,
                          D = std::string("D") + kind.code;
        size_t next = 0; // the recorded epoch the next message may have (the field wraps every 240 s)
        long obs = 0, codes = 0, phases = 0;
        double worstCode = 0, worstPhase = 0;
        for (const std::vector<uint8_t>& m : messages) {
            if (m.size() < 6 || (m[1] >> 5) != kind.type) continue;
            ++obs;
            const int n = static_cast<int>(BodyBits(m, 11, 5));
            const uint32_t field = static_cast<uint32_t>(BodyBits(m, 16, 18));
            const RinexEpoch* epoch = nullptr;
            for (size_t k = next; k < base_.epochs.size() && epoch == nullptr; ++k) {
                int week = 0;
                uint32_t ms = 0;
                GpsTime(base_.epochs[k], &week, &ms);
                if ((ms + 604800000LL + kind.offsetMs) % 240000 == field) {
                    epoch = &base_.epochs[k];
                    next = k + 1;
                }
            }
            ASSERT_NE(epoch, nullptr) << "an epoch field the recording does not have: " << field;
            // The clock term of CMR: the one value by which the codes sent
            // stand apart from the recorded ones, found in turns (the range
            // moved to the corrected time depends on it).
            std::vector<double> ks;
            std::vector<std::pair<int, double>> fractions; // satellite, phase difference within a cycle
            double Kc = 0;
            const int kLast = 4;
            for (int pass = 0; pass <= kLast; ++pass) {
                if (pass > 0) {
                    if (ks.empty()) break;
                    std::nth_element(ks.begin(), ks.begin() + static_cast<long>(ks.size() / 2), ks.end());
                    Kc += ks[ks.size() / 2];
                    ks.clear();
                }
                size_t pos = 48;
                for (int k = 0; k < n; ++k) {
                    const int id = static_cast<int>(BodyBits(m, pos, 5));
                    const int prn = kind.sys != 'R' && id == 0 ? 32 : id; // 0 stands for 32
                    const bool l2 = BodyBits(m, pos + 7, 1) != 0;
                    const bool phaseValid = BodyBits(m, pos + 6, 1) != 0;
                    const uint64_t codeField = BodyBits(m, pos + 8, 24);
                    int64_t ph = static_cast<int64_t>(BodyBits(m, pos + 32, 20));
                    if (ph >= (1 << 19)) ph -= 1 << 20;
                    pos += l2 ? 120 : 64;
                    const RinexSat* r = nullptr;
                    for (const RinexSat& x : epoch->sats)
                        if (x.sys == kind.sys && x.prn == prn) r = &x;
                    ASSERT_NE(r, nullptr) << kind.sys << prn << " is not in the recording";
                    if (!r->val.count(C) || !r->val.count(D)) continue;
                    const double lam = kind.sys == 'G'   ? kC / 1575.42e6
                                       : kind.sys == 'R' ? kC / (1602.0e6 + 0.5625e6 * base_.gloFreq.at(prn))
                                                         : kC / 1561.098e6;
                    const double code = static_cast<double>(codeField) * lam / 8.0;
                    const double shift = -Kc + Kc / kC * (-r->val.at(D) * lam);
                    const double want = r->val.at(C) + shift;
                    double d = code - (want - std::floor(want / lm) * lm);
                    d -= std::round(d / lm) * lm;
                    if (pass < kLast) {
                        ks.push_back(-d);
                        continue;
                    }
                    // Truncated to 1/8 cycle (0.024 m), about a clock term found
                    // from these codes; the file holds 0.001 m.
                    EXPECT_NEAR(d, 0.0, lam / 8.0 + 0.0011) << kind.sys << prn << " code";
                    worstCode = std::max(worstCode, std::fabs(d));
                    ++codes;
                    if (!phaseValid || !r->val.count(L)) continue;
                    // The code range sent less the accumulated Doppler is the
                    // code range less the phase: the recorded phase, the clock
                    // term taken out, follows within whole cycles.
                    const double phase = (want + d) / lam - ph / 256.0;
                    const double dp = phase - (r->val.at(L) + shift / lam);
                    fractions.push_back({prn, dp - std::round(dp)});
                }
            }
            // The clock term found from codes truncated to 1/8 cycle moves every
            // phase of the epoch alike: the phases must agree with one another.
            if (!fractions.empty()) {
                std::vector<double> v;
                for (const auto& f : fractions) v.push_back(f.second);
                std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
                const double common = v[v.size() / 2];
                for (const auto& f : fractions) {
                    double dp = f.second - common;
                    dp -= std::round(dp);
                    EXPECT_NEAR(dp, 0.0, 2.0 / 256 + 0.0022) << kind.sys << f.first << " phase";
                    worstPhase = std::max(worstPhase, std::fabs(dp));
                    ++phases;
                }
            }
        }
        std::printf("CMR type %d: %ld messages; %ld codes (largest %.4f m), %ld phases (largest %.4f cycle) against the "
                    "recording\n",
                    kind.type, obs, codes, worstCode, phases, worstPhase);
        EXPECT_GE(obs, 299);
        EXPECT_GT(codes, kind.minSignals);
        EXPECT_GT(phases, kind.minSignals);
    }
}
