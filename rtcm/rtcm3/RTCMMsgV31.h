// Legacy observation messages (GPS 1001-1004, GLONASS 1009-1012, BDS 1104),
// their headers and records, and the station and descriptor messages
// (1005, 1006, 1032, 1007, 1008, 1033).
#ifndef ZOL_RTCM_RTCMMSGV31_H
#define ZOL_RTCM_RTCMMSGV31_H

#include "rtcm/rtcm3/RTCMRecord.h"

// ---- headers -----------------------------------------------------------------

// DF002, DF003, DF004, DF005, DF006, DF007, DF008: 64 bits.
class CRTCMV31GPSHeader : public CRTCMFixedHeader {
public:
    // The fields are already constructed when this body runs, so Layout can take their addresses.
    CRTCMV31GPSHeader() { Layout(); }
    void Layout() override;

    CRTCMUInt12 m_MsgNumber;
    CRTCMUInt12 m_StationID;
    // 30 bits reach 1,073,741,823, enough for the 604,800,000 ms of a week.
    CRTCMUInt30 m_EpochTime;
    CRTCMBit1   m_SyncFlag;
    CRTCMUInt5  m_NumSats;
    CRTCMBit1   m_SmoothIndicator;
    CRTCMBit3   m_SmoothInterval;
};

// Same fields and widths; used to recognise the Galileo ephemeris message.
class CRTCMV31GALHeader : public CRTCMV31GPSHeader {
};

// DF002, DF003, DF034 (27 bits), DF005, DF035, DF036, DF037: 61 bits.
class CRTCMV31GLOHeader : public CRTCMFixedHeader {
public:
    CRTCMV31GLOHeader() { Layout(); }
    void Layout() override;

    CRTCMUInt12 m_MsgNumber;
    CRTCMUInt12 m_StationID;
    // 27 bits reach 134,217,727, enough for the 86,400,000 ms of a day but not for a time of week.
    CRTCMUInt27 m_EpochTime;
    CRTCMBit1   m_SyncFlag;
    CRTCMUInt5  m_NumSats;
    CRTCMBit1   m_SmoothIndicator;
    CRTCMBit3   m_SmoothInterval;
};

// The GPS header with the time in BDS time of week (ms) and a 3-bit
// frequency mask (4 B1, 2 B2, 1 B3): 67 bits.
class CRTCMV31BD2Header : public CRTCMFixedHeader {
public:
    CRTCMV31BD2Header() { Layout(); }
    void Layout() override;

    CRTCMUInt12 m_MsgNumber;
    CRTCMUInt12 m_StationID;
    CRTCMUInt30 m_EpochTime;
    CRTCMBit1   m_SyncFlag;
    CRTCMUInt5  m_NumSats;
    CRTCMBit1   m_SmoothIndicator;
    CRTCMBit3   m_SmoothInterval;
    // Decides how many blocks each record has, so it must be known before one of the three 1104
    // classes is chosen to decode the records.
    CRTCMBit3   m_FreqMask;
};

// ---- GPS records -------------------------------------------------------------

class CRTCMMSGV31_1001_Data : public CRTCMFixedRecord {
public:
    // The layout has to exist from the start, because the message class asks its first record for
    // a bit length even when no satellite is present.
    CRTCMMSGV31_1001_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6  m_SatID;
    CRTCMBit1   m_L1Code;
    CRTCMUInt24 m_L1Psr;
    CRTCMInt20  m_L1PhrPsr;
    CRTCMUInt7  m_L1Lock;
};

// The 1001 fields with ambiguity and CNR appended: 74 bits a satellite against 58.
class CRTCMMSGV31_1002_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1002_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6  m_SatID;
    CRTCMBit1   m_L1Code;
    CRTCMUInt24 m_L1Psr;
    CRTCMInt20  m_L1PhrPsr;
    CRTCMUInt7  m_L1Lock;
    // Whole light-milliseconds taken out of m_L1Psr. Types 1001 and 1003 lack this field, so their
    // pseudorange is known only up to a multiple of that distance.
    CRTCMUInt8  m_L1Amb;
    CRTCMUInt8  m_L1Cnr;
};

