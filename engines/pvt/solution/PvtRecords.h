// Records of the single-point engine: the DOP record, the position status
// block (position-log body), the velocity status block (velocity-log body),
// the engine's result record and the rotated accuracy block of a propagated
// solution. Packed little-endian images read by offset by the converters.
#ifndef PVT_SOLUTION_PVTRECORDS_H
#define PVT_SOLUTION_PVTRECORDS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Sizes auiSat and the work array in ComputeDop. Changing it resizes the DOP record (28 + 70 x 4 =
// 308 bytes) and moves each field of StPvtResult_t that follows stDop.
constexpr int PVT_MAX_CHANNELS = 70;
// An ordinary finite number, not NaN, so it passes through arithmetic unnoticed; compare against
// it before using a DOP.
constexpr float DOP_NOT_AVAILABLE = 9999.0f;
constexpr uint32_t PVT_DATUM_WGS84 = 61;

// Solution status codes used by the engine.
enum ESolutionStatus_t : uint32_t {
    // The enum is 32 bits wide to match the status words in the records. The values go out as they
    // stand, so existing ones must not be renumbered.
    SOL_COMPUTED = 0,
    SOL_INSUFFICIENT_OBS = 1,
    SOL_NO_CONVERGENCE = 2,
    SOL_COLD_START = 6,
    SOL_VARIANCE = 8,
    SOL_DELTA_POS = 10,
    // FillPositionStatus sets this when the solution lies more than 50 m but less than 1000 m from
    // the fixed position.
    SOL_INTEGRITY_WARNING = 13,
    // Set when a usable fixed position is 1000 m or more away; the block then still shows the
    // fixed coordinates.
    SOL_INVALID_FIX = 19,
};

// Position and velocity types used by the engine.
enum EPosType_t : uint32_t {
    POSTYPE_NONE = 0,
    // Accompanies the fixed coordinates in the status block, including when the status is
    // SOL_INVALID_FIX.
    POSTYPE_FIXEDPOS = 1,
    POSTYPE_DOPPLER_VELOCITY = 8,
    POSTYPE_SINGLE = 16,
    // Besides naming the type, this value makes FillPositionStatus copy the station id.
    POSTYPE_PSRDIFF = 17,
    POSTYPE_SBAS = 18,
};

#pragma pack(push, 1)

// DOP log body.
struct StDopRecord_t {
    // Its square is the sum of the squares of PDOP and TDOP: 1.2 and 0.9 give 1.5.
    float fGdop;
    float fPdop;
    // ComputeDop leaves this and fHtdop at 0 on success; they become valid only after
    // ComputeLocalDop. In the default record they are 9999.
    float fHdop;
    float fHtdop;
    // Covers the clocks of all systems kept in the geometry, not just the first.
    float fTdop;
    float fElevCutoff_deg;
    // Number of design matrix rows used, at most 70, or 0 in the default record.
    uint32_t uiSatCount;
    uint32_t auiSat[PVT_MAX_CHANNELS];  // entries beyond the count are 0
};

// Position-log body.
struct StPositionStatus_t {
    uint32_t uiSolStatus;
    uint32_t uiPosType;
    // Degrees here, while StPvtResult_t holds radians. The coordinates may be those of the fixed
    // position instead of the solution, so read them together with uiPosType.
    double dLat_deg;
    double dLon_deg;
    double dHeight_m;
    // Written as 0 by FillPositionStatus, which passes the geodetic height on without a
    // correction.
    float fUndulation_m;
    uint32_t uiDatumId;
    // The three deviations are capped at 999. They are 0 when the solution is within 1000 m of the
    // fixed position, which does not mean a perfect solution.
    float fLatStd_m;
    float fLonStd_m;
    float fHeightStd_m;
    char acStationId[4];  // zero-terminated only when shorter than 4 characters
    float fDiffAge_s;
    float fSolAge_s;
    uint8_t ucTracked;
    uint8_t ucUsed;
    uint8_t ucSigCount1;
    uint8_t ucSigCount2;
    uint8_t ucReserved;
    uint8_t ucExtStatus;     // 2 broadcast ionosphere, 6 dual frequency, 8 differential
    // Bits 8 to 15 of the signal mask, while ucGpsGloMask takes bits 0 to 7. A mask of 0x0301
    // gives 0x03 here and 0x01 there; higher bits are dropped.
    uint8_t ucGalBdsMask;
    uint8_t ucGpsGloMask;
};

