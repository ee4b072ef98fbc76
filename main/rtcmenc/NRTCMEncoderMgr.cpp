/*
 * Turns the observation epoch at m_pstEpoch into RTCM 3, RTCM 2.3 and CMR corrections and sends
 * them to the ports that requested them. Commands and notifications set the reference position and
 * the two flags m_iFixed and m_iMoving, and EncodeEpoch produces nothing until one of these is 1.
 * An epoch runs from OnEpochData to EncodeEpoch, which estimates the receiver clock, runs the
 * wanted encoders and ends in SendLogs, where the log handlers write the frames port by port. The
 * lock tables, clock terms and held outputs last from epoch to epoch, so ClearHistory has to drop
 * them together when time goes back.
 */
#include "main/rtcmenc/NRTCMEncoderMgr.h"

#include <cmath>
#include <cstring>

#include "common/cmd/cp_mode.h"
#include "common/cmd/cp_position.h"
#include "gnss/constants/GnssConstants.h"
#include "common/enumtext/zol_enumtext.h"
#include "main/env/ZolEnvironment.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/ephem/SatPos.h"
#include "common/geoid/zol_geoid.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "main/rtcmenc/CorrectionLogHandlers.h"
#include "common/util/MathConstants.h"
#include "common/util/ByteOrder.h"

namespace {
// EncodeEpoch encodes nothing while the header's time status differs from this value.
constexpr uint8_t kFineTime = 160;
// Position solution states that contradict a fixed reference.
constexpr uint32_t kIntegrityWarning = 13;
constexpr uint32_t kInvalidFix = 19;
constexpr char kFixWarning[] = "\nFixed position is not correct\n";

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The command payload behind the binary command record, when `bytes` of it arrived.
const uint8_t* Payload(const StBuf_t* msg, int size, size_t bytes)
{
    // The size counts from the start of the buffer, so both headers are added to the payload's
    // length. Callers copy the payload out with memcpy instead of casting the pointer, because its
    // address need not suit the alignment of a struct with doubles.
    if (static_cast<size_t>(size) < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + bytes) return nullptr;
    return reinterpret_cast<const uint8_t*>(ZolBufBody(msg)) + ZOL_CMD_HEADER_SIZE;
}

} // namespace

// The handler record holds pointers to this object's own encoders, so a bytewise copy of the
// manager would still refer to the first one. Its last pointer, the ephemeris, stays null until
// EncodeEpoch fills it in.
CNRTCM_Encoder_Mgr::CNRTCM_Encoder_Mgr()
    : m_stHandlerRecord{&m_clRtcm3, &m_clRtcm23, &m_clCmr, nullptr}, m_iFixed(0), m_iMoving(0), m_iAveragedApplied(0), m_stMotion(),
      m_aiSysPresent(), m_clRefPos(0.0, 0.0, 0.0), m_aacTxId(), m_stLocks(), m_astDelayed(), m_iNextDelayed(0),
      m_pstEpoch(nullptr), m_iWantRtcm3(0), m_iWantRtcm23(0), m_iWantCmr(0), m_adClockTerm(), m_adClockRate(), m_stLocal(),
      m_aucRtcm23Wire(), m_astPortRuntime()
{
    // The initialiser list leaves the clock terms at 0, which GetReceiverClockTerm would take for
    // an estimate; this call sets them to the mark for "none".
    ClearHistory();
}

// Drops what was built from earlier epochs but keeps what the user configured: reference position,
// fixed and moving flags, station ids. The parity state in m_aucRtcm23Wire also stays, since it
// describes the words a port was last sent, and the next words must follow on from them.
void CNRTCM_Encoder_Mgr::ClearHistory()
{
    // The lock tables carry each signal's phase-to-code alignment and lock
    // times from the epoch its lock started: a lock of the later time would
    // keep its offset through the new one, whole cycles off a fresh base's.
    std::memset(&m_stLocks, 0, sizeof m_stLocks);
    ResetRTCMLockTables(&m_stLocks);
    // A zero iLogId marks a slot as free, so this frees all the slots at once, and the search for
    // a free one can start again at slot 0.
    std::memset(m_astDelayed, 0, sizeof m_astDelayed);
    m_iNextDelayed = 0;
    m_stMotion = StStationMotion_t();
    // The speed of light stands for "no estimate" in a clock term; GetReceiverClockTerm and
    // GetReceiverClockRate pass over such entries.
    for (double& t : m_adClockTerm) t = kSpeedOfLight_mps;
    for (double& r : m_adClockRate) r = 0.0;
    m_clRtcm23.ClearHistory();
}

void CNRTCM_Encoder_Mgr::OnTimeWentBack(StZolEnviroment_t*, const GPSTime&)
{
    // What the corrections of the later time built (the locks and their
    // alignment, held outputs, the motion of a moving reference) cannot
    // carry into earlier epochs: the stream goes on as a fresh base's.
    ClearHistory();
}

CNRTCM_Encoder_Mgr::~CNRTCM_Encoder_Mgr() { DestroyRTCMLockTables(&m_stLocks); }

// Marks the two station messages for output after a change of reference. iForceOutput stays set
// until SendLogs completes a pass, so a command that arrives between epochs still counts at the
// next one. Without a registry nothing is set.
void CNRTCM_Encoder_Mgr::RequestStationOnce()
{
    if (m_pclRegistry == nullptr) return;
    m_pclRegistry->UpdateRtcmPorts(NRTCM_LOG_1005);
    m_pclRegistry->UpdateRtcmPorts(NRTCM_LOG_1006);
    iForceOutput = 1;
}

