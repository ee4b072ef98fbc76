// RTCM 2.3 message classes: the common header, the extended header of the
// system's own types 41 and 42, and the messages 1/9, 3, 18, 19, 24, 31/34,
// 32 and 41/42 as layouts of bit fields over the message payload (the 24
// data bits of each 30-bit word, three bytes per word, MSB first; bit 0 is
// the first preamble bit).
#ifndef ZOL_RTCM_RTCM2_RTCM23MSG_H
#define ZOL_RTCM_RTCM2_RTCM23MSG_H

#include <cstddef>
#include <cstdint>

#include "rtcm/bits/CodecField.h"

constexpr int RTCM23_MAX_RECORDS = 70;
constexpr int RTCM23_PREAMBLE = 0x66;
constexpr int RTCM23_MAX_WORDS = 31; // the 5-bit length field

// Message type of a payload (byte 1 shifted right by 2); -1 for fewer than 2 bytes.
int Rtcm23MsgType(const uint8_t* payload, size_t length);

class CRTCMMsgV23Header {
public:
    CRTCMMsgV23Header();
    virtual ~CRTCMMsgV23Header() = default;
    CRTCMMsgV23Header(const CRTCMMsgV23Header&) = delete;
    CRTCMMsgV23Header& operator=(const CRTCMMsgV23Header&) = delete;

    virtual unsigned GetBitLength() const { return m_clLayout.BitCount(); }
    virtual bool Decode(const uint8_t* data, size_t length) { return m_clLayout.DecodeAll(data, length); }
    virtual bool Encode(uint8_t* data, size_t length) const { return m_clLayout.EncodeAll(data, length); }
    virtual void Layout() { m_clLayout.AssignOffsets(0); }

    CCodecField clPreamble{8};
    CCodecField clMsgType{6};
    CCodecField clStationId{10};
    CCodecField clZCount{13};
    CCodecField clSeqNum{3};
    CCodecField clLength{5};
    CCodecField clHealth{3};

protected:
    CCodecFieldList m_clLayout;
};

class CRTCMMsg41Header : public CRTCMMsgV23Header {
public:
    CRTCMMsg41Header();

    CCodecField clSystem{4};
    CCodecField clFourth{4};
    CCodecField clSpareA{2};
    CCodecField clSpareB{2};
    CCodecField clRecordForm{1};
};

// A repeated record of a message.
class CRTCMV23Record {
public:
    CRTCMV23Record() = default;
    virtual ~CRTCMV23Record() = default;
    CRTCMV23Record(const CRTCMV23Record&) = delete;
    CRTCMV23Record& operator=(const CRTCMV23Record&) = delete;

    virtual unsigned GetBitLength() const { return m_clLayout.BitCount(); }
    virtual bool Decode(const uint8_t* data, size_t length, unsigned startBit);
    virtual void BuildLayout(unsigned startBit) { m_clLayout.AssignOffsets(startBit); }
    virtual bool Encode(uint8_t* data, size_t length) const { return m_clLayout.EncodeAll(data, length); }

protected:
    CCodecFieldList m_clLayout;
};

class CRTCMMsgV23Type1_obs : public CRTCMV23Record {
public:
    CRTCMMsgV23Type1_obs();
    CCodecField clScale{1};
    CCodecField clUdre{2};
    CCodecField clSatId{5};
    CCodecField clPrc{16, true};
    CCodecField clRrc{8, true};
    CCodecField clIod{8};
};

class CRTCMMsgV23Type31_obs : public CRTCMV23Record {
public:
    CRTCMMsgV23Type31_obs();
    CCodecField clScale{1};
    CCodecField clUdre{2};
    CCodecField clSatId{5};
    CCodecField clPrc{16, true};
    CCodecField clRrc{8, true};
    CCodecField clChange{1};
    CCodecField clTb{7};
};

class CRTCMMsgV23Type18_obs : public CRTCMV23Record {
public:
    CRTCMMsgV23Type18_obs();
    CCodecField clMultiple{1};
    CCodecField clCode{1};
    CCodecField clGlonass{1};
    CCodecField clSatId{5};
    CCodecField clQuality{3};
    CCodecField clLoss{5};
    CCodecField clPhase{32, true};
};

class CRTCMMsgV23Type19_obs : public CRTCMV23Record {
public:
    CRTCMMsgV23Type19_obs();
    CCodecField clMultiple{1};
    CCodecField clCode{1};
    CCodecField clGlonass{1};
    CCodecField clSatId{5};
    CCodecField clQuality{4};
    CCodecField clMultipath{4, true};
    CCodecField clRange{32};
};

