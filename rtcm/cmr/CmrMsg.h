// Compact Measurement Record messages: observations (type 0 GPS, and the
// same layout as type 3 GLONASS and type 5 BDS), reference position (type 1)
// and reference description (type 2), as bit-field layouts MSB first.
#ifndef ZOL_RTCM_CMR_CMRMSG_H
#define ZOL_RTCM_CMR_CMRMSG_H

#include <cstddef>
#include <cstdint>

#include "rtcm/bits/CodecField.h"

constexpr int CMR_MAX_RECORDS = 70;
// An observation message is at most what a frame's length byte can state,
// and its 5-bit count holds at most 31 records.
constexpr unsigned CMR_MAX_MESSAGE_BYTES = 255;
constexpr int CMR_MAX_COUNT = 31;

// Message type of a CMR message (bits 8 to 10); -1 for fewer than 2 bytes.
int CmrMsgType(const uint8_t* data, size_t length);

class CMRMsgType0_obs {
public:
    enum { BITS = 120, L1_BITS = 64 };
    CMRMsgType0_obs();
    CMRMsgType0_obs(const CMRMsgType0_obs&) = delete;
    CMRMsgType0_obs& operator=(const CMRMsgType0_obs&) = delete;
    virtual ~CMRMsgType0_obs() = default;

    unsigned GetBitLength() const { return BITS; }
    // The L1 part always; the L2 block only when its follow bit is 1.
    // Returns the bits read (64 or 120), 0 when the record passes `length`.
    unsigned Decode(const uint8_t* data, size_t length, unsigned bit);
    void BuildLayout(unsigned bit) { m_clLayout.AssignOffsets(bit); }
    bool Encode(uint8_t* out, size_t length) const { return m_clLayout.EncodeAll(out, length); }

    CCodecField clSat{5};
    CCodecField clPCode{1};
    CCodecField clL1PhaseValid{1};
    CCodecField clL2Follows{1};
    CCodecField clL1Code{24};
    CCodecField clL1Phase{20, true};
    CCodecField clL1Snr{4};
    CCodecField clL1Slip{8};
    CCodecField clL2CodeAvail{1};
    CCodecField clL2CodeType{1};
    CCodecField clL2CodeValid{1};
    CCodecField clL2PhaseValid{1};
    CCodecField clPhaseFull{1};
    CCodecField clReserved{3};
    CCodecField clL2RangeDiff{16, true};
    CCodecField clL2Phase{20, true};
    CCodecField clL2Snr{4};
    CCodecField clL2Slip{8};

private:
    CCodecFieldList m_clLayout;
};

class CMRMsgType0 {
public:
    CMRMsgType0();
    virtual ~CMRMsgType0() = default;
    CMRMsgType0(const CMRMsgType0&) = delete;
    CMRMsgType0& operator=(const CMRMsgType0&) = delete;

    // 48 + 120 per satellite (the writer's layout).
    unsigned GetBitLength() const;
    // Header, then as many records as the count says, each 64 or 120 bits.
    // False when the message passes `length`; usCount holds the records read.
    bool Decode(const uint8_t* data, size_t length);
    // After Decode: true when the message has no room left for another
    // record like its last one (or its count is 31), so that a writer with
    // more satellites of the system would have gone on in a further message
    // of the same epoch.
    bool IsFull() const;
    // Header and the first usCount records of 120 bits each.
    bool Encode(uint8_t* out, size_t length);
    void Layout();
    virtual bool IsThisMessage(const uint8_t* data, size_t length) const { return CmrMsgType(data, length) == 0; }
    virtual int GetMsgNumber() const { return 0; }

    CCodecField clVersion{3};
    CCodecField clStation{5};
    CCodecField clType{3};
    CCodecField clCount{5};
    CCodecField clEpoch{18};
    CCodecField clClockValid{2};
    CCodecField clClockOffset{12, true};
    CMRMsgType0_obs aclObs[CMR_MAX_RECORDS];
    uint16_t usCount = 0;

private:
    CCodecFieldList m_clLayout;
    unsigned m_uiDecodedBits = 0;
};

class CMRMsgType3 : public CMRMsgType0 {
public:
    bool IsThisMessage(const uint8_t*, size_t) const override { return true; }
    int GetMsgNumber() const override { return 3; }
};

class CMRMsgType5 : public CMRMsgType0 {
public:
    bool IsThisMessage(const uint8_t*, size_t) const override { return true; }
    int GetMsgNumber() const override { return 5; }
};

// Header of types 1 and 2.
class CMRRefHeader {
public:
    CMRRefHeader() = default;
    CMRRefHeader(const CMRRefHeader&) = delete;
    CMRRefHeader& operator=(const CMRRefHeader&) = delete;

    CCodecField clVersion{3};
    CCodecField clStation{5};
    CCodecField clType{3};
    CCodecField aclFlag[5];
    CCodecField clEpoch{18};
    CCodecField clMotion{2};
    CCodecField clReserved{12};
};

class CMRMsgType1 : public CMRRefHeader {
public:
    CMRMsgType1();
    unsigned GetBitLength() const { return m_clLayout.BitCount(); }
    bool Decode(const uint8_t* data, size_t length) { return m_clLayout.DecodeAll(data, length); }
    bool Encode(uint8_t* out, size_t length) const { return m_clLayout.EncodeAll(out, length); }
    void Layout() { m_clLayout.AssignOffsets(0); }
    bool IsThisMessage(const uint8_t*, size_t) const { return true; }
    int GetMsgNumber() const { return 1; }

    CCodecField clX{34, true};
    CCodecField clXAux{14, true};
    CCodecField clY{34, true};
    CCodecField clYAux{14, true};
    CCodecField clZ{34, true};
    CCodecField clZAux{14, true};
    CCodecField clTrailer1{4};
    CCodecField clTrailer2{4};

private:
    CCodecFieldList m_clLayout;
};

class CMRMsgType2 : public CMRRefHeader {
public:
    enum { CHARS = 74 };
    CMRMsgType2();
    unsigned GetBitLength() const { return m_clLayout.BitCount(); }
    bool Decode(const uint8_t* data, size_t length) { return m_clLayout.DecodeAll(data, length); }
    bool Encode(uint8_t* out, size_t length) const { return m_clLayout.EncodeAll(out, length); }
    void Layout() { m_clLayout.AssignOffsets(0); }
    bool IsThisMessage(const uint8_t*, size_t) const { return true; }
    int GetMsgNumber() const { return 2; }

    CCodecField clLength{8};
    CCodecField aclChar[CHARS]; // short name 8, code 16, long name 50

private:
    CCodecFieldList m_clLayout;
};

#endif
