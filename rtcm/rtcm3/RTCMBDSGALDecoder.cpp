#include "rtcm3/RTCMBDSGALDecoder.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "rtcm3/RTCMMsmView.h"
#include "time/GPSTime.h"
#include "util/zol_util.h"

using rtcmmsm::FillMsmCell;
using rtcmmsm::MsmView;
using rtcmmsm::Sv;
using rtcmmsm::ViewOf;

const double kRtcmLambdaB1 = 0.19203948631027648;
const double kRtcmLambdaB2 = 0.2483493695843067;
const double kRtcmLambdaB3 = 0.2363324646044209;

namespace
{
const double kLightMs = 299792.458;
const double kLambdaL1 = 0.19029367279836487;
const double kLambdaL5 = 0.25482804879085386;
const uint32_t kPsrPresent = 0x1000u;
const uint32_t kPhasePresent = 0x0C00u;
const uint32_t kSmoothed = 0x20000000u;
const uint32_t kBds = 0x40000u;
const uint32_t kGal = 0x30000u;

inline uint32_t Type(uint32_t t) { return t << 21; }

StRangeObs_t* NextEntry(CRTCMBaseStation* st)
{
    if (st == nullptr || st->m_stEpoch.uiObsCount >= MAX_RANGE_OBS) return nullptr;
    StRangeObs_t* o = &st->m_stEpoch.astObs[st->m_stEpoch.uiObsCount];
    std::memset(o, 0, sizeof *o);
    return o;
}

// New epoch time: publish what is held, keep the expected set honest.
void BeginEpoch(CRTCMDecoderObs& d, double t, double newTime, uint8_t bit)
{
    StBaseObsEpoch_t& e = d.m_pBaseStation->m_stEpoch;
    if (std::fabs(t - e.dSecOfWeek) > newTime) {
        if (e.uiObsCount > 0 && d.m_pOutput != nullptr) d.m_pOutput->OnEpochComplete();
        if (g_ucRecvSysMask != 0 && g_ucExpectSysMask > g_ucRecvSysMask) {
            if (++g_iIncompleteEpochs > 8) g_ucExpectSysMask = g_ucRecvSysMask;
        } else {
            g_iIncompleteEpochs = 0;
        }
        e.dSecOfWeek = t;
        g_ucRecvSysMask = 0;
        const int week = d.m_pRoverTime != nullptr ? d.m_pRoverTime->usWeek : 0;
        const double sow = d.m_pRoverTime != nullptr ? d.m_pRoverTime->dSeconds : 0.0;
        e.uiWeek = static_cast<uint32_t>(GetWeekForWeekSlip(week, sow, t));
    }
    d.m_pBaseStation->m_ucRecvSystems |= bit;
}

bool StationOk(const CRTCMDecoderObs& d, int stationId)
{
    return d.m_pBaseStation != nullptr && stationId == d.m_pBaseStation->m_stEpoch.stStation.iStationId &&
           g_iNoStationPosition == 0;
}

struct MsmSystem {
    int idMax;        // highest ID that yields entries
    int trackMax;     // highest ID whose lock is tracked
    int indexBase;    // satellite index = base + ID
    bool smoothing;   // the smoothing indicator is honoured
    bool (*signal)(int, double*, uint32_t*);
};

void StoreMsmCells(CRTCMDecoderObs& d, const CRTCMMSMBase& m, int type, const MsmSystem& sys, double trackTime)
{
    const CRTCMV32Header& h = m.m_Header;
    const MsmView v = ViewOf(m, type);
    const unsigned m1 = static_cast<unsigned>(h.m_SatMask1.Value());
    const unsigned m2 = static_cast<unsigned>(h.m_SatMask2.Value());
    const unsigned sigMask = static_cast<unsigned>(h.m_SignalMask.Value());
    const int nsig = CountOnes(sigMask);
    const uint32_t smooth = sys.smoothing && h.m_SmoothIndicator.Value() == 1 ? kSmoothed : 0u;
    for (int pass = 0; pass < 2; ++pass) {
        int s = 0, n = 0;
        for (int id = 1; id <= 64; ++id) {
            if (!isNumTrue64(m1, m2, id - 1)) continue;
            const int sat = sys.indexBase + id;
            int k = 0;
            for (int sid = 1; sid <= 32; ++sid) {
                if (!isNumTrue(sigMask, sid - 1)) continue;
                const int cell = s * nsig + k;
                const int slot = k++;
                if (cell >= 64 || m.m_CellMask[cell].m_Value.Value() != 1) continue;
                const int ci = n++;
                if (pass == 0) {
                    if (id > sys.trackMax) continue;
                    if (type <= 5)
                        TrackMsmLockContinuity(d.m_pLockTables, static_cast<int>(Sv(v.lock[ci])), sat, slot, trackTime,
                                               Sv(v.phr[ci]) == -2097152);
                    else
                        TrackMsmExtLockContinuity(d.m_pLockTables, static_cast<int>(Sv(v.lockExt[ci])), sat, slot,
                                                  trackTime, Sv(v.phrExt[ci]) == -8388608);
                    continue;
                }
                if (id > sys.idMax) continue;
                if (type == 3 && (d.m_pApproxRange == nullptr || !d.m_pApproxRange->astEntry[sat].iValid)) continue;
                double lam = 1.0;
                uint32_t sigBits = 0;
                if (!sys.signal(sid, &lam, &sigBits)) continue;
                StRangeObs_t* o = NextEntry(d.m_pBaseStation);
                if (o == nullptr) return;
                const double approx = type == 3 ? d.m_pApproxRange->astEntry[sat].dRange : 0.0;
                const uint32_t st = sigBits | smooth | FillMsmCell(v, s, ci, approx, lam, o);
                const int ent = (sat <= RTCM_LOCK_SATS && slot < RTCM_LOCK_SLOTS) ? 5 * (sat - 1) + slot : -1;
                o->fLockTime =
                    static_cast<float>(ent >= 0 && d.m_pLockTables != nullptr ? d.m_pLockTables->adMsmLockTime[ent] : 0.0);
                o->uiTrackStatus = st;
                o->usSatIndex = static_cast<uint16_t>(sat);
                ++d.m_pBaseStation->m_stEpoch.uiObsCount;
            }
            ++s;
        }
    }
}
} // namespace