class CRTCMMSGV31_1003_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1003_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6  m_SatID;
    CRTCMBit1   m_L1Code;
    CRTCMUInt24 m_L1Psr;
    CRTCMInt20  m_L1PhrPsr;
    CRTCMUInt7  m_L1Lock;
    CRTCMBit2   m_L2Code;
    // Signed, -8192 to 8191, and relative to m_L1Psr, so the L2 pseudorange can be rebuilt only
    // together with the L1 one.
    CRTCMInt14  m_L2PsrDiff;
    // The L2 phase range is also given against the L1 pseudorange, not against the L2 one.
    CRTCMInt20  m_L2PhrPsr;
    CRTCMUInt7  m_L2Lock;
};

// 125 bits a satellite; a full message of 31 takes 64 + 31 * 125 = 3939 bits, or 493 bytes.
class CRTCMMSGV31_1004_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1004_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6  m_SatID;
    CRTCMBit1   m_L1Code;
    CRTCMUInt24 m_L1Psr;
    CRTCMInt20  m_L1PhrPsr;
    CRTCMUInt7  m_L1Lock;
    CRTCMUInt8  m_L1Amb;
    CRTCMUInt8  m_L1Cnr;
    CRTCMBit2   m_L2Code;
    CRTCMInt14  m_L2PsrDiff;
    CRTCMInt20  m_L2PhrPsr;
    CRTCMUInt7  m_L2Lock;
    CRTCMUInt8  m_L2Cnr;
};

// ---- GLONASS records ---------------------------------------------------------

class CRTCMMSGV31_1009_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1009_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6  m_SatID;
    CRTCMBit1   m_L1Code;
    // Holds the channel number plus 7, so channel -7 is sent as 0 and channel 6 as 13; subtract 7
    // before computing a frequency.
    CRTCMUInt5  m_FreqChannel;
    CRTCMUInt25 m_L1Psr;
    CRTCMInt20  m_L1PhrPsr;
    CRTCMUInt7  m_L1Lock;
};

class CRTCMMSGV31_1010_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1010_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6  m_SatID;
    CRTCMBit1   m_L1Code;
    CRTCMUInt5  m_FreqChannel;
    CRTCMUInt25 m_L1Psr;
    CRTCMInt20  m_L1PhrPsr;
    CRTCMUInt7  m_L1Lock;
    // Counts steps of two light-milliseconds, twice the GPS step, so GPS code cannot be reused
    // unchanged here; m_L1Psr is correspondingly one bit wider.
    CRTCMUInt7  m_L1Amb;
    CRTCMUInt8  m_L1Cnr;
};

class CRTCMMSGV31_1011_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1011_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6  m_SatID;
    CRTCMBit1   m_L1Code;
    CRTCMUInt5  m_FreqChannel;
    CRTCMUInt25 m_L1Psr;
    CRTCMInt20  m_L1PhrPsr;
    CRTCMUInt7  m_L1Lock;
    CRTCMBit2   m_L2Code;
    CRTCMInt14  m_L2PsrDiff;
    CRTCMInt20  m_L2PhrPsr;
    CRTCMUInt7  m_L2Lock;
};

// 130 bits a satellite; a full message of 31 takes 61 + 31 * 130 = 4091 bits, or 512 bytes.
class CRTCMMSGV31_1012_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1012_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6  m_SatID;
    CRTCMBit1   m_L1Code;
    CRTCMUInt5  m_FreqChannel;
    CRTCMUInt25 m_L1Psr;
    CRTCMInt20  m_L1PhrPsr;
    CRTCMUInt7  m_L1Lock;
    CRTCMUInt7  m_L1Amb;
    CRTCMUInt8  m_L1Cnr;
    CRTCMBit2   m_L2Code;
    CRTCMInt14  m_L2PsrDiff;
    CRTCMInt20  m_L2PhrPsr;
    CRTCMUInt7  m_L2Lock;
    CRTCMUInt8  m_L2Cnr;
};

// ---- BDS records: the satellite, then one 69-bit block per frequency --------

#define ZOL_RTCM_BDS_BLOCK(k)    \
    CRTCMBit2   m_Blk##k##Code;   \
    CRTCMUInt24 m_Blk##k##Psr;    \
    CRTCMInt20  m_Blk##k##PhrPsr; \
    CRTCMUInt7  m_Blk##k##Lock;   \
    CRTCMUInt8  m_Blk##k##Amb;    \
    CRTCMUInt8  m_Blk##k##Cnr;

class CRTCMMSGV31_1104_Data_DecOne : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1104_Data_DecOne() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6 m_SatID;
    ZOL_RTCM_BDS_BLOCK(1)
};

