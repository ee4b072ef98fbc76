// Where an epoch stands against the last one an engine (or the dispatch)
// took: the one rule for an epoch that comes behind it. An epoch a period or
// two behind is late (it was queued behind a newer one: a half epoch re-sent
// at a 25-ms log period, an engine process busy for a moment) and is left
// out, the result held for the newer epoch standing; an epoch further behind
// means the receiver's time went back (a baseband restarted, a recording
// replayed again) and everything bound to the later time starts again.
#ifndef GNSS_TIME_EPOCHSTEP_H
#define GNSS_TIME_EPOCHSTEP_H

// The longest an epoch may come behind the last one and still be late
// rather than a step back of the receiver's time.
constexpr double kLateEpochWindow_s = 0.5;

// An epoch more than this after the last one (a recording replayed again a
// week later, a receiver off for hours) is a jump of the time: what the
// epochs built (filters, smoothing, lock history) belongs to another time
// and starts again, as at a step back.
constexpr double kTimeJump_s = 3600.0;

enum class EpochStep {
    Ahead,   // after the last one
    Same,    // at its time
    Late,    // behind it by at most kLateEpochWindow_s: left out
    Back,    // further behind: the receiver's time went back
};

// dNow_s and dLast_s on one scale (GPS week x 604800 + seconds of week).
inline EpochStep StepOfEpoch(double dNow_s, double dLast_s)
{
    if (dNow_s > dLast_s) return EpochStep::Ahead;
    if (dNow_s == dLast_s) return EpochStep::Same;
    return dLast_s - dNow_s <= kLateEpochWindow_s ? EpochStep::Late : EpochStep::Back;
}

#endif
