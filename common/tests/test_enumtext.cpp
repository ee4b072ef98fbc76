// Status texts of the logs and the correction-output identifier tables.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "common/enumtext/zol_enumtext.h"

namespace {

using TextFn = std::function<const char*(long long)>;

// Checks every listed code and, for every other code in [lo, hi] and a few far
// ones, the text for codes without a row (`otherwise`, null when none).
void CheckTable(const char* name, const TextFn& fn, const std::map<long long, const char*>& rows,
                const char* otherwise, long long lo = -5, long long hi = 300) {
    // Listed codes go first. The ASSERT leaves only this helper, not the calling test, so a null
    // text skips the remaining rows and the scan of unlisted codes below, while later CheckTable
    // calls still run.
    for (const auto& r : rows) {
        const char* got = fn(r.first);
        ASSERT_NE(nullptr, got) << name << "(" << r.first << ")";
        EXPECT_STREQ(r.second, got) << name << "(" << r.first << ")";
    }
    // Codes with a row are skipped here, so the scanned range may overlap the listed ones freely
    // and only the gaps are held to the fallback.
    auto other = [&](long long code) {
        if (rows.count(code)) return;
        const char* got = fn(code);
        // A null fallback needs a pointer check, since the function must return null itself and
        // not an empty text.
        if (otherwise == nullptr)
            EXPECT_EQ(nullptr, got) << name << "(" << code << ") = " << got;
        else
            EXPECT_STREQ(otherwise, got) << name << "(" << code << ")";
    };
    // Both ends are included. The default start of -5 probes negative codes for functions taking
    // int; tests of functions taking unsigned pass 0, because their cast would turn -5 into
    // 4294967291.
    for (long long c = lo; c <= hi; ++c) other(c);
    // 2147483647 is the largest int, so the far codes keep their value through the casts to int as
    // well as to unsigned.
    for (long long c : {1000LL, 65535LL, 2147483647LL}) other(c);
}

TEST(EnumText, TimeStatus) {
    std::map<long long, const char*> rows = {{60, "APPROXIMATE"}, {80, "COARSEADJUSTING"}, {100, "COARSE"},
                                             {120, "COARSESTEERING"}, {130, "FREEWHEELING"},
                                             {140, "FINEADJUSTING"}, {160, "FINE"}, {180, "FINESTEERING"}};
    CheckTable("GetGPSTimeStatus", [](long long c) { return GetGPSTimeStatus(static_cast<unsigned>(c)); }, rows,
               "UNKNOWN", 0, 300);
    // The same rows serve both functions; here the default range also covers -5 to -1, which must
    // read UNKNOWN too.
    CheckTable("GetTimeStatus", [](long long c) { return GetTimeStatus(static_cast<int>(c)); }, rows, "UNKNOWN");
    // The scan already covers these three. Spelled out, they still fail if someone adds a row for
    // 0, 20 or 200 to the map and to the function alike.
    EXPECT_STREQ("UNKNOWN", GetGPSTimeStatus(0));
    EXPECT_STREQ("UNKNOWN", GetGPSTimeStatus(200));
    EXPECT_STREQ("UNKNOWN", GetGPSTimeStatus(20));
}

TEST(EnumText, SolutionStatus) {
    // The numbering has holes (12, 14 to 17, 20). They must give null, so a caller has to test the
    // result before using it as a string.
    CheckTable("GetSolutionStatus", [](long long c) { return GetSolutionStatus(static_cast<unsigned>(c)); },
               {{0, "SOL_COMPUTED"}, {1, "INSUFFICIENT_OBS"}, {2, "NO_CONVERGENCE"}, {3, "SINGULARITY"},
                {4, "COV_TRACE"}, {5, "TEST_DIST"}, {6, "COLD_START"}, {7, "V_H_LIMIT"}, {8, "VARIANCE"},
                {9, "RESIDUALS"}, {10, "DELTA_POS"}, {11, "NEGATIVE_VAR"}, {13, "INTEGRITY_WARNING"},
                {18, "PENDING"}, {19, "INVALID_FIX"}, {21, "ANTENNA_WARNING"}},
               nullptr, 0);
    EXPECT_EQ(nullptr, GetSolutionStatus(12));
}

TEST(EnumText, PositionTypes) {
    CheckTable("GetPostype", [](long long c) { return GetPostype(static_cast<unsigned>(c)); },
               {{0, "NONE"}, {1, "FIXEDPOS"}, {2, "FIXEDHEIGHT"}, {8, "DOPPLER_VELOCITY"}, {16, "SINGLE"},
                {17, "PSRDIFF"}, {18, "SBAS"}, {19, "PROPAGATED"}, {20, "OMNISTAR"}, {32, "L1_FLOAT"},
                {33, "IONOFREE_FLOAT"}, {34, "NARROW_FLOAT"}, {48, "L1_INT"}, {49, "WIDE_INT"}, {50, "NARROW_INT"},
                {51, "RTK_DIRECT_INS"}, {52, "INS"}, {53, "INS_PSRSP"}, {54, "INS_PSRDIFF"}, {55, "INS_RTKFLOAT"},
                {56, "INS_RTKFIXED"}, {64, "OMNISTAR_HP"}, {65, "OMNISTAR_XP"}, {66, "CDGPS"}},
               nullptr, 0);
    // Same codes, different texts: 32 is L1_FLOAT in GetPostype but NARROW_FLOAT here, and 51
    // changes from RTK_DIRECT_INS to SUPER WIDE-LANE. Codes such as 18 and 52 have a text only
    // there, so the two tables can't be merged.
    CheckTable("GetPostype_QT820", [](long long c) { return GetPostype_QT820(static_cast<unsigned>(c)); },
               {{0, "NONE"}, {1, "FIXEDPOS"}, {16, "SINGLE"}, {17, "PSRDIFF"}, {32, "NARROW_FLOAT"},
                {34, "NARROW_FLOAT"}, {48, "NARROW_INT"}, {50, "NARROW_INT"}, {49, "WIDE_INT"},
                {51, "SUPER WIDE-LANE"}},
               nullptr, 0);
}

TEST(EnumText, AmbiguityTypes) {
    CheckTable("GetRTKDataAmbiguityType", [](long long c) { return GetRTKDataAmbiguityType(static_cast<unsigned>(c)); },
               {{0, "UNDEFINED"}, {1, "L3_FLOAT"}, {2, "L2_FLOAT"}, {3, "L1_FLOAT"}, {4, "IONOFREE_FLOAT"},
                {5, "NARROW_FLOAT_L23"}, {6, "NARROW_FLOAT_L13"}, {7, "NARROW_FLOAT"}, {8, "NARROW_FLOAT_L123"},
                {9, "WIDE_INT"}, {10, "L3_INT"}, {11, "L2_INT"}, {12, "L1_INT"}, {13, "IONOFREE_DISCRETE"},
                {14, "NARROW_INT_L23"}, {15, "NARROW_INT_L13"}, {16, "NARROW_INT"}, {17, "NARROW_INT_L123"},
                {20, "REFERENCE"}},
               nullptr, 0);
    // Not simply the table above with a prefix: 9 is WIDE_INT there and AMB_WL_INT here, 13 ends
    // in DISCRETE there and INT here, and 20 has no text here.
    CheckTable("GetMatchAmbiguityType", [](long long c) { return GetMatchAmbiguityType(static_cast<unsigned>(c)); },
               {{0, "AMB_UNKNOWN"}, {1, "AMB_L3_FLOAT"}, {2, "AMB_L2_FLOAT"}, {3, "AMB_L1_FLOAT"},
                {4, "AMB_IONOFREE_FLOAT"}, {5, "AMB_NARROW_FLOAT_L23"}, {6, "AMB_NARROW_FLOAT_L13"},
                {7, "AMB_NARROW_FLOAT"}, {8, "AMB_NARROW_FLOAT_L123"}, {9, "AMB_WL_INT"}, {10, "AMB_L3_INT"},
                {11, "AMB_L2_INT"}, {12, "AMB_L1_INT"}, {13, "AMB_IONOFREE_INT"}, {14, "AMB_NARROW_INT_L23"},
                {15, "AMB_NARROW_INT_L13"}, {16, "AMB_NARROW_INT"}, {17, "AMB_NARROW_INT_L123"}},
               nullptr, 0);
    CheckTable("GetRTKDataSearcherType", [](long long c) { return GetRTKDataSearcherType(static_cast<int>(c)); },
               {{5, "HNAV"}}, nullptr);
}

TEST(EnumText, TriggersHoldAndSystems) {
    // The codes don't combine as bit flags. 9 reads like 1 and 10 like 2, but 8 alone is ONCE, and
    // sums such as 3 or 12 give null.
    CheckTable("GetMsgTriggerMode", [](long long c) { return GetMsgTriggerMode(static_cast<unsigned>(c)); },
               {{1, "ONCHANGED"}, {9, "ONCHANGED"}, {2, "ONTIME"}, {10, "ONTIME"}, {4, "ONNEXT"}, {8, "ONCE"},
                {16, "ONMARK"}, {32, "ONNEW"}},
               nullptr, 0);
    CheckTable("GetMsgHoldName", [](long long c) { return GetMsgHoldName(static_cast<int>(c)); },
               {{0, "NOHOLD"}, {1, "HOLD"}}, nullptr);
    CheckTable("GetGNSSSysString", [](long long c) { return GetGNSSSysString(static_cast<unsigned>(c)); },
               {{0, "GPS"}, {1, "BD1"}, {2, "BD2"}, {3, "GALILEO"}, {4, "GLONASS"}, {5, "SBAS"}}, nullptr, 0);
    CheckTable("GetBBCmd_SysTypes", [](long long c) { return GetBBCmd_SysTypes(static_cast<unsigned>(c)); },
               {{0, "GPS"}, {1, "COMPASS1"}, {2, "COMPASS2"}, {3, "GALILEO"}, {4, "GLONASS"}, {5, "SBAS"}},
               nullptr, 0);
    CheckTable("GetBBCmd_ChannelState", [](long long c) { return GetBBCmd_ChannelState(static_cast<int>(c)); },
               {{0, "IDLE"}, {1, "ACTIVE"}, {2, "AUTO"}}, nullptr);
    // This one never returns null: every code but 1, 2 and 4 reads GN, including 0, 3 and negative
    // ones.
    CheckTable("GetGnssSysType", [](long long c) { return GetGnssSysType(static_cast<int>(c)); },
               {{1, "GP"}, {2, "GL"}, {4, "BD"}}, "GN");
    // Only 0, 1 and 3 have a result of their own (1, 2 and 4, the codes GetGnssSysType knows); any
    // other input tried gives 7.
    EXPECT_EQ(1, TranSysID(0));
    EXPECT_EQ(2, TranSysID(1));
    EXPECT_EQ(7, TranSysID(2));
    EXPECT_EQ(4, TranSysID(3));
    EXPECT_EQ(7, TranSysID(4));
    // The largest unsigned value shows that the fallback holds far beyond the small codes, where a
    // plain array lookup would read out of bounds.
    EXPECT_EQ(7, TranSysID(0xFFFFFFFFu));
    EXPECT_STREQ("GN", GetGnssSysType(TranSysID(2)));  // 7: none of the three
}

TEST(EnumText, ClockUtcInsAntenna) {
    CheckTable("GetTimeClockStatus", [](long long c) { return GetTimeClockStatus(static_cast<unsigned>(c)); },
               {{0, "VALID"}, {1, "CONVERGING"}, {2, "ITERATING"}, {3, "INVALID"}, {4, "ERROR"}}, nullptr, 0);
    // Zero means the opposite of the clock status above: INVALID here, VALID there. The two codes
    // must not be exchanged.
    CheckTable("GetTimeUTCStatus", [](long long c) { return GetTimeUTCStatus(static_cast<int>(c)); },
               {{0, "INVALID"}, {1, "VALID"}, {2, "WARNING"}}, nullptr);
    // 0, 4 and 5 have no row and share the fallback INS_INACTIVE with every unknown code.
    CheckTable("GetPvsStatus", [](long long c) { return GetPvsStatus(static_cast<unsigned>(c)); },
               {{1, "INS_ALIGNING"}, {2, "INS_HIGH_VARIANCE"}, {3, "INS_SOLUTION_GOOD"}, {6, "INS_SOLUTION_FREE"},
                {7, "INS_ALIGNMENT_COMPLETE"}, {8, "DETERMINING_ORIENTATION"}, {9, "ZOL_WAITING_INITIALPOS"}},
               "INS_INACTIVE", 0);
    CheckTable("GetAntStatus", [](long long c) { return GetAntStatus(static_cast<int>(c)); },
               {{1, "OFF"}, {2, "SHORT"}, {3, "ON"}}, "RSV");
}

TEST(EnumText, VersionMonthBoard) {
    // The three large codes lie close together: 0x3A7A0000 is 981073920, so the next two are that
    // base plus 1 and plus 5. They are beyond the scanned range and are checked only through their
    // rows.
    CheckTable("GetVersionType", [](long long c) { return GetVersionType(static_cast<unsigned>(c)); },
               {{0, "UNKNOWN"}, {1, "GPSCARD"}, {2, "CONTROLLER"}, {3, "ENCLOSURE"}, {7, "IMUCARD"},
                {0x3A7A0000, "DB_HEIGHTMODEL"}, {981073921, "DB_USERAPP"}, {981073925, "DB_USERAPPAUTO"}},
               nullptr, 0);
    // The scan never comes near this value, so the hole right behind DB_USERAPP needs its own
    // check.
    EXPECT_EQ(nullptr, GetVersionType(981073922));
    CheckTable("TransMonth", [](long long c) { return TransMonth(static_cast<unsigned>(c)); },
               {{1, "Jan"}, {2, "Feb"}, {3, "Mar"}, {4, "Apr"}, {5, "May"}, {6, "Jun"}, {7, "Jul"}, {8, "Aug"},
                {9, "Sep"}, {10, "Oct"}, {11, "Nov"}, {12, "Dec"}},
               "UNKOWN", 0);
    // The position in this array is the board code, for both directions tested below; a name put
    // in the middle shifts all codes after it.
    const char* boards[16] = {"UNKNOWN", "QT710", "QT720", "QT730", "QT740", "QT750", "QT760", "QT770",
                              "QT780", "QT790", "QT800X", "QT710R", "QT710S", "QT750X", "QT720X", "QT810"};
    std::map<long long, const char*> rows;
    for (int i = 0; i < 16; ++i) rows[i] = boards[i];
    CheckTable("GetBoardType", [](long long c) { return GetBoardType(static_cast<unsigned>(c)); }, rows, nullptr, 0);
    // GetHWType must be the exact inverse of GetBoardType for all sixteen names.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i, GetHWType(boards[i])) << boards[i];
    // An unknown name gives 0, the same number as the name UNKNOWN, so a caller can't tell the two
    // apart.
    EXPECT_EQ(0, GetHWType("QT999"));
    EXPECT_EQ(0, GetHWType("qt710"));  // exact comparison
    EXPECT_EQ(0, GetHWType(""));
    // Null has to be caught before any string comparison.
    EXPECT_EQ(0, GetHWType(nullptr));
}

// The whole identifier mapping of the correction outputs, written out from
// the message table: log identifier -> (kind, message number).
std::map<int, std::pair<int, int>> ExpectedRtcmIds() {
    std::map<int, std::pair<int, int>> m;
    // Both ends are included. A negative msg means the message number equals the identifier;
    // otherwise numbers count up from msg, so range(784, 790, 3, 1001) gives 786 the number 1003.
    auto range = [&](int first, int last, int kind, int msg) {
        for (int id = first; id <= last; ++id) m[id] = {kind, msg < 0 ? id : msg + (id - first)};
    };
    // Pairs the two lists by position. msgs must be at least as long as ids, or the iterator runs
    // past its end.
    auto list = [&](std::initializer_list<int> ids, int kind, std::initializer_list<int> msgs) {
        auto it = msgs.begin();
        for (int id : ids) m[id] = {kind, *it++};
    };
    range(29, 36, 3, -1);
    range(63, 63, 3, -1);
    list({38}, 3, {37});
    range(784, 790, 3, 1001);
    list({791, 793, 854}, 3, {1009, 1010, 1008});
    list({899, 900, 901, 902}, 3, {1011, 1012, 1019, 1020});
    list({998}, 3, {1033});
    list({2043, 2044, 2045, 2064, 2065}, 3, {1013, 1042, 1045, 1044, 1046});
    list({2104, 2105}, 3, {1104, 1105});
    range(1472, 1478, 3, 1071);
    range(1479, 1485, 3, 1081);
    range(1486, 1492, 3, 1091);
    range(1493, 1499, 3, 1111);
    range(1592, 1598, 3, 1121);
    // These message numbers are already reached above: 1074 belongs to 1475 (1071 + 3) and to
    // 2047. The mapping therefore can't be inverted.
    list({2047, 2048, 2049, 2050, 2051}, 3, {1074, 1084, 1094, 1114, 1124});
    list({2052, 2053, 2054, 2055, 2056}, 3, {1075, 1085, 1095, 1115, 1125});
    list({396, 399, 402, 403, 404}, 2, {1, 18, 3, 9, 34});
    list({868, 878, 879, 880}, 2, {31, 32, 41, 42});
    list({103, 105, 310, 882, 2011}, 4, {43, 46, 47, 44, 45});
    for (int id : {4001, 4003, 4011, 4013, 4014, 4015, 4021, 4022, 4023, 4024, 4025}) m[id] = {3, id};
    range(4101, 4108, 3, -1);
    // From here identifier and message number part, though their values overlap: 4109 gives
    // message 4151, while identifier 4151 gives 4581.
    range(4109, 4112, 3, 4151);
    range(4113, 4115, 3, 4201);
    list({4116}, 3, {4301});
    range(4117, 4120, 3, 4311);
    range(4121, 4124, 3, 4351);
    range(4125, 4127, 3, 4371);
    list({4128, 4129}, 3, {4391, 4397});
    range(4130, 4136, 3, 4501);
    range(4137, 4143, 3, 4561);
    range(4144, 4150, 3, 4571);
    range(4151, 4157, 3, 4581);
    // Continues the block before it, whose last identifier 4157 gives 4587, but with an identifier
    // far from the rest; the scan in the test below must reach past it.
    list({60000}, 3, {4588});
    return m;
}

TEST(RtcmIds, WholeMappingAndNothingElse) {
    const auto expected = ExpectedRtcmIds();
    // An identifier entered twice would silently overwrite the first entry in the map; the count
    // reveals it.
    EXPECT_EQ(160u, expected.size());
    // Walks the listed identifiers and everything between and around them. One without an entry
    // must give kind 0 and number -1, and the first mismatch ends the test.
    for (int id = -10; id <= 70000; ++id) {
        auto it = expected.find(id);
        int kind = it == expected.end() ? 0 : it->second.first;
        int msg = it == expected.end() ? -1 : it->second.second;
        ASSERT_EQ(kind, GetRTCMTYPE(id)) << id;
        ASSERT_EQ(msg, ConvertRTCMMsgID(id)) << id;
    }
    EXPECT_EQ(1094, ConvertRTCMMsgID(2049));
    EXPECT_EQ(-1, ConvertRTCMMsgID(1000));
    EXPECT_EQ(0, GetRTCMTYPE(1000));
}

TEST(RtcmIds, EncoderBaseInfo) {
    // The 99s are markers that show both fields get overwritten. 1478 is the seventh of its range,
    // so 1071 + 6 = 1077.
    StBaseInfo_t info{1478, 99, 99};
    EXPECT_EQ(0, Get_RTCMEncoder_BaseInfo(info));
    EXPECT_EQ(3, info.iRtcmType);
    EXPECT_EQ(1077, info.iMsgId);
    info = {882, 0, 0};
    EXPECT_EQ(0, Get_RTCMEncoder_BaseInfo(info));
    EXPECT_EQ(4, info.iRtcmType);
    EXPECT_EQ(44, info.iMsgId);
    info = {1000, 99, 99};
    // On an unknown identifier the call fails and still replaces the old message number with -1,
    // so no stale 99 stays behind.
    EXPECT_EQ(-1, Get_RTCMEncoder_BaseInfo(info));
    EXPECT_EQ(-1, info.iMsgId);
}

TEST(RtcmIds, PortSlots) {
    const std::map<unsigned, int> slots = {{1, 0}, {2, 1}, {3, 2}, {25, 3}, {30, 8}, {34, 12}};
    for (unsigned p = 0; p < 100; ++p) {
        auto it = slots.find(p);
        // Ports 25 to 34 follow port - 22, so 25 gives 3 and 34 gives 12. Ports outside both
        // groups give 0, which is also the slot of port 1.
        int expected = it != slots.end() ? it->second : (p >= 25 && p <= 34 ? static_cast<int>(p) - 22 : 0);
        EXPECT_EQ(expected, GetRTCMPortID(p)) << p;
    }
    EXPECT_EQ(0, GetRTCMPortID(0xFFFFFFFFu));
}

}  // namespace
