// HeadingEngine: removal of a large receiver clock difference between the
// two antennas' receivers, and the pairing of base and rover observations
// with the slip tracking that decides which slots may still use the
// ambiguities of the RTK result's epoch.
#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "engines/relative/heading/HeadingEngine.h"

namespace {
constexpr double kClockMin_m = 30.0;
constexpr double kClockCn0Min = 40.0;
// Metres of change in the geometry-free value between epochs. A single slip of one GPS L1 cycle
// moves it by about 0.19 m, and one cycle on both L1 and L2 still moves it by about 0.054 m.
constexpr double kSlipJump_m = 0.05;
constexpr uint8_t kUnusable = 0x04;
// The row number is also the first index of m_astSlip and of sb, sr and sl below. Slot 0 is in
// pairs 0 and 1, slot 1 in pairs 0 and 2, slot 2 in pairs 1 and 2, so a slip on one slot shows in
// exactly two pairs.
const int kPairSlots[3][2] = {{0, 1}, {0, 2}, {1, 2}};

const StSatObs_t* FindEntry(const StObsList_t& list, unsigned idx)
{
    const uint32_t n = list.uCount < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? list.uCount : OBS_LIST_ENTRIES;
    for (uint32_t i = 0; i < n; ++i)
        if (list.astSat[i].usSatIndex == idx) return &list.astSat[i];
    return nullptr;
}

bool Present(const StSatObs_t& e, int s) { return e.auSlotPresent[s] != 0; }

// Takes the slot from both antennas at once, since a difference needs both sides. Lock times stay
// untouched, so Locked() gives the same answer afterwards.
void DropSlot(StSatObs_t& a, StSatObs_t& b, int s)
{
    a.astSlot[s].ucFlags |= kUnusable;
    b.astSlot[s].ucFlags |= kUnusable;
    a.auSlotPresent[s] = 0;
    b.auSlotPresent[s] = 0;
}

bool Locked(const StSatObs_t& e, int s) { return e.astSlot[s].fLockTime > 0.0f; }

// Satellites whose geometry-free combination is followed (the BDS-3
// pseudo-satellite 160 is not).
bool SlipTracked(unsigned idx) { return (idx >= 1 && idx <= 61) || (idx >= 74 && idx <= 159) || (idx >= 161 && idx <= 223); }

} // namespace

// Estimates the clock difference as the C/N0-weighted mean of rover minus base pseudorange, then
// shifts every present rover slot by it. Returns 1 when the rover list was changed, 0 when it was
// left alone; the epoch's time tag stays as it is.
int HeadingEngine::AlignReceiverClocks(const StObsList_t& base, StObsList_t& rover)
{
    if (base.uCount == 0 || rover.uCount == 0) return 0;
    double sum = 0.0, total = 0.0;
    const uint32_t nb = base.uCount < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? base.uCount : OBS_LIST_ENTRIES;
    for (uint32_t i = 0; i < nb; ++i) {
        const StSatObs_t& b = base.astSat[i];
        const StSatObs_t* r = FindEntry(rover, b.usSatIndex);
        if (r == nullptr) continue;
        for (int s = 0; s < OBS_SLOTS; ++s) {
            if (!Present(b, s) || !Present(*r, s)) continue;
            if (!(r->astSlot[s].fCn0 > kClockCn0Min) || !(r->astSlot[s].fLockTime > 0.0f)) continue;
            const double w = (static_cast<double>(r->astSlot[s].fCn0) + b.astSlot[s].fCn0) / 2.0;
            sum += w * (r->astSlot[s].dPsr - b.astSlot[s].dPsr);
            total += w;
            // One slot per satellite, the first that qualifies, so that satellites with more
            // signals do not weigh more.
            break;
        }
    }
    if (!(total > 1.0)) return 0;
    const double mean = sum / total;
    // 30 m is about 100 ns of clock difference. The negated comparison also ends here on a NaN
    // mean.
    if (!(std::fabs(mean) >= kClockMin_m)) return 0;
    const double dt = mean / kSpeedOfLight_mps;
    const uint32_t nr = rover.uCount < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? rover.uCount : OBS_LIST_ENTRIES;
    for (uint32_t i = 0; i < nr; ++i) {
        StSatObs_t& e = rover.astSat[i];
        for (int s = 0; s < OBS_SLOTS; ++s) {
            if (!Present(e, s)) continue;
            StSatObsSlot_t& o = e.astSlot[s];
            // Range and phase move by the same distance: the phase term in cycles times the
            // wavelength equals the range term. A mean of 300 m gives dt of about 1.0007 us and,
            // at zero Doppler, takes 300 m off the range.
            o.dPsr -= (kSpeedOfLight_mps - o.dDoppler * o.dWavelength) * dt;
            o.dPhase -= (kSpeedOfLight_mps / o.dWavelength - o.dDoppler) * dt;
        }
    }
    return 1;
}

