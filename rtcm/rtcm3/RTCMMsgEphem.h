// Broadcast-ephemeris messages: GPS 1019, GLONASS 1020, Galileo F/NAV 1045,
// BDS in the 1042 layout (sent as 63 or 1042) and BDS message 4011. Each body
// is one record whose first field is the message number.
#ifndef ZOL_RTCM_RTCMMSGEPHEM_H
#define ZOL_RTCM_RTCMMSGEPHEM_H

#include "rtcm/rtcm3/RTCMMsgV31.h"

// One record per message body; the class holds the records by value.
template <class THeader, class TRecord, int Records, int MsgNumber>
class CRTCMV31EphemMsg : public CRTCMMsgBase, public CRTCMMsgChecker {
public:
    CRTCMV31EphemMsg() : m_RecordCount(1) { Layout(); }

    int GetBitLength() override { return Count() * m_Records[0].GetBitLength(); }
    void Layout() override
    {
        int pos = 0;
        for (int i = 0; i < Count(); ++i) {
            m_Records[i].Decode(nullptr, pos);
            pos += m_Records[i].GetBitLength();
        }
    }
    void Decode(const unsigned char* payload) override
    {
        if (payload == nullptr) return;
        int pos = 0;
        for (int i = 0; i < Count(); ++i) {
            m_Records[i].Decode(payload, pos);
            pos += m_Records[i].GetBitLength();
        }
    }
    void Encode(unsigned char* out, int length) override
    {
        if (out == nullptr) return;
        Layout();
        for (int i = 0; i < Count(); ++i) m_Records[i].Encode(out, length);
    }
    bool IsThisMessage(const unsigned char* payload) override
    {
        if (payload == nullptr) return false;
        THeader h;
        h.Decode(payload);
        return h.m_MsgNumber.Value() == static_cast<uint64_t>(GetMsgNumber());
    }
    int GetMsgNumber() override { return MsgNumber; }

    int32_t m_RecordCount;
    TRecord m_Records[Records];

private:
    int Count() const { return m_RecordCount < 0 ? 0 : (m_RecordCount > Records ? Records : m_RecordCount); }
};

// GPS ephemeris: 31 fields, 488 bits.
class CRTCMMSGV31_1019_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1019_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt12 m_MsgNumber; // bit 0
    CRTCMUInt6 m_SatID; // bit 12
    CRTCMUInt10 m_Week; // bit 18
    CRTCMUInt4 m_URA; // bit 28
    CRTCMBit2 m_L2Code; // bit 32
    CRTCMInt14 m_IDOT; // bit 34
    CRTCMUInt8 m_IODE; // bit 48
    CRTCMUInt16 m_Toc; // bit 56
    CRTCMInt8 m_Af2; // bit 72
    CRTCMInt16 m_Af1; // bit 80
    CRTCMInt22 m_Af0; // bit 96
    CRTCMUInt10 m_IODC; // bit 118
    CRTCMInt16 m_Crs; // bit 128
    CRTCMInt16 m_DeltaN; // bit 144
    CRTCMInt32 m_M0; // bit 160
    CRTCMInt16 m_Cuc; // bit 192
    CRTCMUInt32 m_Ecc; // bit 208
    CRTCMInt16 m_Cus; // bit 240
    CRTCMUInt32 m_SqrtA; // bit 256
    CRTCMUInt16 m_Toe; // bit 288
    CRTCMInt16 m_Cic; // bit 304
    CRTCMInt32 m_Omega0; // bit 320
    CRTCMInt16 m_Cis; // bit 352
    CRTCMInt32 m_I0; // bit 368
    CRTCMInt16 m_Crc; // bit 400
    CRTCMInt32 m_Omega; // bit 416
    CRTCMInt24 m_OmegaDot; // bit 448
    CRTCMInt8 m_TGD; // bit 472
    CRTCMUInt6 m_Health; // bit 480
    CRTCMBit1 m_L2PFlag; // bit 486
    CRTCMBit1 m_FitInterval; // bit 487
};

class CRTCMMSGV31_1019 : public CRTCMV31EphemMsg<CRTCMV31GPSHeader, CRTCMMSGV31_1019_Data, 70, 1019> {};

