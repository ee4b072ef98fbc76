// The RTK process's bus device: takes rover and base epochs, ephemerides and
// RTK commands from the main program, runs one engine epoch when its queue is
// empty and returns result records (and, in base-ring mode, base epochs made
// from the rover's own observations).
#ifndef MATCHEDRTK_DEVICE_MATCHEDRTKDEV_H
#define MATCHEDRTK_DEVICE_MATCHEDRTKDEV_H

#include <cstdint>
#include <memory>

#include "matchedrtk/adapter/MatchedEngine.h"
#include "gnss/chan/EpochRec.h"
#include "common/device/ZolDeviceBase.h"
#include "common/util/RepeatedLine.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/obs/ObsRecords.h"

// Result record sent after every computed epoch.
struct StRtkResult_t {
    uint32_t uiSize;          // 57080
    uint32_t uiKind;          // 18..22
    uint8_t aucZero[8];
    uint32_t uiSeq;
    char szDevName[32];
    uint8_t aucHeader[28];    // binary log header of the epoch
    StEpochRec_t stRec;
};
static_assert(sizeof(StRtkResult_t) == 57080, "result record is 57080 bytes");
static_assert(offsetof(StRtkResult_t, aucHeader) == 52, "StRtkResult_t layout");
static_assert(offsetof(StRtkResult_t, stRec) == 80, "StRtkResult_t layout");

// Base log body: binary log header and the base epoch.
struct StBaseLogBody_t {
    uint8_t aucHeader[28];
    StBaseObsEpoch_t stEpoch;
};
static_assert(sizeof(StBaseLogBody_t) == 9060, "base log body is 9060 bytes");

// Instance name to result kind and heading mode.
struct MatchedInstance {
    int resultKind;
    int headingMode;
};
MatchedInstance MatchedInstanceOf(const char* name);

// Pairs of locked first- and second-group signals of one satellite.
int CountDualFreqSats(const StRangeEpoch_t* epoch, int* first, int* second);

class CMatchedRTKDev : public CZolDeviceBase {
public:
    // What the intake refuses, counted per kind (m_auRefused).
    enum class ERefusal { Rover, Base, Observation, Iono, Ephemeris, Result, Count };

    CMatchedRTKDev();
    ~CMatchedRTKDev() override;

    int Init(const char* name);
    int ProcessMsg(StBuf_t const* msg) override;
    int Send_Init_Cmd() override;

    int HandleDataLog(StBuf_t const* msg);
    int ProcessMatchedEpoch();
    int ProcessHeadingEpoch(const StBaseLogBody_t* base);
    int CheckCpuLoad(int sec);
    // Sends the result of the epoch record with a binary log header; false
    // (nothing sent, engine reset) when the solution is not usable.
    bool SendResult(const uint8_t* header);
    void SetInstance(int resultKind, int headingMode);