// Unlike the L2 part of the GPS records, the second block carries a full 24-bit pseudorange and
// its own ambiguity instead of a difference to the first.
class CRTCMMSGV31_1104_Data : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1104_Data() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6 m_SatID;
    ZOL_RTCM_BDS_BLOCK(1)
    ZOL_RTCM_BDS_BLOCK(2)
};

// The largest record at 213 bits; 31 of them with the 67-bit header make 6670 bits, or 834 bytes,
// still within the 1023 bytes a body may have.
class CRTCMMSGV31_1104_Data_DecThree : public CRTCMFixedRecord {
public:
    CRTCMMSGV31_1104_Data_DecThree() { BuildLayout(); }
    void BuildLayout() override;
    CRTCMUInt6 m_SatID;
    ZOL_RTCM_BDS_BLOCK(1)
    ZOL_RTCM_BDS_BLOCK(2)
    ZOL_RTCM_BDS_BLOCK(3)
};

#undef ZOL_RTCM_BDS_BLOCK

// ---- observation messages: a header and up to 31 records in use ------------

template <class THeader, class TRecord, int MsgNumber>
class CRTCMV31ObsMsg : public CRTCMMsgBase, public CRTCMMsgChecker {
public:
    enum { MAX_RECORDS = 70 };

    CRTCMV31ObsMsg() { Layout(); }

    int GetBitLength() override
    {
        // The records share one type, so the first one's length stands for each: 1004 with 8
        // satellites gives 64 + 8 * 125 = 1064 bits, or 133 bytes. A count of 0 leaves the header
        // alone.
        return m_Header.GetBitLength() + NumSats() * m_Records[0].GetBitLength();
    }
    void Layout() override
    {
        int pos = m_Header.GetBitLength();
        const int n = NumSats();
        for (int i = 0; i < n; ++i) {
            // With a null payload this only places the record: the loop walks the same positions
            // as Decode but has no body to read from.
            m_Records[i].Decode(nullptr, pos);
            pos += m_Records[i].GetBitLength();
        }
    }
    void Decode(const unsigned char* payload) override
    {
        if (payload == nullptr) return;
        // The header must come first, because NumSats reads the count just decoded. Records past
        // that count keep what an earlier body left in them, so readers must stop at m_NumSats.
        m_Header.Decode(payload);
        int pos = m_Header.GetBitLength();
        const int n = NumSats();
        for (int i = 0; i < n; ++i) {
            m_Records[i].Decode(payload, pos);
            pos += m_Records[i].GetBitLength();
        }
    }
    void Encode(unsigned char* out, int length) override
    {
        if (out == nullptr) return;
        // The records' Encode takes no position and relies on the one set by this pass. The count
        // may have changed since the last pass, so set m_NumSats and the record values before
        // calling Encode.
        Layout();
        m_Header.Encode(out, length);
        const int n = NumSats();
        for (int i = 0; i < n; ++i) m_Records[i].Encode(out, length);
    }
    bool IsThisMessage(const unsigned char* payload) override
    {
        if (payload == nullptr) return false;
        // A local header keeps the test from overwriting m_Header. A whole header is decoded to
        // compare one field, so the payload has to be at least that long: 8 bytes, or 9 for 1104.
        THeader h;
        h.Decode(payload);
        return h.m_MsgNumber.Value() == static_cast<uint64_t>(GetMsgNumber());
    }
    int GetMsgNumber() override { return MsgNumber; }

    THeader m_Header;
    TRecord m_Records[MAX_RECORDS];

private:
    // The count is a 5-bit field; never more than the records held.
    int NumSats() const
    {
        // Compared as an unsigned 64-bit value before the cast, so the result is between 0 and
        // MAX_RECORDS and can index m_Records.
        const uint64_t n = m_Header.m_NumSats.Value();
        return static_cast<int>(n < static_cast<uint64_t>(MAX_RECORDS) ? n : static_cast<uint64_t>(MAX_RECORDS));
    }
};

