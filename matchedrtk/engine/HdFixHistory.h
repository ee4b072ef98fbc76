// Records the filter and the ambiguity resolution keep across epochs: the
// smoothed ratio, the history of fixed integers with its consistency count,
// expiry timers, per-satellite ageing and counters, and the per-slot
// observation flag byte.
#ifndef MATCHEDRTK_ENGINE_HDFIXHISTORY_H
#define MATCHEDRTK_ENGINE_HDFIXHISTORY_H

#include <cstdint>

#include "matchedrtk/engine/HdSlipDetector.h"
#include "matchedrtk/engine/HdSupport.h"

// Init sets the start value and the gain together, while SetLength changes the gain alone and
// leaves value and count as they are.
struct HdRatioFilter {
    double value = 0.0;
    double gain = 0.0;
    int32_t count = 0;

    void Init(int n, double v);
    void Reset(double v);
    void SetLength(int n);
    double Smooth(double x);
    // Gives what Smooth would return for x without changing the state.
    double Peek(double x) const { return value + (x - value) * gain; }
};
// Arithmetic mean of the first inputs, exponential smoothing afterwards.
double RatioFilterUpdate(HdRatioFilter& f, double x);

class HdFixHistory {
public:
    // Reset leaves m_Marks alone, so the marks outlive a reset of the history and are cleared
    // separately here.
    HdFixHistory() { Reset(); m_Marks.Clear(); }
    void Reset();
    // layer0 non-zero: layer 0 (slot 0), else layer 1. Returns the count.
    uint32_t Store(int layer0, const HdBitSet& S, const double* values, const uint8_t* refs);
    // Returns 1 on agreement and 0 on a mismatch, and adds to marks without clearing it, so one
    // set can gather several calls.
    int Compare(const HdBitSet& S, const double* values, const uint8_t* refs, int layer0,
                HdBitSet& marks) const;
    // lam: three factors per flag position (the first two are read).
    uint32_t Update(const HdBitSet& S0, const double* N0, const HdBitSet& S1, const double* N1,
                    const double* lam, const uint8_t* refs, const HdEpochStamp& t,
                    const HdSlipDetector& slip);
    uint32_t CheckConsistency(const HdBitSet& S0, const double* N0, const HdBitSet& S1,
                              const double* N1, const uint8_t* refs);
    int HasSystem(int layer0, int system) const;
    int IsStored(int sat, int layer0) const;

    uint8_t m_Flags0[HD_SAT_FLAGS];
    uint8_t m_Flags1[HD_SAT_FLAGS];
    // Zero means no history, which also relaxes the reference checks in Compare.
    uint32_t m_Count;
    double m_Values0[HD_SAT_FLAGS];
    double m_Values1[HD_SAT_FLAGS];
    // Reference of each system, shared by both layers; stored values are relative to it.
    uint8_t m_RefSat[HD_SYSTEMS];
    // The two lam factors of the stored reference from the last Update, or one where the system
    // had none.
    double m_Factors[HD_SYSTEMS][2];
    // Start of the current span, not the time of the last update; all zero while no span is open.
    HdEpochStamp m_Time;
    // Satellites that caused the last break.
    HdBitSet m_Marks;
};

// One-shot timer that the caller moves on with Advance; a timer that was never started counts as
// expired.
struct HdTimer {
    uint32_t limit = 0;
    uint32_t running = 0;
    uint32_t elapsed = 0;

    void Init(uint32_t seconds) { limit = 1000u * seconds; running = 0; elapsed = 0; }
    // Takes milliseconds, unlike Init, and does not touch a running count.
    void SetLimit(uint32_t ms) { limit = ms; }
    void Start() { running = 1; elapsed = 0; }
    void Stop() { running = 0; elapsed = 0; }
    void Advance(uint32_t dtMs);
    int Expired() const { return running ? 0 : 1; }
};

// Time since each flagged satellite was last refreshed; ages grow only while the flag is set.
struct HdSatAgeing {
    uint32_t limit = 0;
    HdBitSet flags;
    uint32_t ages[HD_SAT_FLAGS] = {};

    void Init(uint32_t seconds) { limit = 1000u * seconds; Clear(); }
    void SetLimit(uint32_t seconds) { limit = 1000u * seconds; }
    void Clear();
    // Replaces the set but keeps the ages, so a newly flagged satellite continues from its old
    // age; Refresh is the call that zeroes it.
    void SetFlags(const HdBitSet& set) { flags = set; }
    void Refresh(const HdBitSet& set);
    void Advance(uint32_t dtMs);
    void Remove(int sat) { flags.Reset(sat); }
    void Rekey(int system, int newRef, int oldRef);
    int IsExpired(int sat) const;
};

// Counts consecutive updates in which a satellite was in S but not in U.
struct HdSatCounter {
    uint8_t limit = 0;
    uint8_t counts[HD_SAT_FLAGS] = {};

    void Init(uint8_t l) { limit = l; Clear(); }
    void SetLimit(uint8_t l) { limit = l; }
    void Clear();
    void Update(const HdBitSet& S, const HdBitSet& U);
    int Reached(int sat) const;
    void ToSet(HdBitSet& out) const;
};

// Observation flag byte of a frequency slot.
constexpr uint8_t HD_OBS_PHASE_UNUSABLE = 0x04;
constexpr uint8_t HD_OBS_CODE_UNUSABLE = 0x08;
constexpr uint8_t HD_OBS_OUTLIER = 0x10;
constexpr uint8_t HD_OBS_BIT5 = 0x20;
constexpr uint8_t HD_OBS_LOCK_SLIP = 0x40;
constexpr uint8_t HD_OBS_MISSING = 0x80;

inline uint8_t SetObsFlags(uint8_t& flags, uint8_t value) { flags = value; return flags; }
inline uint8_t* SetObsFlagsRef(uint8_t& flags, uint8_t value) { flags = value; return &flags; }
// Returns the combined byte and stores nothing, unlike the two setters above.
inline uint8_t OrObsFlags(uint8_t flags, uint8_t value) { return static_cast<uint8_t>(flags | value); }
// The shifts here and below match the bit constants: 0x04 is bit 2 and 0x80 is bit 7.
inline int IsPhaseUnusable(uint8_t f) { return (f >> 2) & 1; }
inline int IsCodeUnusable(uint8_t f) { return (f >> 3) & 1; }
inline int IsOutlier(uint8_t f) { return (f >> 4) & 1; }
inline int ObsFlagBit5(uint8_t f) { return (f >> 5) & 1; }
inline int IsLockSlip(uint8_t f) { return (f >> 6) & 1; }
inline int IsMissing(uint8_t f) { return (f >> 7) & 1; }

#endif
