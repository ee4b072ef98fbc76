/*
 * Lays out, encodes and decodes RTCM 2.3 messages as bit fields. Constructors register their
 * fields in order, and the message constructors then call Layout, which places header, fixed
 * fields and records one after another. Encode writes at those positions, while Decode first reads
 * the length field and uses it to bound the rest. Values and usCount must be set before Encode,
 * since it takes the record count from there.
 */
#include "rtcm/rtcm2/Rtcm23Msg.h"

#include <initializer_list>

// The type is the six bits after the 8-bit preamble, so a second byte of 0x4C gives 19. Returns -1
// for null or fewer than two bytes.
int Rtcm23MsgType(const uint8_t* payload, size_t length)
{
    if (payload == nullptr || length < 2) return -1;
    return payload[1] >> 2;
}

CRTCMMsgV23Header::CRTCMMsgV23Header()
{
    // The order of this list is the order of the fields in the message, so it must not be
    // rearranged.
    for (CCodecField* f : {&clPreamble, &clMsgType, &clStationId, &clZCount, &clSeqNum, &clLength, &clHealth})
        m_clLayout.Push(f);
}

CRTCMMsg41Header::CRTCMMsg41Header()
{
    for (CCodecField* f : {&clSystem, &clFourth, &clSpareA, &clSpareB, &clRecordForm}) m_clLayout.Push(f);
}

bool CRTCMV23Record::Decode(const uint8_t* data, size_t length, unsigned startBit)
{
    // Offsets are reassigned only when the record starts at another bit than the one it was laid
    // out for.
    if (startBit != m_clLayout.StartBit()) m_clLayout.AssignOffsets(startBit);
    return m_clLayout.DecodeAll(data, length);
}

CRTCMMsgV23Type1_obs::CRTCMMsgV23Type1_obs()
{
    for (CCodecField* f : {&clScale, &clUdre, &clSatId, &clPrc, &clRrc, &clIod}) m_clLayout.Push(f);
}

CRTCMMsgV23Type31_obs::CRTCMMsgV23Type31_obs()
{
    for (CCodecField* f : {&clScale, &clUdre, &clSatId, &clPrc, &clRrc, &clChange, &clTb}) m_clLayout.Push(f);
}

CRTCMMsgV23Type18_obs::CRTCMMsgV23Type18_obs()
{
    for (CCodecField* f : {&clMultiple, &clCode, &clGlonass, &clSatId, &clQuality, &clLoss, &clPhase})
        m_clLayout.Push(f);
}

CRTCMMsgV23Type19_obs::CRTCMMsgV23Type19_obs()
{
    for (CCodecField* f : {&clMultiple, &clCode, &clGlonass, &clSatId, &clQuality, &clMultipath, &clRange})
        m_clLayout.Push(f);
}

CRTCMMsgV23Type41_obs::CRTCMMsgV23Type41_obs()
{
    for (CCodecField* f : {&clSatId, &clAccuracy, &clIod, &clPrc}) m_clLayout.Push(f);
}

CRTCMMsgV23Type41Ino_obs::CRTCMMsgV23Type41Ino_obs() { m_clLayout.Push(&clFifth); }

// For type 18 the header takes 48 bits and the fixed fields 24, so records start at bit 72 and the
// second at 120. Each record array starts at the same bit, because only the active one is used.
void CRTCMMsgV23Base::Layout()
{
    CRTCMMsgV23Header& h = Header();
    h.Layout();
    unsigned uiStart = h.GetBitLength();
    m_clLayout.AssignOffsets(uiStart);
    unsigned uiRecords = m_clLayout.EndBit();
    for (int a = 0; a < RecordArrays(); ++a) {
        unsigned uiBits = Record(a, 0)->GetBitLength();
        for (int i = 0; i < RTCM23_MAX_RECORDS; ++i) Record(a, i)->BuildLayout(uiRecords + static_cast<unsigned>(i) * uiBits);
    }
    usCount = 0;
}

bool CRTCMMsgV23Base::Decode(const uint8_t* data, size_t length)
{
    usCount = 0;
    CRTCMMsgV23Header& h = Header();
    if (data == nullptr || length < 6) return false;
    // The length field lies in the basic header; decode that first to bound
    // everything else by the message's own words.
    if (!h.clLength.Decode(data, length)) return false;
    int iWords = static_cast<int>(h.clLength.Value());
    // Two header words plus the data words, three bytes each: a length of 4 needs 18 bytes.
    size_t uMsgBytes = 3u * static_cast<size_t>(2 + iWords);
    if (length < uMsgBytes) return false;
    bool ok = h.Decode(data, uMsgBytes);
    ok = m_clLayout.DecodeAll(data, uMsgBytes) && ok;
    if (!ok) return false;
    // Runs after the header is decoded, because type 41 needs its record form to know the record
    // size. The count is then clamped to the array's capacity.
    int n = RecordsFor(iWords);
    if (n > RTCM23_MAX_RECORDS) n = RTCM23_MAX_RECORDS;
    if (n < 0) n = 0;
    int a = ActiveArray();
    for (int i = 0; i < n && a < RecordArrays(); ++i) {
        CRTCMV23Record* r = Record(a, i);
        if (!r->Decode(data, uMsgBytes, m_clLayout.EndBit() + static_cast<unsigned>(i) * r->GetBitLength())) return false;
    }
    // Set only once every record has decoded; after a failure the count stays 0.
    usCount = static_cast<uint16_t>(RecordArrays() > 0 ? n : 0);
    return true;
}

bool CRTCMMsgV23Base::Encode(uint8_t* data, size_t length) const
{
    if (data == nullptr) return false;
    bool ok = Header().Encode(data, length);
    ok = m_clLayout.EncodeAll(data, length) && ok;
    int n = usCount > RTCM23_MAX_RECORDS ? RTCM23_MAX_RECORDS : usCount;
    int a = ActiveArray();
    // The call stands before "&& ok", so the remaining records are still written after one fails,
    // and the failure is still returned.
    for (int i = 0; i < n && a < RecordArrays(); ++i) ok = Record(a, i)->Encode(data, length) && ok;
    return ok;
}

CRTCMMsgV23Type3::CRTCMMsgV23Type3()
{
    for (CCodecField* f : {&clX, &clY, &clZ}) m_clLayout.Push(f);
    // Must follow the pushes, since it assigns offsets to the fields registered so far.
    Layout();
}

CRTCMMsgV23Type18::CRTCMMsgV23Type18()
{
    for (CCodecField* f : {&clFreq, &clSpare, &clTime}) m_clLayout.Push(f);
    Layout();
}

CRTCMMsgV23Type19::CRTCMMsgV23Type19()
{
    for (CCodecField* f : {&clFreq, &clSmoothing, &clTime}) m_clLayout.Push(f);
    Layout();
}

CRTCMMsgV23Type24::CRTCMMsgV23Type24()
{
    for (CCodecField* f : {&clX, &clSpareX, &clY, &clSpareY, &clZ, &clSystem, &clHeightFlag, &clHeight})
        m_clLayout.Push(f);
    Layout();
}

int CRTCMMsgV23Type41::RecordsFor(int words) const
{
    // Thirteen bits go to the extra header fields. With 31 words 731 bits remain, enough for 22
    // records of 32 bits or 16 of 44; zero words give a negative count and return 0.
    int iBits = 24 * words - 13;
    if (iBits < 0) return 0;
    return iBits / (clHeader.clRecordForm.Value() != 0 ? 44 : 32);
}