bool BdsMsmSignal(int sid, double* lam, uint32_t* status)
{
    double l = 0.0;
    uint32_t t = 0;
    if (sid >= 2 && sid <= 4) { l = kRtcmLambdaB1; t = 0; }
    else if (sid >= 14 && sid <= 16) { l = kRtcmLambdaB2; t = 17; }
    else if (sid >= 8 && sid <= 10) { l = kRtcmLambdaB3; t = 21; }
    else if (sid == 7) { l = kLambdaL1; t = 8; }
    else if (sid == 19 || sid == 23) { l = kLambdaL5; t = 12; }
    else return false;
    if (lam != nullptr) *lam = l;
    if (status != nullptr) *status = kBds | Type(t);
    return true;
}

bool GalMsmSignal(int sid, double* lam, uint32_t* status)
{
    double l = 0.0;
    uint32_t t = 0;
    if (sid == 2) { l = kLambdaL1; t = 2; }
    else if (sid >= 3 && sid <= 6) { l = kLambdaL1; t = 1; }
    else if (sid >= 14 && sid <= 16) { l = kRtcmLambdaB2; t = 17; }
    else if (sid >= 22 && sid <= 24) { l = kLambdaL5; t = 12; }
    else return false;
    if (lam != nullptr) *lam = l;
    if (status != nullptr) *status = kGal | Type(t);
    return true;
}

// ---- BDS ---------------------------------------------------------------------

CRTCMBD2MsgObsV31::CRTCMBD2MsgObsV31()
    : m_dLastBdsTime(0.0), m_p1104One(new CRTCMMSGV31_1104_DecOne), m_p1104(new CRTCMMSGV31_1104),
      m_p1104Three(new CRTCMMSGV31_1104_DecThree)
{
    m_apMsm[0].reset(new CRTCMMSGV32_MSM3);
    m_apMsm[1].reset(new CRTCMMSGV32_MSM4);
    m_apMsm[2].reset(new CRTCMMSGV32_MSM5);
    m_apMsm[3].reset(new CRTCMMSGV32_MSM6);
    m_apMsm[4].reset(new CRTCMMSGV32_MSM7);
}

CRTCMBD2MsgObsV31::~CRTCMBD2MsgObsV31() {}

void CRTCMBD2MsgObsV31::Decode(const unsigned char* payload, int length, int msg)
{
    if (payload == nullptr || msg == 0 || length <= 0) return;
    if (msg == 1104) {
        Store1104(payload, length);
        MarkSystemReceived(m_pOutput, RTCM_SYS_BDS);
    } else if (msg >= 1123 && msg <= 1127) {
        StoreMsm(msg, payload, length);
    }
}

