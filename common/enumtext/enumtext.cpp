// Status-code texts of the logs and the correction-output identifier tables.
#include "common/enumtext/zol_enumtext.h"

#include <cstring>

namespace {

// Turns numeric codes into constant texts and sorts correction-output log identifiers by kind and
// message number. The text lookups hand a code and a table to one linear search, and the wrapper
// chosen decides what an unlisted code gives: a null pointer or a fixed fallback word. The
// correction side has its own search over identifier ranges, from which both the kind and the
// message number are taken. The tables are constant and no call leaves state behind, so the
// functions can be called in any order.
struct CodeText {
    long long code;
    char const* text;
};

// The first row with the code wins, so a duplicate added further down would have no effect. The
// code is widened to long long so that int and unsigned callers share the search without a change
// of value: an unsigned 4294967295 does not turn into -1.
template <size_t N>
char const* Find(const CodeText (&table)[N], long long code, char const* otherwise) {
    for (const auto& row : table)
        if (row.code == code) return row.text;
    return otherwise;
}

const CodeText kTimeStatus[] = {
    {60, "APPROXIMATE"}, {80, "COARSEADJUSTING"}, {100, "COARSE"}, {120, "COARSESTEERING"},
    {130, "FREEWHEELING"}, {140, "FINEADJUSTING"}, {160, "FINE"},  {180, "FINESTEERING"},
};

const CodeText kSolutionStatus[] = {
    {0, "SOL_COMPUTED"}, {1, "INSUFFICIENT_OBS"}, {2, "NO_CONVERGENCE"}, {3, "SINGULARITY"},
    {4, "COV_TRACE"},    {5, "TEST_DIST"},        {6, "COLD_START"},     {7, "V_H_LIMIT"},
    {8, "VARIANCE"},     {9, "RESIDUALS"},        {10, "DELTA_POS"},     {11, "NEGATIVE_VAR"},
    {13, "INTEGRITY_WARNING"}, {18, "PENDING"},   {19, "INVALID_FIX"},   {21, "ANTENNA_WARNING"},
};

// Gaps in the numbering, such as 3 to 7, have no row and give a null pointer.
const CodeText kPosType[] = {
    {0, "NONE"},           {1, "FIXEDPOS"},        {2, "FIXEDHEIGHT"},  {8, "DOPPLER_VELOCITY"},
    {16, "SINGLE"},        {17, "PSRDIFF"},        {18, "SBAS"},        {19, "PROPAGATED"},
    {20, "OMNISTAR"},      {32, "L1_FLOAT"},       {33, "IONOFREE_FLOAT"}, {34, "NARROW_FLOAT"},
    {48, "L1_INT"},        {49, "WIDE_INT"},       {50, "NARROW_INT"},  {51, "RTK_DIRECT_INS"},
    {52, "INS"},           {53, "INS_PSRSP"},      {54, "INS_PSRDIFF"}, {55, "INS_RTKFLOAT"},
    {56, "INS_RTKFIXED"},  {64, "OMNISTAR_HP"},    {65, "OMNISTAR_XP"}, {66, "CDGPS"},
};

// Differs from kPosType for the same codes: 32 and 34 both read NARROW_FLOAT here, while 32 is
// L1_FLOAT there, and 51 has another meaning. The two tables can't be merged. SBAS (18) has no row
// here, so it gives null.
const CodeText kPosTypeQT820[] = {
    {0, "NONE"},          {1, "FIXEDPOS"},   {16, "SINGLE"},   {17, "PSRDIFF"},
    {32, "NARROW_FLOAT"}, {34, "NARROW_FLOAT"}, {48, "NARROW_INT"}, {50, "NARROW_INT"},
    {49, "WIDE_INT"},     {51, "SUPER WIDE-LANE"},
};

const CodeText kRtkAmbiguity[] = {
    {0, "UNDEFINED"},         {1, "L3_FLOAT"},          {2, "L2_FLOAT"},      {3, "L1_FLOAT"},
    {4, "IONOFREE_FLOAT"},    {5, "NARROW_FLOAT_L23"},  {6, "NARROW_FLOAT_L13"}, {7, "NARROW_FLOAT"},
    {8, "NARROW_FLOAT_L123"}, {9, "WIDE_INT"},          {10, "L3_INT"},       {11, "L2_INT"},
    {12, "L1_INT"},           {13, "IONOFREE_DISCRETE"}, {14, "NARROW_INT_L23"}, {15, "NARROW_INT_L13"},
    {16, "NARROW_INT"},       {17, "NARROW_INT_L123"},  {20, "REFERENCE"},
};

// Numbered like kRtkAmbiguity from 0 to 17, but the texts differ by more than the prefix: 9 is
// AMB_WL_INT against WIDE_INT. Code 20 exists only in the other table.
const CodeText kMatchAmbiguity[] = {
    {0, "AMB_UNKNOWN"},          {1, "AMB_L3_FLOAT"},          {2, "AMB_L2_FLOAT"},
    {3, "AMB_L1_FLOAT"},         {4, "AMB_IONOFREE_FLOAT"},    {5, "AMB_NARROW_FLOAT_L23"},
    {6, "AMB_NARROW_FLOAT_L13"}, {7, "AMB_NARROW_FLOAT"},      {8, "AMB_NARROW_FLOAT_L123"},
    {9, "AMB_WL_INT"},           {10, "AMB_L3_INT"},           {11, "AMB_L2_INT"},
    {12, "AMB_L1_INT"},          {13, "AMB_IONOFREE_INT"},     {14, "AMB_NARROW_INT_L23"},
    {15, "AMB_NARROW_INT_L13"},  {16, "AMB_NARROW_INT"},       {17, "AMB_NARROW_INT_L123"},
};

// Codes are compared whole, not bit by bit: 9 and 10 need rows of their own to read like 1 and 2,
// and 3 finds nothing.
const CodeText kTrigger[] = {
    {1, "ONCHANGED"}, {9, "ONCHANGED"}, {2, "ONTIME"}, {10, "ONTIME"},
    {4, "ONNEXT"},    {8, "ONCE"},      {16, "ONMARK"}, {32, "ONNEW"},
};

const CodeText kHold[] = {{0, "NOHOLD"}, {1, "HOLD"}};

const CodeText kGnssSys[] = {
    {0, "GPS"}, {1, "BD1"}, {2, "BD2"}, {3, "GALILEO"}, {4, "GLONASS"}, {5, "SBAS"},
};

// Same codes as kGnssSys, but 1 and 2 read COMPASS1 and COMPASS2 instead of BD1 and BD2.
const CodeText kBBSysTypes[] = {
    {0, "GPS"}, {1, "COMPASS1"}, {2, "COMPASS2"}, {3, "GALILEO"}, {4, "GLONASS"}, {5, "SBAS"},
};

const CodeText kChannelState[] = {{0, "IDLE"}, {1, "ACTIVE"}, {2, "AUTO"}};

// Matched whole as well: a value of 3 has no row and so gets the fallback "GN" of GetGnssSysType.
const CodeText kSysType[] = {{1, "GP"}, {2, "GL"}, {4, "BD"}};

const CodeText kClockStatus[] = {
    {0, "VALID"}, {1, "CONVERGING"}, {2, "ITERATING"}, {3, "INVALID"}, {4, "ERROR"},
};

const CodeText kUtcStatus[] = {{0, "INVALID"}, {1, "VALID"}, {2, "WARNING"}};

const CodeText kPvsStatus[] = {
    {1, "INS_ALIGNING"},          {2, "INS_HIGH_VARIANCE"},       {3, "INS_SOLUTION_GOOD"},
    {6, "INS_SOLUTION_FREE"},     {7, "INS_ALIGNMENT_COMPLETE"},  {8, "DETERMINING_ORIENTATION"},
    {9, "ZOL_WAITING_INITIALPOS"},
};

const CodeText kAntStatus[] = {{1, "OFF"}, {2, "SHORT"}, {3, "ON"}};

const CodeText kVersionType[] = {
    {0, "UNKNOWN"},  {1, "GPSCARD"},  {2, "CONTROLLER"},          {3, "ENCLOSURE"},
    {7, "IMUCARD"},  {981073920, "DB_HEIGHTMODEL"}, {981073921, "DB_USERAPP"},
    {981073925, "DB_USERAPPAUTO"},
};

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The position is the board code, in both directions: GetBoardType indexes with it and GetHWType
// returns it. Inserting or reordering a name changes the codes of those after it, and the length
// 16 is repeated in both functions.
const char* const kBoards[16] = {"UNKNOWN", "QT710", "QT720",  "QT730",  "QT740",  "QT750",
                                 "QT760",   "QT770", "QT780",  "QT790",  "QT800X", "QT710R",
                                 "QT710S",  "QT750X", "QT720X", "QT810"};

// Log identifier ranges of the correction outputs and what they produce.
// first..last map to message numbers base, base + 1, ... (step 1), or, with
// step 0, every identifier of the range to `base`.
struct IdRange {
    // Both ends belong to the range; a single identifier has first equal to last.
    int first;
    int last;
    int kind;  // 3 RTCM 3, 4 CMR, 2 RTCM 2.3
    int base;  // message number of `first`; -1 = the identifier itself
};

// The ranges don't overlap, so row order doesn't affect the result; keep it so when adding one.
// Identifiers 2047 to 2051 need single rows because their message numbers go up by ten, and a
// range would count up by one.
const IdRange kRtcmIds[] = {
    {29, 36, 3, -1},      {63, 63, 3, -1},      {38, 38, 3, 37},
    {784, 790, 3, 1001},  {791, 791, 3, 1009},  {793, 793, 3, 1010},  {854, 854, 3, 1008},
    {899, 899, 3, 1011},  {900, 900, 3, 1012},  {901, 901, 3, 1019},  {902, 902, 3, 1020},
    {998, 998, 3, 1033},
    {2043, 2043, 3, 1013}, {2044, 2044, 3, 1042}, {2045, 2045, 3, 1045},
    {2064, 2064, 3, 1044}, {2065, 2065, 3, 1046},
    {2104, 2105, 3, 1104},
    {1472, 1478, 3, 1071}, {1479, 1485, 3, 1081}, {1486, 1492, 3, 1091},
    {1493, 1499, 3, 1111}, {1592, 1598, 3, 1121},
    {2047, 2047, 3, 1074}, {2048, 2048, 3, 1084}, {2049, 2049, 3, 1094},
    {2050, 2050, 3, 1114}, {2051, 2051, 3, 1124},
    {2052, 2052, 3, 1075}, {2053, 2053, 3, 1085}, {2054, 2054, 3, 1095},
    {2055, 2055, 3, 1115}, {2056, 2056, 3, 1125},
    {396, 396, 2, 1},     {399, 399, 2, 18},    {402, 402, 2, 3},     {403, 403, 2, 9},
    {404, 404, 2, 34},    {868, 868, 2, 31},    {878, 878, 2, 32},    {879, 879, 2, 41},
    {880, 880, 2, 42},
    {103, 103, 4, 43},    {105, 105, 4, 46},    {310, 310, 4, 47},    {882, 882, 4, 44},
    {2011, 2011, 4, 45},
    {4001, 4001, 3, -1},  {4003, 4003, 3, -1},  {4011, 4011, 3, -1},  {4013, 4015, 3, -1},
    {4021, 4025, 3, -1},  {4101, 4108, 3, -1},
    {4109, 4112, 3, 4151}, {4113, 4115, 3, 4201}, {4116, 4116, 3, 4301},
    {4117, 4120, 3, 4311}, {4121, 4124, 3, 4351}, {4125, 4127, 3, 4371},
    {4128, 4128, 3, 4391}, {4129, 4129, 3, 4397},
    {4130, 4136, 3, 4501}, {4137, 4143, 3, 4561}, {4144, 4150, 3, 4571},
    {4151, 4157, 3, 4581},
    {60000, 60000, 3, 4588},
};

// Returns a pointer into the constant table, or null when the identifier lies in no range.
const IdRange* FindId(int logId) {
    for (const auto& r : kRtcmIds)
        if (logId >= r.first && logId <= r.last) return &r;
    return nullptr;
}

}  // namespace

