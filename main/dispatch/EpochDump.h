// The epoch dump: with ZOL_EPOCH_DUMP naming a file, every observation epoch
// ZOLMain takes in is written to it as one text line per signal, so that a
// test can compare what came in with the recording. Doubles are written with
// 17 and floats with 9 significant digits, which read back exactly.
//
// Line: week ms-of-week satellite system signal-type pseudorange phase
// Doppler C/N0 lock-time Doppler-source, the last being M (measured) or D
// (derived by the replay from the phase or code change, status bit 19).
#ifndef ZOL_MAIN_DISPATCH_EPOCHDUMP_H
#define ZOL_MAIN_DISPATCH_EPOCHDUMP_H

#include "gnss/obs/ObsRecords.h"

// Appends the epoch when the dump is on; the file is opened at the first call.
void EpochDumpWrite(const StRangeEpoch_t& stEpoch);

#endif // ZOL_MAIN_DISPATCH_EPOCHDUMP_H