// Velocity-log body.
struct StVelocityStatus_t {
    uint32_t uiSolStatus;
    uint32_t uiVelType;
    float fLatency_s;
    float fAge_s;
    double dHorSpeed_mps;
    double dTrack_deg;
    double dVertSpeed_mps;
    // A drift of -1.23 gives 12 with bit 16 set, that is 65548. The scaled magnitude must stay
    // below 65536, or it would run into the sign bit.
    uint32_t uiDriftWord;   // round(|drift| x 10), bit 16 set for a negative drift
};

// The engine's result record.
struct StPvtResult_t {
    uint32_t uiStatus;              // 0
    uint32_t uiReserved4;
    uint32_t uiTimeLead;            // 8: leading word of the time image
    uint16_t usWeek;                // 12
    // Fills the two bytes after the week so that dSecOfWeek starts at 16; packing adds no padding
    // by itself.
    uint16_t usTimePad;
    double dSecOfWeek;              // 16
    double dX, dY, dZ;              // 24: ECEF, m
    double dLat, dLon, dHeight;     // 48: rad, rad, m
    // BDS comes before Galileo here, the reverse of the clock columns in ComputeDop. Index 2 is
    // BDS, while the third clock column is Galileo, so copying by index would swap the two.
    double adClock_m[4];            // 72: GPS, GLONASS, BDS, Galileo
    double adClockStd_m[4];         // 104
    double adVelEcef_mps[3];        // 136
    // The velocity components run east, north, up, but their deviations in afVelStdNeu_mps run
    // north, east, up. Pair them by name, not by position.
    double dVelEast_mps;            // 160
    double dVelNorth_mps;           // 168
    double dVelUp_mps;              // 176
    double dClockDrift_sps;         // 184
    double dTimeWithoutSol_s;       // 192
    float afPosStdEcef_m[3];        // 200
    float afPosStdNeu_m[3];         // 212: north, east, up
    float afVelStdEcef_mps[3];      // 224
    float afVelStdNeu_mps[3];       // 236
    float fElevMask_deg;            // 248
    float fDiffAgeNewest_s;         // 252
    float fDiffAgeOldest_s;         // 256
    // Same system order as adClock_m, so it also differs from the ComputeDop columns.
    uint32_t auiSysCount[4];        // 260: GPS/QZSS, GLONASS, BDS, Galileo
    uint32_t uiTracked;             // 276
    uint32_t uiExcluded;            // 280
    uint32_t uiRedundancy;          // 284
    uint8_t ucSigCount1;            // 288
    uint8_t ucSigCount2;            // 289
    // Starts at 290, so its doubles are not 8-byte aligned; dLat_deg falls at 298. Go through the
    // packed member or memcpy, not through a plain double pointer.
    StPositionStatus_t stPos;       // 290
    StVelocityStatus_t stVel;       // 362
    StDopRecord_t stDop;            // 406
    // The DOP record ends at 406 + 308 = 714; these two bytes bring uiPosType to 716.
    uint16_t usReserved714;
    uint32_t uiPosType;             // 716
    uint8_t aucFixedLead[8];        // 720
    double adFixedPos_m[3];         // 728
    double dEllipseMajor_m;         // 752
    double dEllipseMinor_m;         // 760
    double dEllipseOrient_deg;      // 768
    double dEllipseValue;           // 776
    double dClockDrift_mps;         // 784
    // A double separate from the float stDop.fHdop; writing one does not update the other.
    double dHdop;                   // 792
    double dVdop;                   // 800
    uint32_t uiConsecutiveSol;      // 808
    uint32_t uiConsecutiveVel;      // 812
    double dVelSigma0;              // 816
    double dPosSigma0;              // 824
    int16_t sRowsUsed;              // 832
    uint16_t usVelRows;             // 834
    uint32_t uiReserved836;
    // Element (i, j) is at index 3i + j, so (1, 2) is index 5, at byte 880. FillPositionStatus
    // wants the covariance in north, east, up, so this one must be rotated first.
    double adPosCov[9];             // 840: row-major ECEF
    double adVelCov[9];             // 912
    // A value of 3 means both conditions hold; test the bits separately.
    uint32_t uiFlags;               // 984: bit 0 velocity good, bit 1 good geometry
    uint8_t aucReserved988[20];
};

