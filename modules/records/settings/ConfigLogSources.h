// What the configuration and setting logs read besides their records: the
// command texts and settings kept in the environment. ZOLMain sets the
// sources once at start (the environment lives until exit); a null pointer
// stands for a setting this build does not keep, which the logs treat as
// never set.
#ifndef ZOL_MODULES_RECORDS_SETTINGS_CONFIGLOGSOURCES_H
#define ZOL_MODULES_RECORDS_SETTINGS_CONFIGLOGSOURCES_H

#include <cstddef>
#include <cstdint>

#define ZOL_MASK_SIGNAL_COUNT 23
#define ZOL_FWINFO_ENTRY_SIZE 364

// The items of the CONFIG log whose text is the last command given for them.
enum EConfigText_t {
    CfgText_Pps = 0,
    CfgText_Pps1,
    CfgText_Ins,         // main INS text
    CfgText_InsFurther0, // eight further INS texts follow it
    CfgText_Undulation = CfgText_InsFurther0 + 8,
    CfgText_Event,
    CfgText_DgpsTimeout,
    CfgText_RtkTimeout,
    CfgText_Tdif,
    CfgText_Sbas,
    CfgText_Hrtk,
    CfgText_Standalone,
    CfgText_Heading,
    CfgText_Heading2,
    CfgText_Bd3,
    CfgText_Simu,
    CfgText_L1Master,
    CfgText_NmeaType,
    CfgText_RtkReliability,
    CfgText_HeadReliability,
    CfgText_PpsDynamicMode,
    CfgText_Msm,
    CfgText_IonoTrop,
    CfgText_Sir,
    CfgText_Rmo,
    CfgText_Count
};

// One kept text: the copy a command leaves (up to 128 characters, empty
// until the command is given) and the text in force before any command.
struct StConfigTextSource_t {
    const char* pcSet;
    const char* pcDefault;
};

// Mask settings: signals masked out, signals with their own elevation mask
// and the angle of each signal bit.
struct StMaskSettings_t {
    uint32_t uiExcluded;
    uint32_t uiElevation;
    float    afAngle_deg[ZOL_MASK_SIGNAL_COUNT];
};
static_assert(sizeof(StMaskSettings_t) == 100, "mask settings are 100 bytes");

// One firmware component (the entry of the product information).
#pragma pack(push, 1)
struct StFwComponent_t {
    uint32_t uiType;
    char     szReserved[129];
    char     szName[66];
    char     szBoard[33];
    char     szRelease[33];
    char     szBaseband[33];
    char     szBasebandVersion[33];
    char     szDate[33];
};
#pragma pack(pop)
static_assert(sizeof(StFwComponent_t) == ZOL_FWINFO_ENTRY_SIZE, "firmware component entry is 364 bytes");
static_assert(offsetof(StFwComponent_t, szName) == 133, "component name at 133");
static_assert(offsetof(StFwComponent_t, szDate) == 331, "date at 331");

struct StConfigLogSources_t {
    StConfigTextSource_t astText[CfgText_Count];
    const uint8_t*  pucFtp;         // 260-byte CONFIG FTP payload
    const uint32_t* puiCvts;        // three CONFIG CVTS values
    const int*      piPsrSmooth;    // 1: pseudorange smoothing enabled
    const uint32_t* puiDgpsTxType;  // DGPSTXID type
    const char*     pcDgpsTxStation; // DGPSTXID station (decimal text, 32 bytes; empty: never set)
    // Mask settings (MASK, UNMASK): signals masked out, signals with an
    // elevation mask, the 23 angles.
    const uint32_t* puiMaskExcluded;
    const uint32_t* puiMaskElevation;
    const float*    pfMaskAngle_deg;
    const float*    pfHeadingOffset; // heading offset, pitch offset (degrees)
    const int*      piDgpsTimeout_s;
    const int32_t*  piSetPvt;       // SETPVTCMD: given-mask word, SIM, LS, SBAS
    const uint8_t*  pucFwInfo;      // component count (32-bit) and the entries behind it
    int             iFwInfoMax;     // entries the block holds room for
    const uint32_t* puiSerial16;    // serial-information record of type 16 (type word first, 5 words)
    const uint32_t* puiSerial20;    // the record of type 20 (type word first, 6 words)
};

void ConfigLogs_SetSources(const StConfigLogSources_t* sources);
const StConfigLogSources_t& ConfigLogs_Sources();

#endif // ZOL_MODULES_RECORDS_SETTINGS_CONFIGLOGSOURCES_H
