// RTCM 3 state-space-representation messages into the SSR records the main
// device stores (ssr/SsrStoreRecords.h): orbit, clock, code-bias and
// combined orbit-and-clock messages of GPS (1057-1060), GLONASS
// (1063-1066), Galileo (1240-1243) and BDS (1258-1261), and the phase-bias
// messages 1265, 1266, 1267 and 1270. The other SSR messages (URA,
// high-rate clock, VTEC; QZSS and SBAS, which the store has no place for)
// are recognised and left.
//
// Streams written before the SSR header carried provider and solution IDs
// are read too: of the two layouts, the one whose fields end in the
// message's last byte is taken.
//
// The messages of one epoch sent with the multiple-message bit set are
// gathered into one record; a record is complete with the message whose bit
// is 0. At most 32 satellites (and 16 biases a satellite) go into a record:
// the rest are counted as dropped.
#ifndef ZOL_RTCM_SSR_RTCMSSRDECODER_H
#define ZOL_RTCM_SSR_RTCMSSRDECODER_H

#include <cstddef>
#include <cstdint>

#include "gnss/ssr/SsrStoreRecords.h"

enum ERtcmSsrResult_t {
    RtcmSsr_NotSsr = 0,     // a message this decoder does not take
    RtcmSsr_Pending = 1,    // taken; the epoch goes on in further messages
    RtcmSsr_Complete = 2,   // taken; records completed (CompletedMask)
    RtcmSsr_Bad = 3,        // an SSR message shorter than its fields
};

class CRtcmSsrDecoder {
public:
    CRtcmSsrDecoder();

    // One message (its bytes from the message number on, len bytes).
    int Decode(const uint8_t* msg, int len);

    // Bit (kind * 4 + system) per record completed by the last Decode;
    // systems 0 GPS, 1 GLONASS, 2 BDS, 3 Galileo (the store's order).
    uint32_t CompletedMask() const { return m_uiCompleted; }
    // The record of a kind and system, and its size.
    const uint8_t* Record(int kind, int system, size_t* size) const;

    // Satellites and biases beyond a record's room since construction.
    uint32_t Dropped() const { return m_uiDropped; }
    // SSR messages shorter than their fields since construction.
    uint32_t BadCount() const { return m_uiBad; }

    // The kind and system of a message number; false for others.
    static bool Classify(int msgNum, int* kind, int* system, bool* combined);

private:
    struct Header;
    bool ReadHeader(class CBitReader& r, int system, bool datum, bool phase, bool early, Header* h) const;
    // Whether the message's fields in a layout end within its last byte.
    bool Fits(const uint8_t* msg, int len, int kind, int system, bool combined, bool early) const;
    StSsrCommon_t* Common(int kind, int system);
    void Begin(int kind, int system, const Header& h);
    bool Continues(int kind, int system, const Header& h) const;

    StSsrOrbitRecord_t m_astOrbit[4];
    StSsrClockRecord_t m_astClock[4];
    StSsrCodeBiasRecord_t m_astCodeBias[4];
    StSsrPhaseBiasRecord_t m_astPhaseBias[4];
    bool m_abOpen[4][4] = {};   // an epoch gathering in [kind][system]
    uint32_t m_uiCompleted = 0;
    uint32_t m_uiDropped = 0;
    uint32_t m_uiBad = 0;
};

#endif // ZOL_RTCM_SSR_RTCMSSRDECODER_H