// Rotated accuracy block of a propagated solution.
struct StSolutionAccuracy_t {
    // RotateSolutionAccuracy leaves the header zero and does not copy the one of its source.
    uint8_t aucHeader[28];
    uint32_t auiStatus[3];          // 28
    uint8_t aucPosition[24];        // 40
    // Three floats made from three doubles, so from here on the offsets no longer match those of
    // the source record.
    float afVelNeu_mps[3];          // 64
    float afPosStdNeu_m[3];         // 76
    float afVelStdNeu_mps[3];       // 88
    // Taken from source offset 160. The two full covariances before it shrink to three deviations
    // each, which brings it to 100 here.
    uint32_t auiWords[2];           // 100
    uint8_t aucTail[8];             // 108
    uint8_t aucCounts[2];           // 116
    uint8_t aucReserved[2];
};

#pragma pack(pop)

// These checks stop the build when an edit shifts a field, since readers that go by offset would
// otherwise pick up wrong bytes without any error. A deliberate layout change has to update them
// together with those readers.
static_assert(sizeof(StDopRecord_t) == 308, "StDopRecord_t is 308 bytes");
static_assert(offsetof(StDopRecord_t, fElevCutoff_deg) == 20, "StDopRecord_t layout");
static_assert(offsetof(StDopRecord_t, uiSatCount) == 24, "StDopRecord_t layout");
static_assert(offsetof(StDopRecord_t, auiSat) == 28, "StDopRecord_t layout");

static_assert(sizeof(StPositionStatus_t) == 72, "StPositionStatus_t is 72 bytes");
static_assert(offsetof(StPositionStatus_t, dLat_deg) == 8, "StPositionStatus_t layout");
static_assert(offsetof(StPositionStatus_t, fUndulation_m) == 32, "StPositionStatus_t layout");
static_assert(offsetof(StPositionStatus_t, uiDatumId) == 36, "StPositionStatus_t layout");
static_assert(offsetof(StPositionStatus_t, fLatStd_m) == 40, "StPositionStatus_t layout");
static_assert(offsetof(StPositionStatus_t, acStationId) == 52, "StPositionStatus_t layout");
static_assert(offsetof(StPositionStatus_t, fDiffAge_s) == 56, "StPositionStatus_t layout");
static_assert(offsetof(StPositionStatus_t, fSolAge_s) == 60, "StPositionStatus_t layout");
static_assert(offsetof(StPositionStatus_t, ucTracked) == 64, "StPositionStatus_t layout");
static_assert(offsetof(StPositionStatus_t, ucExtStatus) == 69, "StPositionStatus_t layout");
static_assert(offsetof(StPositionStatus_t, ucGpsGloMask) == 71, "StPositionStatus_t layout");

static_assert(sizeof(StVelocityStatus_t) == 44, "StVelocityStatus_t is 44 bytes");
static_assert(offsetof(StVelocityStatus_t, dHorSpeed_mps) == 16, "StVelocityStatus_t layout");
static_assert(offsetof(StVelocityStatus_t, uiDriftWord) == 40, "StVelocityStatus_t layout");

