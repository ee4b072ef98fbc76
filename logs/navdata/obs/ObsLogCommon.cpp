// Shared pieces of the observation writers and their sources.
#include "gnss/constants/GnssConstants.h"
#include "logs/navdata/obs/ObsLogCommon.h"

#include <cmath>
#include <cstring>

namespace {

// Keeps the observation writers' sources and gives them helpers to map systems, renumber
// satellites, round values and pack bit fields. PrnOffsets fetches the offsets that ConvertPrn
// applies, from the same sources the navigation logs use.
StObsLogSources_t g_stObsSources = {};

} // namespace

void ObsLogs_SetSources(const StObsLogSources_t* sources)
{
    if (sources == nullptr) {
        memset(&g_stObsSources, 0, sizeof(g_stObsSources));
        return;
    }
    g_stObsSources = *sources;
}

const StObsLogSources_t& ObsLogs_Sources() { return g_stObsSources; }

namespace obslog {

int InternalSystem(uint32_t status)
{
    static const int kMap[6] = {Sys_Gps, Sys_Glo, Sys_Sbas, Sys_Gal, Sys_Bds, Sys_Qzss};
    const uint32_t s = StatusSystem(status);
    return s <= 5 ? kMap[s] : Sys_None;
}

// Field 7 means frequency channel 0, and field 0 means channel -7.
double GloL1Wavelength(int freqField) { return GloG1Wavelength_m(freqField - 7); }
double GloL2Wavelength(int freqField) { return GloG2Wavelength_m(freqField - 7); }

void ConvertPrn(StRangeObs_t* o, const int offsets[4])
{
    const int sys = InternalSystem(o->uiTrackStatus);
    int n = o->usSatIndex;
    switch (sys) {
    case Sys_Gps:
        // Indices 33 to 37 under GPS become 193 to 197, and status bits 16 to 18 are set to 5, the
        // QZSS entry of kMap. The GPS offset is then added as for any GPS satellite.
        if (n >= 33 && n <= 37) {
            n += 160;
            o->uiTrackStatus = (o->uiTrackStatus & ~(7u << 16)) | (5u << 16);
        }
        n += offsets[NavPrn_Gps];
        break;
    case Sys_Qzss: n += offsets[NavPrn_Gps]; break;
    case Sys_Glo: n = n - 37 + offsets[NavPrn_Glo]; break;
    case Sys_Gal: n = n - 74 + offsets[NavPrn_Gal]; break;
    case Sys_Bds: n = n - 160 + offsets[NavPrn_Bds]; break;
    default: return;
    }
    o->usSatIndex = static_cast<uint16_t>(n);
}

void PrnOffsets(int offsets[4])
{
    for (int s = 0; s < 4; ++s) offsets[s] = NavLogs_PrnOffset(s);
}

uint32_t ObsCount(const StRangeEpoch_t* epoch)
{
    return epoch->uiObsCount < static_cast<uint32_t>(MAX_RANGE_OBS) ? epoch->uiObsCount
                                                                     : static_cast<uint32_t>(MAX_RANGE_OBS);
}

bool RoundAway(double value, int64_t* out)
{
    // The limit lies below the int64_t maximum of about 9.22e18, so llround cannot overflow. On
    // false, *out is left unset.
    if (!std::isfinite(value) || std::fabs(value) > 4.0e18) return false;
    *out = static_cast<int64_t>(std::llround(value));
    return true;
}

// The value's lowest bit goes first, into the low end of each byte: 1011 at position 6 sets 0xC0
// in byte 0 and 0x02 in byte 1. Neighbouring bits are kept.
void PutBitsLE(uint8_t* buffer, int position, int width, uint64_t value)
{
    for (int i = 0; i < width; ++i) {
        const int bit = position + i;
        const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
        if ((value >> i) & 1u) buffer[bit >> 3] |= mask;
        else buffer[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

// The value's highest bit goes first, from the top of each byte: 1011 at position 6 sets 0x02 in
// byte 0 and 0xC0 in byte 1.
void PutBitsBE(uint8_t* buffer, int position, int width, uint64_t value)
{
    for (int i = 0; i < width; ++i) {
        const int bit = position + i;
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
        if ((value >> (width - 1 - i)) & 1u) buffer[bit >> 3] |= mask;
        else buffer[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

void PortName(const StLogOutPort_t* port, char (&name)[33])
{
    memcpy(name, port->szPortName, 32);
    name[32] = '\0';
}

} // namespace obslog
