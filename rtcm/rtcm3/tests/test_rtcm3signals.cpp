// The receiver's signal types against the MSM signal IDs, for every system:
// each RINEX observation code the project's code table gives a type goes
// out in MSM under a signal ID that names that signal and comes back as the
// same type, and each signal ID a station of another make sends is read as
// the type the code table gives its RINEX code (or, where the decoder joins
// a signal with a sibling on the same carrier, as that sibling's type).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gnss/rinex/RinexCodes.h"
#include "rtcm/rtcm3/RTCMBDSGALDecoder.h"
#include "rtcm/rtcm3/RTCMGLODecoder.h"
#include "rtcm/rtcm3/RTCMGPSDecoder.h"
#include "rtcm/rtcm3/Rtcm3Encoder.h"

namespace
{
constexpr int kNone = -1;

// The MSM signal IDs of RTCM 10403.3 (its MSM signal tables, DF395) with the
// RINEX 3 observation code of each signal.
const std::map<char, std::map<int, std::string>> kStandardIds = {
    {'G', {{2, "1C"}, {3, "1P"}, {4, "1W"}, {8, "2C"}, {9, "2P"}, {10, "2W"}, {15, "2S"}, {16, "2L"}, {17, "2X"},
           {22, "5I"}, {23, "5Q"}, {24, "5X"}, {30, "1S"}, {31, "1L"}, {32, "1X"}}},
    {'R', {{2, "1C"}, {3, "1P"}, {8, "2C"}, {9, "2P"}}},
    {'E', {{2, "1C"}, {3, "1A"}, {4, "1B"}, {5, "1X"}, {6, "1Z"}, {8, "6C"}, {9, "6A"}, {10, "6B"}, {11, "6X"},
           {12, "6Z"}, {14, "7I"}, {15, "7Q"}, {16, "7X"}, {18, "8I"}, {19, "8Q"}, {20, "8X"}, {22, "5I"}, {23, "5Q"},
           {24, "5X"}}},
    {'J', {{2, "1C"}, {9, "6S"}, {10, "6L"}, {11, "6X"}, {15, "2S"}, {16, "2L"}, {17, "2X"}, {22, "5I"}, {23, "5Q"},
           {24, "5X"}, {30, "1S"}, {31, "1L"}, {32, "1X"}}},
    {'C', {{2, "2I"}, {3, "2Q"}, {4, "2X"}, {8, "6I"}, {9, "6Q"}, {10, "6X"}, {14, "7I"}, {15, "7Q"}, {16, "7X"},
           {22, "5D"}, {23, "5P"}, {24, "5X"}, {25, "7D"}, {30, "1D"}, {31, "1P"}, {32, "1X"}}},
};

// The BDS-3 IDs of this design's own encoder (B1C and B2a data).
const std::map<int, std::string> kOwnBdsIds = {{7, "1D"}, {19, "5D"}};

int MsmSystem(char sys)
{
    switch (sys) {
    case 'G': return MSM_GPS;
    case 'R': return MSM_GLO;
    case 'E': return MSM_GAL;
    case 'J': return MSM_QZS;
    default: return MSM_BDS;
    }
}

// The signal type the MSM decoder of `sys` gives a cell of signal ID `id`, or
// kNone when the cell yields no observation of a known kind.
int DecodedType(char sys, int id)
{
    uint32_t status = 0, type = 0;
    int band = 0;
    double lam = 0.0;
    switch (sys) {
    case 'G': return MsmSignalSlot(id, 1, &band, &status, &lam) ? static_cast<int>((status >> 21) & 31u) : kNone;
    case 'J': // a signal of no known kind is kept as type 31
        if (!MsmSignalSlot(id, 33, &band, &status, &lam)) return kNone;
        return ((status >> 21) & 31u) == 31u ? kNone : static_cast<int>((status >> 21) & 31u);
    case 'R': return GloMsmSignal(id, &type) ? static_cast<int>(type) : kNone;
    case 'E': return GalMsmSignal(id, &lam, &status) ? static_cast<int>((status >> 21) & 31u) : kNone;
    default: return BdsMsmSignal(id, &lam, &status) ? static_cast<int>((status >> 21) & 31u) : kNone;
    }
}

int TableType(char sys, const std::string& bandAttr)
{
    const rinex::SignalCode* r = rinex::FindSignalCode(sys, "C" + bandAttr);
    return r == nullptr ? kNone : r->iSigType;
}

std::string Name(char sys, int id)
{
    const auto& ids = kStandardIds.at(sys);
    auto it = ids.find(id);
    if (it != ids.end()) return it->second;
    if (sys == 'C' && kOwnBdsIds.count(id)) return kOwnBdsIds.at(id);
    return "";
}

// Every RINEX code (band and attribute) of a system the table knows.
std::vector<std::string> TableCodes(char sys)
{
    std::vector<std::string> out;
    for (char band : std::string("123456789"))
        for (char attr : std::string("ABCDEILMNPQSWXYZ")) {
            const std::string c{band, attr};
            if (rinex::FindSignalCode(sys, "C" + c) != nullptr) out.push_back(c);
        }
    return out;
}

// The bands (carrier digits) of the codes the table gives `type`.
std::set<char> BandsOfType(char sys, int type)
{
    std::set<char> out;
    for (const std::string& c : TableCodes(sys))
        if (TableType(sys, c) == type) out.insert(c[0]);
    return out;
}

// Receiver types no MSM writer row carries: Galileo E5a I and the BDS-3
// pilots, which only the replay of a RINEX file gives.
const std::set<std::pair<char, int>> kNotCarried = {{'E', 6}, {'C', 23}, {'C', 28}};

// Signals the decoder joins with a sibling on the same carrier: (system,
// RINEX code) -> the type it gives.
const std::map<std::pair<char, std::string>, int> kJoined = {
    {{'E', "1X"}, 1}, {{'E', "5I"}, 12}, {{'C', "1P"}, 8}, {{'C', "1X"}, 8}, {{'C', "5P"}, 12}, {{'C', "5X"}, 12},
};

} // namespace

