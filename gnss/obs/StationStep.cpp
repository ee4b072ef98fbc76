#include "gnss/obs/StationStep.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {
constexpr double kSamePosition_m = 0.001;    // per coordinate
constexpr double kStationJump_m = 1000.0;    // further is another station's
constexpr double kMovingBaseGap_s = 5.0;     // steps further apart end a moving base
constexpr double kMovingBaseSpeed_mps = 100.0;

std::string Bounded(const char* s, size_t len) { return s == nullptr ? std::string() : std::string(s, strnlen(s, len)); }
} // namespace

void ResetStationSteps(StStationSteps_t& steps) { steps.dLastStep_s = 0.0; }

EStationChange JudgeStationChange(StStationSteps_t& steps, const StStationRef_t& before, const StStationRef_t& now,
                                  double t_s, bool declaredMoving)
{
    // The receiver's descriptor is held to the one in force when both say
    // one: the new one read within the old (a stream may shorten it).
    bool sameReceiver = now.iStationId == before.iStationId;
    if (sameReceiver && now.pcDescriptor != nullptr && before.pcDescriptor != nullptr)
        sameReceiver = Bounded(before.pcDescriptor, before.uDescriptorLen)
                           .find(Bounded(now.pcDescriptor, now.uDescriptorLen)) != std::string::npos;
    if (!sameReceiver) {
        ResetStationSteps(steps);
        return EStationChange::Other;
    }
    const double dx = now.dX - before.dX, dy = now.dY - before.dY, dz = now.dZ - before.dZ;
    if (std::fabs(dx) <= kSamePosition_m && std::fabs(dy) <= kSamePosition_m && std::fabs(dz) <= kSamePosition_m)
        return EStationChange::None;
    const double step_m = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (now.bComputed || !(step_m <= kStationJump_m)) {
        // A jump is no step of a vehicle; a moving base that goes on from
        // where it jumped to keeps its lock times from its next step.
        steps.dLastStep_s = now.bComputed ? 0.0 : t_s;
        return EStationChange::Moved;
    }
    const double since = t_s - steps.dLastStep_s;
    const bool moving = declaredMoving || (t_s > 0.0 && steps.dLastStep_s > 0.0 && since > 0.0 &&
                                           since <= kMovingBaseGap_s && step_m <= kMovingBaseSpeed_mps * since);
    if (t_s > 0.0) steps.dLastStep_s = t_s;
    return moving ? EStationChange::MovingBaseStep : EStationChange::Moved;
}
