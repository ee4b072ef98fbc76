// STAND-IN for the navigation-data log service the environment set-up uses.
#ifndef ZOL_MAIN_STANDIN_STANDINNAVLOGS_H
#define ZOL_MAIN_STANDIN_STANDINNAVLOGS_H

#include "device/Oem4Header.h"

// Prepares a binary log header: sync bytes, header length 28, idle 90, time
// status 20; bytes 6-11 and 14-19 cleared; identifier and the rest kept.
// 2 for a null header, else 0.
int InitBinaryLogHeader(OEM4_BINARY_HEADER* header);

#endif // ZOL_MAIN_STANDIN_STANDINNAVLOGS_H