// The total includes the 20 reserved bytes at the end: 988 + 20 = 1008. A new field placed there
// must shrink the reserve by its own size.
static_assert(sizeof(StPvtResult_t) == 1008, "StPvtResult_t is 1008 bytes");
static_assert(offsetof(StPvtResult_t, usWeek) == 12, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dSecOfWeek) == 16, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dX) == 24, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dLat) == 48, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dHeight) == 64, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, adClock_m) == 72, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, adClockStd_m) == 104, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, adVelEcef_mps) == 136, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dVelEast_mps) == 160, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dClockDrift_sps) == 184, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dTimeWithoutSol_s) == 192, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, afPosStdEcef_m) == 200, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, afPosStdNeu_m) == 212, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, afVelStdEcef_mps) == 224, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, afVelStdNeu_mps) == 236, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, fElevMask_deg) == 248, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, fDiffAgeNewest_s) == 252, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, auiSysCount) == 260, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, uiTracked) == 276, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, uiExcluded) == 280, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, uiRedundancy) == 284, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, ucSigCount1) == 288, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, stPos) == 290, "StPvtResult_t layout");
// Offsets inside a nested block are checked from the start of the outer record: 290 + 32 = 322.
// Growth of StPositionStatus_t would also move stVel and stDop.
static_assert(offsetof(StPvtResult_t, stPos) + offsetof(StPositionStatus_t, fUndulation_m) == 322, "undulation at 322");
static_assert(offsetof(StPvtResult_t, stPos) + offsetof(StPositionStatus_t, uiDatumId) == 326, "datum at 326");
static_assert(offsetof(StPvtResult_t, stPos) + offsetof(StPositionStatus_t, acStationId) == 342, "station at 342");
static_assert(offsetof(StPvtResult_t, stPos) + offsetof(StPositionStatus_t, fSolAge_s) == 350, "age at 350");
static_assert(offsetof(StPvtResult_t, stPos) + offsetof(StPositionStatus_t, ucTracked) == 354, "tracked at 354");
static_assert(offsetof(StPvtResult_t, stPos) + offsetof(StPositionStatus_t, ucReserved) == 358, "sources at 358");
static_assert(offsetof(StPvtResult_t, stVel) == 362, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, stVel) + offsetof(StVelocityStatus_t, dTrack_deg) == 386, "track at 386");
static_assert(offsetof(StPvtResult_t, stVel) + offsetof(StVelocityStatus_t, uiDriftWord) == 402, "drift at 402");
static_assert(offsetof(StPvtResult_t, stDop) == 406, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, stDop) + offsetof(StDopRecord_t, fPdop) == 410, "PDOP at 410");
static_assert(offsetof(StPvtResult_t, uiPosType) == 716, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, adFixedPos_m) == 728, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dEllipseMajor_m) == 752, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dEllipseValue) == 776, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dClockDrift_mps) == 784, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dHdop) == 792, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dVdop) == 800, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, uiConsecutiveSol) == 808, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, uiConsecutiveVel) == 812, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dVelSigma0) == 816, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, dPosSigma0) == 824, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, sRowsUsed) == 832, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, usVelRows) == 834, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, adPosCov) == 840, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, adVelCov) == 912, "StPvtResult_t layout");
static_assert(offsetof(StPvtResult_t, uiFlags) == 984, "StPvtResult_t layout");
// Copying the record as raw bytes is defined only while this holds; a virtual function or a
// user-written copy constructor would break it.
static_assert(std::is_trivially_copyable<StPvtResult_t>::value, "StPvtResult_t is a plain record");

// 28 + 12 + 24 + 36 + 8 + 8 + 2 + 2 = 120, where 36 covers the three float triples.
static_assert(sizeof(StSolutionAccuracy_t) == 120, "StSolutionAccuracy_t is 120 bytes");
static_assert(offsetof(StSolutionAccuracy_t, afVelNeu_mps) == 64, "StSolutionAccuracy_t layout");
static_assert(offsetof(StSolutionAccuracy_t, afPosStdNeu_m) == 76, "StSolutionAccuracy_t layout");
static_assert(offsetof(StSolutionAccuracy_t, afVelStdNeu_mps) == 88, "StSolutionAccuracy_t layout");
static_assert(offsetof(StSolutionAccuracy_t, auiWords) == 100, "StSolutionAccuracy_t layout");
static_assert(offsetof(StSolutionAccuracy_t, aucCounts) == 116, "StSolutionAccuracy_t layout");

#endif