void HeadingEngine::TrackGeometryFree(const StSatObs_t& base, const StSatObs_t& rover, unsigned idx, double T, double B)
{
    if (!SlipTracked(idx)) return;
    for (int p = 0; p < 3; ++p) {
        const int i = kPairSlots[p][0], j = kPairSlots[p][1];
        StHeadingSlipEntry_t& entry = m_astSlip[p][idx - 1];
        const StSatObs_t* sides[2] = {&base, &rover};
        StHeadingSlipSide_t* keep[2] = {&entry.stBase, &entry.stRover};
        for (int a = 0; a < 2; ++a) {
            const StSatObs_t& e = *sides[a];
            if (!Locked(e, i) || !Locked(e, j)) continue;
            const double g = e.astSlot[i].dPhase * e.astSlot[i].dWavelength - e.astSlot[j].dPhase * e.astSlot[j].dWavelength;
            StHeadingSlipSide_t& k = *keep[a];
            // A jump counts only if the previous value is from the RTK result's epoch or later;
            // after an older value the new one just becomes the reference.
            if (B <= k.dLastTime_s && std::fabs(k.dLast_m - g) > kSlipJump_m) k.dSlipTime_s = T;
            k.dLast_m = g;
            k.dLastTime_s = T;
        }
    }
}