extern "C" {

// Same table and fallback as GetTimeStatus, differing only in the signedness of the argument;
// neither returns null.
char const* GetGPSTimeStatus(unsigned int code) { return Find(kTimeStatus, code, "UNKNOWN"); }
char const* GetTimeStatus(int code) { return Find(kTimeStatus, code, "UNKNOWN"); }
// Gives null for a code without a row, such as 12, so a caller has to check before printing it as
// a string.
char const* GetSolutionStatus(unsigned int code) { return Find(kSolutionStatus, code, nullptr); }
char const* GetPostype(unsigned int code) { return Find(kPosType, code, nullptr); }
char const* GetPostype_QT820(unsigned int code) { return Find(kPosTypeQT820, code, nullptr); }
char const* GetRTKDataAmbiguityType(unsigned int code) { return Find(kRtkAmbiguity, code, nullptr); }
char const* GetMatchAmbiguityType(unsigned int code) { return Find(kMatchAmbiguity, code, nullptr); }
char const* GetRTKDataSearcherType(int code) { return code == 5 ? "HNAV" : nullptr; }
char const* GetMsgTriggerMode(unsigned int code) { return Find(kTrigger, code, nullptr); }
char const* GetMsgHoldName(int code) { return Find(kHold, code, nullptr); }
char const* GetGNSSSysString(unsigned int code) { return Find(kGnssSys, code, nullptr); }
char const* GetBBCmd_SysTypes(unsigned int code) { return Find(kBBSysTypes, code, nullptr); }
char const* GetBBCmd_ChannelState(int code) { return Find(kChannelState, code, nullptr); }
char const* GetGnssSysType(int code) { return Find(kSysType, code, "GN"); }

// Maps 0, 1, 2, 3 to 1, 2, 7, 4. Anything larger gives 7 too, so a result of 7 doesn't prove that
// the index was 2. A negative argument converts to a large unsigned value and ends there as well.
int TranSysID(unsigned int index) {
    static const int kIds[4] = {1, 2, 7, 4};
    return index < 4 ? kIds[index] : 7;
}

char const* GetTimeClockStatus(unsigned int code) { return Find(kClockStatus, code, nullptr); }
char const* GetTimeUTCStatus(int code) { return Find(kUtcStatus, code, nullptr); }
// Codes without a row, such as 0, 4 and 5, read INS_INACTIVE rather than null.
char const* GetPvsStatus(unsigned int code) { return Find(kPvsStatus, code, "INS_INACTIVE"); }
char const* GetAntStatus(int code) { return Find(kAntStatus, code, "RSV"); }
char const* GetVersionType(unsigned int code) { return Find(kVersionType, code, nullptr); }

// Months count from 1, so 1 reads kMonths[0]. The range is tested before the subtraction because 0
// - 1 would wrap to a huge unsigned index.
char const* TransMonth(unsigned int month) {
    return (month >= 1 && month <= 12) ? kMonths[month - 1] : "UNKOWN";
}

char const* GetBoardType(unsigned int code) { return code < 16 ? kBoards[code] : nullptr; }

// The reverse of GetBoardType, by exact, case-sensitive comparison: "QT710R" gives 11, not the 1
// of "QT710". A null or unlisted name gives 0, the same as "UNKNOWN".
int GetHWType(char const* name) {
    if (name == nullptr) return 0;
    for (int i = 0; i < 16; ++i)
        if (strcmp(kBoards[i], name) == 0) return i;
    return 0;
}

int GetRTCMTYPE(int logId) {
    const IdRange* r = FindId(logId);
    return r ? r->kind : 0;
}

// Takes a log identifier, not a message number, and the two number spaces overlap: 4109 gives
// 4151, and converting that again would give 4581.
int ConvertRTCMMsgID(int logId) {
    const IdRange* r = FindId(logId);
    if (r == nullptr) return -1;
    // A negative base passes the identifier through, so 4014 stays 4014. Otherwise the distance
    // from the start of the range is added: 1474 gives 1071 + 2 = 1073.
    return r->base < 0 ? logId : r->base + (logId - r->first);
}

// Packs two port ranges into consecutive slots: 1 to 3 become 0 to 2, and 25 to 34 become 3 to 12.
// Any other port gets 0, which is also the slot of port 1, so the result can't be used to detect
// an unsupported port.
int GetRTCMPortID(unsigned int port) {
    if (port >= 1 && port <= 3) return static_cast<int>(port) - 1;
    if (port >= 25 && port <= 34) return static_cast<int>(port) - 22;
    return 0;
}

// The caller sets iLogId first. On -1 the message number has already been overwritten with -1, but
// iRtcmType keeps its earlier value, so read it only after a different result.
int Get_RTCMEncoder_BaseInfo(StBaseInfo_t& info) {
    info.iMsgId = ConvertRTCMMsgID(info.iLogId);
    if (info.iMsgId == -1) return -1;
    info.iRtcmType = GetRTCMTYPE(info.iLogId);
    return info.iRtcmType == 0 ? -2 : 0;
}

}  // extern "C"
