// Points the configuration and setting logs at the environment's settings.
#ifndef ZOL_MAIN_ENV_CONFIGLOGWIRING_H
#define ZOL_MAIN_ENV_CONFIGLOGWIRING_H

struct StZolEnviroment_t;

void SetConfigLogSources(StZolEnviroment_t* env);

#endif // ZOL_MAIN_ENV_CONFIGLOGWIRING_H