class CRTCMMsgV23Type41_obs : public CRTCMV23Record {
public:
    CRTCMMsgV23Type41_obs();
    CCodecField clSatId{6};
    CCodecField clAccuracy{4};
    CCodecField clIod{8};
    CCodecField clPrc{14, true};
};

class CRTCMMsgV23Type41Ino_obs : public CRTCMMsgV23Type41_obs {
public:
    CRTCMMsgV23Type41Ino_obs();
    CCodecField clFifth{12, true};
};

// Base of the message classes: header, message-level fields and records.
class CRTCMMsgV23Base {
public:
    virtual ~CRTCMMsgV23Base() = default;
    CRTCMMsgV23Base(const CRTCMMsgV23Base&) = delete;
    CRTCMMsgV23Base& operator=(const CRTCMMsgV23Base&) = delete;

    // Bits of the message-level fields.
    virtual unsigned GetBitLength() const { return m_clLayout.BitCount(); }
    // Header, message-level fields and the records that the header's length
    // states. False when the payload is shorter than 3 x (2 + N) bytes or a
    // field lies beyond the message: the object then holds no records.
    virtual bool Decode(const uint8_t* data, size_t length);
    // Writes header, message-level fields and the first `count` records into
    // a zeroed buffer; fields beyond `length` bytes are not written (false).
    virtual bool Encode(uint8_t* data, size_t length) const;
    virtual void Layout();
    virtual int GetMsgNumber() const = 0;
    bool IsThisMessage(const uint8_t* data, size_t length) const
    {
        return Rtcm23MsgType(data, length) == GetMsgNumber();
    }

    virtual CRTCMMsgV23Header& Header() = 0;
    virtual const CRTCMMsgV23Header& Header() const = 0;

    uint16_t usCount = 0; // records held (at most 70)

protected:
    CRTCMMsgV23Base() = default;
    // Records that N data words hold; at most 70.
    virtual int RecordsFor(int words) const { (void)words; return 0; }
    virtual int RecordArrays() const { return 0; }
    virtual CRTCMV23Record* Record(int array, int index) { (void)array; (void)index; return nullptr; }
    virtual const CRTCMV23Record* Record(int array, int index) const { (void)array; (void)index; return nullptr; }
    // Array that Decode fills and Encode writes.
    virtual int ActiveArray() const { return 0; }

    CCodecFieldList m_clLayout;
};

class CRTCMMsgV23Type1 : public CRTCMMsgV23Base {
public:
    CRTCMMsgV23Type1() { Layout(); }
    int GetMsgNumber() const override { return 1; }
    CRTCMMsgV23Header& Header() override { return clHeader; }
    const CRTCMMsgV23Header& Header() const override { return clHeader; }

    CRTCMMsgV23Header clHeader;
    CRTCMMsgV23Type1_obs aclObs[RTCM23_MAX_RECORDS];

protected:
    int RecordsFor(int words) const override { return words * 24 / 40; }
    int RecordArrays() const override { return 1; }
    CRTCMV23Record* Record(int, int i) override { return &aclObs[i]; }
    const CRTCMV23Record* Record(int, int i) const override { return &aclObs[i]; }
};

class CRTCMMsgV23Type31 : public CRTCMMsgV23Base {
public:
    CRTCMMsgV23Type31() { Layout(); }
    int GetMsgNumber() const override { return 31; }
    CRTCMMsgV23Header& Header() override { return clHeader; }
    const CRTCMMsgV23Header& Header() const override { return clHeader; }

    CRTCMMsgV23Header clHeader;
    CRTCMMsgV23Type31_obs aclObs[RTCM23_MAX_RECORDS];

protected:
    int RecordsFor(int words) const override { return words * 24 / 40; }
    int RecordArrays() const override { return 1; }
    CRTCMV23Record* Record(int, int i) override { return &aclObs[i]; }
    const CRTCMV23Record* Record(int, int i) const override { return &aclObs[i]; }
};

// Types 3 and 32 share the layout: ECEF X, Y, Z in centimetres.
class CRTCMMsgV23Type3 : public CRTCMMsgV23Base {
public:
    CRTCMMsgV23Type3();
    int GetMsgNumber() const override { return 3; }
    CRTCMMsgV23Header& Header() override { return clHeader; }
    const CRTCMMsgV23Header& Header() const override { return clHeader; }

    CRTCMMsgV23Header clHeader;
    CCodecField clX{32, true};
    CCodecField clY{32, true};
    CCodecField clZ{32, true};
};

