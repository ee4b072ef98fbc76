/*
 * Collects raw inertial samples between epochs and reduces them to one frame per request. Each
 * decoder works as an accumulator: input calls append to fixed arrays, BuildImuFrame averages or
 * scales what is stored, and then ClearSamples empties the arrays whether or not a frame came out.
 * Presence bits record which sample groups have arrived and decide whether a frame can be built.
 * Both decoders log through the text buffer of the base class, which the caller drains separately.
 * Nothing here locks, so input, build and text calls on one object must not overlap.
 */
#include "engines/relative/imu/ImuMeas.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "common/util/ByteOrder.h"

namespace {

// Keeps the low 32 bits, as a 32-bit millisecond counter does.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Truncation toward zero, limited to the 32-bit range (and 0 for NaN).
int32_t TruncateToInt32(double v)
{
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases
    // are settled before the cast. 2.9 gives 2 and -2.9 gives -2.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The row index equals the mode number. Row 0 has decimation 0, which BuildImuFrame would divide
// by, so SetMode never selects it.
constexpr StAdiModeRow_t kAdiDefaultModes[3] = {{0, 0, 0}, {1, 2460, 2}, {2, 4250, 3}};

}  // namespace

// --- base -----------------------------------------------------------------

CL_INSMEAS::CL_INSMEAS()
{
    std::memset(m_acText, 0, sizeof(m_acText));
}

// The returned pointer refers to the member buffer itself. The next appended line overwrites it
// from the start, so the caller must use or copy the text first. When nothing is pending,
// *puLength is left as it was.
const char* CL_INSMEAS::TakeDebugText(uint32_t* puLength)
{
    if (m_uTextLength == 0) return nullptr;
    if (puLength != nullptr) *puLength = m_uTextLength;
    m_uTextLength = 0;
    return m_acText;
}

void CL_INSMEAS::Reset()
{
    m_uTextLength = 0;
    m_iDebug = 0;
}

void CL_INSMEAS::AppendDebug(const char* pszFormat, ...)
{
    if (m_iDebug == 0) return;
    char line[256];
    va_list ap;
    va_start(ap, pszFormat);
    const int n = std::vsnprintf(line, sizeof(line), pszFormat, ap);
    va_end(ap);
    // vsnprintf returns the length the full line needs, so a value of 256 or more means the line
    // was cut; such a line is dropped.
    if (n <= 0 || static_cast<uint32_t>(n) >= sizeof(line)) return;
    // m_uTextLength never exceeds DEBUG_TEXT_SIZE, so this unsigned subtraction cannot wrap.
    if (static_cast<uint32_t>(n) > DEBUG_TEXT_SIZE - m_uTextLength) return;
    std::memcpy(m_acText + m_uTextLength, line, static_cast<size_t>(n));
    m_uTextLength += static_cast<uint32_t>(n);
}

// --- BMI055 ---------------------------------------------------------------

CL_IMUMEAS_BMI055::CL_IMUMEAS_BMI055()
{
    ClearSamples();
    m_ucValid = 1;
}

void CL_IMUMEAS_BMI055::ClearSamples()
{
    m_iKind0Time_ms = 0;
    m_iKind1Time_ms = 0;
    std::memset(m_astKind0, 0, sizeof(m_astKind0));
    std::memset(m_astKind1, 0, sizeof(m_astKind1));
    m_ucKind0Count = 0;
    m_ucKind1Count = 0;
    m_ucPresence = 0;
}

// The base Reset is not virtual. A call through a CL_INSMEAS pointer would clear only the text
// state and keep the samples.
void CL_IMUMEAS_BMI055::Reset()
{
    CL_INSMEAS::Reset();
    m_ucValid = 1;
    ClearSamples();
}

int CL_IMUMEAS_BMI055::InputRawPacket(const uint8_t* pPacket, uint32_t uBytes)
{
    if (pPacket == nullptr || uBytes < BMI055_PACKET_HEADER) return BMI055_PACKET_BAD;
    const uint8_t kind = pPacket[0];
    int result = BMI055_PACKET_STORED;

    if (kind == 0 || kind == 1) {
        // The length counts sample bytes after the header. The division by 6 ignores an incomplete
        // sample at the end.
        const uint32_t length = LoadLe<uint16_t>(pPacket + 2);
        const uint32_t capacity = kind == 0 ? BMI055_KIND0_CAPACITY : BMI055_KIND1_CAPACITY;
        const uint32_t samples = length / sizeof(StImuRawSample_t);
        // The length field is checked against the bytes received and the
        // buffer before anything is copied.
        if (length > uBytes - BMI055_PACKET_HEADER || samples > capacity) return BMI055_PACKET_BAD;

        // Seconds and microseconds become milliseconds, rounded to nearest: 12 s and 345678 us
        // give 12000 + 346178 / 1000 = 12346. The 64-bit arithmetic holds the product before
        // Wrap32 cuts it.
        const int64_t time_ms =
            static_cast<int64_t>(LoadLe<int32_t>(pPacket + 4)) * 1000 + (static_cast<int64_t>(LoadLe<int32_t>(pPacket + 8)) + 500) / 1000;
        StImuRawSample_t* buffer = kind == 0 ? m_astKind0 : m_astKind1;
        // count and stamp are references to members, so ClearSamples below zeroes them too; only
        // the local copy "at" has to be reset by hand.
        uint8_t& count = kind == 0 ? m_ucKind0Count : m_ucKind1Count;
        int32_t& stamp = kind == 0 ? m_iKind0Time_ms : m_iKind1Time_ms;

        stamp = Wrap32(time_ms);
        uint32_t at = count;
        // Reaching the capacity exactly also restarts. With 50 kind 0 samples stored, a packet of
        // 10 leaves only those 10, and the other kind must arrive again before a frame can be
        // built.
        if (count + samples >= capacity) {
            // Restart both buffers with this packet's samples; its time is not kept.
            ClearSamples();
            at = 0;
            result = kind == 0 ? BMI055_PACKET_KIND0_RESTART : BMI055_PACKET_KIND1_RESTART;
        }
        const uint8_t* src = pPacket + BMI055_PACKET_HEADER;
        for (uint32_t i = 0; i < samples; ++i, src += 6) {
            for (int a = 0; a < 3; ++a) buffer[at + i].asValue[a] = static_cast<int16_t>(LoadLe<uint16_t>(src + 2 * a));
        }
        count = static_cast<uint8_t>(at + samples);
        m_ucPresence |= kind == 0 ? PRESENT_KIND0 : PRESENT_KIND1;
    } else {
        // Any other kind byte discards the samples of both kinds.
        ClearSamples();
        result = BMI055_PACKET_RESET;
    }
    AppendDebug("Raw Samples:%d,%d,%d,%d\r\n", m_iKind1Time_ms, m_iKind0Time_ms, m_ucKind1Count, m_ucKind0Count);
    return result;
}

int CL_IMUMEAS_BMI055::BuildImuFrame(uint32_t uFrameNumber, int32_t iEpochTime_ms, StBmi055ImuFrame_t* pFrame)
{
    int status = BMI055_FRAME_INCOMPLETE;
    if (pFrame != nullptr) std::memset(pFrame, 0, sizeof(*pFrame));
    const uint8_t both = PRESENT_KIND0 | PRESENT_KIND1;
    if (pFrame != nullptr && (m_ucPresence & both) == both) {
        // The 64-bit difference cannot overflow even when the two times lie at opposite ends of
        // the 32-bit range.
        const int64_t d0 = static_cast<int64_t>(iEpochTime_ms) - m_iKind0Time_ms;
        const int64_t d1 = static_cast<int64_t>(iEpochTime_ms) - m_iKind1Time_ms;
        // A skew of exactly 50 ms still passes. A stale frame is filled in like a good one, so the
        // caller has to check the status.
        status = (d0 > BMI055_MAX_TIME_SKEW_MS || d0 < -BMI055_MAX_TIME_SKEW_MS || d1 > BMI055_MAX_TIME_SKEW_MS ||
                  d1 < -BMI055_MAX_TIME_SKEW_MS)
                     ? BMI055_FRAME_STALE
                     : BMI055_FRAME_OK;
        const uint32_t n0 = m_ucKind0Count > BMI055_KIND0_CAPACITY ? BMI055_KIND0_CAPACITY : m_ucKind0Count;
        const uint32_t n1 = m_ucKind1Count > BMI055_KIND1_CAPACITY ? BMI055_KIND1_CAPACITY : m_ucKind1Count;
        pFrame->uFrameNumber = uFrameNumber;
        pFrame->iEpochTime_ms = iEpochTime_ms;
        pFrame->iKind0Time_ms = m_iKind0Time_ms;
        pFrame->iKind1Time_ms = m_iKind1Time_ms;
        pFrame->ucKind0Count = static_cast<uint8_t>(n0);
        pFrame->ucKind1Count = static_cast<uint8_t>(n1);
        for (int a = 0; a < 3; ++a) {
            // 60 samples of magnitude 32768 sum to 1966080, well inside 32 bits.
            int32_t s0 = 0, s1 = 0;
            for (uint32_t i = 0; i < n0; ++i) s0 += m_astKind0[i].asValue[a];
            for (uint32_t i = 0; i < n1; ++i) s1 += m_astKind1[i].asValue[a];
            // A packet with no samples still sets its presence bit, so the count can be 0 here and
            // the divisor becomes 1. Integer division drops the fraction toward zero: -7 / 2 gives
            // -3.
            pFrame->aiKind0Average[a] = s0 / static_cast<int32_t>(n0 == 0 ? 1 : n0);
            pFrame->aiKind1Average[a] = s1 / static_cast<int32_t>(n1 == 0 ? 1 : n1);
        }
    }
    // Each frame uses only the packets since the previous request.
    ClearSamples();
    return status;
}

// --- ADIS16xxx ------------------------------------------------------------

CL_IMUMEAS_ADI16X::CL_IMUMEAS_ADI16X()
{
    std::memcpy(m_astModes, kAdiDefaultModes, sizeof(m_astModes));
    ClearSamples();
    m_ucValid = 1;
    m_uActiveRow = 1;
}

void CL_IMUMEAS_ADI16X::ClearSamples()
{
    std::memset(m_astSamples, 0, sizeof(m_astSamples));
    m_ucCount = 0;
    m_ucPresence = 0;
    m_dFirstTime_s = 0.0;
}

// The mode table is not reloaded, so a decimation given to SetMode survives a reset although the
// active row returns to 1.
void CL_IMUMEAS_ADI16X::Reset()
{
    CL_INSMEAS::Reset();
    ClearSamples();
    m_ucValid = 1;
    m_uActiveRow = 1;
}

void CL_IMUMEAS_ADI16X::AddRawSample(const int32_t aiSample[6], double dTime_s)
{
    if (aiSample == nullptr) return;
    // A 26th sample without a frame request discards the 25 before it and starts a new set, whose
    // first time is then its own.
    if (m_ucCount > ADI16X_MAX_SAMPLES - 1) ClearSamples();
    if (m_ucCount == 0) m_dFirstTime_s = dTime_s;
    StAdiRawSample_t& s = m_astSamples[m_ucCount];
    for (int a = 0; a < 3; ++a) {
        s.aiGroup1[a] = aiSample[a];
        s.aiGroup2[a] = aiSample[a + 3];
    }
    ++m_ucCount;
    m_ucPresence |= 3;
    AppendDebug("RawSample:%.6lf,[%d,%d,%d],[%d,%d,%d]\r\n", dTime_s, aiSample[0], aiSample[1], aiSample[2],
                aiSample[3], aiSample[4], aiSample[5]);
}

int CL_IMUMEAS_ADI16X::BuildImuFrame(int32_t iFrameTime_ms, StAdiImuFrame_t* pFrame)
{
    int result = 1;
    if (pFrame != nullptr && (m_ucPresence & 3) == 3 && m_ucCount > 0) {
        // 64-bit sums: 25 samples of full-range 32-bit values overflow 32 bits.
        long long g1[3] = {0, 0, 0}, g2[3] = {0, 0, 0};
        for (uint32_t i = 0; i < m_ucCount; ++i)
            for (int a = 0; a < 3; ++a) {
                g1[a] += m_astSamples[i].aiGroup1[a];
                g2[a] += m_astSamples[i].aiGroup2[a];
            }
        AppendDebug("IMUFrame:%d,%d,[%lld,%lld,%lld],[%lld,%lld,%lld]\r\n", iFrameTime_ms, m_ucCount, g1[0], g1[1],
                    g1[2], g2[0], g2[1], g2[2]);
        const StAdiModeRow_t& row = m_astModes[m_uActiveRow];
        // Scale for the sums. In mode 1 with 10 samples it is 2460 * 0.005 / (10 * 2) = 0.615, so
        // a sum of 1001 becomes -615 after negation and truncation.
        const double x = row.iRateNumerator * 0.005 / (static_cast<double>(m_ucCount) * row.iDecimation);
        pFrame->dTime_s = iFrameTime_ms / 1000.0;
        pFrame->uCount = m_ucCount;
        // Sensor axes to frame axes: x and y exchanged, all three negated.
        pFrame->aiGroup1[0] = TruncateToInt32(-static_cast<double>(g1[1]) * x);
        pFrame->aiGroup1[1] = TruncateToInt32(-static_cast<double>(g1[0]) * x);
        pFrame->aiGroup1[2] = TruncateToInt32(-static_cast<double>(g1[2]) * x);
        pFrame->aiGroup2[0] = TruncateToInt32(-static_cast<double>(g2[1]) * x);
        pFrame->aiGroup2[1] = TruncateToInt32(-static_cast<double>(g2[0]) * x);
        pFrame->aiGroup2[2] = TruncateToInt32(-static_cast<double>(g2[2]) * x);
        result = 0;
    }
    // Runs on the failure path as well, so a call with a null pFrame also loses the stored
    // samples.
    ClearSamples();
    return result;
}

// The scale is looked up when a frame is built, so a change also applies to samples already
// stored. Other modes are ignored without notice.
void CL_IMUMEAS_ADI16X::SetMode(int32_t iMode, int32_t iDecimation)
{
    if (iMode != 1 && iMode != 2) return;
    if (iDecimation > 0) m_astModes[iMode].iDecimation = iDecimation;
    m_uActiveRow = static_cast<uint32_t>(iMode);
}
