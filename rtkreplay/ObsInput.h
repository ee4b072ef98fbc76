// Observation epochs as rtkreplay takes them: the RINEX reader's epochs with
// every value in its header column (0 when blank) and the loss-of-lock digit
// (0 when blank), in fixed arrays so that an epoch is read without the
// replay allocating.
#ifndef RTKREPLAY_OBSINPUT_H
#define RTKREPLAY_OBSINPUT_H

#include <cstdint>
#include <string>

#include "gnss/rinex/RinexObs.h"

constexpr int kObsMaxTypes = 64;
constexpr int kObsMaxSats = 128;

// No member initializers: an epoch made with `new ReplayEpoch` leaves its
// 75 kB of satellites untouched until Next writes them (every column of a
// satellite's system, which is all that is read of it); one made with
// make_unique or `{}` is all zeros.
struct ReplaySatObs {
    char sys;  // G, R, E, C, J, S, I
    int prn;
    double val[kObsMaxTypes];  // 0 = blank
    uint8_t lli[kObsMaxTypes];
};

struct ReplayEpoch {
    int week = 0;
    double sow = 0.0;
    int count = 0;
    ReplaySatObs sat[kObsMaxSats];
};

class ObsInput {
public:
    explicit ObsInput(rinex::Report report) : m_Reader(report), m_Report(std::move(report)) {}

    // Opens the file and reads its header; false (reported) when it cannot.
    bool Open(const std::string& path) { return m_Reader.Open(path); }
    // Next epoch; false at the end of the file. An epoch with more
    // satellites than an epoch holds is reported and skipped.
    bool Next(ReplayEpoch& ep);
    // Column of an observation code of a system: RINEX 3 codes ("C1C") in a
    // RINEX 3 file, RINEX 2 types ("C1", "P2") in a RINEX 2 file; -1 when the
    // file has no such column.
    int TypeIndex(char sys, const char* code) const;

    double Version() const { return m_Reader.Header().dVersion; }
    // The header's approximate position; false when it gives none (or zeros).
    bool ApproxPos(double* xyz) const;
    // GLONASS frequency number of a slot from the header; false when not given.
    bool GloFrequency(int slot, int* k) const;

private:
    rinex::ObsReader m_Reader;
    rinex::Report m_Report;
    rinex::ObsEpoch m_Epoch;
};

#endif
