/*
 * Computes a position from the satellites of one system and publishes it as a best-solution
 * record. Init picks the system, commands change the settings and the engines' state, and an epoch
 * that is due runs through Calc: the observations are filtered into m_stEpoch, the RTK engine runs
 * on them, and the single-point engine supplies the record when the RTK solution is not usable.
 * Both engines read the same filtered epoch, so it has to be built before either runs. The
 * solution states are reset at the end of each calculation, so that one epoch's result does not
 * pass for the next one's.
 */
#include "modules/single/SingleSystemBest.h"
#include "common/device/Oem4Header.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "modules/best/LogBestStaInfo.h"
#include "logs/solution/convert/SolutionConverters.h"
#include "main/env/ZolEnvironment.h"
#include "common/geoid/zol_geoid.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "modules/rtk/RTKMatched.h"
#include "modules/rtk/RtkCorrectionAge.h"
#include "gnss/sollog/SolutionLogBodies.h"
#include "common/util/zol_util.h"

namespace {

constexpr uint32_t kPvtNoResult = 20;

enum : uint32_t {
    kCmdMode = 7,
    kCmdFix = 44,
    kCmdConfigRtk = 97,
    kCmdDgpsTimeout = 127,
    kCmdConfigPosave = 173,
    kCmdUndulation = 214,
    kCmdMovingBase = 763,
    kCmdRtkTimeout = 910,
    kCmdHeading = 5020,
};

// Per system code: the satellite indices kept, the GGA name and the record
// slot in the environment.
struct StSystemRow_t {
    uint32_t uiCode;
    unsigned uFirst, uLast;
    const char* pszGga;
    int iSlot;
};
constexpr StSystemRow_t kSystems[] = {
    {SINGLE_SYSTEM_GPS, 1, 37, "GPSGGA", SINGLE_RECORD_GPS},
    {SINGLE_SYSTEM_BDS, 161, 223, "BDGGA", SINGLE_RECORD_BDS},
    {SINGLE_SYSTEM_GLO, 38, 61, "GLGGA", SINGLE_RECORD_GLO},
    {SINGLE_SYSTEM_GAL, 75, 110, "GAGGA", SINGLE_RECORD_GAL},
};

const StSystemRow_t* RowOf(uint32_t code)
{
    for (const StSystemRow_t& r : kSystems)
        if (r.uiCode == code) return &r;
    return nullptr;
}

double SquaredStd(const float* s)
{
    return static_cast<double>(s[0]) * s[0] + static_cast<double>(s[1]) * s[1] + static_cast<double>(s[2]) * s[2];
}

// The command's payload, zero beyond the bytes that arrived.
struct Payload {
    // Zero filled, so a parameter missing from a short command reads as 0 and not as stack
    // contents.
    uint8_t b[64] = {};
    // Copies the bytes out because an offset need not be aligned for T. The caller keeps off plus
    // the size of T within the 64 bytes; the furthest read here is the double at 32, which ends at
    // 40.
    template <typename T> T At(int off) const
    {
        T v;
        memcpy(&v, b + off, sizeof v);
        return v;
    }
};

bool Finite3(double a, double b, double c) { return std::isfinite(a) && std::isfinite(b) && std::isfinite(c); }

} // namespace

// The reference is the record slot plus one, as Calc stores it in uiGgaNameRef, which leaves 0
// free for "no name". An unknown reference gives null.
const char* SingleSystemGgaName(uint32_t ref)
{
    for (const StSystemRow_t& r : kSystems)
        if (static_cast<uint32_t>(r.iSlot) + 1 == ref) return r.pszGga;
    return nullptr;
}

CSingleSystemBest::CSingleSystemBest()
    : m_uiRtkSetting(0), m_uiHeading(0), m_uiSystem(SINGLE_SYSTEM_NONE), m_pszGgaName(nullptr), m_pstRecord(nullptr),
      m_iRtkRuns(0)
{
    memset(&m_stSet, 0, sizeof m_stSet);
    memset(&m_stRtk, 0, sizeof m_stRtk);
    memset(&m_stEpoch, 0, sizeof m_stEpoch);
    ResetSolutions();
}

