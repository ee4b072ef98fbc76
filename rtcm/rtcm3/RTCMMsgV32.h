// Multiple Signal Messages MSM1 to MSM7: the shared header, the per-satellite
// and per-cell element classes and the seven message classes. One class
// serves every constellation; the message number is a header field.
#ifndef ZOL_RTCM_RTCMMSGV32_H
#define ZOL_RTCM_RTCMMSGV32_H

#include <type_traits>

#include "rtcm/rtcm3/RTCMRecord.h"

// Header of every MSM: 169 bits; the cell mask follows at bit 169.
class CRTCMV32Header : public CRTCMFixedHeader {
public:
    CRTCMV32Header() { Layout(); }
    void Layout() override;

    CRTCMUInt12 m_MsgNumber;       // DF002
    CRTCMUInt12 m_StationID;       // DF003
    CRTCMUInt30 m_GnssEpochTime;   // DF004 / DF248 / DF416+DF034 as one number
    CRTCMBit1   m_MultipleMsg;     // DF393
    CRTCMUInt3  m_IODS;            // DF409
    CRTCMBit7   m_Reserved;        // DF001
    CRTCMUInt2  m_ClockSteering;   // DF411
    CRTCMUInt2  m_ExtClock;        // DF412
    CRTCMBit1   m_SmoothIndicator; // DF417
    CRTCMBit3   m_SmoothInterval;  // DF418
    CRTCMBit32  m_SatMask1;        // DF394, IDs 1-32 (ID 1 in the MSB)
    CRTCMBit32  m_SatMask2;        // DF394, IDs 33-64
    CRTCMBit32  m_SignalMask;      // DF395
};

// One value of one satellite, one cell-mask entry or one cell: a record of
// one field, kept to that field (a message holds hundreds of them, and a
// general layout list per element would make each over a kilobyte).
template <class TField>
class CRTCMMSMElement : public CRTCMObsData {
public:
    CRTCMMSMElement() { BuildLayout(); }
    int GetBitLength() override { return m_Value.Width(); }
    void Decode(const unsigned char* payload, int bitOffset) override
    {
        m_Value.SetBitOffset(static_cast<uint32_t>(bitOffset));
        if (payload != nullptr) m_Value.Decode(payload);
    }
    void BuildLayout() override { m_Value.SetBitOffset(0); }
    void Encode(unsigned char* out, int length) override
    {
        if (out != nullptr) m_Value.EncodeBits(out, length);
    }
    TField m_Value;
};

class CRTCMMSM_CellMask : public CRTCMMSMElement<CRTCMBit1> {};          // DF396, one bit
class CRTCMMSM_SatNms : public CRTCMMSMElement<CRTCMUInt8> {};           // DF397
class CRTCMMSM_SatExtInfo : public CRTCMMSMElement<CRTCMUInt4> {};       // extended info (DF419)
class CRTCMMSM_SatRrange : public CRTCMMSMElement<CRTCMUInt10> {};       // DF398
class CRTCMMSM_SatRPrate : public CRTCMMSMElement<CRTCMInt14> {};        // DF399
class CRTCMMSM_SigFPsr : public CRTCMMSMElement<CRTCMInt15> {};          // DF400
class CRTCMMSM_SigFPsrExt : public CRTCMMSMElement<CRTCMInt20> {};       // DF405
class CRTCMMSM_SigFPrange : public CRTCMMSMElement<CRTCMInt22> {};       // DF401
class CRTCMMSM_SigFPrangeExt : public CRTCMMSMElement<CRTCMInt24> {};    // DF406
class CRTCMMSM_SigLockTime : public CRTCMMSMElement<CRTCMUInt4> {};      // DF402
class CRTCMMSM_SigLockTimeExt : public CRTCMMSMElement<CRTCMUInt10> {};  // DF407
class CRTCMMSM_SigHalfCycle : public CRTCMMSMElement<CRTCMBit1> {};      // DF420
class CRTCMMSM_SigCNRs : public CRTCMMSMElement<CRTCMUInt6> {};          // DF403
class CRTCMMSM_SigCNRsExt : public CRTCMMSMElement<CRTCMUInt10> {};      // DF408
class CRTCMMSM_SigFrate : public CRTCMMSMElement<CRTCMInt15> {};         // DF404

// Counts that follow from the header masks.
int RtcmMsmNumSats(const CRTCMV32Header& h);    // Nsat, 0 to 64
int RtcmMsmNumSignals(const CRTCMV32Header& h); // Nsig, 0 to 32

// What the seven MSM types share: header, cell mask, and the type's
// satellite and signal arrays registered in transmission order.
class CRTCMMSMBase : public CRTCMMsgBase, public CRTCMMsgChecker {
public:
    enum { MAX_ELEMS = 64, MAX_SAT_ARRAYS = 4, MAX_SIG_ARRAYS = 6 };

    CRTCMMSMBase();

