// The one table of RINEX 3 observation codes every reader of the project
// goes through: what signal a code names, in the spelling of RINEX 3.03 and
// later whatever version the file states, and the receiver's signal type of
// it where the receiver has one.
//
// RINEX 3.02 named BDS B1I band 1 (C1I, L1I, D1I, S1I and the Q and X
// attributes); 3.03 moved it to band 2 (C2I ...) to give band 1 to B1C
// (1D, 1P, 1X). A 3.02 file's band-1 BDS codes therefore read as band 2;
// the other RINEX 3 versions need no renaming.
#ifndef GNSS_RINEX_RINEXCODES_H
#define GNSS_RINEX_RINEXCODES_H

#include <string>

namespace rinex {

// A signal the receiver has no type for.
constexpr int kNoSignalType = -1;

// One signal of a system: band and attribute ("2I") as RINEX 3.03 and later
// spell it, and the receiver's signal type (tracking-status bits 21-25; BDS
// geostationary satellites take the types of the D2 message instead, see
// BdsGeoSignalType) or kNoSignalType.
struct SignalCode {
    char cSys;
    char acBandAttr[3];
    int iSigType;
};

// The code (kind letter, band, attribute: "C1I") in the spelling of RINEX
// 3.03 and later, of a file of `version`. A code of another length, or of a
// version that needs no renaming, comes back as it is.
std::string CurrentCode(char sys, const std::string& code, double version);

// The table's row of a system's signal by a current-spelling code (its kind
// letter, C L D S, is not looked at); null when the table does not know it.
const SignalCode* FindSignalCode(char sys, const std::string& code);

// True for the observation kinds a RINEX 3 code may start with.
bool KnownKind(char kind);

// The signal type a BDS geostationary satellite's signal of type `type`
// takes (B1I, B2I, B3I of the D2 message: 4, 5, 6); other types unchanged.
int BdsGeoSignalType(int type);

}  // namespace rinex

#endif