// Marks both solutions as absent through their status fields alone; the numbers of the last epoch
// stay in place, so readers have to test the status first.
void CSingleSystemBest::ResetSolutions()
{
    m_stRtk.iStatus = 1;
    m_stRtk.iVelStatus = 1;
    m_stRtk.uiMode = 0;
    m_stSet.stResult.uiStatus = kPvtNoResult;
}

int CSingleSystemBest::Init(void* arg)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    ResetSolutions();
    if (env != nullptr && env->iRtkTimeoutS > 0) m_clArtk.m_uiAgeLimit_s = static_cast<uint32_t>(env->iRtkTimeoutS);
    // Called with the environment itself as argument, Init renews the solution states and the age
    // limit but keeps the system chosen earlier. Other arguments point to an int system code, and
    // null leaves the instance without a system.
    if (arg == static_cast<void*>(env) && env != nullptr) return 0;
    m_uiSystem = SINGLE_SYSTEM_NONE;
    m_pszGgaName = nullptr;
    m_pstRecord = nullptr;
    if (arg == nullptr) return 0;
    m_uiSystem = static_cast<uint32_t>(*static_cast<const int*>(arg));
    const StSystemRow_t* row = RowOf(m_uiSystem);
    if (row != nullptr) {
        m_pszGgaName = row->pszGga;
        if (env != nullptr) m_pstRecord = &env->astSingleSolution[row->iSlot];
    }
    return 0;
}

bool CSingleSystemBest::Keeps(unsigned sat) const
{
    // Without a known system no satellite is kept, and the engines are given an epoch with no
    // observations.
    const StSystemRow_t* row = RowOf(m_uiSystem);
    return row != nullptr && sat >= row->uFirst && sat <= row->uLast;
}

void CSingleSystemBest::ClearFixedPosition()
{
    m_clPvt.ClearFixedPosition();
    m_stSet.ucFixed = 0;
    memset(&m_stSet.stFix, 0, sizeof m_stSet.stFix);
}

void CSingleSystemBest::SetFixedPosition(double lat, double lon, double height)
{
    // The height comes in above the geoid and the engine takes it above the ellipsoid: 50 m with
    // an undulation of 10 m is set as 60 m. RunPvt takes the undulation off again on the way out.
    // The sum is formed here once, so a later change of undulation does not move a position
    // already set.
    const double pos[3] = {lat, lon, height + GetUndulation(lat, lon)};
    m_clPvt.SetFixedPosition(pos);
    m_stSet.ucFixed = 1;
}