    // L = 169 + X + Nsat * (bits per satellite) + Ncell * (bits per cell);
    // -1 when X exceeds 64.
    int GetBitLength() override;
    void Decode(const unsigned char* payload) override;
    void Encode(unsigned char* out, int length) override;
    void Layout() override;
    bool IsThisMessage(const unsigned char* payload) override;

    int NumSats() const { return RtcmMsmNumSats(m_Header); }
    int NumSignals() const { return RtcmMsmNumSignals(m_Header); }
    int CellMaskBits() const { return NumSats() * NumSignals(); }
    // Cells among the first X cell-mask elements (0 when X exceeds 64).
    int NumCells() const;

    CRTCMV32Header    m_Header;
    CRTCMMSM_CellMask m_CellMask[MAX_ELEMS];

protected:
    template <class T>
    void AddSatArray(T (&arr)[MAX_ELEMS])
    {
        if (m_iSatArrays >= MAX_SAT_ARRAYS) return;
        for (int i = 0; i < MAX_ELEMS; ++i) m_apSat[m_iSatArrays][i] = &arr[i];
        m_aiSatKind[m_iSatArrays] = KindOf<T>();
        m_aiSatWidth[m_iSatArrays] = arr[0].m_Value.Width();
        m_aiSatFieldOffset[m_iSatArrays] = FieldOffset(arr[0]);
        m_aiSatStride[m_iSatArrays] = static_cast<int>(sizeof(T));
        ++m_iSatArrays;
    }
    template <class T>
    void AddSigArray(T (&arr)[MAX_ELEMS])
    {
        if (m_iSigArrays >= MAX_SIG_ARRAYS) return;
        for (int i = 0; i < MAX_ELEMS; ++i) m_apSig[m_iSigArrays][i] = &arr[i];
        m_aiSigKind[m_iSigArrays] = KindOf<T>();
        m_aiSigWidth[m_iSigArrays] = arr[0].m_Value.Width();
        m_aiSigFieldOffset[m_iSigArrays] = FieldOffset(arr[0]);
        m_aiSigStride[m_iSigArrays] = static_cast<int>(sizeof(T));
        ++m_iSigArrays;
    }
    // Bytes from an element's CRTCMObsData part to its field.
    template <class T>
    static int FieldOffset(T& e)
    {
        return static_cast<int>(reinterpret_cast<unsigned char*>(static_cast<CRTCMBit*>(&e.m_Value)) -
                                reinterpret_cast<unsigned char*>(static_cast<CRTCMObsData*>(&e)));
    }
    // Every element is a one-field record (CRTCMMSMElement) no wider than 56
    // bits: the walk reads its field directly, by the field class's kind.
    template <class T>
    static int KindOf()
    {
        static_assert(std::is_base_of<CRTCMObsData, T>::value &&
                          std::is_base_of<CRTCMBit, decltype(T::m_Value)>::value,
                      "MSM elements are one-field records");
        using F = decltype(T::m_Value);
        return std::is_base_of<CRTCMInt, F>::value     ? CRTCMBit::KIND_TWOS_COMPLEMENT
               : std::is_base_of<CRTCMIntSM, F>::value ? CRTCMBit::KIND_SIGN_MAGNITUDE
                                                       : CRTCMBit::KIND_UNSIGNED;
    }

private:
    int SatBits();
    int CellBits();
    // Walks the elements in use from bit 169; reads them when payload is set.
    void Walk(const unsigned char* payload);

    int           m_iSatArrays;
    int           m_iSigArrays;
    CRTCMObsData* m_apSat[MAX_SAT_ARRAYS][MAX_ELEMS];
    CRTCMObsData* m_apSig[MAX_SIG_ARRAYS][MAX_ELEMS];
    int           m_aiSatKind[MAX_SAT_ARRAYS];
    int           m_aiSigKind[MAX_SIG_ARRAYS];
    int           m_aiSatWidth[MAX_SAT_ARRAYS];
    int           m_aiSigWidth[MAX_SIG_ARRAYS];
    int           m_aiSatFieldOffset[MAX_SAT_ARRAYS];
    int           m_aiSigFieldOffset[MAX_SIG_ARRAYS];
    // Bytes from one element of an array to the next.
    int           m_aiSatStride[MAX_SAT_ARRAYS];
    int           m_aiSigStride[MAX_SIG_ARRAYS];
};

class CRTCMMSGV32_MSM1 : public CRTCMMSMBase {
public:
    CRTCMMSGV32_MSM1();
    int GetMsgNumber() override { return 1071; }
    CRTCMMSM_SatRrange m_SatRrange[MAX_ELEMS];
    CRTCMMSM_SigFPsr   m_SigFPsr[MAX_ELEMS];
};

class CRTCMMSGV32_MSM2 : public CRTCMMSMBase {
public:
    CRTCMMSGV32_MSM2();
    int GetMsgNumber() override { return 1072; }
    CRTCMMSM_SatRrange    m_SatRrange[MAX_ELEMS];
    CRTCMMSM_SigFPrange   m_SigFPrange[MAX_ELEMS];
    CRTCMMSM_SigLockTime  m_SigLockTime[MAX_ELEMS];
    CRTCMMSM_SigHalfCycle m_SigHalfCycle[MAX_ELEMS];
};