uint32_t HeadingEngine::PairObservations(const StObsList_t& base, const StObsList_t& rover, const StEpochRec_t& rtk)
{
    // memset can set the marker because the elements are single bytes. An entry index of 70 could
    // not be told from it.
    memset(m_aucPairing, HEADING_NOT_PAIRED, sizeof(m_aucPairing));
    memset(&m_stPairedBase, 0, sizeof(m_stPairedBase));
    memset(&m_stPairedRover, 0, sizeof(m_stPairedRover));
    double since = rover.dSecOfWeek - rtk.stSolution.dSecOfWeek;
    // Week rollover: rover at 10 s and RTK result at 604790 s give -604780, which becomes 20 s.
    if (since < -302400.0) since += kSecondsPerWeek_s;
    const double tmin = since + 0.1;
    const double T = rover.usWeek * kSecondsPerWeek_s + rover.dSecOfWeek;
    const double B = rtk.stSolution.usWeek * kSecondsPerWeek_s + rtk.stSolution.dSecOfWeek;

    uint32_t n = 0;
    const uint32_t count = base.uCount < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? base.uCount : OBS_LIST_ENTRIES;
    for (uint32_t k = 0; k < count && n < static_cast<uint32_t>(OBS_LIST_ENTRIES); ++k) {
        const StSatObs_t& be = base.astSat[k];
        const unsigned idx = be.usSatIndex;
        if (!((idx >= 1 && idx <= 61) || (idx >= 75 && idx <= 223))) continue;
        if (ChannelTableFind(m_stBaseTable, idx) == nullptr || ChannelTableFind(m_stRoverTable, idx) == nullptr) continue;
        const StSatObs_t* re = FindEntry(rover, idx);
        if (re == nullptr) continue;
        // One antenna seeing the satellite above the mask is enough to keep it.
        if (be.dElevation_deg < m_dElevMask_deg && re->dElevation_deg < m_dElevMask_deg) continue;

        // Written at position n before the satellite is accepted. A rejected one is overwritten by
        // the next candidate or stays behind the end, so readers must stop at uCount.
        StSatObs_t& a = m_stPairedBase.astSat[n];
        StSatObs_t& b = m_stPairedRover.astSat[n];
        a = be;
        b = *re;
        bool usable[OBS_SLOTS] = {false, false, false};
        for (int s = 0; s < OBS_SLOTS; ++s) {
            if (Present(a, s) && Present(b, s)) {
                a.astSlot[s].ucFlags = EngineSlotQuality(a.astSlot[s], tmin, false);
                b.astSlot[s].ucFlags = EngineSlotQuality(b.astSlot[s], tmin, true);
                usable[s] = a.astSlot[s].ucFlags == 0 && b.astSlot[s].ucFlags == 0;
            }
            if (!usable[s]) DropSlot(a, b, s);
        }

        // Runs before the exits below so that the slip history continues through epochs in which
        // no slot is usable.
        TrackGeometryFree(be, *re, idx, T, B);
        if (!usable[0] && !usable[1] && !usable[2]) continue;

        // Slips since the RTK result's epoch, per antenna and slot pair.
        bool sb[3] = {false, false, false}, sr[3] = {false, false, false}, sl[3];
        // Satellite 160 passes the index check above but has no slip history, so its flags stay
        // false and no slot is dropped for slips.
        if (SlipTracked(idx))
            for (int p = 0; p < 3; ++p) {
                sb[p] = m_astSlip[p][idx - 1].stBase.dSlipTime_s > B;
                sr[p] = m_astSlip[p][idx - 1].stRover.dSlipTime_s > B;
            }
        for (int p = 0; p < 3; ++p) sl[p] = sb[p] || sr[p];
        // With all three pairs slipped, at least two slots are affected and no pair still fits the
        // RTK result's ambiguities.
        if (sl[0] && sl[1] && sl[2]) continue;
        const bool A1 = Locked(be, 1) && Locked(*re, 1);
        const bool A2 = Locked(be, 2) && Locked(*re, 2);
        auto drop = [&](int s) { DropSlot(a, b, s); };
        enum { None, X, Y, Z } branch = None;
        if (sb[0]) branch = X;
        else if (sb[1]) branch = Y;
        else if (sr[0] || sr[1] || sb[2] || sr[2]) branch = Z;
        // The second slipped pair names the slot. If slot 1 slips at the base, pairs 0 and 2 are
        // flagged and slot 1 goes; if slot 0 slips, pairs 0 and 1 are flagged and slot 0 goes.
        // Without lock on the third slot the two cannot be told apart, so both go.
        if (branch == X) {
            if (!A2) {
                drop(0);
                drop(1);
            } else if (sl[2]) {
                drop(1);
            } else if (sl[1]) {
                drop(0);
            }
        } else if (branch == Y) {
            if (!A1) {
                drop(0);
                drop(2);
            } else if (sl[2]) {
                drop(2);
            } else {
                drop(0);
            }
        }
        if (branch != None && sb[2]) {
            if (!A1) {
                drop(1);
                drop(2);
            } else if (sl[0]) {
                drop(1);
            } else if (sl[1]) {
                drop(2);
            }
        }
        if (!(Present(a, 0) && Present(b, 0)) && !(Present(a, 1) && Present(b, 1)) && !(Present(a, 2) && Present(b, 2)))
            continue;
        // Entry n is the same satellite in both paired lists, so one index serves both.
        m_aucPairing[idx - 1] = static_cast<uint8_t>(n);
        ++n;
    }
    m_stPairedBase.usWeek = base.usWeek;
    m_stPairedBase.dSecOfWeek = base.dSecOfWeek;
    m_stPairedBase.uStationId = base.uStationId;
    m_stPairedRover.usWeek = rover.usWeek;
    m_stPairedRover.dSecOfWeek = rover.dSecOfWeek;
    m_stPairedBase.uCount = n;
    m_stPairedRover.uCount = n;
    return n;
}
