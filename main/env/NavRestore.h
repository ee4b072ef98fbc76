// Navigation data kept in NVM items, brought back into the environment's
// navigation-data stores at start.
#ifndef ZOL_MAIN_ENV_NAVRESTORE_H
#define ZOL_MAIN_ENV_NAVRESTORE_H

struct StZolEnviroment_t;

void RestoreNavDataFromNVM(int base, StZolEnviroment_t* env);

#endif // ZOL_MAIN_ENV_NAVRESTORE_H