class CRTCMMSGV32_MSM3 : public CRTCMMSMBase {
public:
    CRTCMMSGV32_MSM3();
    int GetMsgNumber() override { return 1073; }
    CRTCMMSM_SatRrange    m_SatRrange[MAX_ELEMS];
    CRTCMMSM_SigFPsr      m_SigFPsr[MAX_ELEMS];
    CRTCMMSM_SigFPrange   m_SigFPrange[MAX_ELEMS];
    CRTCMMSM_SigLockTime  m_SigLockTime[MAX_ELEMS];
    CRTCMMSM_SigHalfCycle m_SigHalfCycle[MAX_ELEMS];
};

class CRTCMMSGV32_MSM4 : public CRTCMMSMBase {
public:
    CRTCMMSGV32_MSM4();
    int GetMsgNumber() override { return 1074; }
    CRTCMMSM_SatNms       m_SatNms[MAX_ELEMS];
    CRTCMMSM_SatRrange    m_SatRrange[MAX_ELEMS];
    CRTCMMSM_SigFPsr      m_SigFPsr[MAX_ELEMS];
    CRTCMMSM_SigFPrange   m_SigFPrange[MAX_ELEMS];
    CRTCMMSM_SigLockTime  m_SigLockTime[MAX_ELEMS];
    CRTCMMSM_SigHalfCycle m_SigHalfCycle[MAX_ELEMS];
    CRTCMMSM_SigCNRs      m_SigCNRs[MAX_ELEMS];
};

class CRTCMMSGV32_MSM5 : public CRTCMMSMBase {
public:
    CRTCMMSGV32_MSM5();
    int GetMsgNumber() override { return 1075; }
    CRTCMMSM_SatNms       m_SatNms[MAX_ELEMS];
    CRTCMMSM_SatExtInfo   m_SatExtInfo[MAX_ELEMS];
    CRTCMMSM_SatRrange    m_SatRrange[MAX_ELEMS];
    CRTCMMSM_SatRPrate    m_SatRPrate[MAX_ELEMS];
    CRTCMMSM_SigFPsr      m_SigFPsr[MAX_ELEMS];
    CRTCMMSM_SigFPrange   m_SigFPrange[MAX_ELEMS];
    CRTCMMSM_SigLockTime  m_SigLockTime[MAX_ELEMS];
    CRTCMMSM_SigHalfCycle m_SigHalfCycle[MAX_ELEMS];
    CRTCMMSM_SigCNRs      m_SigCNRs[MAX_ELEMS];
    CRTCMMSM_SigFrate     m_SigFrate[MAX_ELEMS];
};

class CRTCMMSGV32_MSM6 : public CRTCMMSMBase {
public:
    CRTCMMSGV32_MSM6();
    int GetMsgNumber() override { return 1076; }
    CRTCMMSM_SatNms          m_SatNms[MAX_ELEMS];
    CRTCMMSM_SatRrange       m_SatRrange[MAX_ELEMS];
    CRTCMMSM_SigFPsrExt      m_SigFPsrExt[MAX_ELEMS];
    CRTCMMSM_SigFPrangeExt   m_SigFPrangeExt[MAX_ELEMS];
    CRTCMMSM_SigLockTimeExt  m_SigLockTimeExt[MAX_ELEMS];
    CRTCMMSM_SigHalfCycle    m_SigHalfCycle[MAX_ELEMS];
    CRTCMMSM_SigCNRsExt      m_SigCNRsExt[MAX_ELEMS];
};

class CRTCMMSGV32_MSM7 : public CRTCMMSMBase {
public:
    CRTCMMSGV32_MSM7();
    int GetMsgNumber() override { return 1077; }
    CRTCMMSM_SatNms          m_SatNms[MAX_ELEMS];
    CRTCMMSM_SatExtInfo      m_SatExtInfo[MAX_ELEMS];
    CRTCMMSM_SatRrange       m_SatRrange[MAX_ELEMS];
    CRTCMMSM_SatRPrate       m_SatRPrate[MAX_ELEMS];
    CRTCMMSM_SigFPsrExt      m_SigFPsrExt[MAX_ELEMS];
    CRTCMMSM_SigFPrangeExt   m_SigFPrangeExt[MAX_ELEMS];
    CRTCMMSM_SigLockTimeExt  m_SigLockTimeExt[MAX_ELEMS];
    CRTCMMSM_SigHalfCycle    m_SigHalfCycle[MAX_ELEMS];
    CRTCMMSM_SigCNRsExt      m_SigCNRsExt[MAX_ELEMS];
    CRTCMMSM_SigFrate        m_SigFrate[MAX_ELEMS];
};

#endif // ZOL_RTCM_RTCMMSGV32_H
