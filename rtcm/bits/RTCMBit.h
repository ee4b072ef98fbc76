// Bit-field codec of the correction messages.
//
// A message, header or repeated record owns one CRTCMBit object per data
// field; each knows its width, its bit offset in the message body and its
// value. A layout list strings the fields in transmission order. Bit 0 is
// the most significant bit of body byte 0 and fields are read and written
// most significant bit first.
#ifndef ZOL_RTCM_RTCMBIT_H
#define ZOL_RTCM_RTCMBIT_H

#include <stddef.h>
#include <stdint.h>

// The 64-bit mask with the low n bits set (n >= 64: all bits).
uint64_t LowBitMask(int n);

// One bit field.
class CRTCMBit {
public:
    CRTCMBit() : m_iWidth(0), m_ucKind(KIND_UNSIGNED), m_uiBitOffset(0), m_ullValue(0) {}
    virtual ~CRTCMBit() {}

    // Stores a value; the two's complement family stores a negative number
    // as its field pattern.
    virtual void SetValue(uint64_t v) { m_ullValue = v; }
    // Reads the field at its offset. The buffer must hold every byte the
    // field touches; see RtcmDecodeBody for bounded decoding.
    virtual void Decode(const unsigned char* buffer);
    // The pattern EncodeBits transmits.
    virtual uint64_t GetValue() const { return m_ullValue; }

    // The stored value, unaltered (a decoded signed field: the signed number).
    uint64_t Value() const { return m_ullValue; }
    void SetBitOffset(uint32_t offset) { m_uiBitOffset = offset; }

    // How Decode turns the field's bits into its value: unsigned (this
    // class), two's complement (CRTCMInt) or sign-magnitude (CRTCMIntSM).
    enum EDecodeKind { KIND_UNSIGNED, KIND_TWOS_COMPLEMENT, KIND_SIGN_MAGNITUDE };
    // Places the field at `offset` with the value Decode gives for the
    // field's bits `bits` (already read, width 1 to 56).
    void StoreBits(uint32_t offset, uint64_t bits, int kind)
    {
        const int w = m_iWidth;
        m_uiBitOffset = offset;
        uint64_t v = bits;
        const uint64_t sign = (v >> (w - 1)) & 1ull;
        if (w == 1) {
            // A one-bit field keeps its bit whatever its class.
        } else if (kind == KIND_TWOS_COMPLEMENT) {
            if (sign) v |= ~((1ull << w) - 1ull);
        } else if (kind == KIND_SIGN_MAGNITUDE) {
            const uint64_t mag = v & ((1ull << (w - 1)) - 1ull);
            v = sign ? 0ull - mag : mag;
        }
        m_ullValue = v;
    }
    uint32_t BitOffset() const { return m_uiBitOffset; }
    int Width() const { return m_iWidth; }
    // The EDecodeKind of this field's class: the layouts decode a field
    // without a virtual call (the three classes below are the only ones
    // that define Decode).
    int Kind() const { return m_ucKind; }
    // Writes the low `width` bits of GetValue at the field's offset; a field
    // ending beyond 8 * length bits is not written. Clears the later bits of
    // the bytes it touches, so fields go in ascending offset order.
    void EncodeBits(unsigned char* buffer, int length) const;

protected:
    int16_t  m_iWidth;
    uint8_t  m_ucKind;
    uint8_t  m_ucReserved = 0;
    uint32_t m_uiBitOffset;
    uint64_t m_ullValue;
};

// Two's complement fields.
class CRTCMInt : public CRTCMBit {
public:
    CRTCMInt() { m_ucKind = KIND_TWOS_COMPLEMENT; }
    void SetValue(uint64_t v) override;
    void Decode(const unsigned char* buffer) override;
    uint64_t GetValue() const override;
};

// Sign-magnitude fields: sign bit first, then the magnitude. A writer stores
// the ready pattern; a negative number (as Decode leaves it) is sent as its
// sign-magnitude pattern, so a decoded field re-encodes to the same bits
// (minus zero reads and re-encodes as plus zero).
class CRTCMIntSM : public CRTCMBit {
public:
    CRTCMIntSM() { m_ucKind = KIND_SIGN_MAGNITUDE; }
    void Decode(const unsigned char* buffer) override;
    uint64_t GetValue() const override;
};

// kWidth: the width for readers that place a layout's fields at compile
// time.
#define ZOL_RTCM_WIDTH_CLASS(name, base, w) \
    class name : public base {              \
    public:                                 \
        enum { kWidth = (w) };              \
        name() { m_iWidth = (w); }          \
    };