int CSingleSystemBest::OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size)
{
    if (env == nullptr || msg == nullptr || size <= 0 || m_pclComm == nullptr) return 2;
    // Too short to hold a command id, so it goes to the log handling alone.
    if (size < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) {
        OnLogCommand(env, msg, size);
        return 0;
    }
    const uint8_t* body = reinterpret_cast<const uint8_t*>(ZolBufBody(msg));
    uint32_t id;
    memcpy(&id, body + offsetof(StCmdHeader_t, uiCmdId), sizeof id);
    Payload p;
    const int n = size - ZOL_BUF_HEADER_SIZE - ZOL_CMD_HEADER_SIZE;
    // The size test above keeps n from being negative, and the copy stops at the buffer's 64 bytes
    // however long the command is.
    memcpy(p.b, body + ZOL_CMD_HEADER_SIZE, static_cast<size_t>(n < static_cast<int>(sizeof p.b) ? n : sizeof p.b));
    const uint32_t w = p.At<uint32_t>(0);
    switch (id) {
    // Mode 2 fixes the position carried in the command; if that is not finite, an earlier fixed
    // position stays. Modes 5 to 9 raise the heading flag, which keeps RunRtk from using the
    // engine, while 2, 3, 4 and 10 lower it. Mode 1 leaves the flag as it is.
    case kCmdMode:
        if (w == 1) {
            ClearFixedPosition();
        } else if (w == 2) {
            const double lat = p.At<double>(16), lon = p.At<double>(24), h = p.At<double>(32);
            if (Finite3(lat, lon, h)) SetFixedPosition(lat, lon, h);
            m_uiHeading = 0;
        } else if (w == 3 || w == 4 || w == 10) {
            m_uiHeading = 0;
            ClearFixedPosition();
        } else if (w >= 5 && w <= 9) {
            m_uiHeading = 1;
            ClearFixedPosition();
        }
        return 0;
    // A position is handed to the engine and also ends heading; "none" releases the engine. Any
    // other kind is just stored in the set, with no effect on the engine.
    case kCmdFix: {
        StFixPosition_t fix;
        memcpy(&fix, p.b, sizeof fix);
        if (fix.ulKind == FIXTYPE_POSITION) {
            // A non-finite position fixes nothing.
            if (!Finite3(fix.dValue1, fix.dValue2, fix.dValue3)) return 0;
            SetFixedPosition(fix.dValue1, fix.dValue2, fix.dValue3);
            m_uiHeading = 0;
        } else if (fix.ulKind == FIXTYPE_NONE) {
            m_clPvt.ClearFixedPosition();
            m_stSet.ucFixed = 0;
        }
        m_stSet.stFix = fix;
        return 0;
    }
    // The same word restarts the engine and is kept as the setting; with 2, RunRtk returns before
    // it reaches the engine.
    case kCmdConfigRtk:
        m_clArtk.Reset(static_cast<int>(w));
        m_uiRtkSetting = w;
        return 0;
    // Written to the environment as well, so the new time-out is not confined to this instance.
    case kCmdDgpsTimeout:
        env->iDgpsTimeoutS = static_cast<int>(w);
        m_clPvt.SetDgpsTimeout(static_cast<double>(w));
        return 0;
    case kCmdConfigPosave:
        if (w == 1) ClearFixedPosition();
        return 0;
    case kCmdUndulation:
        if (w == 1) SetUndulation(p.At<float>(4));
        else ResetUndulation();
        return 0;
    case kCmdMovingBase:
        if (w == 1) {
            ClearFixedPosition();
            m_uiHeading = 0;
        }
        return 0;
    case kCmdRtkTimeout:
        m_clArtk.m_uiAgeLimit_s = w;
        return 0;
    // Switching heading on also sets the RTK setting to 0. Switching it off does not bring the
    // former setting back; that takes another RTK configuration command.
    case kCmdHeading:
        if (w == 1) {
            m_uiRtkSetting = 0;
            m_uiHeading = 1;
        } else {
            m_uiHeading = 0;
        }
        return 0;
    default: break;
    }
    // Reached by ids without a case above; the handled ones return before this.
    OnLogCommand(env, msg, size);
    return 0;
}

void CSingleSystemBest::OnTimeWentBack(StZolEnviroment_t*, const GPSTime& stNow) { m_clPvt.TimeWentBack(stNow); }

int CSingleSystemBest::OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int, int)
{
    if (env == nullptr || package == nullptr || m_pclComm == nullptr) return 2;
    OEM4_BINARY_HEADER* H = reinterpret_cast<OEM4_BINARY_HEADER*>(&env->stRangeEpoch.stHeader);
    const OEM4_BINARY_HEADER* T = &env->stSystemRecord.stTimeRef;
    // Both tests run: a due test keeps its module's epoch state.
    const int d1 = IsEpochDue(H, T);
    const int d2 = env->clDriveAllCalc.IsEpochDue(H, T);
    const bool drive = d2 == 1 && env->iNmeaMultiSentence == 1 &&
                       (m_uiSystem == SINGLE_SYSTEM_GPS || m_uiSystem == SINGLE_SYSTEM_BDS);
    // The shared timer can start a calculation that this instance's own logs do not ask for, but
    // just for GPS and BDS and with multi-sentence output at 1. The other systems wait for their
    // own logs.
    if (d1 != 1 && !drive) return 0;
    return Calc(env);
}

// Packs the kept observations to the front in their original order. The count is capped at
// MAX_RANGE_OBS and the write position cannot pass the read position. Entries beyond uiObsCount
// are left over from earlier epochs and must not be read.
void CSingleSystemBest::BuildSystemEpoch(const StRangeEpoch_t& E)
{
    memcpy(&m_stEpoch.stHeader, &E.stHeader, sizeof m_stEpoch.stHeader);
    m_stEpoch.uiObsCount = 0;
    const uint32_t n = E.uiObsCount < static_cast<uint32_t>(MAX_RANGE_OBS) ? E.uiObsCount : MAX_RANGE_OBS;
    for (uint32_t i = 0; i < n; ++i)
        if (Keeps(E.astObs[i].usSatIndex)) m_stEpoch.astObs[m_stEpoch.uiObsCount++] = E.astObs[i];
}

