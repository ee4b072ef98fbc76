// The RTK engine as the adapter sees it: a main HdRtkEngine whose solution is
// output and a checking engine, restarted after the main engine fixes, that
// confirms, releases or replaces the main engine's fixed ambiguities once it
// fixes too. Every setting goes to both engines.
#ifndef MATCHEDRTK_ENGINE_HDCOREENGINE_H
#define MATCHEDRTK_ENGINE_HDCOREENGINE_H

#include <cstdint>
#include <memory>

#include "gnss/chan/EpochRec.h"
#include "matchedrtk/engine/HdRtkEngine.h"

class HdCoreEngine {
public:
    HdCoreEngine();
    virtual ~HdCoreEngine();
    HdCoreEngine(const HdCoreEngine&) = delete;
    HdCoreEngine& operator=(const HdCoreEngine&) = delete;

    // Runs one epoch; returns the main engine's result bits (the checking
    // run's after a swap or a main reset in this epoch). The solution is
    // written when bit 0x01 is set, else only its state is cleared.
    int ProcessEpoch(const StObsList_t& base, const StObsList_t& rover, const StSatPosBlock_t& satpos,
                     const HdExtVelocity& velocity, StRtkSolution_t& sol);
    int FillSolution(StRtkSolution_t& sol);
    int CompareEngines();
    // Satellites of 'compared' whose slot-k ambiguities differ by more than
    // half a cycle between the two engines go into 'out'.
    void CompareAmbiguities(HdBitSet& out, int slot, const HdRtkEngine& M, const HdRtkEngine& C,
                            const double* refOffset, const HdBitSet& compared) const;
    void SwapEngines();

    // Settings, applied to the main and then the checking engine.
    void Reset(int flags, int cause);
    void SetBaseStation(EBaseRecvType_t type, double x, double y, double z);
    void MoveBaseStation(double x, double y, double z);
    void SetKnownBaseline(double x, double y, double z);
    void SetIonoParams(const double* coefficients);
    void SetGloSdReference(int value);
    void SetFixMode(int value);
    void EnableSystem(int system, int flag);
    void SetDynamics(int value);
    void SetNetworkMode(int value);
    void SetReferenceSatellites(const int* sats);
    void SetBaseRingMode(int value);
    void SetLongBaselineMode(int value);
    void SetReliability(int level);
    void SetOutputSelector(uint32_t value);
    void SetOptions(const HdKfOptions& options, const HdCoord& antennaOffset);
    void SetBaseStationRecord(const HdBaseStationRec& rec);

    HdRtkEngine& Main() { return *m_Main; }
    HdRtkEngine& Qc() { return *m_Qc; }
    const HdRtkEngine& Main() const { return *m_Main; }
    const HdRtkEngine& Qc() const { return *m_Qc; }

    uint8_t m_QcActive = 0;
    HdEpochStamp m_QcStartTime;
    uint8_t m_MainConfirmed = 0;
    // Set in the engine that became main by a swap during this epoch.
    uint8_t m_SwappedThisEpoch[2] = {0, 0};

private:
    template <typename F>
    void Both(F f)
    {
        f(*m_Main);
        f(*m_Qc);
    }
    uint8_t& Swapped(const HdRtkEngine* e) { return m_SwappedThisEpoch[e == m_A.get() ? 0 : 1]; }

    std::unique_ptr<HdRtkEngine> m_A;
    std::unique_ptr<HdRtkEngine> m_B;
    HdRtkEngine* m_Main;
    HdRtkEngine* m_Qc;
};

#endif
