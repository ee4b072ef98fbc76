/*
 * Copies the RINEX reader's epochs into the caller's fixed arrays and answers header questions
 * from the same reader. Callers look up a column once with TypeIndex and then use it to index the
 * val and lli arrays that Next fills, so both must number columns alike.
 */
#include "rtkreplay/ObsInput.h"

#include <cstring>

bool ObsInput::Next(ReplayEpoch& ep)
{
    while (m_Reader.Next(m_Epoch)) {
        if (m_Epoch.aSat.size() > static_cast<size_t>(kObsMaxSats)) {
            if (m_Report) m_Report(3, "line " + std::to_string(m_Epoch.iLine) + ": too many satellites, epoch skipped");
            continue;
        }
        ep.week = m_Epoch.iWeek;
        ep.sow = m_Epoch.dSow;
        // The caller reuses one epoch, so entries from count on may still hold an earlier epoch's
        // satellites.
        ep.count = 0;
        for (const rinex::SatObs& s : m_Epoch.aSat) {
            ReplaySatObs& so = ep.sat[ep.count++];
            so.sys = s.cSys;
            so.prn = s.iPrn;
            const size_t n = s.aValue.size() < static_cast<size_t>(kObsMaxTypes) ? s.aValue.size() : kObsMaxTypes;
            for (size_t k = 0; k < n; ++k) {
                const rinex::ObsValue& v = s.aValue[k];
                so.val[k] = v.bPresent ? v.dValue : 0.0;
                so.lli[k] = static_cast<uint8_t>(v.iLli > 0 ? v.iLli : 0);
            }
        }
        return true;
    }
    // ep is untouched here: at the base file's end, Replay::Run still compares the last base
    // epoch's time.
    return false;
}

int ObsInput::TypeIndex(char sys, const char* code) const
{
    const rinex::ObsHeader& h = m_Reader.Header();
    const auto it = h.mTypes.find(sys);
    if (it == h.mTypes.end()) return -1;
    std::string want = code;
    if (h.dVersion < 3.0) {
        // The reader names RINEX 2 columns by their RINEX 3 codes.
        if (want.size() != 2) return -1;
        want = rinex::Rinex2Code(sys, want);
        if (want.empty()) return -1;
    }
    const std::vector<std::string>& t = it->second;
    // Same limit as in Next: with 70 types, columns 64 to 69 are never copied, so they give -1.
    for (size_t k = 0; k < t.size() && k < static_cast<size_t>(kObsMaxTypes); ++k)
        if (t[k] == want) return static_cast<int>(k);
    return -1;
}

bool ObsInput::ApproxPos(double* xyz) const
{
    const double* p = m_Reader.Header().adApproxXyz;
    // xyz is written only on success.
    if (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0) return false;
    std::memcpy(xyz, p, 3 * sizeof(double));
    return true;
}

bool ObsInput::GloFrequency(int slot, int* k) const
{
    const auto& m = m_Reader.Header().mGloFreq;
    const auto it = m.find(slot);
    if (it == m.end()) return false;
    *k = it->second;
    return true;
}
