// The log context ZOLMain's framework gives the formatters: every answer is
// read from the environment record. The environment installs it when it is
// built (before the entry function runs) and removes it when it goes.
#ifndef ZOL_MAIN_ENV_ENVLOGCONTEXT_H
#define ZOL_MAIN_ENV_ENVLOGCONTEXT_H

#include "logs/solution/context/LogContext.h"

// The framework's context (one for the process; never null).
const CLogContext* EnvLogContext();

#endif // ZOL_MAIN_ENV_ENVLOGCONTEXT_H
