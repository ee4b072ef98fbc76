// RestoreNavDataFromNVM. PLACEHOLDER: the navigation-data stores of the
// baseband intake do not exist yet, so there is nothing to restore into.
#include "env/NavRestore.h"

void RestoreNavDataFromNVM(int, StZolEnviroment_t*) {}
