// GLONASS navigation strings 1 to 5 (the immediate data of a frame) of an
// ephemeris record, as a satellite broadcasts them on L1OF: 85 bits each, the
// idle bit, the string number, 72 data bits and 8 Hamming check bits.
//
// A string is held in 11 bytes, most significant first, with the 85 bits
// right-aligned: byte 0 holds bit 85 (the idle bit, 0) in its bit 4 and the
// string number (bits 84-81) in its low nibble; byte 10 holds the check bits
// KX (bits 8-1). Bit k of the string (1-85) is bit (k - 1) % 8 of byte
// 10 - (k - 1) / 8.
#ifndef ZOLBASEBAND_GLOSTRINGS_H
#define ZOLBASEBAND_GLOSTRINGS_H

#include <array>
#include <cstdint>

#include "gnss/ephem/EphemRecords.h"

namespace zolbb {

using GloString = std::array<uint8_t, 11>;

// GLONASS (Moscow) time: four-year interval number (1 for 1996-1999), day
// within it (1 = 1 January of its leap year) and milliseconds of that day.
struct GloTime {
    int iN4 = 0;
    int iNt = 0;
    int64_t llMsOfDay = 0;
};

// GLONASS time of a GPS time (ms since the GPS epoch); leap: GPS-UTC seconds.
GloTime GloTimeOfGps(int64_t gpsMs, int leap);

// Bit k (1-85) of a string, and its setter for fields of n bits whose lowest
// bit is bit k.
uint32_t GloBits(const GloString& s, int lowBit, int n);
void SetGloBits(GloString& s, int lowBit, int n, uint64_t value);

// The eight check bits KX (bit 8 is bit 7 of the result ... bit 1 bit 0) of
// a string's bits 9-84: a Hamming code whose check bit i (1-7) covers the
// data bits whose place in the code word (data bits 9, 10, 11, ... take the
// places 3, 5, 6, 7, 9, ... that are no power of two) has bit i - 1 set; the
// eighth makes the parity of all of bits 1-85 even.
uint8_t GloHamming(const GloString& s);

// String m (1-5) of a frame that starts at frameStart (GLONASS time, the
// frame a whole 30 s of the day), from a record whose tb lies on that day or
// the next. False for another m, a record of no GLONASS slot, or a value that
// does not fit its field.
bool BuildGloString(const StGloEphem_t& e, int m, const GloTime& frameStart, GloString& out);

}  // namespace zolbb

#endif
