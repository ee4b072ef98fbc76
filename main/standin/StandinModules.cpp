// STAND-IN modules: the named handlers the main device calls.
#include "standin/StandinModules.h"

#include <cstring>

#include "env/ZolEnvironment.h"
#include "util/zol_util.h"

int CRTKHeading::BaseStationHandle(StZolEnviroment_t* env, const StBaseObsEpoch_t* epoch)
{
    if (env == nullptr || epoch == nullptr) return 2;
    ++m_iBaseEpochsSeen;
    return 0;
}
