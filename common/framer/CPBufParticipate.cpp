// CCPBufParticipate: a port's byte buffer and its framer chain.
#include "common/framer/CPBufParticipate.h"

#include <cstring>
#include <initializer_list>

#include "osal/osal.h"

CCPBufParticipate::CCPBufParticipate()
    : m_iHead(0), m_iDataLen(0), m_pclSelected(nullptr), m_pclLast(nullptr), m_pclInFront(nullptr), m_eType(ERecvDataType_AUTO), m_iRtcm3Mode(0),
      m_iBinarySeen(0), m_ullLastBinaryMs(0), m_ullReadMs(0), m_pfnClock(nullptr)
{
    memset(m_acBuf, 0, sizeof(m_acBuf));
    // Chain order decides who is asked first in automatic detection.
    m_clRtcm30.SetNext(&m_clRtcm23);
    m_clRtcm23.SetNext(&m_clCmr);
    m_clCmr.SetNext(&m_clOdometer);
    m_clOdometer.SetNext(&m_clVmrCmd);
    m_clVmrCmd.SetNext(&m_clNemaCmd);
    m_clNemaCmd.SetNext(nullptr);
    RescanAll();
}

CCPBufParticipate::~CCPBufParticipate() {}

uint64_t CCPBufParticipate::Now() const { return m_pfnClock != nullptr ? m_pfnClock() : vl_GetSysTime(); }

void CCPBufParticipate::RescanAll()
{
    m_pclInFront = nullptr;
    for (CRecModule* f = &m_clRtcm30; f != nullptr; f = f->GetNext()) f->InitBuf(Data(), m_iDataLen);
}

void CCPBufParticipate::Rescan()
{
    // A framer fixed by the receive mode is the only one asked until the
    // next Initialize, which points every framer at the buffer again.
    m_pclInFront = nullptr;
    if (m_pclSelected != nullptr)
        m_pclSelected->InitBuf(Data(), m_iDataLen);
    else
        RescanAll();
}

CRecModule* CCPBufParticipate::GetFramer(int type)
{
    for (CRecModule* f = &m_clRtcm30; f != nullptr; f = f->GetNext())
        if (f->GetType() == type) return f;
    return nullptr;
}

int CCPBufParticipate::Initialize(ERecvDataType_t type)
{
    m_eType = type;
    m_pclSelected = nullptr;
    for (CRecModule* f = &m_clRtcm30; f != nullptr; f = f->GetNext()) {
        // The mode flag goes to the framers up to the RTCM 3 framer; it is
        // passed as it stands so that leaving mode 1 takes effect too.
        if (type == ERecvDataType_RTCM30) f->SetMode(m_iRtcm3Mode);
        if (f->GetType() == type) {
            m_pclSelected = f;
            break;
        }
    }
    if (type == ERecvDataType_AUTO) m_pclSelected = nullptr;
    RescanAll();
    return 0;
}

void CCPBufParticipate::NoteCut(unsigned char lastLost)
{
    // Bytes were dropped in front of the buffer. Unless they ended a line,
    // the first line kept is only the tail of a longer one.
    if (lastLost != '\n') {
        m_clVmrCmd.SetCutHead(1);
        m_clNemaCmd.SetCutHead(1);
    }
}

int CCPBufParticipate::ClearBuffer()
{
    m_clVmrCmd.SetCutHead(0);
    m_clNemaCmd.SetCutHead(0);
    m_iHead = 0;
    m_iDataLen = 0;
    RescanAll();
    return 0;
}