// Mode 0 clears the position, mode 3 sets it, and any other mode leaves it as it was. An all-zero
// position means "no reference" to the two estimators below.
void CNRTCM_Encoder_Mgr::SetReferencePosition(int mode, double latDeg, double lonDeg, double height)
{
    if (mode == 0) {
        m_clRefPos = CCoord(0.0, 0.0, 0.0);
        return;
    }
    if (mode != 3) return;
    // The height comes in above the geoid, while the geodetic position needs it above the
    // ellipsoid: 50 m with an undulation of 10 m gives 60 m. GetUndulation is given degrees, the
    // position radians.
    const double n = GetUndulation(latDeg, lonDeg);
    StGeodeticPos_t g{latDeg * kPi / 180.0, lonDeg * kPi / 180.0, height + n};
    m_clRefPos = CCoord(g);
}

// Each encoder takes the id if it fits its own range and otherwise keeps the one it has: 20
// reaches all three, 500 reaches RTCM 3 and RTCM 2.3, 2000 reaches RTCM 3 alone, and 5000 or a
// negative number changes nothing.
void CNRTCM_Encoder_Mgr::SetStationIds(int64_t n)
{
    if (n < 0 || n > 4095) return;
    m_clRtcm3.m_iStationId = static_cast<int32_t>(n);
    if (n < 1024) m_clRtcm23.SetStationId(static_cast<uint32_t>(n));
    if (n <= 31) m_clCmr.SetStationId(static_cast<uint32_t>(n));
}

// Takes over a reference position reported by another part of the receiver, once for each time
// iRefAutoSetupMode is set. A kind other than 3 ends the fixed state but leaves m_iMoving and the
// coordinates alone.
int CNRTCM_Encoder_Mgr::OnNotify(int eventId, const void* record, int length)
{
    if (eventId != NRTCM_NOTIFY_REFPOS) return 0;
    StZolEnviroment_t* env = g_pstZolEnviroment;
    if (env == nullptr || env->iRefAutoSetupMode == 0) return 0;
    // Cleared before the record is checked, so a missing or short record uses up the automatic
    // setup as well.
    env->iRefAutoSetupMode = 0;
    // 28 bytes are the 4-byte kind and three 8-byte doubles. The doubles start at offset 4, hence
    // the memcpy below.
    if (record == nullptr || length < 28) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(record);
    double v[3];
    std::memcpy(v, p + 4, sizeof v);
    if (LoadLe<int32_t>(p) == 3) {
        RequestStationOnce();
        SetReferencePosition(3, v[0], v[1], v[2]);
        m_iFixed = 1;
        m_iMoving = 0;
    } else {
        m_iFixed = 0;
    }
    return 0;
}

