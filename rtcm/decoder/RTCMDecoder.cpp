/*
 * Gives each framed message to the decoders of its kind, which share one set of lock tables, one
 * base station and one range table through the pointers Wire hands out. Observations gather in the
 * base station over several messages until OnEpochComplete passes them to the base callback and
 * empties the epoch. DecodeFrame makes that call after a closing MSM, and the decoders can reach
 * it through m_pOutput. Callbacks and the ephemeris store start as null and are set by the owner.
 */
#include "rtcm/decoder/RTCMDecoder.h"

#include "rtcm/bits/BitIO.h"

#include <cmath>
#include <cstring>

#include "osal/osal.h"

RTCMDecoder::RTCMDecoder() : m_pfnBaseEpoch(nullptr), m_pfnStationInfo(nullptr), m_pfnDgps(nullptr)
{
    std::memset(&m_stLockTables, 0, sizeof m_stLockTables);
    ResetRTCMLockTables(&m_stLockTables);
    std::memset(&m_stApproxRange, 0, sizeof m_stApproxRange);
    m_stApproxRange.pEphemeris = nullptr;
    // This table and the decoders point into this object, so a member-by-member copy would still
    // lead to the original's members; the class therefore forbids copying.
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

// The destructor does not delete the store, so the caller keeps it alive for as long as frames are
// decoded.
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
    // A refused frame gives 1 just as a decoded one does, so the result tells the caller nothing.
    if (frame == nullptr || length < ZOL_RTCM_FRAME_HEADER_SIZE) return 1;
    // The frame's payload length never reaches past what arrived.
    int payloadLen = length - ZOL_RTCM_FRAME_HEADER_SIZE;
    if (frame->usPayloadLen < payloadLen) payloadLen = frame->usPayloadLen;
    const unsigned char* payload = frame->aucPayload;
    const int msg = frame->usMsgNum;
    switch (frame->uiKind) {
    case ERtcmFrameKind_RTCM30:
        if (payloadLen <= 0) return 1;
        // All four get the message before the epoch check below, so that a closing message's own
        // observations go out with its epoch. That check reads bit 54: byte 6, shifted right by 1,
        // so a payload under 7 bytes cannot close an epoch.
        m_clGps.Decode(payload, payloadLen, msg);
        m_clGlo.Decode(payload, payloadLen, msg);
        m_clBds.Decode(payload, payloadLen, msg);
        m_clGal.Decode(payload, payloadLen, msg);
        // The last message of an MSM epoch (multiple-message bit 0), decoded
        // here or not, closes the epoch.
        if (RtcmClosesMsmEpoch(msg) && payloadLen * 8 > RTCM_MSM_MULTIPLE_BIT &&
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
        CheckSystemsLineUp(m_clBaseStation.m_stEpoch);
        // The callback gets the live epoch, which is emptied right after, so a receiver must copy
        // what it wants to keep.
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
        // The flag forces the first copy even if the generation then equals the initial 0 of
        // m_uiCorrCopiedAt.
        m_bCorrCopied = true;
    }
    // A set with entries goes out at each call, changed or not.
    if (m_stCorr.stSet.uiGpsCount + m_stCorr.stSet.uiGloCount + m_stCorr.stSet.uiBdsCount +
            m_stCorr.stSet.uiGalCount != 0)
        m_pfnDgps(&m_stCorr.stSet);
}

void RTCMDecoder::CheckSystemsLineUp(const StBaseObsEpoch_t& epoch)
{
    // Epochs of 20 hand-overs: enough for a stream that closes every
    // system's message of one time on its own (four hand-overs a second).
    const int kWindow = 20;
    static const char* const kNames[4] = {"GPS", "GLONASS", "Galileo", "BDS"};
    unsigned systems = 0;
    const uint32_t n = epoch.uiObsCount < MAX_RANGE_OBS ? epoch.uiObsCount : MAX_RANGE_OBS;
    for (uint32_t i = 0; i < n; ++i) systems |= RtcmSystemBitOf(epoch.astObs[i].usSatIndex);
    // Bit k of the mask: system k of kNames.
    const uint8_t mask = static_cast<uint8_t>(((systems & RTCM_SYS_GPS) != 0 ? 1u : 0u) |
                                              ((systems & RTCM_SYS_GLO) != 0 ? 2u : 0u) |
                                              ((systems & RTCM_SYS_GAL) != 0 ? 4u : 0u) |
                                              ((systems & RTCM_SYS_BDS) != 0 ? 8u : 0u));
    // Systems absent from this hand-over keep their last time, and -1 marks one not yet seen. So
    // GPS at 345600.0 followed by BDS alone at 345600.0 counts as shared, while BDS at 345600.5
    // does not.
    for (int k = 0; k < 4; ++k)
        if (mask & (1u << k)) m_adSystemTime[k] = epoch.dSecOfWeek;
    // Two systems with observations of one time, in this hand-over or in
    // parts handed over one after the other.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            if ((mask & ((1u << a) | (1u << b))) != 0 && m_adSystemTime[a] >= 0.0 && m_adSystemTime[b] >= 0.0 &&
                std::fabs(m_adSystemTime[a] - m_adSystemTime[b]) <= 1e-4)
                m_bWindowShared = true;
    m_ucWindowSystems = static_cast<uint8_t>(m_ucWindowSystems | mask);
    if (++m_iWindowEpochs < kWindow) return;
    // Clearing the lowest set bit leaves something only if two or more systems were seen: 5 & 4 is
    // 4, but 2 & 1 is 0.
    const bool apart = !m_bWindowShared && (m_ucWindowSystems & (m_ucWindowSystems - 1)) != 0;
    if (apart && !m_bApartReported) {
        m_bApartReported = true;
        char names[40] = "";
        for (int k = 0; k < 4; ++k)
            if (m_ucWindowSystems & (1u << k)) {
                // All four names with separators take 26 characters, which fits the 40-byte
                // buffer.
                if (names[0] != '\0') std::strncat(names, ", ", sizeof names - std::strlen(names) - 1);
                std::strncat(names, kNames[k], sizeof names - std::strlen(names) - 1);
            }
        vl_SysLog(3, "RTCM 3 base epochs of %s never share a time (%d epochs): each system goes out in epochs "
                     "of its own%s\r\n",
                  names, kWindow, (m_ucWindowSystems & 2u) != 0 ? ", and GLONASS alone is not used" : "");
    }
    // Each window starts afresh, but the system times and m_bApartReported carry over.
    m_ucWindowSystems = 0;
    m_bWindowShared = false;
    m_iWindowEpochs = 0;
}

void RTCMDecoder::SetLeapSeconds(int count)
{
    if (count == 0) return;
    m_clRtcm23.SetLeapSeconds(count);
    // This one is global, so it affects every decoder object in the process.
    g_iRtcmLeapSeconds = count;
}

int RTCMDecoder::UpdateApproxRanges() { return UpdateApproxRangeTable(&m_stApproxRange); }
