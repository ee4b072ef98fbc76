// Builds RTCM 2.3 payloads for the decoder tests with the message classes.
#ifndef ZOL_RTCM_RTCM2_TESTS_RTCM2BUILDER_H
#define ZOL_RTCM_RTCM2_TESTS_RTCM2BUILDER_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "rtcm/rtcm2/Rtcm23Msg.h"

namespace rtcm2test {

// Turns plain integers and coordinates into encoded RTCM 2.3 messages, so a decoder test can state
// the field values it expects back. Each builder picks a message class, fills the header through
// Header, sets the record count and fields, and ends in Bytes, which encodes the object. The
// length field has to be set before Bytes runs, because the output size is taken from it. Sequence
// number and health stay 0 in the builders' output.
inline void Header(CRTCMMsgV23Header& h, int type, int station, int zcount, int words, int seq = 0)
{
    h.clPreamble.SetValue(RTCM23_PREAMBLE);
    h.clMsgType.SetValue(type);
    h.clStationId.SetValue(station);
    h.clZCount.SetValue(zcount);
    h.clSeqNum.SetValue(seq);
    h.clLength.SetValue(words);
    h.clHealth.SetValue(0);
}

// Sizes the buffer from the message's own length field, which leaves out the two header words: at
// three bytes a word, a length of 4 gives 3 * (2 + 4) = 18 bytes.
inline std::vector<uint8_t> Bytes(const CRTCMMsgV23Base& m)
{
    std::vector<uint8_t> p(3u * (2 + static_cast<size_t>(m.Header().clLength.Value())), 0);
    m.Encode(p.data(), p.size());
    return p;
}

// One satellite's correction as raw field values, with no scaling applied. SystemSetMsg reads
// neither rrc nor scale.
struct Corr {
    int sat;   // satellite ID field
    int prc;   // field value
    int rrc;
    int iod;
    int udre;
    int scale;
};

// Types 1/9 (glonass false) or 31/34 (true).
inline std::vector<uint8_t> DiffMsg(int type, const std::vector<Corr>& recs, int zcount = 100)
{
    const int n = static_cast<int>(recs.size());
    if (type == 31 || type == 34) {
        CRTCMMsgV23Type31 m;
        // The length and usCount both come from n, so a change to one has to be matched in the
        // other.
        Header(m.clHeader, type, 7, zcount, Rtcm23WordsType1(n));
        m.usCount = static_cast<uint16_t>(n);
        for (int i = 0; i < n; ++i) {
            auto& o = m.aclObs[i];
            o.clScale.SetValue(recs[i].scale);
            o.clUdre.SetValue(recs[i].udre);
            o.clSatId.SetValue(recs[i].sat);
            o.clPrc.SetValue(recs[i].prc);
            o.clRrc.SetValue(recs[i].rrc);
            // Types 31 and 34 have no IOD field here; the record's iod value is sent as clTb
            // instead.
            o.clTb.SetValue(recs[i].iod);
        }
        return Bytes(m);
    }
    CRTCMMsgV23Type1 m;
    Header(m.clHeader, type, 7, zcount, Rtcm23WordsType1(n));
    m.usCount = static_cast<uint16_t>(n);
    for (int i = 0; i < n; ++i) {
        auto& o = m.aclObs[i];
        o.clScale.SetValue(recs[i].scale);
        o.clUdre.SetValue(recs[i].udre);
        o.clSatId.SetValue(recs[i].sat);
        o.clPrc.SetValue(recs[i].prc);
        o.clRrc.SetValue(recs[i].rrc);
        o.clIod.SetValue(recs[i].iod);
    }
    return Bytes(m);
}

// Builds a type 41 class message under the given type number; form selects which record array is
// filled.
inline std::vector<uint8_t> SystemSetMsg(int type, int code, const std::vector<Corr>& recs, int form = 0)
{
    CRTCMMsgV23Type41 m;
    const int n = static_cast<int>(recs.size());
    // Rounds 13 + 44 * n bits up to whole 24-bit words: one record has 57 bits and takes 3 words,
    // two have 101 and take 5.
    int words = form ? (13 + 44 * n + 23) / 24 : Rtcm23WordsType41(n);
    Header(m.clHeader, type, 7, 100, words);
    m.clHeader.clSystem.SetValue(code);
    m.clHeader.clFourth.SetValue(1);
    m.clHeader.clRecordForm.SetValue(form);
    m.usCount = static_cast<uint16_t>(n);
    for (int i = 0; i < n; ++i) {
        // Both record forms are filled through their common base, so one loop serves either array.
        CRTCMMsgV23Type41_obs& o = form ? static_cast<CRTCMMsgV23Type41_obs&>(m.aclInoObs[i]) : m.aclObs[i];
        o.clSatId.SetValue(recs[i].sat);
        o.clAccuracy.SetValue(recs[i].udre);
        o.clIod.SetValue(recs[i].iod);
        o.clPrc.SetValue(recs[i].prc);
    }
    return Bytes(m);
}

// words: the length field (at least 4 for types 3/32, 6 for type 24).
inline std::vector<uint8_t> StationMsg(int type, int station, double x, double y, double z, int words = -1)
{
    if (type == 24) {
        CRTCMMsgV23Type24 m;
        Header(m.clHeader, 24, station, 10, words < 0 ? 6 : words);
        // Type 24 coordinates are sent in units of 1e-4 and type 3 ones in units of 0.01, so 1.5
        // becomes 15000 here but 150 below.
        m.clX.SetValue(llround(x * 1e4));
        m.clY.SetValue(llround(y * 1e4));
        m.clZ.SetValue(llround(z * 1e4));
        return Bytes(m);
    }
    CRTCMMsgV23Type3 m;
    // A negative words picks the default length; any other value goes into the header as given,
    // whatever the fields need.
    Header(m.clHeader, type, station, 10, words < 0 ? 4 : words);
    m.clX.SetValue(llround(x * 100));
    m.clY.SetValue(llround(y * 100));
    m.clZ.SetValue(llround(z * 100));
    return Bytes(m);
}

struct Rtk {
    int sat;       // satellite ID field
    int64_t value; // carrier phase (1/256 cycle) or pseudorange (0.02 m)
    int loss;      // type 18 loss indicator
    int glonass;
    int code;
};

// Any type other than 18 gives a type 19 message, and loss is then ignored.
inline std::vector<uint8_t> RtkMsg(int type, int zcount, int tom_us, int freq, const std::vector<Rtk>& recs)
{
    const int n = static_cast<int>(recs.size());
    if (type == 18) {
        CRTCMMsgV23Type18 m;
        Header(m.clHeader, 18, 7, zcount, Rtcm23WordsType18(n));
        m.clFreq.SetValue(freq);
        m.clTime.SetValue(tom_us);
        m.usCount = static_cast<uint16_t>(n);
        for (int i = 0; i < n; ++i) {
            auto& o = m.aclObs[i];
            o.clMultiple.SetValue(1);
            o.clCode.SetValue(recs[i].code);
            o.clGlonass.SetValue(recs[i].glonass);
            o.clSatId.SetValue(recs[i].sat);
            o.clLoss.SetValue(recs[i].loss);
            o.clPhase.SetValue(recs[i].value);
        }
        return Bytes(m);
    }
    CRTCMMsgV23Type19 m;
    // Type 19 shares the type 18 word count.
    Header(m.clHeader, 19, 7, zcount, Rtcm23WordsType18(n));
    m.clFreq.SetValue(freq);
    m.clTime.SetValue(tom_us);
    m.usCount = static_cast<uint16_t>(n);
    for (int i = 0; i < n; ++i) {
        auto& o = m.aclObs[i];
        o.clMultiple.SetValue(1);
        o.clCode.SetValue(recs[i].code);
        o.clGlonass.SetValue(recs[i].glonass);
        o.clSatId.SetValue(recs[i].sat);
        o.clRange.SetValue(recs[i].value);
    }
    return Bytes(m);
}

} // namespace rtcm2test

#endif