// Unsigned.
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt2, CRTCMBit, 2)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt3, CRTCMBit, 3)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt4, CRTCMBit, 4)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt5, CRTCMBit, 5)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt6, CRTCMBit, 6)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt7, CRTCMBit, 7)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt8, CRTCMBit, 8)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt10, CRTCMBit, 10)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt11, CRTCMBit, 11)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt12, CRTCMBit, 12)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt13, CRTCMBit, 13)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt14, CRTCMBit, 14)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt16, CRTCMBit, 16)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt17, CRTCMBit, 17)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt18, CRTCMBit, 18)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt20, CRTCMBit, 20)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt24, CRTCMBit, 24)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt25, CRTCMBit, 25)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt27, CRTCMBit, 27)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt30, CRTCMBit, 30)
ZOL_RTCM_WIDTH_CLASS(CRTCMUInt32, CRTCMBit, 32)
// Flags and bit strings.
ZOL_RTCM_WIDTH_CLASS(CRTCMBit1, CRTCMBit, 1)
ZOL_RTCM_WIDTH_CLASS(CRTCMBit2, CRTCMBit, 2)
ZOL_RTCM_WIDTH_CLASS(CRTCMBit3, CRTCMBit, 3)
ZOL_RTCM_WIDTH_CLASS(CRTCMBit4, CRTCMBit, 4)
ZOL_RTCM_WIDTH_CLASS(CRTCMBit7, CRTCMBit, 7)
ZOL_RTCM_WIDTH_CLASS(CRTCMBit12, CRTCMBit, 12)
ZOL_RTCM_WIDTH_CLASS(CRTCMBit32, CRTCMBit, 32)
// Two's complement.
ZOL_RTCM_WIDTH_CLASS(CRTCMInt4, CRTCMInt, 4)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt6, CRTCMInt, 6)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt8, CRTCMInt, 8)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt10, CRTCMInt, 10)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt11, CRTCMInt, 11)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt12, CRTCMInt, 12)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt14, CRTCMInt, 14)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt15, CRTCMInt, 15)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt16, CRTCMInt, 16)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt18, CRTCMInt, 18)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt20, CRTCMInt, 20)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt21, CRTCMInt, 21)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt22, CRTCMInt, 22)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt24, CRTCMInt, 24)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt31, CRTCMInt, 31)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt32, CRTCMInt, 32)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt34, CRTCMInt, 34)
ZOL_RTCM_WIDTH_CLASS(CRTCMInt38, CRTCMInt, 38)
// Sign-magnitude.
ZOL_RTCM_WIDTH_CLASS(CRTCMIntS5, CRTCMIntSM, 5)
ZOL_RTCM_WIDTH_CLASS(CRTCMIntS11, CRTCMIntSM, 11)
ZOL_RTCM_WIDTH_CLASS(CRTCMIntS22, CRTCMIntSM, 22)
ZOL_RTCM_WIDTH_CLASS(CRTCMIntS24, CRTCMIntSM, 24)
ZOL_RTCM_WIDTH_CLASS(CRTCMIntS27, CRTCMIntSM, 27)
ZOL_RTCM_WIDTH_CLASS(CRTCMIntS32, CRTCMIntSM, 32)

#undef ZOL_RTCM_WIDTH_CLASS

// Ordered layout list of fixed fields; does not own them.
class CRTCMDatainitializer {
public:
    enum { MAX_FIELDS = 128 };

    CRTCMDatainitializer() : m_iStartBit(0), m_iTotalBits(0), m_iCount(0), m_apFields() {}
    virtual ~CRTCMDatainitializer() {}

    // Appends a field at start + total; refused beyond 128 fields.
    void Push(CRTCMBit* field);
    // Places the fields one after the other from `startBit`.
    void AssignOffsets(int startBit);
    void DecodeAll(const unsigned char* buffer);
    // AssignOffsets(startBit) and DecodeAll(buffer) in one pass (offsets
    // alone for a null buffer).
    void DecodeFrom(const unsigned char* buffer, int startBit);
    void EncodeAll(unsigned char* buffer, int length) const;

    int m_iStartBit;
    int m_iTotalBits;
    int m_iCount;
    CRTCMBit* m_apFields[MAX_FIELDS];
};

// Layout list of single fields and counted arrays (a count field laid out
// earlier, then that many like elements). Every counted array knows its
// capacity: a count above it is never followed past the array.
class CRTCMArrayLayout {
public:
    enum { MAX_SLOTS = 128 };

    CRTCMArrayLayout();

    // Appends a single field (count null) or a counted array of `capacity`
    // consecutive elements of T beginning at `first`.
    template <class T>
    void Add(T* first, CRTCMBit* count, int capacity = 1)
    {
        AddSlot(first, count, static_cast<int>(sizeof(T)), capacity);
    }
    void Decode(const unsigned char* buffer);
    void Encode(unsigned char* buffer, int length);
    // Total bits of the current counts; -1 when a count exceeds its array.
    int BitLength();
    void Clear();

    // 1 when the last Decode met a count larger than its array (the
    // elements past the array were neither stored nor read).
    int Overflowed() const { return m_iOverflow; }