TEST(Rtcm3Signals, EveryTypedRinexCodeGoesOutUnderItsOwnSignalAndComesBack)
{
    int checked = 0;
    for (char sys : std::string("GREJC")) {
        for (const std::string& code : TableCodes(sys)) {
            const int type = TableType(sys, code);
            if (type == rinex::kNoSignalType) continue;
            SCOPED_TRACE(std::string(1, sys) + " C" + code + " type " + std::to_string(type));
            int slot = -1, id = -1;
            double lam = 0.0;
            const bool carried = Rtcm3MsmSignal(MsmSystem(sys), type, &slot, &id, &lam, 7);
            if (kNotCarried.count({sys, type})) {
                EXPECT_FALSE(carried);
                continue;
            }
            ASSERT_TRUE(carried) << "no MSM row takes this signal";
            ASSERT_GT(id, 0) << "the signal is sent under no signal ID";
            const std::string sent = Name(sys, id);
            ASSERT_FALSE(sent.empty()) << "signal ID " << id << " names no signal";
            EXPECT_EQ(sent[0], code[0]) << "sent on another carrier as " << sent;
            EXPECT_EQ(TableType(sys, sent), type) << "sent as " << sent << " (signal ID " << id << ")";
            EXPECT_EQ(DecodedType(sys, id), type) << "read back from signal ID " << id;
            ++checked;
        }
    }
    EXPECT_GE(checked, 30);
}

TEST(Rtcm3Signals, EverySignalIdOfAnotherMakeIsReadAsItsRinexCodesType)
{
    for (const auto& sysIds : kStandardIds) {
        const char sys = sysIds.first;
        for (const auto& idName : sysIds.second) {
            const int id = idName.first;
            const std::string& code = idName.second;
            SCOPED_TRACE(std::string(1, sys) + " signal ID " + std::to_string(id) + " (" + code + ")");
            const int got = DecodedType(sys, id);
            const int table = TableType(sys, code);
            auto joined = kJoined.find({sys, code});
            if (joined != kJoined.end()) {
                EXPECT_EQ(got, joined->second);
                EXPECT_EQ(BandsOfType(sys, got), std::set<char>{code[0]}) << "joined across carriers";
            } else if (table != kNone) {
                EXPECT_EQ(got, table);
            } else if (got != kNone) {
                // A signal the receiver has no type of may be read as a
                // signal of its carrier, never of another one.
                EXPECT_EQ(BandsOfType(sys, got).count(code[0]), 1u) << "read as type " << got << " of another carrier";
            }
        }
    }
}

// The case seen: a station's GLONASS L2 C/A went out as L2 P.
TEST(Rtcm3Signals, GlonassL2CodesKnownAnswers)
{
    EXPECT_EQ(TableType('R', "2C"), 1);
    EXPECT_EQ(TableType('R', "2P"), 5);
    int slotCa = -1, idCa = -1, slotP = -1, idP = -1;
    double lam = 0.0;
    ASSERT_TRUE(Rtcm3MsmSignal(MSM_GLO, 1, &slotCa, &idCa, &lam, 7));
    ASSERT_TRUE(Rtcm3MsmSignal(MSM_GLO, 5, &slotP, &idP, &lam, 7));
    EXPECT_EQ(idCa, 8);
    EXPECT_EQ(idP, 9);
    EXPECT_NE(slotCa, slotP) << "a station with both L2 codes keeps both";
}