// Applies the commands that concern the reference, the station ids and the encoder settings. A
// payload that is too short leaves the state unchanged. Whatever the switch does, the message then
// goes on to OnLogCommand, and the result is 0; 2 is returned for null or empty input.
int CNRTCM_Encoder_Mgr::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size < 1) return 2;
    if (static_cast<size_t>(size) < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) {
        // Too short for a command header, so there is no command id to read; the log command code
        // gets it directly.
        OnLogCommand(env, msg, size);
        return 0;
    }
    const StCmdHeader_t* cmd = reinterpret_cast<const StCmdHeader_t*>(ZolBufBody(msg));
    const uint8_t* p = nullptr;
    switch (cmd->uiCmdId) {
    case NRTCM_CMD_MODE:
        if ((p = Payload(msg, size, sizeof(StModeCmd_t))) != nullptr) {
            StModeCmd_t m;
            std::memcpy(&m, p, sizeof m);
            // A fixed base brings its position along. A survey has none yet: its position arrives
            // later through AdoptAveragedReference, and until then the fixed and moving flags keep
            // their values.
            if (m.ulMode == EMode_BaseSurvey || m.ulMode == EMode_BaseFixed) {
                if (m.ulMode == EMode_BaseFixed) {
                    RequestStationOnce();
                    SetReferencePosition(3, m.adFirst[0], m.adFirst[1], m.adFirst[2]);
                    m_iFixed = 1;
                    m_iMoving = 0;
                }
                SetStationIds(env->iBaseStationId);
                vl_SysLog(0, "BaseID:%d\r\n", env->iBaseStationId);
                // Re-arms AdoptAveragedReference, so that the result of the new survey is adopted
                // even if an earlier average already was.
                if (m.ulMode == EMode_BaseSurvey && m.ulSurveyTime > 0) m_iAveragedApplied = 0;
            } else if (m.ulMode >= EMode_Rover && m.ulMode <= EMode_HeadingTractor) {
                m_iFixed = 0;
                m_iMoving = 0;
                // Both comparisons rest on the numeric order of the mode enum, so a mode inserted
                // between these values changes which branch it falls into.
                if (m.ulMode > EMode_RoverStatic) env->stPvtSolutionSet.ucAveraging = 0; // the heading modes
            } else if (m.ulMode == EMode_MovingBase) {
                RequestStationOnce();
                // No position is set here; EncodeEpoch derives it from the best solution at each
                // epoch while this flag is 1.
                m_iMoving = 1;
                m_iFixed = 0;
                env->stPvtSolutionSet.ucAveraging = 0;
            }
        }
        break;
    case NRTCM_CMD_FIX:
        if ((p = Payload(msg, size, sizeof(StFixPosition_t))) != nullptr) {
            StFixPosition_t f;
            std::memcpy(&f, p, sizeof f);
            if (f.ulKind == 3) {
                RequestStationOnce();
                SetReferencePosition(3, f.dValue1, f.dValue2, f.dValue3);
                m_iFixed = 1;
                m_iMoving = 0;
            } else {
                m_iFixed = 0;
            }
        }
        break;
    case NRTCM_CMD_DGPSTXID:
        if ((p = Payload(msg, size, sizeof(StDgpsTxId_t))) != nullptr) {
            StDgpsTxId_t t;
            std::memcpy(&t, p, sizeof t);
            // The id may fill its field without a terminator, so the length is counted within the
            // field's size.
            size_t len = 0;
            while (len < sizeof t.szId && t.szId[len] != '\0') ++len;
            if (t.ulType < 14 && len <= 5) {
                // The row is cleared first so that a shorter id does not keep the tail of a longer
                // one: "7" after "1234" would otherwise read "7234".
                std::memset(m_aacTxId[t.ulType], 0, sizeof m_aacTxId[t.ulType]);
                std::memcpy(m_aacTxId[t.ulType], t.szId, len);
                // Row 13 supplies the numeric station id. It is read again after an accepted
                // command of any type, so a command for another row also reapplies the id stored
                // here, over one set since by a MODE command.
                const char* v3 = m_aacTxId[13];
                if (v3[0] != '\0') {
                    if (std::strcmp(v3, "ANY") == 0) {
                        SetStationIds(0);
                    } else {
                        int64_t n = 0;
                        bool digits = true;
                        for (size_t i = 0; v3[i] != '\0'; ++i) {
                            if (v3[i] < '0' || v3[i] > '9') digits = false;
                            else n = n * 10 + (v3[i] - '0');
                        }
                        // Text such as "12A" or "-1" leaves the ids alone. With at most five
                        // characters the number stays at or below 99999, and SetStationIds drops
                        // what exceeds 4095.
                        if (digits) SetStationIds(n);
                    }
                }
            }
        }
        break;
    // A new averaging run may deliver its result again.
    case NRTCM_CMD_POSAVE: m_iAveragedApplied = 0; break;
    case NRTCM_CMD_MOVINGBASE:
        if ((p = Payload(msg, size, 4)) != nullptr) {
            if (LoadLe<int32_t>(p) == 1) {
                RequestStationOnce();
                m_iMoving = 1;
                m_iFixed = 0;
                env->stPvtSolutionSet.ucAveraging = 0;
            } else {
                // Ends the moving state without making the last position a fixed one; m_iFixed
                // keeps its value.
                m_iMoving = 0;
            }
        }
        break;
    case NRTCM_CMD_BASEANTENNA:
        if ((p = Payload(msg, size, sizeof(StRtcm3BaseAntenna_t))) != nullptr) {
            std::memcpy(&m_clRtcm3.m_stBaseAntenna, p, sizeof m_clRtcm3.m_stBaseAntenna);
            // The texts come straight from the command and may lack a terminator, so one is forced
            // at index 30.
            m_clRtcm3.m_stBaseAntenna.acDescriptor[30] = '\0';
            m_clRtcm3.m_stBaseAntenna.acSerial[30] = '\0';
        }
        break;
    case NRTCM_CMD_PSRSMOOTH:
        if ((p = Payload(msg, size, 4)) != nullptr) {
            // Exactly 1 switches smoothing on; any other value switches it off, for both flags.
            const int on = LoadLe<int32_t>(p) == 1 ? 1 : 0;
            m_clRtcm3.m_iSmoothing = on;
            m_clRtcm3.m_iGloSmoothing = on;
        }
        break;
    case NRTCM_CMD_XYZPOSITION:
        if ((p = Payload(msg, size, sizeof(StXyzPosition_t))) != nullptr) {
            StXyzPosition_t x;
            std::memcpy(&x, p, sizeof x);
            // Replaces the coordinates but sets neither flag, so output still depends on an
            // earlier fixed or moving state. In the moving state the next usable solution
            // overwrites it.
            m_clRefPos = CCoord(x.dX, x.dY, x.dZ);
        }
        break;
    case NRTCM_CMD_ANTENNADELTA:
        if ((p = Payload(msg, size, sizeof(StAntennaDelta_t))) != nullptr) {
            StAntennaDelta_t a;
            std::memcpy(&a, p, sizeof a);
            m_clRtcm3.m_dAntHeight = a.dHeight_m;
            m_clRtcm3.m_dAntEast = a.dEast_m;
            m_clRtcm3.m_dAntNorth = a.dNorth_m;
        }
        break;
    case NRTCM_CMD_HEADING:
        if ((p = Payload(msg, size, 4)) != nullptr && LoadLe<int32_t>(p) != 0) {
            m_iFixed = 0;
            m_iMoving = 0;
            env->stPvtSolutionSet.ucAveraging = 0;
        }
        break;
    default: break;
    }
    OnLogCommand(env, msg, size);
    return 0;
}

// Returns 2 for a null argument, 1 when there is no epoch or it is not due, and otherwise the
// result of EncodeEpoch. The package is just checked for null; the observations come from
// m_pstEpoch.
int CNRTCM_Encoder_Mgr::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr) return 2;
    // IsEpochDue gets a copy, so the header template cannot be changed through the pointer.
    OEM4_BINARY_HEADER h = env->stHeaderTemplate;
    if (m_pstEpoch == nullptr || IsEpochDue(&h, nullptr) != 1) return 1;
    return EncodeEpoch(env);
}