int CCPBufParticipate::RecvData(unsigned char* data, int length)
{
    if (data == nullptr) return 2;
    if (length <= 0) return 0;
    // One clock reading per read: the frames taken from the buffer before
    // the next read are noted with it.
    m_ullReadMs = Now();
    if (length >= ZOL_CPBUF_KEEP) {
        // The last byte dropped: of this read, or else the newest held.
        unsigned char ucLost = length > ZOL_CPBUF_KEEP ? data[length - ZOL_CPBUF_KEEP - 1]
                               : m_iDataLen > 0        ? static_cast<unsigned char>(Data()[m_iDataLen - 1])
                                                       : '\n';
        memcpy(m_acBuf, data + (length - ZOL_CPBUF_KEEP), ZOL_CPBUF_KEEP);
        m_iHead = 0;
        m_iDataLen = ZOL_CPBUF_KEEP;
        NoteCut(ucLost);
        RescanAll();
        return 0;
    }
    if (m_iDataLen + length > ZOL_CPBUF_MAX_DATA) {
        int iKeepOld = ZOL_CPBUF_KEEP - length;
        unsigned char ucLost = static_cast<unsigned char>(Data()[m_iDataLen - iKeepOld - 1]);
        memmove(m_acBuf, Data() + (m_iDataLen - iKeepOld), static_cast<size_t>(iKeepOld));
        memcpy(m_acBuf + iKeepOld, data, static_cast<size_t>(length));
        m_iHead = 0;
        m_iDataLen = ZOL_CPBUF_KEEP;
        NoteCut(ucLost);
        RescanAll();
        return 0;
    }
    bool bMoved = false;
    if (m_iHead + m_iDataLen + length > ZOL_CPBUF_MAX_DATA) {
        // No room behind the bytes held: they go back to the start, and the
        // framers look at them there from the beginning.
        memmove(m_acBuf, Data(), static_cast<size_t>(m_iDataLen));
        m_iHead = 0;
        bMoved = true;
    }
    memcpy(Data() + m_iDataLen, data, static_cast<size_t>(length));
    m_iDataLen += length;
    if (bMoved || !m_iBinarySeen || m_ullReadMs - m_ullLastBinaryMs >= ZOL_CPBUF_BINARY_HOLD_MS) {
        // No binary stream: the text framers look at the whole buffer again.
        Rescan();
    } else if (m_pclSelected != nullptr) {
        m_pclSelected->AddLength(length);
    } else {
        for (CRecModule* f = &m_clRtcm30; f != nullptr; f = f->GetNext()) f->AddLength(length);
    }
    return 0;
}

namespace {

bool Refused(int r) { return r == ZOL_FRAMER_BADCHECK || r == ZOL_FRAMER_BADCHAR || r == ZOL_FRAMER_TOOLONG; }
bool Answered(int r) { return r == ZOL_FRAMER_READY || Refused(r); }

} // namespace

void CCPBufParticipate::UpdateResync(bool binaryHere)
{
    // Binary frames taken in the last 20 s, or one seen in the buffer now: a
    // command may sit right behind a binary frame on one line, and the text
    // framers look for it there.
    int iOn = binaryHere || (m_iBinarySeen && Now() - m_ullLastBinaryMs < ZOL_CPBUF_BINARY_HOLD_MS) ? 1 : 0;
    m_clVmrCmd.SetResync(iOn);
    m_clNemaCmd.SetResync(iOn);
    m_clVmrCmd.SetSentencesElsewhere(m_pclSelected == nullptr ? 1 : 0);
}

int CCPBufParticipate::HasData()
{
    // The resync state belongs to the text framers: a binary framer chosen
    // by the receive mode neither uses it nor needs the clock read for it.
    if (m_pclSelected != nullptr && !m_pclSelected->IsText()) return m_pclSelected->HasData();
    UpdateResync(false);
    if (m_pclSelected != nullptr) return m_pclSelected->HasData();
    m_pclInFront = nullptr;
    bool binaryHere = false;
    for (CRecModule* f = &m_clRtcm30; f != nullptr; f = f->GetNext()) {
        if (f->IsText()) UpdateResync(binaryHere);
        int r = f->HasData();
        if (!Answered(r)) continue;
        if (!f->IsText()) binaryHere = true;
        // Of the two text framers, the one whose line ends first: lines
        // and sentences (and their refusals) go in the order they came.
        CRecModule* pclOther = f == &m_clVmrCmd ? &m_clNemaCmd : nullptr;
        if (pclOther != nullptr) {
            UpdateResync(binaryHere);
            const int ro = pclOther->HasData();
            if (Answered(ro) && pclOther->FoundEnd() > 0 && pclOther->FoundEnd() < f->FoundEnd()) {
                f = pclOther;
                r = ro;
            }
        }
        // A binary format other than the last one must be found three times
        // in a row before detection leaves the format in use.
        if (!(f == m_pclLast || m_pclLast == nullptr || f->IsText() || f->GetSelCount() > 2)) {
            RescanAll();
            f->SetSelCount(f->GetSelCount() + 1);
            continue;
        }
        m_pclLast = f;
        // A binary frame takes every byte in front of it with it: lines typed
        // in front of it, read with it at once, go first.
        m_pclInFront = f->IsText() ? nullptr : TextInFront(f->FoundStart());
        // A command line taken in between leaves the count of a binary
        // frame found in front of it: text arriving with every read would
        // otherwise hold a correction frame back for as long as it comes.
        for (CRecModule* g = &m_clRtcm30; g != nullptr; g = g->GetNext())
            if (g != f && !(f->IsText() && !g->IsText())) g->SetSelCount(0);
        f->SetSelCount(f->GetSelCount() + 1);
        return m_pclInFront != nullptr ? m_pclInFront->HasData() : r;
    }
    return ZOL_FRAMER_NONE;
}

