// An RTK result of the engine process as the relative engines' tests need
// it: an integer solution at a given position for the current rover epoch,
// with the rover list and channel table the process returns.
#ifndef ZOL_ENGINES_RELATIVE_TESTS_ARTKRTKRESULT_H
#define ZOL_ENGINES_RELATIVE_TESTS_ARTKRTKRESULT_H

#include <cstring>

#include "engines/relative/artk/EngineObsList.h"
#include "gnss/chan/EpochRec.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/obs/ObsRecords.h"

inline void MakeArtkRtkResult(StEpochRec_t& r, const StRangeEpoch_t& ep, CEphemeris& eph, const CCoord& at,
                              int kind = 16, uint32_t posType = 50)
{
    memset(&r, 0, sizeof r);
    EpochRecInit(r);
    StRtkSolution_t& s = r.stSolution;
    s.usWeek = ep.stHeader.usWeek;
    s.dSecOfWeek = ep.stHeader.uiMsOfWeek / 1000.0;
    s.uiMode = 1;
    s.uiPosType = posType;
    s.iRtkKind = kind;
    const StGeodeticPos_t g = at.ToGeodetic();
    s.dLat = g.dLat;
    s.dLon = g.dLon;
    s.dHeight = g.dHeight;
    s.dX = at.dX;
    s.dY = at.dY;
    s.dZ = at.dZ;
    s.adBaseline[0] = 0.99;
    for (int i = 0; i < 9; i += 4) s.afCov[i] = 1e-6f;
    r.stStation.iStationId = 7;
    r.stBaseObs.usWeek = s.usWeek;
    r.stBaseObs.dSecOfWeek = s.dSecOfWeek;
    StObsList_t& rover = r.stRoverObs;
    rover.usWeek = s.usWeek;
    rover.dSecOfWeek = s.dSecOfWeek;
    EngineScreenObservations(ep.astObs, static_cast<int>(ep.uiObsCount), rover, eph);
    EngineComputeSatellites(rover, s.dSecOfWeek, at, eph, r.stRoverTable);
    s.ausCount[1] = static_cast<uint16_t>(rover.uCount);
}

#endif // ZOL_ENGINES_RELATIVE_TESTS_ARTKRTKRESULT_H