void CNRTCM_Encoder_Mgr::UpdateOutputKinds()
{
    if (m_pclRegistry == nullptr) return;
    // A kind runs once one of its logs is requested; the flags are only ever set.
    for (int i = 0; i < m_iLogCount; ++i) {
        uint32_t flags = 0;
        if (m_pclRegistry->GetRequestFlags(m_aiLogIndex[i], &flags) != 0 || flags == 0) continue;
        const int id = m_pclRegistry->GetLogIdByIndex(m_aiLogIndex[i]);
        // RTCM1020B has no correction kind of its own; it rides on RTCM 3 so
        // that a port asking only for it still gets it.
        switch (id == NRTCM_LOG_1020B ? 3 : GetRTCMTYPE(id)) {
        case 3: m_iWantRtcm3 = 1; break;
        case 2: m_iWantRtcm23 = 1; break;
        case 4: m_iWantCmr = 1; break;
        default: break;
        }
    }
}

void CNRTCM_Encoder_Mgr::AdoptAveragedReference(StZolEnviroment_t* env)
{
    // The PVT manager marks a finished averaging by fixing the averaged
    // position (height above the geoid) while averaging is still requested.
    const StPvtSolutionSet_t& set = env->stPvtSolutionSet;
    // m_iAveragedApplied works as a latch: the other conditions can hold for many epochs, and
    // without it each of them would request the station messages again and overwrite a reference
    // set by a later command. A new survey or a POSAVE command releases it.
    if (set.ucAveraging != 1 || set.ucFixed != 1 || set.stFix.ulKind != 3 || m_iAveragedApplied != 0) return;
    RequestStationOnce();
    SetReferencePosition(3, set.stFix.dValue1, set.stFix.dValue2, set.stFix.dValue3);
    m_iFixed = 1;
    m_iMoving = 0;
    m_iAveragedApplied = 1;
}

