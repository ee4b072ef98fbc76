// What the output of a log looks like when it reaches a port: how the port
// tells the output of a LOG ... ONCE typed on it from the rest it writes.
#ifndef ZOL_DEVICE_PORTLOGOUTPUT_H
#define ZOL_DEVICE_PORTLOGOUTPUT_H

#include <stddef.h>
#include <stdint.h>

// The name of a log identifier in the log table ("" when none).
void PortLogName(uint32_t logId, char* out, size_t size);

// True when `body` is output of log `logId`: a binary log whose message
// identifier is the log's; an ASCII or abbreviated one that begins with the
// log's name behind the mark of its form ("#VERSIONA,", "<VERSION "); an
// NMEA log whose first sentence is one the log writes, under any talker it
// writes it with ("$GNGLL," for GPGLL, "$GLGSV," for GPGSV; table in the
// source).
bool IsPortLogOutput(uint32_t logId, const char* body, size_t len);

#endif // ZOL_DEVICE_PORTLOGOUTPUT_H
