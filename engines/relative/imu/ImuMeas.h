// Decoders of raw inertial-sensor input: they turn the sample packets of a
// BMI055 sensor, or the single samples of an ADIS16xxx-family sensor, into
// averaged or scaled IMU frames once per epoch. No I/O of their own; a debug
// text buffer can be collected by the owning module.
#ifndef RELATIVE_IMU_IMUMEAS_H
#define RELATIVE_IMU_IMUMEAS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// --- base -----------------------------------------------------------------

class CL_INSMEAS {
public:
    static constexpr uint32_t DEBUG_TEXT_SIZE = 1024;

    CL_INSMEAS();
    virtual ~CL_INSMEAS() = default;

    void SetDebugOutput(int iOn) { m_iDebug = iOn; }
    int DebugOutput() const { return m_iDebug; }
    // The pending debug text (not NUL-terminated) and its length; the text
    // is then taken (length 0). Null when nothing is pending.
    const char* TakeDebugText(uint32_t* puLength);
    // Text length 0, debug off.
    void Reset();

protected:
    // Appends one formatted line while debug output is on; a line that does
    // not fit in the space left is dropped whole.
    void AppendDebug(const char* pszFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

private:
    char m_acText[DEBUG_TEXT_SIZE];
    uint32_t m_uTextLength = 0;
    int32_t m_iDebug = 0;
};

// --- BMI055 ---------------------------------------------------------------

// One raw sample: three signed 16-bit values in the sensor's units.
struct StImuRawSample_t {
    int16_t asValue[3];
};
static_assert(sizeof(StImuRawSample_t) == 6, "raw sample is 6 bytes");

constexpr uint32_t BMI055_PACKET_HEADER = 12;   // kind, pad, length, seconds, microseconds
constexpr uint32_t BMI055_KIND0_CAPACITY = 60;
constexpr uint32_t BMI055_KIND1_CAPACITY = 48;
constexpr int32_t BMI055_MAX_TIME_SKEW_MS = 50;

// Results of CL_IMUMEAS_BMI055::InputRawPacket.
constexpr int BMI055_PACKET_STORED = 0;
constexpr int BMI055_PACKET_KIND0_RESTART = 1;
constexpr int BMI055_PACKET_KIND1_RESTART = 2;
constexpr int BMI055_PACKET_RESET = 3;
// A packet shorter than its header, whose sample length passes the bytes
// received, or with more samples than its buffer holds: dropped, nothing
// changes.
constexpr int BMI055_PACKET_BAD = 4;

// Results of CL_IMUMEAS_BMI055::BuildImuFrame.
constexpr int BMI055_FRAME_OK = 0;
constexpr int BMI055_FRAME_STALE = 2;
constexpr int BMI055_FRAME_INCOMPLETE = 10;

struct StBmi055ImuFrame_t {
    uint32_t uFrameNumber;
    uint32_t uZero;
    int32_t iEpochTime_ms;
    int32_t iKind0Time_ms;
    int32_t iKind1Time_ms;
    int32_t aiKind1Average[3];
    int32_t aiKind0Average[3];
    uint8_t ucKind0Count;
    uint8_t ucKind1Count;
};
static_assert(offsetof(StBmi055ImuFrame_t, iKind0Time_ms) == 12, "frame layout");
static_assert(offsetof(StBmi055ImuFrame_t, aiKind1Average) == 20, "frame layout");
static_assert(offsetof(StBmi055ImuFrame_t, aiKind0Average) == 32, "frame layout");
static_assert(offsetof(StBmi055ImuFrame_t, ucKind0Count) == 44, "frame layout");
static_assert(offsetof(StBmi055ImuFrame_t, ucKind1Count) == 45, "frame layout");
static_assert(sizeof(StBmi055ImuFrame_t) == 48, "frame layout");
static_assert(std::is_trivially_copyable<StBmi055ImuFrame_t>::value, "frame is a plain record");

class CL_IMUMEAS_BMI055 : public CL_INSMEAS {
public:
    static constexpr uint8_t PRESENT_KIND0 = 2;
    static constexpr uint8_t PRESENT_KIND1 = 1;