// Returns 1 when the epoch cannot be used (no reference, time status not fine, fewer than four
// observations) and 0 when it was sent or no correction kind is wanted. The order matters: the
// reference must be settled before the clock is estimated from it, and the clock before the
// encoders run.
int CNRTCM_Encoder_Mgr::EncodeEpoch(StZolEnviroment_t* env)
{
    if (env == nullptr || m_pstEpoch == nullptr) return 1;
    UpdateOutputKinds();
    AdoptAveragedReference(env);
    if (m_iFixed != 1 && m_iMoving != 1) {
        // A base station's first question: why does COM2 stay silent?
        if ((m_iWantRtcm3 || m_iWantRtcm23 || m_iWantCmr) && m_iToldNoReference == 0) {
            vl_SysLog(4, "Correction logs wait for a reference position: FIX POSITION (or MODE BASE) first\r\n");
            m_iToldNoReference = 1;
        }
        return 1;
    }
    // With a reference present the hint is armed again, so losing the reference later logs it once
    // more.
    m_iToldNoReference = 0;
    if (env->stHeaderTemplate.ucTimeStatus != kFineTime) return 1;
    if (m_iMoving == 1) {
        // The best solution (RTK when fixed), carried to this epoch.
        const StPositionStatus_t& p = env->stBestSolution.stPos;
        double g[3];
        // An all-zero position counts as no solution. In that case, or when the motion model
        // fails, the reference of the previous epoch stays in use. The three values in g are taken
        // as geodetic coordinates, not as XYZ.
        if ((p.dLat_deg != 0.0 || p.dLon_deg != 0.0 || p.dHeight_m != 0.0) &&
            GetStationPositionXYZ(&env->stHeaderTemplate, &env->stBestSolution, &m_stMotion, g) == 0) {
            StGeodeticPos_t pos{g[0], g[1], g[2]};
            m_clRefPos = CCoord(pos);
        }
    }
    // The receiver's product texts for 1033: board model, application and
    // baseband versions, serial number (the VERSION log's texts).
    {
        const StProductInfo_t& info = env->clLogTriggerTimer.ProductInfo();
        StRtcm3ProductInfo_t& pi = m_clRtcm3.m_stProduct;
        // The source texts may fill their fields without a terminator. The copy stops at the
        // source's size or after 31 characters, and the cleared target supplies the terminating
        // zero.
        auto copy = [](char (&to)[32], const char* from, size_t room) {
            std::memset(to, 0, sizeof to);
            size_t n = 0;
            while (n < room && n < sizeof to - 1 && from[n] != '\0') ++n;
            std::memcpy(to, from, n);
        };
        copy(pi.szModel, info.szBoardName, sizeof info.szBoardName);
        copy(pi.szAppVersion, info.szFwVersion, sizeof info.szFwVersion);
        copy(pi.szBasebandVersion, info.szBasebandVersion, sizeof info.szBasebandVersion);
        copy(pi.szSerial, info.szReserved, sizeof info.szReserved);
    }
    // The receiver's one leap-second value, for every encoder.
    if (env->iLeapSeconds != 0) {
        m_clRtcm3.m_iLeapSeconds = env->iLeapSeconds;
        m_clRtcm23.SetLeapSeconds(env->iLeapSeconds);
        m_clCmr.SetLeapSeconds(env->iLeapSeconds);
    }
    const StRangeEpoch_t& src = *m_pstEpoch;
    std::memcpy(&m_stLocal.stHeader, &src.stHeader, sizeof m_stLocal.stHeader);
    // A count beyond the array is treated as an empty epoch rather than cut to the limit, and the
    // check for four observations below then ends the work.
    const uint32_t n = src.uiObsCount <= MAX_RANGE_OBS ? src.uiObsCount : 0;
    m_stLocal.uiObsCount = n;
    std::memset(m_aiSysPresent, 0, sizeof m_aiSysPresent);
    for (uint32_t i = 0; i < n; ++i) {
        m_stLocal.astObs[i] = src.astObs[i];
        // Bits 16-18 hold the system number, and the index into m_aiSysPresent differs from it: a
        // status of 0x00031000 gives system 3, which sets index 2. Satellites 33-37 of system 0
        // share index 4 with system 5. PreparePort relies on the same indices.
        const int sys = static_cast<int>((src.astObs[i].uiTrackStatus >> 16) & 7u);
        const int sat = src.astObs[i].usSatIndex;
        if (sys == 0 && InRange(sat, 33, 37)) m_aiSysPresent[4] = 1;
        else if (sys == 0) m_aiSysPresent[0] = 1;
        else if (sys == 1) m_aiSysPresent[1] = 1;
        else if (sys == 3) m_aiSysPresent[2] = 1;
        else if (sys == 4) m_aiSysPresent[3] = 1;
        else if (sys == 5) m_aiSysPresent[4] = 1;
        else if (sys == 2) m_aiSysPresent[6] = 1;
    }
    // Done before the observation count is tested, so the registry also learns which systems are
    // present when an epoch is too sparse to encode.
    if (m_pclRegistry != nullptr)
        m_pclRegistry->SetRtcmOutputParams(m_aiSysPresent[0], m_aiSysPresent[1], m_aiSysPresent[2], m_aiSysPresent[3],
                                           m_aiSysPresent[4], 0);
    // Counts signals, not satellites: four signals of one satellite pass.
    if (n <= 3) return 1;
    if (!m_iWantRtcm3 && !m_iWantRtcm23 && !m_iWantCmr) return 0;
    CEphemeris* ephem = &env->clEphemeris[0];
    EstimateReceiverClock(&m_stLocal, ephem, m_clRefPos);
    const double clock = GetReceiverClockTerm();
    m_stHandlerRecord.pEphemeris = ephem;
    if (m_iWantRtcm3) {
        m_clRtcm3.m_dClockTerm_m = clock;
        m_clRtcm3.m_dClockRate_mps = GetReceiverClockRate();
        // Must come before Encode, as it clears and refills the range rate table inside the RTCM 3
        // encoder.
        EstimateRangeRates(&m_stLocal, ephem, m_clRefPos);
        m_clRtcm3.Encode(&m_stLocal, ephem, &m_clRefPos, &m_stLocks);
    }
    if (m_iWantRtcm23) {
        m_clRtcm23.SetReceiverClockTerm(clock);
        m_clRtcm23.Encode(&m_stLocal, *ephem, &m_clRefPos);
    }
    if (m_iWantCmr) {
        m_clCmr.SetReceiverClockTerm(clock);
        // Works on the same lock tables as the RTCM 3 encoder, which has already run for this
        // epoch if it is wanted.
        m_clCmr.Encode(&m_stLocal, ephem, &m_clRefPos, &m_stLocks);
    }
    // The encoders have prepared their data by now; the handlers reach them through the record's
    // pointers and write the frames.
    SendLogs(env->acSendBuffer, &m_stLocal, &m_stHandlerRecord, static_cast<int>(sizeof m_stHandlerRecord));
    return 0;
}