class CRTCMMsgV23Type32 : public CRTCMMsgV23Type3 {
public:
    int GetMsgNumber() const override { return 32; }
};

// Present for completeness; type 42 travels in CRTCMMsgV23Type41.
class CRTCMMsgV23Type42 : public CRTCMMsgV23Type3 {
public:
    int GetMsgNumber() const override { return 42; }
};

class CRTCMMsgV23Type18 : public CRTCMMsgV23Base {
public:
    CRTCMMsgV23Type18();
    int GetMsgNumber() const override { return 18; }
    CRTCMMsgV23Header& Header() override { return clHeader; }
    const CRTCMMsgV23Header& Header() const override { return clHeader; }

    CRTCMMsgV23Header clHeader;
    CCodecField clFreq{2};
    CCodecField clSpare{2};
    CCodecField clTime{20};
    CRTCMMsgV23Type18_obs aclObs[RTCM23_MAX_RECORDS];

protected:
    int RecordsFor(int words) const override { return words >= 1 ? (words - 1) / 2 : 0; }
    int RecordArrays() const override { return 1; }
    CRTCMV23Record* Record(int, int i) override { return &aclObs[i]; }
    const CRTCMV23Record* Record(int, int i) const override { return &aclObs[i]; }
};

class CRTCMMsgV23Type19 : public CRTCMMsgV23Base {
public:
    CRTCMMsgV23Type19();
    int GetMsgNumber() const override { return 19; }
    CRTCMMsgV23Header& Header() override { return clHeader; }
    const CRTCMMsgV23Header& Header() const override { return clHeader; }

    CRTCMMsgV23Header clHeader;
    CCodecField clFreq{2};
    CCodecField clSmoothing{2};
    CCodecField clTime{20};
    CRTCMMsgV23Type19_obs aclObs[RTCM23_MAX_RECORDS];

protected:
    int RecordsFor(int words) const override { return words >= 1 ? (words - 1) / 2 : 0; }
    int RecordArrays() const override { return 1; }
    CRTCMV23Record* Record(int, int i) override { return &aclObs[i]; }
    const CRTCMV23Record* Record(int, int i) const override { return &aclObs[i]; }
};

class CRTCMMsgV23Type24 : public CRTCMMsgV23Base {
public:
    CRTCMMsgV23Type24();
    int GetMsgNumber() const override { return 24; }
    CRTCMMsgV23Header& Header() override { return clHeader; }
    const CRTCMMsgV23Header& Header() const override { return clHeader; }

    CRTCMMsgV23Header clHeader;
    CCodecField clX{38, true};
    CCodecField clSpareX{2};
    CCodecField clY{38, true};
    CCodecField clSpareY{2};
    CCodecField clZ{38, true};
    CCodecField clSystem{1};
    CCodecField clHeightFlag{1};
    CCodecField clHeight{18};
};

// Types 41 (full set) and 42 (partial set) of one system; the header's
// record-form bit says which of the two record arrays the message carries.
class CRTCMMsgV23Type41 : public CRTCMMsgV23Base {
public:
    CRTCMMsgV23Type41() { Layout(); }
    int GetMsgNumber() const override { return 41; }
    CRTCMMsgV23Header& Header() override { return clHeader; }
    const CRTCMMsgV23Header& Header() const override { return clHeader; }

    CRTCMMsg41Header clHeader;
    CRTCMMsgV23Type41_obs aclObs[RTCM23_MAX_RECORDS];
    CRTCMMsgV23Type41Ino_obs aclInoObs[RTCM23_MAX_RECORDS];

protected:
    int RecordsFor(int words) const override;
    int RecordArrays() const override { return 2; }
    CRTCMV23Record* Record(int a, int i) override
    {
        return a == 0 ? static_cast<CRTCMV23Record*>(&aclObs[i]) : &aclInoObs[i];
    }
    const CRTCMV23Record* Record(int a, int i) const override
    {
        return a == 0 ? static_cast<const CRTCMV23Record*>(&aclObs[i]) : &aclInoObs[i];
    }
    int ActiveArray() const override { return clHeader.clRecordForm.Value() != 0 ? 1 : 0; }
};

// Word counts N of an n-record message, as the encoder writes them.
inline int Rtcm23WordsType1(int n) { return (40 * n + 23) / 24; }
inline int Rtcm23WordsType18(int n) { return 2 * n + 1; }
inline int Rtcm23WordsType41(int n) { return (13 + 32 * n + 23) / 24; }

#endif
