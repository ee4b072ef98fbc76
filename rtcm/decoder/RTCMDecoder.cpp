#include "decoder/RTCMDecoder.h"

#include "bits/BitIO.h"

#include <cstring>

RTCMDecoder::RTCMDecoder() : m_pfnBaseEpoch(nullptr), m_pfnStationInfo(nullptr), m_pfnDgps(nullptr)
{
    std::memset(&m_stLockTables, 0, sizeof m_stLockTables);
    ResetRTCMLockTables(&m_stLockTables);
    std::memset(&m_stApproxRange, 0, sizeof m_stApproxRange);
    m_stApproxRange.pEphemeris = nullptr;
    m_stApproxRange.pStation = &m_clBaseStation;
    DgpsCorrSetInit(&m_stCorr);
    Wire(m_clGps);
    Wire(m_clGlo);
    Wire(m_clBds);
    Wire(m_clGal);
    Wire(m_clCmr);
    Wire(m_clRtcm23);
}

RTCMDecoder::~RTCMDecoder()
{
    DgpsCorrSetDestruct(&m_stCorr);
    DestroyRTCMLockTables(&m_stLockTables);
}

void RTCMDecoder::Wire(CRTCMDecoderObs& decoder)
{
    decoder.m_pLockTables = &m_stLockTables;
    decoder.m_pBaseStation = &m_clBaseStation;
    decoder.m_pOutput = this;
    decoder.m_pApproxRange = &m_stApproxRange;
    decoder.m_pRoverTime = &m_stRoverTime;
}

void RTCMDecoder::SetEphemeris(CEphemeris* ephemeris)
{
    m_stApproxRange.pEphemeris = ephemeris;
    m_clGps.m_pEphemeris = ephemeris;
    m_clGlo.m_pEphemeris = ephemeris;
    m_clCmr.SetEphemeris(ephemeris);
    m_clRtcm23.SetEphemeris(ephemeris);
}

void RTCMDecoder::SetEnvBaseType(int32_t* baseType) { m_clGps.m_piEnvBaseType = baseType; }

int RTCMDecoder::DecodeFrame(const StRtcmFrame_t* frame, int length)
{
    if (frame == nullptr || length < ZOL_RTCM_FRAME_HEADER_SIZE) return 1;
    // The frame's payload length never reaches past what arrived.
    int payloadLen = length - ZOL_RTCM_FRAME_HEADER_SIZE;
    if (frame->usPayloadLen < payloadLen) payloadLen = frame->usPayloadLen;
    const unsigned char* payload = frame->aucPayload;
    const int msg = frame->usMsgNum;
    switch (frame->uiKind) {
    case ERtcmFrameKind_RTCM30:
        if (payloadLen <= 0) return 1;
        m_clGps.Decode(payload, payloadLen, msg);
        m_clGlo.Decode(payload, payloadLen, msg);
        m_clBds.Decode(payload, payloadLen, msg);
        m_clGal.Decode(payload, payloadLen, msg);
        // The last message of an MSM epoch (multiple-message bit 0), decoded
        // here or not, closes the epoch.
        if (msg >= RTCM_MSM_FIRST && msg <= RTCM_MSM_LAST && payloadLen * 8 > RTCM_MSM_MULTIPLE_BIT &&
            ((payload[RTCM_MSM_MULTIPLE_BIT / 8] >> (7 - RTCM_MSM_MULTIPLE_BIT % 8)) & 1) == 0)
            OnEpochComplete();
        break;
    case ERtcmFrameKind_CMR: m_clCmr.Decode(payload, payloadLen, msg); break;
    case ERtcmFrameKind_RTCM23: m_clRtcm23.Decode(payload, payloadLen, 0); break;
    default: break;
    }
    return 1;
}

void RTCMDecoder::OnEpochComplete()
{
    if (m_clBaseStation.m_stEpoch.uiObsCount > 0) {
        if (m_pfnBaseEpoch != nullptr) m_pfnBaseEpoch(&m_clBaseStation.m_stEpoch);
        m_clBaseStation.ClearObservations();
    }
    if (m_pfnDgps == nullptr) return;
    // The set's bytes into the holder (what a copy-constructed holder
    // assigned to it would give, without the 9-kB temporary); taken again
    // only when the set may have changed since the last copy.
    if (!m_bCorrCopied || m_uiCorrCopiedAt != m_clRtcm23.CorrGeneration()) {
        std::memcpy(static_cast<void*>(&m_stCorr.stSet), &m_clRtcm23.CorrSet(), sizeof m_stCorr.stSet);
        m_uiCorrCopiedAt = m_clRtcm23.CorrGeneration();
        m_bCorrCopied = true;
    }
    if (m_stCorr.stSet.uiGpsCount + m_stCorr.stSet.uiGloCount + m_stCorr.stSet.uiBdsCount +
            m_stCorr.stSet.uiGalCount != 0)
        m_pfnDgps(&m_stCorr.stSet);
}

void RTCMDecoder::SetLeapSeconds(int count)
{
    if (count == 0) return;
    m_clRtcm23.SetLeapSeconds(count);
    g_iRtcmLeapSeconds = count;
}

int RTCMDecoder::UpdateApproxRanges() { return UpdateApproxRangeTable(&m_stApproxRange); }