// Estimates the receiver clock, in metres, separately for four satellite groups, each from its
// strongest usable signal. The term is pseudorange less geometric range plus satellite clock:
// 21,000,300 m measured, 21,000,000 m computed and a satellite clock of 1 microsecond (299.8 m)
// give 599.8 m. A group without a usable signal keeps the speed of light as its mark for "none".
void CNRTCM_Encoder_Mgr::EstimateReceiverClock(const StRangeEpoch_t* epoch, CEphemeris* ephem, const CCoord& ref)
{
    for (double& t : m_adClockTerm) t = kSpeedOfLight_mps;
    for (double& r : m_adClockRate) r = 0.0;
    if (epoch == nullptr || ephem == nullptr) return;
    if (std::fabs(ref.dX) < 1e-7 && std::fabs(ref.dY) < 1e-7 && std::fabs(ref.dZ) < 1e-7) return;
    int best[4] = {-1, -1, -1, -1};
    double bestCn0[4] = {-1.0, -1.0, -1.0, -1.0};
    const uint32_t n = epoch->uiObsCount <= MAX_RANGE_OBS ? epoch->uiObsCount : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const StRangeObs_t& o = epoch->astObs[i];
        if ((o.uiTrackStatus & 0x1000u) == 0) continue;
        const int sat = o.usSatIndex;
        // Bits 21-25 hold the signal type. Group and type together pick the signals that may
        // serve, and satellite numbers outside the four ranges match no group.
        const int type = static_cast<int>((o.uiTrackStatus >> 21) & 0x1Fu);
        const int sys = static_cast<int>((o.uiTrackStatus >> 16) & 7u);
        int k = -1;
        if (sys == 2) continue;
        if (InRange(sat, 1, 37) && type == 0) k = 0;
        else if (InRange(sat, 38, 61) && type == 0) k = 1;
        else if (InRange(sat, 75, 110) && type <= 2) k = 2;
        else if (InRange(sat, 161, 223) && type == 0) k = 3;
        // The negated comparison also rejects a NaN signal strength, and on a tie the earlier
        // observation stays. The ephemeris is looked up last, for signals that would win.
        if (k < 0 || !(o.fCn0 > bestCn0[k]) || !ephem->HasHealthyEphem(static_cast<unsigned>(sat))) continue;
        best[k] = static_cast<int>(i);
        bestCn0[k] = o.fCn0;
    }
    const double t = epoch->stHeader.uiMsOfWeek * 0.001;
    for (int k = 0; k < 4; ++k) {
        if (best[k] < 0) continue;
        const StRangeObs_t& o = epoch->astObs[best[k]];
        // The satellite's position is needed at the time of transmission: 21,000,000 m is about
        // 0.070 s of travel, which is taken off the time of reception.
        const double tau = o.dPsr / kSpeedOfLight_mps;
        StSatPos_t sp;
        std::memset(&sp, 0, sizeof sp);
        if (!ephem->ComputeSatPos(o.usSatIndex, EPHEM_KEY_CURRENT, 1, t - tau, tau, ref, sp, 0, 0)) continue;
        const double dx = sp.dX - ref.dX, dy = sp.dY - ref.dY, dz = sp.dZ - ref.dZ;
        // Group 2 switches to the second clock bias when neither of its two navigation flags is
        // set and that bias is not zero.
        const double clk = (k == 2 && sp.ucFnavOk == 0 && sp.ucE1bOk == 0 && sp.dClkBias2 != 0.0) ? sp.dClkBias2
                                                                                               : sp.dClkBias;
        const double range = std::sqrt(dx * dx + dy * dy + dz * dz);
        m_adClockTerm[k] = o.dPsr - range + clk * kSpeedOfLight_mps;
        // The Doppler (range rate's sign) less the satellite's motion along
        // the line of sight leaves the drift of the same term.
        const double lam =
            k == 1 ? GloG1Wavelength_m(static_cast<double>(o.usGloFreq) - 7.0)
                   : kSpeedOfLight_mps / (k == 3 ? kBdsB1I_Hz : kGpsL1_Hz);
        // A Doppler of 1000 Hz at a wavelength of 0.1903 m is 190.3 m/s; with the satellite moving
        // away at 190.0 m/s, a drift of 0.3 m/s remains. For group 1 the wavelength comes from the
        // frequency number less 7, so 8 means channel 1. A Doppler that is not finite leaves the
        // rate at 0 while the term stays valid.
        if (range > 0.0 && std::isfinite(o.fDoppler))
            m_adClockRate[k] = o.fDoppler * lam - (sp.dVx * dx + sp.dVy * dy + sp.dVz * dz) / range;
    }
}

// Fills the RTCM 3 encoder's table of satellite range rates, indexed by satellite number. The
// validity flags are cleared first, so a rate left from an earlier epoch stays in the table but no
// longer counts.
void CNRTCM_Encoder_Mgr::EstimateRangeRates(const StRangeEpoch_t* epoch, CEphemeris* ephem, const CCoord& ref)
{
    CRTCMMsgV31Encoder& e = m_clRtcm3;
    std::memset(e.m_aucRangeRateOk, 0, sizeof e.m_aucRangeRateOk);
    if (epoch == nullptr || ephem == nullptr) return;
    if (std::fabs(ref.dX) < 1e-7 && std::fabs(ref.dY) < 1e-7 && std::fabs(ref.dZ) < 1e-7) return;
    const double t = epoch->stHeader.uiMsOfWeek * 0.001;
    const uint32_t n = epoch->uiObsCount <= MAX_RANGE_OBS ? epoch->uiObsCount : 0;
    int last = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const StRangeObs_t& o = epoch->astObs[i];
        const int sat = o.usSatIndex;
        // One orbit per satellite (its signals stand together); SBAS numbers
        // have no orbit here.
        if (sat == last || ((o.uiTrackStatus >> 16) & 7u) == 2 || sat <= 0 || sat >= RTCM3_ENC_SATNUM) continue;
        // Written as a negation so that a NaN pseudorange is rejected too; the finite check
        // catches infinity.
        if ((o.uiTrackStatus & 0x1000u) == 0 || !(o.dPsr > 0.0) || !std::isfinite(o.dPsr)) continue;
        // Set after the checks above, so if a satellite's first signal is unusable its next one
        // gets a try. Once a signal has passed, the satellite is not tried again, even if its
        // orbit fails.
        last = sat;
        const double tau = o.dPsr / kSpeedOfLight_mps;
        StSatPos_t sp;
        std::memset(&sp, 0, sizeof sp);
        if (!ephem->ComputeSatPos(static_cast<unsigned>(sat), EPHEM_KEY_CURRENT, 1, t - tau, tau, ref, sp, 0, 0)) continue;
        const double dx = sp.dX - ref.dX, dy = sp.dY - ref.dY, dz = sp.dZ - ref.dZ;
        const double range = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double rate = range > 0.0 ? (sp.dVx * dx + sp.dVy * dy + sp.dVz * dz) / range : 0.0;
        // A NaN range turns the rate into 0.0 above, so it has to be caught by the range test,
        // whose negated form does so. The limits drop results that cannot belong to a satellite
        // seen from the ground.
        if (!(range > 1.0e6) || !std::isfinite(rate) || std::fabs(rate) > 5000.0) continue;
        e.m_adRangeRate_mps[sat] = rate;
        e.m_aucRangeRateOk[sat] = 1;
    }
}

