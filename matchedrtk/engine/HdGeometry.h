// Per-satellite geometry of an epoch as the filter keeps it, indexed by flag
// position (satellite index - 1), followed by the base position.
#ifndef MATCHEDRTK_ENGINE_HDGEOMETRY_H
#define MATCHEDRTK_ENGINE_HDGEOMETRY_H

#include "matchedrtk/engine/HdSupport.h"

struct HdGeometry {
    double sinEl[HD_SAT_FLAGS];
    double elDeg[HD_SAT_FLAGS];
    double azDeg[HD_SAT_FLAGS];
    double basePos[3];
};

#endif