// Declares the solution absent before anything else, so each early return leaves Calc with an
// unusable RTK solution and sends it on to the single-point engine.
void CSingleSystemBest::RunRtk(StZolEnviroment_t* env)
{
    m_stRtk.iStatus = 1;
    m_stRtk.uiMode = 0;
    m_stRtk.iVelStatus = 1;
    if (m_uiRtkSetting == 2 || m_uiHeading == 1) return;
    StEpochRec_t& matched = env->clRtkMatched.Result();
    if (RtkBaseIsStale(env, m_stEpoch.stHeader.usWeek, m_stEpoch.stHeader.uiMsOfWeek)) {
        // Stale base data: the engine restarts and the matched result no
        // longer counts.
        m_clArtk.Reset(1);
        // The matched result lives in the environment, so clearing its mode and type withdraws it
        // for other readers too, not just for this engine.
        matched.stSolution.uiMode = 0;
        matched.stSolution.uiPosType = 0;
        return;
    }
    if (m_clArtk.ProcessEpoch(&m_stEpoch, &env->clEphemeris[0], 0, &matched, &m_stRtk) == 1) ++m_iRtkRuns;
    // Aged before Calc judges it, so old corrections can push the solution over the variance
    // limit. A run that left a nonzero status passes through unchanged.
    AgeFastSolution(m_stRtk, RtkCorrectionAge(env, m_stEpoch.stHeader.usWeek, m_stEpoch.stHeader.uiMsOfWeek));
}

// True means that the engine has processed the epoch, not that it found a position; the caller
// still has to check the position type and the status.
bool CSingleSystemBest::RunPvt(StZolEnviroment_t* env)
{
    if (env->iRefAutoSetupMode == 1 && env->stLatestPosition.uiStatus == 0) {
        const StLatestPosition_t& ref = env->stLatestPosition;
        SetFixedPosition(ref.dLat_deg, ref.dLon_deg, ref.dHeight_m);
        m_stSet.stFix = StFixPosition_t{FIXTYPE_POSITION, ref.dLat_deg, ref.dLon_deg, ref.dHeight_m};
    }
    StBBNavStores_t& nav = env->stNavStores;
    // The changed flag is read but not cleared here, so the same parameters are set again for as
    // long as it stays 1.
    if (nav.stGpsIonoUtc.ucChanged == 1) m_clPvt.SetGpsIonoParams(nav.stGpsIonoUtc.stParams);
    if (nav.stBdsIonoUtc.ucChanged == 1) m_clPvt.SetBdsIonoParams(nav.stBdsIonoUtc.stParams);
    // Comes after the fixed position and the ionosphere parameters, so the engine receives those
    // even while the time is not yet fine.
    if (m_stEpoch.stHeader.ucTimeStatus != kTimeStatusFine) return false;
    StPvtResult_t& r = m_stSet.stResult;
    m_clPvt.ProcessEpoch(&m_stEpoch, &env->clEphemeris[0], &env->stRtcmDecoderLog.stBaseEpoch, &env->stDgpsCorr,
                         nullptr, nullptr, nullptr, &r);
    // The engine's latitude and longitude are in radians, the undulation lookup takes degrees.
    const float N = GetUndulation(r.dLat * kRadToDegIcd, r.dLon * kRadToDegIcd);
    m_stSet.usWeek = m_stEpoch.stHeader.usWeek;
    m_stSet.uiMs = m_stEpoch.stHeader.uiMsOfWeek;
    r.stPos.fUndulation_m = N;
    // Turns the ellipsoidal height into one above the geoid, and may be done once per result: 60 m
    // less 10 m gives 50 m, a second pass would give 40 m.
    r.dHeight -= N;
    return true;
}

// The velocity block is not touched and keeps what InitBestSolution put there.
void CSingleSystemBest::FillFromRtk(StBestSolution_t& rec)
{
    rec.uiSource = BEST_SOURCE_FAST_RTK;
    rec.stPos = RtkPositionBlock(m_stRtk);
    // Walks the tracked count and the three bytes after it, so these four fields have to stay
    // adjacent in the position block. None may exceed the tracked count: with 12 tracked, a count
    // of 14 becomes 12.
    uint8_t* counts = &rec.stPos.ucTracked;
    for (int i = 1; i <= 3; ++i)
        if (counts[i] > counts[0]) counts[i] = counts[0];
    static_assert(sizeof(StDopSatListBody_t) == sizeof(StDopRecord_t), "one DOP body layout");
    StDopSatListBody_t dop;
    FillDopSatListRec(dop, m_stRtk);
    memcpy(&rec.stDop, &dop, sizeof rec.stDop);
    rec.afEllipse[0] = 0.0f;
    rec.afEllipse[1] = m_stRtk.stArtk.fEllipseMajor_m;
    rec.afEllipse[2] = m_stRtk.stArtk.fEllipseMinor_m;
    rec.afEllipse[3] = m_stRtk.stArtk.fEllipseOrient_deg;
}