// Uses the same test and order as GetReceiverClockTerm, so that term and rate come from the same
// group. Change both together.
double CNRTCM_Encoder_Mgr::GetReceiverClockRate() const
{
    for (int k = 0; k < 4; ++k)
        if (m_adClockTerm[k] < 299792448.0) return m_adClockRate[k];
    return 0.0;
}

// Returns the first group with an estimate, in the order 0 to 3. The limit lies 10 m below the
// speed of light, so the mark for "none" is recognised without an exact comparison. Without any
// estimate the result is 0.
double CNRTCM_Encoder_Mgr::GetReceiverClockTerm() const
{
    for (double t : m_adClockTerm)
        if (t < 299792448.0) return t;
    return 0.0;
}

// Also finds a slot whose output has already been sent (length -1), so a log and port pair keeps
// its slot and reuses it for the next period. Returns -1 if the pair has none.
int CNRTCM_Encoder_Mgr::FindDelayed(int32_t logId, int32_t portIndex) const
{
    for (int s = 0; s < NRTCM_DELAY_SLOTS; ++s)
        if (m_astDelayed[s].iLogId == logId && m_astDelayed[s].iPortIndex == portIndex) return s;
    return -1;
}

// Loads the RTCM 3 encoder with the logs requested on one port and the last observation log among
// them. The encoder is shared by all ports, so this has to run for each port before its handler
// does.
void CNRTCM_Encoder_Mgr::PreparePort(const char* portName)
{
    int count = 0;
    uint32_t ids[2] = {0, 0};
    CRTCMMsgV31Encoder& e = m_clRtcm3;
    // Cleared before the lookup, so a failure leaves an empty list instead of the previous port's.
    e.m_iPortLogCount = 0;
    e.m_iClosingMsmLogId = 0;
    e.m_iClosingObsLogId = 0;
    if (m_pclRegistry == nullptr || m_pclRegistry->GetRtcmOutputs(portName, m_astPortRuntime, &count, ids) != 0) return;
    if (count > ZOL_LOG_TYPES_MAX) count = ZOL_LOG_TYPES_MAX;
    const int32_t* p = m_aiSysPresent;
    for (int i = 0; i < count; ++i) {
        const int id = static_cast<int>(m_astPortRuntime[i].uiMsgId);
        e.m_astPortLogs[i].iLogId = id;
        e.m_astPortLogs[i].uiPeriodMs = m_astPortRuntime[i].uiPeriod;
        // The port's last legacy observation and MSM logs among the systems present.
        if ((p[0] && InRange(id, 784, 787)) || (p[1] && (id == 791 || id == 793 || id == 899 || id == 900)))
            e.m_iClosingObsLogId = id;
        // The last match in the registry's order wins. With logs 1476 and 1483 on the port, 1483
        // closes the epoch if systems 0 and 1 are both present; without system 1 it is 1476, since
        // no data would follow in 1483.
        if ((p[0] && InRange(id, 1472, 1478)) || (p[1] && InRange(id, 1479, 1485)) ||
            (p[2] && InRange(id, 1486, 1492)) || (p[4] && InRange(id, 1493, 1499)) ||
            (p[3] && InRange(id, 1592, 1598)) || (p[6] && id == 2104))
            e.m_iClosingMsmLogId = id;
    }
    e.m_iPortLogCount = count;
}