namespace
{
struct BdsBlock {
    int64_t code, psr, phr, lock, amb, cnr;
};

template <class TRec>
void ReadBlocks(const TRec& r, BdsBlock* b, int blocks)
{
    b[0] = {static_cast<int64_t>(r.m_Blk1Code.Value()), static_cast<int64_t>(r.m_Blk1Psr.Value()),
            static_cast<int64_t>(r.m_Blk1PhrPsr.Value()), static_cast<int64_t>(r.m_Blk1Lock.Value()),
            static_cast<int64_t>(r.m_Blk1Amb.Value()), static_cast<int64_t>(r.m_Blk1Cnr.Value())};
    if constexpr (!std::is_same<TRec, CRTCMMSGV31_1104_Data_DecOne>::value) {
        b[1] = {static_cast<int64_t>(r.m_Blk2Code.Value()), static_cast<int64_t>(r.m_Blk2Psr.Value()),
                static_cast<int64_t>(r.m_Blk2PhrPsr.Value()), static_cast<int64_t>(r.m_Blk2Lock.Value()),
                static_cast<int64_t>(r.m_Blk2Amb.Value()), static_cast<int64_t>(r.m_Blk2Cnr.Value())};
    }
    if constexpr (std::is_same<TRec, CRTCMMSGV31_1104_Data_DecThree>::value) {
        b[2] = {static_cast<int64_t>(r.m_Blk3Code.Value()), static_cast<int64_t>(r.m_Blk3Psr.Value()),
                static_cast<int64_t>(r.m_Blk3PhrPsr.Value()), static_cast<int64_t>(r.m_Blk3Lock.Value()),
                static_cast<int64_t>(r.m_Blk3Amb.Value()), static_cast<int64_t>(r.m_Blk3Cnr.Value())};
    }
    (void)blocks;
}

struct BdsRec {
    int prn;
    BdsBlock b[3];
};

template <class TMsg>
int ReadBds(const TMsg& m, BdsRec* out, int blocks)
{
    const int n = static_cast<int>(m.m_Header.m_NumSats.Value());
    for (int i = 0; i < n; ++i) {
        out[i].prn = static_cast<int>(m.m_Records[i].m_SatID.Value());
        ReadBlocks(m.m_Records[i], out[i].b, blocks);
    }
    return n;
}

// Band of a block: 0 B1, 1 B2, 2 B3.
uint32_t BandStatus(int band, int64_t code)
{
    if (band == 0) return kBds;
    if (band == 1) return kBds | Type(code != 0 ? 5u : 17u);
    return kBds | Type(21);
}

double BandLambda(int band) { return band == 0 ? kRtcmLambdaB1 : band == 1 ? kRtcmLambdaB2 : kRtcmLambdaB3; }
} // namespace