    CRTCMBit* m_apCount[MAX_SLOTS];
    int m_iStartBit;
    int m_iTotalBits;
    int m_iSlots;
    CRTCMBit* m_apItems[MAX_SLOTS];

private:
    void AddSlot(CRTCMBit* first, CRTCMBit* count, int stride, int capacity);
    CRTCMBit* Element(int slot, int j) const;
    // Elements in use of a slot, cut to the array.
    int InUse(int slot) const;

    int m_aiStride[MAX_SLOTS];
    int m_aiCapacity[MAX_SLOTS];
    int m_iOverflow;
};

// Base of every message and header class.
class CRTCMMsgBase {
public:
    virtual ~CRTCMMsgBase() {}
    virtual int GetBitLength() = 0;
    virtual void Decode(const unsigned char* payload) = 0;
    virtual void Encode(unsigned char* out, int length) = 0;
    virtual void Layout() = 0;
};

// Second base of every message class.
class CRTCMMsgChecker {
public:
    virtual ~CRTCMMsgChecker() {}
    virtual bool IsThisMessage(const unsigned char* payload) = 0;
    virtual int GetMsgNumber() = 0;
};

// Base of repeated per-satellite, per-signal or per-cell records.
class CRTCMObsData {
public:
    virtual ~CRTCMObsData() {}
    virtual int GetBitLength() = 0;
    virtual void Decode(const unsigned char* payload, int bitOffset) = 0;
    virtual void BuildLayout() = 0;
    virtual void Encode(unsigned char* out, int length) = 0;
};

// Stream-framer interface; protocol types 1 RTCM 2.3, 2 RTCM 3, 3 CMR.
class CRTCMMsg {
public:
    CRTCMMsg() : m_iAssembled(0) {}
    virtual ~CRTCMMsg() {}
    virtual int Input(const unsigned char* bytes, int n) { (void)bytes; return n; }
    virtual int PayloadLength() { return 0; }
    virtual const unsigned char* Payload() { return nullptr; }
    virtual int IsComplete() { return m_iAssembled == FrameLength() && m_iAssembled != 0; }
    virtual int FrameLength() { return 0; }
    virtual int ProtocolType() { return 0; }

protected:
    int m_iAssembled;
};

// Callback of the decoder object: an epoch of observations is complete.
class CRTCMObsOutput {
public:
    virtual ~CRTCMObsOutput() {}
    virtual void OnEpochComplete() = 0;
};

struct StRTCMLockTables_t;
struct StApproxRangeTable_t;
class CRTCMBaseStation;
class GPSTime;

// Base of the observation decoders; the owner sets the pointers.
class CRTCMDecoderObs {
public:
    CRTCMDecoderObs()
        : m_pLockTables(nullptr), m_pBaseStation(nullptr), m_pOutput(nullptr), m_pApproxRange(nullptr),
          m_pRoverTime(nullptr)
    {
    }
    virtual ~CRTCMDecoderObs() {}
    // Hands the payload of a complete RTCM 3 frame to Decode.
    virtual void OnFrame(CRTCMMsg* framer, int msgNumber)
    {
        if (framer != nullptr && framer->ProtocolType() == 2)
            Decode(framer->Payload(), framer->PayloadLength(), msgNumber);
    }
    // One message body of `length` bytes (the frame's payload length): no
    // field beyond it is read.
    virtual void Decode(const unsigned char* payload, int length, int msgNumber) = 0;
    virtual int Hook1() { return 0; }
    virtual int Hook2() { return 0; }
    virtual int Hook3() { return 0; }

    StRTCMLockTables_t*   m_pLockTables;
    CRTCMBaseStation*     m_pBaseStation;
    CRTCMObsOutput*       m_pOutput;
    StApproxRangeTable_t* m_pApproxRange;
    const GPSTime*        m_pRoverTime;
};

// Base of the correction encoders; each defines its own Encode.
class CRTCMMsgEncoder {
public:
    virtual ~CRTCMMsgEncoder() {}
};

// Results of RtcmDecodeBody.
enum ERtcmDecodeResult_t {
    ERtcmDecode_OK = 0,
    ERtcmDecode_Null = -1,     // no message or no body
    ERtcmDecode_Short = -2,    // the body is shorter than the bits it announces
    ERtcmDecode_BadCount = -3, // a count the message cannot hold (cell mask over 64, text over its array)
    ERtcmDecode_TooLong = -4,  // more bytes than an RTCM 3 body can have (1023)
};

// Decodes a received body of `length` bytes into `msg` without reading past
// it: the fields are read from a zero-padded copy, then the message's own
// bit length is checked against the bytes received. On a result other than
// ERtcmDecode_OK the message's values must not be used.
int RtcmDecodeBody(CRTCMMsgBase& msg, const unsigned char* body, int length);

#endif // ZOL_RTCM_RTCMBIT_H