class CRTCMMSGV31_1001 : public CRTCMV31ObsMsg<CRTCMV31GPSHeader, CRTCMMSGV31_1001_Data, 1001> {};
class CRTCMMSGV31_1002 : public CRTCMV31ObsMsg<CRTCMV31GPSHeader, CRTCMMSGV31_1002_Data, 1002> {};
class CRTCMMSGV31_1003 : public CRTCMV31ObsMsg<CRTCMV31GPSHeader, CRTCMMSGV31_1003_Data, 1003> {};
class CRTCMMSGV31_1004 : public CRTCMV31ObsMsg<CRTCMV31GPSHeader, CRTCMMSGV31_1004_Data, 1004> {};
class CRTCMMSGV31_1009 : public CRTCMV31ObsMsg<CRTCMV31GLOHeader, CRTCMMSGV31_1009_Data, 1009> {};
class CRTCMMSGV31_1010 : public CRTCMV31ObsMsg<CRTCMV31GLOHeader, CRTCMMSGV31_1010_Data, 1010> {};
class CRTCMMSGV31_1011 : public CRTCMV31ObsMsg<CRTCMV31GLOHeader, CRTCMMSGV31_1011_Data, 1011> {};
class CRTCMMSGV31_1012 : public CRTCMV31ObsMsg<CRTCMV31GLOHeader, CRTCMMSGV31_1012_Data, 1012> {};
// The three 1104 classes share one number, so IsThisMessage cannot choose among them; the header's
// mask must, through Rtcm1104Blocks. Reading a two-block body with this class would look for the
// second record at bit 142 instead of 211.
class CRTCMMSGV31_1104_DecOne : public CRTCMV31ObsMsg<CRTCMV31BD2Header, CRTCMMSGV31_1104_Data_DecOne, 1104> {};
class CRTCMMSGV31_1104 : public CRTCMV31ObsMsg<CRTCMV31BD2Header, CRTCMMSGV31_1104_Data, 1104> {};
class CRTCMMSGV31_1104_DecThree : public CRTCMV31ObsMsg<CRTCMV31BD2Header, CRTCMMSGV31_1104_Data_DecThree, 1104> {};

// Number of frequency blocks a 1104 frequency mask selects (0 to 3): 1 for
// CRTCMMSGV31_1104_DecOne, 2 for CRTCMMSGV31_1104, 3 for
// CRTCMMSGV31_1104_DecThree, 0 when no class applies.
int Rtcm1104Blocks(unsigned int freqMask);

// ---- station messages (fixed length) -----------------------------------------

class CRTCMFixedMsg : public CRTCMMsgBase, public CRTCMMsgChecker {
public:
    int GetBitLength() override { return m_Layout.m_iTotalBits; }
    void Decode(const unsigned char* payload) override { m_Layout.DecodeAll(payload); }
    void Encode(unsigned char* out, int length) override { m_Layout.EncodeAll(out, length); }
    bool IsThisMessage(const unsigned char* payload) override;

    // Filled by the derived constructors, since the fields it refers to do not exist yet while
    // this base is being constructed.
    CRTCMDatainitializer m_Layout;
};

class CRTCMMSGV31_1005 : public CRTCMFixedMsg {
public:
    CRTCMMSGV31_1005() { Layout(); }
    void Layout() override;
    int GetMsgNumber() override { return 1005; }

    CRTCMUInt12 m_MsgNumber;
    CRTCMUInt12 m_StationID;
    CRTCMUInt6  m_ItrfYear;
    CRTCMBit1   m_GpsIndicator;
    CRTCMBit1   m_GloIndicator;
    CRTCMBit1   m_GalIndicator;
    CRTCMBit1   m_RefStationIndicator;
    // Reaches 137,438,953,471 in either direction, beyond a 32-bit integer, so take the value in
    // 64 bits.
    CRTCMInt38  m_EcefX;
    CRTCMBit1   m_SingleOscillator;
    CRTCMBit1   m_Reserved;
    CRTCMInt38  m_EcefY;
    CRTCMBit2   m_QuarterCycle;
    CRTCMInt38  m_EcefZ;
};

class CRTCMMSGV31_1006 : public CRTCMMSGV31_1005 {
public:
    // While the 1005 part is constructed, its virtual call reaches only the 1005 Layout, so the
    // height is appended here. It takes bits 152 to 167 and brings the message to 168 bits, or 21
    // bytes.
    CRTCMMSGV31_1006() { m_Layout.Push(&m_AntennaHeight); }
    int GetMsgNumber() override { return 1006; }
    void Layout() override
    {
        // The base call starts from an empty layout, so the height is in it once however often
        // this runs.
        CRTCMMSGV31_1005::Layout();
        m_Layout.Push(&m_AntennaHeight);
    }

    CRTCMUInt16 m_AntennaHeight;
};

class CRTCMMSGV31_1032 : public CRTCMFixedMsg {
public:
    CRTCMMSGV31_1032() { Layout(); }
    void Layout() override;
    int GetMsgNumber() override { return 1032; }