CRecModule* CCPBufParticipate::TextInFront(int frameStart)
{
    // Only what a client typed: a line in front of the frame with nothing
    // but text before it (bytes of a damaged frame go with the frame, as
    // they always did).
    if (frameStart <= 0) return nullptr;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(Data());
    int iFirst = -1;
    CRecModule* pclFirst = nullptr;
    for (CRecModule* t : {static_cast<CRecModule*>(&m_clVmrCmd), static_cast<CRecModule*>(&m_clNemaCmd)}) {
        UpdateResync(true);
        if (!Answered(t->HasData())) continue;
        const int iEnd = t->FoundEnd();
        if (iEnd <= 0 || iEnd > frameStart) continue;
        if (pclFirst == nullptr || iEnd < iFirst) {
            pclFirst = t;
            iFirst = iEnd;
        }
    }
    if (pclFirst == nullptr) return nullptr;
    for (int i = 0; i < iFirst; ++i)
        if ((b[i] < 0x20 && b[i] != '\r' && b[i] != '\n' && b[i] != '\t') || b[i] >= 0x7f) return nullptr;
    return pclFirst;
}

int CCPBufParticipate::GetData(int* type, char* out, int* length)
{
    if (type == nullptr || out == nullptr || length == nullptr) return 1;
    CRecModule* f = m_pclSelected != nullptr ? m_pclSelected : m_pclInFront != nullptr ? m_pclInFront : m_pclLast;
    m_pclInFront = nullptr;
    if (f == nullptr) return 1;
    int r = f->HasData();
    if (!Answered(r)) {
        if (m_pclSelected == nullptr) m_pclLast = nullptr;
        return 1;
    }
    *type = f->GetType();
    int iStart = 0;
    int iEnd = f->GetDataFromBuf(out, length, &iStart);
    if (iEnd < 0) {
        m_clVmrCmd.SetCutHead(0);
        m_clNemaCmd.SetCutHead(0);
        m_iHead = 0;
        m_iDataLen = 0;
        Rescan();
        return 1;
    }
    if (iEnd == 0 || iEnd > m_iDataLen) return 1;
    if (f->IsText()) {
        uint64_t ullNow = Now();
        if (r == ZOL_FRAMER_TOOLONG) {
            m_clVmrCmd.SetCutHead(0);
            m_clNemaCmd.SetCutHead(0);
        }
        // The text goes; the bytes in front of it stay.
        if (iStart < 0 || iStart > iEnd) iStart = iEnd;
        memmove(Data() + iStart, Data() + iEnd, static_cast<size_t>(m_iDataLen - iEnd));
        m_iDataLen -= iEnd - iStart;
        if (m_iBinarySeen && ullNow - m_ullLastBinaryMs >= ZOL_CPBUF_BINARY_HOLD_MS) m_iBinarySeen = 0;
    } else {
        // The frame leaves the front: the rest stays where it is.
        m_iHead = m_iDataLen > iEnd ? m_iHead + iEnd : 0;
        m_iDataLen -= iEnd;
        m_clVmrCmd.SetCutHead(0);
        m_clNemaCmd.SetCutHead(0);
        m_iBinarySeen = 1;
        m_ullLastBinaryMs = m_ullReadMs;
    }
    Rescan();
    return Refused(r) ? r : 0;
}