    // State, read by the tests.
    MatchedEngine m_MatchedEngine;
    StEpochRec_t m_stEpochRec;
    MatchedEngine* m_pRingEngine;
    CEphemeris m_Ephemeris;
    // The last rover epochs: enough to hold the rover epochs a moving base's
    // station epoch comes after, up to the wait's bound (kMovingBaseWait_s).
    static constexpr int kRoverRing = 16;
    StRangeEpoch_t m_astRoverRing[kRoverRing];
    int m_iRoverIdx = 0;
    StBaseLogBody_t m_stCurBase;
    // The last station epochs as they came: a rover epoch pairs with the
    // newest of them not after it, so a base stream running ahead of the
    // rover's is met at the rover's own time rather than from its future.
    static constexpr int kBaseHistory = 16;
    StBaseObsEpoch_t m_astBaseHistory[kBaseHistory];
    StBaseObsEpoch_t m_astBaseRing[5];
    // GPS time of the station epoch each ring slot descends from (its own
    // time for a station epoch, the origin of the base used for an own one).
    double m_adBaseRingOrigin[5];
    int m_iBaseIdx = 0;
    StRtkSolution_t m_stLastOwnBaseSol;
    int m_iResultKind = 18;
    int m_iHeadingMode = 0;
    int m_bEphemReceived = 0;
    double m_dLastEpochTime = 0.0;
    uint8_t m_ucAvgCpuIdle = 0;
    alignas(8) uint8_t m_aucSendBuf[65536];
    int m_iBaseRingMode = 0;
    int m_bOwnBaseSent = 0;
    int m_iOwnBaseRingMode = 0;
    int m_iSecondInstance = 0;
    uint64_t m_u64LastResultTime = 0;
    static constexpr int kNoBaseId = 1234;  // no base taken yet
    int m_iLastBaseId = kNoBaseId;
    double m_dElevMaskCmd = 0.0;
    // Results and own base epochs sent (for the tests and the log).
    uint32_t m_uResultsSent = 0;
    uint32_t m_uOwnBasesSent = 0;
    // Restarts for a rover time gone back (or jumped forward), said as any
    // repeated line, and the largest step either way since its last line.
    uint32_t m_uTimeBackRestarts = 0;
    RepeatedLine m_stStepsBack;
    double m_dLargestStepBack_s = 0.0;
    // Ephemeris requests sent (sets of four) and the epoch of the last set.
    uint32_t m_uEphemRequests = 0;
    double m_dLastEphemRequestTime = 0.0;
    // When set, no message goes to the bus (unit tests).
    bool m_bNoSend = false;
    // A result with a solution state was the last one sent on the normal
    // matched path.
    bool m_bResultStanding = false;
    // Station epochs are being refused by the engine's checks (since the
    // last one it took), and when that was last logged.
    bool m_bBaseRefused = false;
    uint64_t m_u64BaseRefusalLogged = 0;
    uint32_t m_uiBaseRefusedSinceLog = 0;
    RepeatedLine m_stLateEpochs; // rover epochs left out as late
    // Rover epochs of a moving base left out because the station epoch of
    // their time comes later than the wait's bound, and their line.
    uint32_t m_uPastWaitBound = 0;
    RepeatedLine m_stPastWaitBound;
    double m_dRefusedBaseTime = 0.0; // the newest station epoch refused
    // Refused inputs and withheld results by kind.
    uint32_t m_auRefused[static_cast<int>(ERefusal::Count)];

private:
    int HandleCommand(StBuf_t const* msg);
    // The stages of HandleDataLog, one per kind of data log.
    void TakeEphemerisLog(uint16_t id, size_t stride, size_t record, const uint8_t* b, size_t body);
    void TakeIono(const uint8_t* b, size_t body);
    void TakeRoverEpoch(uint16_t id, const uint8_t* b, size_t body);
    void TakeBaseEpoch(const uint8_t* b, size_t body);
    void SetHeadingFlags(int h);
    void Refuse(ERefusal what, uint32_t count, const char* detail);
    // One result without solution state for the rover epoch R.
    void SendNoSolution(const StRangeEpoch_t& R);
    bool OwnBaseRule(const StRtkSolution_t& cur, bool firstTime, bool ringPath);
    void BuildOwnBase(StBaseObsEpoch_t& slot, const StRangeEpoch_t& rover, const StBaseObsEpoch_t& used,
                      bool normalPath);
    void SendOwnBase(const StRangeEpoch_t& rover, const StBaseObsEpoch_t& slot);
    int BaseRingPath(StRangeEpoch_t& R, double t);
    // The rover's epoch R at t came well before the last one handled, or
    // more than an hour after it: the engine starts again at R.
    void RestartAfterTimeBack(const StRangeEpoch_t* R, double t);
    void NoteLateEpoch(double t);
    // The newest station epoch not after the time t (10 ms of clock offsets),
    // null when none is kept.
    const StBaseObsEpoch_t* BaseAt(double t) const;
    // The base a rover epoch at t is matched with: a station epoch (ring mode
    // 0) or an own one (1), with the time of the station epoch it descends
    // from; null when none is young enough.
    const StBaseObsEpoch_t* ChooseMatchedBase(double t, int* ringMode, double* origin) const;
    // The step of the station's epochs (the shorter of its last two); 0
    // while fewer than two are kept.
    double BaseInterval() const;
    // A moving base's epoch of the rover time t's own step (the newest at or
    // before it) is not in yet.
    bool OwnStepEpochMissing(double t) const;
    // The rover epoch at t, whose moving base's station epoch comes past the
    // wait's bound, is left out: said and counted.
    void LeaveOutPastWaitBound(double t, double lag_s);
    // Why the rover epoch at t is not to wait for the station epoch of its
    // time; null when it waits (one is due).
    const char* WhyNotWaiting(double t) const;
    // The rover epochs not answered yet, in their order, each once the
    // station epoch of its own time is in (or is not due, or did not come
    // in time). With jump, the rover epoch
    // that makes a jump of the rover's time: the others are answered at once
    // without it, none waiting.
    void AnswerInOrder(const StRangeEpoch_t* jump = nullptr);
    // Debug lines (level 7): which base epoch a rover epoch was solved with
    // and why not its own, which epoch waits, which is left out and why.
    void SayPairing(double t, const StBaseObsEpoch_t& used, int ringMode, double origin, const StRtkSolution_t& sol);
    void SayWaiting(double t) const;
    void SayLeftOut(double t, const char* why) const;
    // One rover epoch with the base ChooseMatchedBase gives it.
    int AnswerMatchedEpoch(StRangeEpoch_t& R, double t);
    // A station epoch out of the history, as if it never came.
    void ForgetBase(const StBaseObsEpoch_t* base);
    void NoteRefusedBase(const StBaseObsEpoch_t& b);
    int Send(const void* data, unsigned long size);

    // A rover epoch of a moving base waits for the station epoch of its time
    // as long as the station's last epochs came after theirs, up to this
    // (and while the ring holds it); a moving base whose epochs come later
    // is past the bound: a rover epoch is then left out rather than paired
    // with an older station epoch.
    static constexpr double kMovingBaseWait_s = 1.0;
    // Rover epochs held for any other station: the newest five.
    static constexpr int kStandingHeld = 5;
    // After how many newer rover epochs, and how long after their time in
    // the rover's time, each of the station's last epochs of a new time came.
    static constexpr int kLagHistory = 8;
    int m_aiBaseLag[kLagHistory] = {};
    double m_adBaseLag_s[kLagHistory] = {};
    int m_iBaseLagNext = 0;
    // A rover epoch's station epoch did not come in time, and no station
    // epoch of a new time has come since: no rover epoch waits.
    bool m_bStationSilent = false;
    // Station epochs at a multiple of their step from the newest within this
    // (clocks not steered to the second).
    static constexpr double kDueTolerance_s = 0.02;
    double m_dWaitSaid = 0.0; // the rover epoch last said to wait
    // Why the epoch being answered was not solved with its own station epoch.
    const char* m_pcPairingNote = nullptr;
    std::unique_ptr<MatchedEngine> m_SecondEngine;
    int m_iOlderBaseOffset = 1;
    int m_iBaseHistoryNext = 0; // the history slot the next station epoch takes
    std::unique_ptr<StEpochRec_t> m_TmpRec;
};

#endif