// Makes and sends the due logs, port by port. Returns 2 when something it needs is missing and 0
// otherwise, even if a handler or a transmission failed. The send buffer is reused for each
// output, with the frames written directly behind the buffer header.
int CNRTCM_Encoder_Mgr::SendLogs(char* sendBuffer, const StRangeEpoch_t* epoch, const StCorrHandlerRecord_t* record,
                                 int length)
{
    if (m_pclComm == nullptr || sendBuffer == nullptr || m_pclRegistry == nullptr) return 2;
    if (epoch == nullptr || record == nullptr) return 2;
    OEM4_BINARY_HEADER h;
    std::memcpy(&h, &epoch->stHeader, sizeof h);
    m_stLastHeader = h;
    const uint32_t t = h.uiMs;
    StBuf_t* msg = reinterpret_cast<StBuf_t*>(sendBuffer);
    char* body = sendBuffer + ZOL_BUF_HEADER_SIZE;
    for (int i = 0; i < m_iLogCount; ++i) {
        StLogOutPort_t ports[ZOL_LOG_PORTS_MAX];
        std::memset(ports, 0, sizeof ports);
        int count = 0;
        const StLogTypeEntry_t* entry = nullptr;
        if (m_pclRegistry->GetDueOutputs(&h, m_aiLogIndex[i], ports, &count, &entry) != 0 || entry == nullptr ||
            entry->pfnHandler == nullptr)
            continue;
        for (int k = 0; k < count && k < ZOL_LOG_PORTS_MAX; ++k) {
            if (ports[k].ucActive == 0) continue;
            char name[33] = {};
            std::memcpy(name, ports[k].szPortName, sizeof ports[k].szPortName);
            PreparePort(name);
            int portIndex = -1;
            StLogRequest_t req;
            std::memset(&req, 0, sizeof req);
            // A port without an index gets neither held output nor the RTCM 2.3 parity correction
            // further down.
            if (m_pclRegistry->FindPortIndex(name, &portIndex) != 0) portIndex = -1;
            // The test for a zero period also protects the remainder operations below from a
            // division by zero.
            const bool delayed = portIndex >= 0 && m_pclRegistry->GetRequest(m_aiLogIndex[i], portIndex, &req) == 1 &&
                                 req.uiOffset != 0 && req.uiPeriod != 0;
            const int32_t id = static_cast<int32_t>(entry->uiMsgId);
            const bool rtcm23 = GetRTCMTYPE(id) == 2;
            const int slot23 = CorrectionOutputSlot(ports[k].ucPortAddr);
            int outLen = 0;
            // Read before the handler runs, because Rechain needs the parity state the words were
            // made with, and the handler may advance it.
            uint8_t chainStart = m_clRtcm23.Stream().State(slot23);
            // Output held back by the request's offset: made at the multiple
            // of the period, sent at the offset. Nothing is made at the
            // offset itself, so that a stateful stream (the RTCM 2.3 parity
            // chain and sequence numbers) only ever holds what is sent.
            int held = -1;
            if (delayed) held = FindDelayed(id, portIndex);
            // With a period of 10000 ms and an offset of 2000 ms, output made at 120000 is held
            // and goes out at 122000, where the remainder is 2000. The time is at least the offset
            // here, so subtracting the offset cannot wrap below zero.
            if (delayed && t % req.uiPeriod == req.uiOffset) {
                // Only the output made at this period's start goes out: one
                // made for a request since taken away (or before a gap in
                // the epochs) would send old corrections as new ones.
                if (held < 0 || m_astDelayed[held].iLength < 0 || m_astDelayed[held].usMadeWeek != h.usWeek ||
                    m_astDelayed[held].uiMadeMs != t - req.uiOffset)
                    continue;
                outLen = m_astDelayed[held].iLength;
                chainStart = m_astDelayed[held].ucChainStart;
                std::memcpy(body, m_astDelayed[held].aucData, static_cast<size_t>(outLen));
                m_astDelayed[held].iLength = -1; // sent once
            } else {
                if (entry->pfnHandler(record, length, &ports[k], body, &outLen, entry) != 0) continue;
                if (outLen < 0 || outLen > ZOL_LOG_OUT_CAPACITY) continue;
                // A delayed log that comes due at neither the period's start nor the offset falls
                // through and is sent at once.
                if (delayed && t % req.uiPeriod == 0) {
                    // An output longer than a slot is not held (it would come
                    // out cut) but sent at once, so that it is not lost.
                    if (outLen <= NRTCM_DELAY_BYTES) {
                        // Testing one slot is enough: slots are taken in order and freed together
                        // by ClearHistory, so if the next one is in use, all are.
                        if (held < 0 && m_astDelayed[m_iNextDelayed].iLogId == 0) {
                            held = m_iNextDelayed;
                            m_iNextDelayed = (m_iNextDelayed + 1) % NRTCM_DELAY_SLOTS;
                        }
                        if (held >= 0) {
                            m_astDelayed[held].iLogId = id;
                            m_astDelayed[held].iPortIndex = portIndex;
                            m_astDelayed[held].iLength = outLen;
                            // Kept with the data, since other output may move the stream's parity
                            // state on before this one is sent.
                            m_astDelayed[held].ucChainStart = chainStart;
                            m_astDelayed[held].usMadeWeek = h.usWeek;
                            m_astDelayed[held].uiMadeMs = t;
                            std::memcpy(m_astDelayed[held].aucData, body, static_cast<size_t>(outLen));
                        }
                        continue; // held, or dropped without a free slot
                    }
                    if (held >= 0) m_astDelayed[held].iLength = -1; // nothing to send again at the offset
                }
            }
            // RTCM 2.3 words follow the parity chain of what this port was
            // last sent, whatever was made in between.
            if (rtcm23 && portIndex >= 0 && portIndex < ZOL_LOG_PORTS_MAX)
                m_aucRtcm23Wire[portIndex] = CRTCMV23StreamOut::Rechain(reinterpret_cast<uint8_t*>(body), outLen,
                                                                        chainStart, m_aucRtcm23Wire[portIndex]);
            // A fixed position the solution contradicts: the text follows the
            // frames, so a decoder that hunts for its sync byte keeps them.
            const uint32_t solStatus = g_pstZolEnviroment != nullptr ? g_pstZolEnviroment->stLatestPosition.uiStatus : 0;
            // Appended after the parity correction, which must cover the frames alone. The
            // terminating zero is left out, and the text is dropped if it no longer fits the
            // output.
            if ((solStatus == kIntegrityWarning || solStatus == kInvalidFix) &&
                outLen + static_cast<int>(sizeof kFixWarning) - 1 <= ZOL_LOG_OUT_CAPACITY) {
                std::memcpy(body + outLen, kFixWarning, sizeof kFixWarning - 1);
                outLen += static_cast<int>(sizeof kFixWarning - 1);
            }
            msg->uiType = ECommDataTyp_LOGOUT;
            msg->uiSeq = 0;
            // The size includes the buffer header, and Send is given the same total.
            msg->uiSize = static_cast<uint32_t>(outLen) + ZOL_BUF_HEADER_SIZE;
            // A failure is logged and the next port is served; the output is not tried again, as a
            // held one has already given up its slot.
            if (m_pclComm->Send(name, ECommType_Data, sendBuffer, msg->uiSize) != 0)
                vl_SysLog(0, "ZOLMain send data to %s failed. \r\n", name);
        }
    }
    // Ends the request made by RequestStationOnce. The early returns above leave it standing for
    // the next pass.
    iForceOutput = 0;
    return 0;
}
