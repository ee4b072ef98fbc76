// Where the SBAS message logs and the BDS wide-area logs find their stores
// in the environment.
#ifndef ZOL_MAIN_ENV_CORRECTIONLOGSOURCES_H
#define ZOL_MAIN_ENV_CORRECTIONLOGSOURCES_H

#include "logs/navdata/navlog/NavLogSources.h"

struct StZolEnviroment_t;

// Points the SBAS tables and the wide-area records of sources at the
// environment's stores.
void FillCorrectionLogSources(StZolEnviroment_t* env, StNavLogSources_t* sources);

#endif // ZOL_MAIN_ENV_CORRECTIONLOGSOURCES_H