    CRTCMUInt12 m_MsgNumber;
    CRTCMUInt12 m_StationID;
    // Sits ahead of the year, so the coordinates start at bit 42 here and at bit 34 in 1005.
    CRTCMUInt12 m_PhysStationID;
    CRTCMUInt6  m_ItrfYear;
    CRTCMInt38  m_EcefX;
    CRTCMInt38  m_EcefY;
    CRTCMInt38  m_EcefZ;
};

// ---- descriptor messages (counted texts) -------------------------------------

class CRTCMDescriptorMsg : public CRTCMMsgBase, public CRTCMMsgChecker {
public:
    // -1 when a counter exceeds its array.
    int GetBitLength() override { return m_ArrayLayout.BitLength(); }
    void Decode(const unsigned char* payload) override { m_ArrayLayout.Decode(payload); }
    void Encode(unsigned char* out, int length) override { m_ArrayLayout.Encode(out, length); }
    bool IsThisMessage(const unsigned char* payload) override;

    // Field positions here depend on the counters' values, so the message length changes with the
    // texts and is not a constant of the type.
    CRTCMArrayLayout m_ArrayLayout;
};

class CRTCMMSGV31_1007 : public CRTCMDescriptorMsg {
public:
    // Serves as both the array size and the capacity given to the layout, and the two must stay
    // equal: the 8-bit counter can announce 255 characters.
    enum { TEXT = 31 };
    CRTCMMSGV31_1007() { Layout(); }
    void Layout() override;
    int GetMsgNumber() override { return 1007; }

    CRTCMUInt12 m_MsgNumber;
    CRTCMUInt12 m_StationID;
    CRTCMUInt8  m_AntDescCount;
    CRTCMUInt8  m_AntDesc[TEXT];
    CRTCMUInt8  m_AntSetupID;
};

// Begins like 1007 and appends a counted serial: a descriptor of 20 and a serial of 5 characters
// make 48 + 25 * 8 = 248 bits, or 31 bytes.
class CRTCMMSGV31_1008 : public CRTCMDescriptorMsg {
public:
    enum { TEXT = 31 };
    CRTCMMSGV31_1008() { Layout(); }
    void Layout() override;
    int GetMsgNumber() override { return 1008; }

    CRTCMUInt12 m_MsgNumber;
    CRTCMUInt12 m_StationID;
    CRTCMUInt8  m_AntDescCount;
    CRTCMUInt8  m_AntDesc[TEXT];
    CRTCMUInt8  m_AntSetupID;
    CRTCMUInt8  m_AntSerialCount;
    CRTCMUInt8  m_AntSerial[TEXT];
};

// Five counted texts, from 72 bits when all are empty to 72 + 5 * 32 * 8 = 1352 bits when all are
// full.
class CRTCMMSGV31_1033 : public CRTCMDescriptorMsg {
public:
    // One more than in 1007 and 1008, so pass each class's own TEXT as the capacity to RtcmTextOf
    // and RtcmSetText.
    enum { TEXT = 32 };
    CRTCMMSGV31_1033() { Layout(); }
    void Layout() override;
    int GetMsgNumber() override { return 1033; }

    CRTCMUInt12 m_MsgNumber;
    CRTCMUInt12 m_StationID;
    CRTCMUInt8  m_AntDescCount;
    CRTCMUInt8  m_AntDesc[TEXT];
    CRTCMUInt8  m_AntSetupID;
    CRTCMUInt8  m_AntSerialCount;
    CRTCMUInt8  m_AntSerial[TEXT];
    CRTCMUInt8  m_RcvTypeCount;
    CRTCMUInt8  m_RcvType[TEXT];
    CRTCMUInt8  m_RcvFirmwareCount;
    CRTCMUInt8  m_RcvFirmware[TEXT];
    CRTCMUInt8  m_RcvSerialCount;
    CRTCMUInt8  m_RcvSerial[TEXT];
};

// Copies the first `count`-many characters of a counted text into `out`
// (NUL-terminated, cut to `size`); returns the characters copied.
int RtcmTextOf(const CRTCMUInt8* chars, const CRTCMBit& count, int capacity, char* out, int size);
// Stores a NUL-terminated text into a counter and its characters, cut to
// `capacity`; returns the characters stored.
int RtcmSetText(CRTCMUInt8* chars, CRTCMBit& count, int capacity, const char* text);

#endif // ZOL_RTCM_RTCMMSGV31_H
