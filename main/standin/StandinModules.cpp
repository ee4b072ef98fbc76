// STAND-IN modules: the named handlers the main device calls.
#include "standin/StandinModules.h"

#include <cstring>

#include "env/ZolEnvironment.h"
#include "util/zol_util.h"