void CRTCMBD2MsgObsV31::Store1104(const unsigned char* payload, int length)
{
    CRTCMV31BD2Header head;
    if (RtcmDecodeBody(head, payload, length) != ERtcmDecode_OK) return;
    const unsigned mask = static_cast<unsigned>(head.m_FreqMask.Value());
    const int blocks = Rtcm1104Blocks(mask);
    if (blocks == 0) return;
    BdsRec recs[31];
    int n = 0;
    const CRTCMV31BD2Header* h = nullptr;
    int rc = ERtcmDecode_Null;
    if (blocks == 1) { rc = RtcmDecodeBody(*m_p1104One, payload, length); h = &m_p1104One->m_Header; if (rc == 0) n = ReadBds(*m_p1104One, recs, 1); }
    else if (blocks == 2) { rc = RtcmDecodeBody(*m_p1104, payload, length); h = &m_p1104->m_Header; if (rc == 0) n = ReadBds(*m_p1104, recs, 2); }
    else { rc = RtcmDecodeBody(*m_p1104Three, payload, length); h = &m_p1104Three->m_Header; if (rc == 0) n = ReadBds(*m_p1104Three, recs, 3); }
    if (rc != ERtcmDecode_OK) return;

    const int64_t bdsMs = static_cast<int64_t>(h->m_EpochTime.Value());
    const double t = ((bdsMs + 14000) % 604800000) * 0.001;
    if (std::fabs(t - m_dLastBdsTime) < 1e-7) return;
    m_dLastBdsTime = t;
    g_dLastGpsObsTime = t;
    if (!StationOk(*this, static_cast<int>(h->m_StationID.Value()))) return;
    BeginEpoch(*this, t, 1e-7, RTCM_SYS_BDS);

    for (int i = 0; i < n; ++i)
        for (int k = 0; k < blocks; ++k)
            TrackLockContinuity(m_pLockTables, static_cast<int>(recs[i].b[k].lock), 160 + recs[i].prn, k, bdsMs * 0.001,
                                recs[i].b[k].phr == -524288);

    // Bands of the blocks by variant.
    int bands[3] = {0, 1, 2};
    if (blocks == 1) bands[0] = (mask & 4) ? 0 : (mask & 2) ? 1 : 2;
    if (blocks == 2) bands[1] = (mask & 2) ? 1 : 2;
    const uint32_t smooth = h->m_SmoothIndicator.Value() == 1 ? kSmoothed : 0u;
    for (int i = 0; i < n; ++i) {
        const int prn = recs[i].prn;
        if (prn < 1 || prn > 63) continue;
        for (int k = 0; k < blocks; ++k) {
            const BdsBlock& b = recs[i].b[k];
            StRangeObs_t* o = NextEntry(m_pBaseStation);
            if (o == nullptr) return;
            const double pr = b.psr * 0.02 + b.amb * kLightMs;
            o->usSatIndex = static_cast<uint16_t>(160 + prn);
            o->dPsr = pr;
            uint32_t st = BandStatus(bands[k], b.code) | kPsrPresent | smooth;
            if (b.phr != -524288) {
                o->dAdr = (pr + b.phr * 0.0005) / BandLambda(bands[k]);
                st |= kPhasePresent;
            }
            o->fCn0 = static_cast<float>(b.cnr * 0.25);
            o->fLockTime = static_cast<float>(m_pLockTables != nullptr ? m_pLockTables->adLegacyLockTime[5 * (159 + prn) + k] : 0.0);
            o->uiTrackStatus = st;
            ++m_pBaseStation->m_stEpoch.uiObsCount;
        }
    }
}

void CRTCMBD2MsgObsV31::StoreMsm(int msg, const unsigned char* payload, int length)
{
    const int type = msg % 10;
    CRTCMMSMBase& m = *m_apMsm[type - 3];
    if (RtcmDecodeBody(m, payload, length) != ERtcmDecode_OK) return;
    const int64_t bdsMs = static_cast<int64_t>(m.m_Header.m_GnssEpochTime.Value());
    const double t = ((bdsMs + 14000) % 604800000) * 0.001;
    m_dLastBdsTime = t;
    g_dLastGpsObsTime = t;
    if (!StationOk(*this, static_cast<int>(m.m_Header.m_StationID.Value()))) return;
    BeginEpoch(*this, t, 1e-7, RTCM_SYS_BDS);
    static const MsmSystem bds = {63, 63, 160, true, BdsMsmSignal};
    StoreMsmCells(*this, m, type, bds, bdsMs * 0.001);
}

// ---- Galileo -----------------------------------------------------------------

CRTCMGALMsgObsV31::CRTCMGALMsgObsV31() : m_dLastGalTime(0.0)
{
    m_apMsm[0].reset(new CRTCMMSGV32_MSM3);
    m_apMsm[1].reset(new CRTCMMSGV32_MSM4);
    m_apMsm[2].reset(new CRTCMMSGV32_MSM5);
    m_apMsm[3].reset(new CRTCMMSGV32_MSM6);
    m_apMsm[4].reset(new CRTCMMSGV32_MSM7);
}

CRTCMGALMsgObsV31::~CRTCMGALMsgObsV31() {}

void CRTCMGALMsgObsV31::Decode(const unsigned char* payload, int length, int msg)
{
    if (payload == nullptr || msg < 1093 || msg > 1097 || length <= 0) return;
    const int type = msg % 10;
    CRTCMMSMBase& m = *m_apMsm[type - 3];
    if (RtcmDecodeBody(m, payload, length) != ERtcmDecode_OK) return;
    const double t = m.m_Header.m_GnssEpochTime.Value() * 0.001;
    if (std::fabs(t - m_dLastGalTime) < 1e-7) return;
    m_dLastGalTime = t;
    g_dLastGpsObsTime = t;
    if (!StationOk(*this, static_cast<int>(m.m_Header.m_StationID.Value()))) return;
    BeginEpoch(*this, t, 1e-4, RTCM_SYS_GAL);
    static const MsmSystem gal = {36, 64, 74, false, GalMsmSignal};
    StoreMsmCells(*this, m, type, gal, t);
}