// Reads everything from m_stSet, so RunPvt has to have filled it for this epoch.
void CSingleSystemBest::FillFromPvt(StBestSolution_t& rec)
{
    rec.uiSource = BEST_SOURCE_SINGLE_POINT;
    FillPositionRecord(&rec.stPos, &m_stSet);
    FillDopRecord(&rec.stDop, &m_stSet);
    FillVelocityRecord(&rec.stVel, &m_stSet);
    FillErrorEllipseRecord(rec.afEllipse, &m_stSet);
}

int CSingleSystemBest::Calc(StZolEnviroment_t* env)
{
    const StRangeEpoch_t& E = env->stRangeEpoch;
    vl_SysLog(7, "CSingleSystemBest %s Calc: sec=%ld.\r\n", m_pszGgaName != nullptr ? m_pszGgaName : "",
              static_cast<long>(E.stHeader.uiMsOfWeek));
    BuildSystemEpoch(E);
    RunRtk(env);

    StBestSolution_t rec;
    InitBestSolution(&rec);
    rec.uiEpochRef = BEST_EPOCH_PRIMARY;
    const StSystemRow_t* row = RowOf(m_uiSystem);
    rec.uiGgaNameRef = row != nullptr ? static_cast<uint32_t>(row->iSlot) + 1 : 0;
    rec.usWeek = E.stHeader.usWeek;
    rec.uiMs = E.stHeader.uiMsOfWeek;

    // The limit is on the sum of the three variances: 5, 5 and 7 m give 99 and pass, 6, 6 and 6 m
    // give 108 and fail. A value that is not a number fails the comparisons and so rejects the
    // solution.
    const bool rtkUsable = m_stRtk.uiMode != 0 && m_stRtk.iStatus == 0 && SquaredStd(m_stRtk.afStdNeu_m) < 100.0 &&
                           m_stRtk.fPdop < 10.0f;
    bool usable = false;
    if (rtkUsable) {
        FillFromRtk(rec);
        // The single-point engine keeps going at whole seconds.
        if (E.stHeader.uiMsOfWeek % 1000 == 0) RunPvt(env);
        memset(&m_stSet, 0, sizeof m_stSet);
        usable = true;
    } else if (RunPvt(env) && m_stSet.stResult.stPos.uiPosType != 0 && m_stSet.stResult.uiStatus == 0) {
        FillFromPvt(rec);
        usable = true;
    }

    // Seconds on a continuous scale, so the age comes out right across a week change: week 2300 at
    // 345600500 ms is 1391385600.5. The difference has to be formed in double, since a float of
    // this size moves in steps of 128 s.
    const double T = E.stHeader.usWeek * kSecondsPerWeek_s + E.stHeader.uiMsOfWeek * 0.001;
    const double B = NewestBaseTimeAt(env, T);
    const uint32_t t = rec.stPos.uiPosType;
    // Set for RTK types with a computed solution alone, and left as it was when no base time is
    // known.
    if (usable && rec.stPos.uiSolStatus == 0 && t >= 32 && t <= 50 && B > 1e-7)
        rec.stPos.fDiffAge_s = static_cast<float>(T - B);

    // Stored and offered to the logs even when neither engine gave a solution; the record then
    // carries the epoch time and the initial values, so readers have to check its status.
    if (m_pstRecord != nullptr) *m_pstRecord = rec;
    OEM4_BINARY_HEADER* H = reinterpret_cast<OEM4_BINARY_HEADER*>(const_cast<StRangeEpochHeader_t*>(&E.stHeader));
    const int result = SendLogData(env->acSendBuffer, H, &rec, static_cast<int>(sizeof rec));
    ResetSolutions();
    return result;
}