// GLONASS ephemeris; tk packs hours (5), minutes (6) and the 30 s flag (1); the orbit, gamma, tau and time-scale fields are sign-magnitude: 37 fields, 360 bits.
class CRTCMMSGV31_1020_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1020_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt12 m_MsgNumber; // bit 0
    CRTCMUInt6 m_SatID; // bit 12
    CRTCMUInt5 m_FreqChannel; // bit 18
    CRTCMBit1 m_AlmHealth; // bit 23
    CRTCMBit1 m_AlmHealthAvail; // bit 24
    CRTCMBit2 m_P1; // bit 25
    CRTCMBit12 m_Tk; // bit 27
    CRTCMBit1 m_BnMsb; // bit 39
    CRTCMBit1 m_P2; // bit 40
    CRTCMUInt7 m_Tb; // bit 41
    CRTCMIntS24 m_XnDot; // bit 48
    CRTCMIntS27 m_Xn; // bit 72
    CRTCMIntS5 m_XnDotDot; // bit 99
    CRTCMIntS24 m_YnDot; // bit 104
    CRTCMIntS27 m_Yn; // bit 128
    CRTCMIntS5 m_YnDotDot; // bit 155
    CRTCMIntS24 m_ZnDot; // bit 160
    CRTCMIntS27 m_Zn; // bit 184
    CRTCMIntS5 m_ZnDotDot; // bit 211
    CRTCMBit1 m_P3; // bit 216
    CRTCMIntS11 m_GammaN; // bit 217
    CRTCMBit2 m_P; // bit 228
    CRTCMBit1 m_Ln3; // bit 230
    CRTCMIntS22 m_TauN; // bit 231
    CRTCMIntS5 m_DeltaTauN; // bit 253
    CRTCMUInt5 m_En; // bit 258
    CRTCMBit1 m_P4; // bit 263
    CRTCMUInt4 m_FT; // bit 264
    CRTCMUInt11 m_NT; // bit 268
    CRTCMBit2 m_M; // bit 279
    CRTCMBit1 m_AddDataAvail; // bit 281
    CRTCMUInt11 m_NA; // bit 282
    CRTCMIntS32 m_TauC; // bit 293
    CRTCMUInt5 m_N4; // bit 325
    CRTCMIntS22 m_TauGPS; // bit 330
    CRTCMBit1 m_Ln5; // bit 352
    CRTCMBit7 m_Reserved; // bit 353
};

class CRTCMMSGV31_1020 : public CRTCMV31EphemMsg<CRTCMV31GLOHeader, CRTCMMSGV31_1020_Data, 24, 1020> {};

// Galileo F/NAV ephemeris: 29 fields, 496 bits.
class CRTCMMSGV31_1045_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1045_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt12 m_MsgNumber; // bit 0
    CRTCMUInt6 m_SatID; // bit 12
    CRTCMUInt12 m_Week; // bit 18
    CRTCMUInt10 m_IODnav; // bit 30
    CRTCMUInt8 m_SISA; // bit 40
    CRTCMInt14 m_IDOT; // bit 48
    CRTCMUInt14 m_Toc; // bit 62
    CRTCMInt6 m_Af2; // bit 76
    CRTCMInt21 m_Af1; // bit 82
    CRTCMInt31 m_Af0; // bit 103
    CRTCMInt16 m_Crs; // bit 134
    CRTCMInt16 m_DeltaN; // bit 150
    CRTCMInt32 m_M0; // bit 166
    CRTCMInt16 m_Cuc; // bit 198
    CRTCMUInt32 m_Ecc; // bit 214
    CRTCMInt16 m_Cus; // bit 246
    CRTCMUInt32 m_SqrtA; // bit 262
    CRTCMUInt14 m_Toe; // bit 294
    CRTCMInt16 m_Cic; // bit 308
    CRTCMInt32 m_Omega0; // bit 324
    CRTCMInt16 m_Cis; // bit 356
    CRTCMInt32 m_I0; // bit 372
    CRTCMInt16 m_Crc; // bit 404
    CRTCMInt32 m_Omega; // bit 420
    CRTCMInt24 m_OmegaDot; // bit 452
    CRTCMInt10 m_BgdE5aE1; // bit 476
    CRTCMBit2 m_E5aHealth; // bit 486
    CRTCMBit1 m_E5aValidity; // bit 488
    CRTCMBit7 m_Reserved; // bit 489
};