    CL_IMUMEAS_BMI055();
    ~CL_IMUMEAS_BMI055() override = default;

    // Text off and empty, valid flag 1, sample state cleared.
    void Reset();
    // One raw packet of uBytes bytes as received.
    int InputRawPacket(const uint8_t* pPacket, uint32_t uBytes);
    // Averages the samples received since the previous call into pFrame and
    // clears them.
    int BuildImuFrame(uint32_t uFrameNumber, int32_t iEpochTime_ms, StBmi055ImuFrame_t* pFrame);

    uint8_t Valid() const { return m_ucValid; }
    uint8_t Kind0Count() const { return m_ucKind0Count; }
    uint8_t Kind1Count() const { return m_ucKind1Count; }
    int32_t Kind0Time_ms() const { return m_iKind0Time_ms; }
    int32_t Kind1Time_ms() const { return m_iKind1Time_ms; }
    uint8_t Presence() const { return m_ucPresence; }

private:
    void ClearSamples();

    uint8_t m_ucValid = 1;
    int32_t m_iKind0Time_ms = 0;
    int32_t m_iKind1Time_ms = 0;
    StImuRawSample_t m_astKind0[BMI055_KIND0_CAPACITY];
    StImuRawSample_t m_astKind1[BMI055_KIND1_CAPACITY];
    uint8_t m_ucKind0Count = 0;
    uint8_t m_ucKind1Count = 0;
    uint8_t m_ucPresence = 0;
};

// --- ADIS16xxx ------------------------------------------------------------

constexpr uint32_t ADI16X_MAX_SAMPLES = 25;

struct StAdiRawSample_t {
    int32_t aiGroup1[3];
    int32_t aiGroup2[3];
};

struct StAdiImuFrame_t {
    double dTime_s;
    uint32_t uCount;
    int32_t aiGroup1[3];
    int32_t aiGroup2[3];
};

// Mode table row: mode, rate numerator, decimation.
struct StAdiModeRow_t {
    int32_t iMode;
    int32_t iRateNumerator;
    int32_t iDecimation;
};

class CL_IMUMEAS_ADI16X : public CL_INSMEAS {
public:
    CL_IMUMEAS_ADI16X();
    ~CL_IMUMEAS_ADI16X() override = default;

    // Samples and text cleared, debug off, valid flag 1, mode row 1 active.
    void Reset();
    // Six raw values (group 1: 0-2, group 2: 3-5) and the sample time (s).
    void AddRawSample(const int32_t aiSample[6], double dTime_s);
    // 0 with a frame, 1 when no sample was added; the samples are cleared.
    int BuildImuFrame(int32_t iFrameTime_ms, StAdiImuFrame_t* pFrame);
    // Modes 1 and 2 only; a positive decimation replaces the row's.
    void SetMode(int32_t iMode, int32_t iDecimation);

    uint8_t Valid() const { return m_ucValid; }
    uint8_t Count() const { return m_ucCount; }
    double FirstSampleTime_s() const { return m_dFirstTime_s; }
    const StAdiModeRow_t& ActiveMode() const { return m_astModes[m_uActiveRow]; }

private:
    void ClearSamples();

    uint8_t m_ucValid = 1;
    double m_dFirstTime_s = 0.0;
    StAdiRawSample_t m_astSamples[ADI16X_MAX_SAMPLES];
    uint8_t m_ucCount = 0;
    uint8_t m_ucPresence = 0;
    // Each decoder keeps its own copy of the mode table, so one sensor's
    // decimation setting never changes another's scale.
    StAdiModeRow_t m_astModes[3];
    uint32_t m_uActiveRow = 1;
};

#endif
