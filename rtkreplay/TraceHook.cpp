// The engine's trace lines: a replay prints none, as the receiver's own
// library leaves them silent. Defined here so that a program linked whole
// needs none of the receiver's shared libraries.
#include "common/framer/RecModule.h"

extern "C" int TraceMsg(char const*, ...) { return 0; }