class CRTCMMSGV31_1045 : public CRTCMV31EphemMsg<CRTCMV31GALHeader, CRTCMMSGV31_1045_Data, 70, 1045> {};

// BDS ephemeris in the 1042 layout; the number field holds 63 or 1042 as the writer sets it: 29 fields, 511 bits.
class CRTCMMSGV31_63_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_63_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt12 m_MsgNumber; // bit 0
    CRTCMUInt6 m_SatID; // bit 12
    CRTCMUInt13 m_Week; // bit 18
    CRTCMBit4 m_URA; // bit 31
    CRTCMInt14 m_IDOT; // bit 35
    CRTCMUInt5 m_AODE; // bit 49
    CRTCMUInt17 m_Toc; // bit 54
    CRTCMInt11 m_A2; // bit 71
    CRTCMInt22 m_A1; // bit 82
    CRTCMInt24 m_A0; // bit 104
    CRTCMUInt5 m_AODC; // bit 128
    CRTCMInt18 m_Crs; // bit 133
    CRTCMInt16 m_DeltaN; // bit 151
    CRTCMInt32 m_M0; // bit 167
    CRTCMInt18 m_Cuc; // bit 199
    CRTCMUInt32 m_Ecc; // bit 217
    CRTCMInt18 m_Cus; // bit 249
    CRTCMUInt32 m_SqrtA; // bit 267
    CRTCMUInt17 m_Toe; // bit 299
    CRTCMInt18 m_Cic; // bit 316
    CRTCMInt32 m_Omega0; // bit 334
    CRTCMInt18 m_Cis; // bit 366
    CRTCMInt32 m_I0; // bit 384
    CRTCMInt18 m_Crc; // bit 416
    CRTCMInt32 m_Omega; // bit 434
    CRTCMInt24 m_OmegaDot; // bit 466
    CRTCMInt10 m_TGD1; // bit 490
    CRTCMInt10 m_TGD2; // bit 500
    CRTCMBit1 m_Health; // bit 510
};

class CRTCMMSGV31_63 : public CRTCMV31EphemMsg<CRTCMV31BD2Header, CRTCMMSGV31_63_Data, 63, 63> {};

// BDS ephemeris of our own message 4011: the 1042 parameters in another order, health behind the week, toe at 55 and toc at 420, a spare bit last: 30 fields, 512 bits.
class CRTCMMSGV31_4011_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_4011_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt12 m_MsgNumber; // bit 0
    CRTCMUInt6 m_SatID; // bit 12
    CRTCMUInt13 m_Week; // bit 18
    CRTCMBit1 m_Health; // bit 31
    CRTCMUInt4 m_URA; // bit 32
    CRTCMInt14 m_IDOT; // bit 36
    CRTCMUInt5 m_AODE; // bit 50
    CRTCMUInt17 m_Toe; // bit 55
    CRTCMInt11 m_A2; // bit 72
    CRTCMUInt5 m_AODC; // bit 83
    CRTCMInt22 m_A1; // bit 88
    CRTCMInt18 m_Crs; // bit 110
    CRTCMInt24 m_A0; // bit 128
    CRTCMInt16 m_DeltaN; // bit 152
    CRTCMInt32 m_M0; // bit 168
    CRTCMInt24 m_OmegaDot; // bit 200
    CRTCMUInt32 m_Ecc; // bit 224
    CRTCMUInt32 m_SqrtA; // bit 256
    CRTCMInt32 m_Omega0; // bit 288
    CRTCMInt32 m_I0; // bit 320
    CRTCMInt32 m_Omega; // bit 352
    CRTCMInt18 m_Cuc; // bit 384
    CRTCMInt18 m_Cus; // bit 402
    CRTCMUInt17 m_Toc; // bit 420
    CRTCMInt18 m_Cic; // bit 437
    CRTCMInt18 m_Cis; // bit 455
    CRTCMInt18 m_Crc; // bit 473
    CRTCMInt10 m_TGD1; // bit 491
    CRTCMInt10 m_TGD2; // bit 501
    CRTCMBit1 m_Spare; // bit 511
};

class CRTCMMSGV31_4011 : public CRTCMV31EphemMsg<CRTCMV31BD2Header, CRTCMMSGV31_4011_Data, 70, 4011> {};

#endif // ZOL_RTCM_RTCMMSGEPHEM_H
