// Satellite selection commands: signal masks, lock-out of satellites and
// systems, channel assignment and the RTK elevation mask, driven through the
// parser down to the payload bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cmd/cp_satellite.h"
#include "common/tests/cmd_harness.h"

using namespace cmdtest;

namespace {

// Expected mask payload: 392 bytes, fields written at their offsets.
class MaskBytes {
public:
    // The payload is two halves of 196 bytes, the first for masks being set and the second for
    // masks being taken away. Each half holds a signal word, an elevation signal word with 23
    // floats, and a CN0 signal word with 23 floats: 4 + 4 + 92 + 4 + 92 = 196. That puts the words
    // at 0, 4 and 100, and again at 196, 200 and 296.
    MaskBytes() : b_(392, 0) {}
    MaskBytes& word(size_t offset, uint32_t v)
    {
        // Bytes go out lowest first by shifting, so the expected bytes do not depend on the byte
        // order of the machine running the test.
        for (int i = 0; i < 4; ++i)
            b_[offset + i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
    // Values of the signals in `bits` in the 23-float array at `offset`.
    MaskBytes& values(size_t offset, uint32_t bits, float f)
    {
        uint32_t v;
        // Copying the bits lets `word` write the float like an integer; a cast would convert the
        // value instead.
        std::memcpy(&v, &f, 4);
        for (int s = 0; s < 23; ++s)
            if (bits & (1u << s))
                word(offset + 4 * s, v);
        return *this;
    }
    // Lets a chain of calls stand directly where the case tables expect a byte vector.
    operator std::vector<uint8_t>() const { return b_; }

private:
    std::vector<uint8_t> b_;
};

// One bit for each of the 23 signals, bits 0 to 22; a mask command without a system or frequency
// addresses them all.
constexpr uint32_t kAll = 0x7FFFFF;

TEST(MaskCommand, WorkedExamplesGiveTheirPayloadBytes)
{
    // The BDS signals are not one run of bits: 0x3F0 covers bits 4 to 9 and 0x78000 covers bits 15
    // to 18.
    const uint32_t kBds = 0x783F0;
    // A command with an angle fills a signal word and the floats of those signals, while one with
    // only a system or frequency fills just the word at 0 or 196. Removing an elevation or CN0
    // mask is written as the value -90. The bare minus sets all three words of the second half but
    // only the elevation floats; the CN0 floats at 300 stay zero, unlike with MASK -CN0.
    ExpectPayloads({
        {"MASK 10", 5, MaskBytes().word(4, kAll).values(8, kAll, 10.0f)},
        {"MASK 10 GPS", 5, MaskBytes().word(4, 0xF).values(8, 0xF, 10.0f)},
        {"MASK -5.5 E5A", 5, MaskBytes().word(4, 0x2000).values(8, 0x2000, -5.5f)},
        {"MASK CN0 35 BDS", 5, MaskBytes().word(100, kBds).values(104, kBds, 35.0f)},
        {"mask +cn0 40.5", 5, MaskBytes().word(100, kAll).values(104, kAll, 40.5f)},
        {"MASK GPS", 5, MaskBytes().word(0, 0xF)},
        {"MASK +GAL", 5, MaskBytes().word(0, 0x7000)},
        {"MASK -QZSS", 5, MaskBytes().word(196, 0x780000)},
        {"UNMASK GPS", 5, MaskBytes().word(196, 0xF)},
        {"MASK -", 5,
         MaskBytes().word(196, kAll).word(200, kAll).word(296, kAll).values(204, kAll, -90.0f)},
        {"MASK -CN0", 5, MaskBytes().word(296, kAll).values(300, kAll, -90.0f)},
        {"UNMASK CN0", 5, MaskBytes().word(296, kAll).values(300, kAll, -90.0f)},
        // A number stays a number: UNMASK 10 is an elevation mask of -10.
        {"UNMASK 10", 5, MaskBytes().word(4, kAll).values(8, kAll, -10.0f)},
        {"MASK,90,L1L2", 5, MaskBytes().word(4, 0x7).values(8, 0x7, 90.0f)},
    });
}

TEST(MaskCommand, BareMaskRequestsTheMaskLogOnce)
{
    // The request goes to the port on which the line was typed, and that name also fills the first
    // 32 bytes of the payload.
    Parsed p = Parse("MASK", "COM2");
    ASSERT_EQ(p.result, CMD_RESULT_OK);
    EXPECT_EQ(p.id, 1u);  // a log request
    EXPECT_EQ(p.dest, "COM2");
    EXPECT_EQ(Hex(p.payload), Hex(Bytes().text("COM2", 32).u32(2).u32(8).u32(0).u32(0).u32(0)));
}

TEST(MaskCommand, RefusalsCarryTheirTextsAndSendNothing)
{
    // The angle is checked on its own merits, so 95 is out of range with or without a system after
    // it. An unknown name gives result 6 after a valid angle, but result 3 as a keyword error when
    // it is the first word. CN0 values share the upper limit of the angles.
    ExpectRefusals({
        {"MASK 95", 6, "Angle out of range\r\n"},
        {"MASK -90.5", 6, "Angle out of range\r\n"},
        {"MASK 95 GPS", 6, "Angle out of range\r\n"},
        {"MASK 10 GPS L1", 3, "Too much fields!\r\n"},
        {"MASK 1 2 3 4", 3, "Too much fields!\r\n"},
        {"MASK 10 XYZ", 6, "not found sys or freq XYZ\r\n"},
        {"MASK CN0", 3, "Angle not found\r\n"},
        {"MASK CN0 ABC", 3, "Angle invalid:ABC\r\n"},
        {"MASK CN0 95", 6, "Angle out of range\r\n"},
        {"MASK CN0 35 XYZ", 6, "not found sys or freq XYZ\r\n"},
        {"MASK FOO", 3, "Keyword error: FOO\r\n"},
        {"MASK +", 3, "Keyword error: +\r\n"},
        {"MASK GPS BDS", 3, ""},
        {"MASK -CN0 GPS", 3, ""},
        {"UNMASK", 3, "please input system or frequency\r\n"},
        {"UNMASK CN0 35", 3, ""},
    });
}

// Lock-out commands send their change; the state is kept by the device that
// applies the records (ApplyLockoutChange), one for the whole receiver.
class Lockout : public ::testing::Test {
protected:
    // A 231-byte lock-out record with the given system bytes and satellites.
    static std::vector<uint8_t> State(uint8_t active, std::vector<int> systems, std::vector<int> sats)
    {
        // Byte 0 is the active flag, bytes 1 to 4 are GP, BD, GL and GA, byte 5 counts the
        // satellites, and satellite index i has its flag at byte 7 + i. The highest index, 223,
        // therefore lands on byte 230, the last one.
        std::vector<uint8_t> s(231, 0);
        s[0] = active;
        for (int b : systems)
            s[b] = 1;
        // The count is part of the comparison, so a satellite counted twice fails a test even when
        // its flag is right.
        s[5] = static_cast<uint8_t>(sats.size());
        for (int i : sats)
            s[7 + i] = 1;
        return s;
    }

    // Only parses, leaving `state_` alone, so a test can look at the record that is sent apart
    // from its effect. The checks do not stop the test; the caller still gets the parsed line.
    static Parsed Run(const char* line, uint32_t id)
    {
        Parsed p = Parse(line);
        EXPECT_EQ(p.result, CMD_RESULT_OK) << line << ": " << p.text;
        EXPECT_EQ(p.id, id) << line;
        return p;
    }

    // Parses the line and applies its record to the kept state; returns the
    // result of the apply.
    int Apply(const std::string& line, const char* port = "COM1")
    {
        // The id is handed on with the record because the bytes alone do not say what to do. The
        // apply returns 1 when an undo finds nothing to undo, and 0 otherwise in these tests, even
        // if a repeated lock-out leaves the state as it was.
        Parsed p = Parse(line, port);
        EXPECT_EQ(p.result, CMD_RESULT_OK) << line << ": " << p.text;
        StLockoutInfo_t change;
        EXPECT_EQ(p.payload.size(), sizeof(change)) << line;
        // The size check above does not end the function, so this return keeps the copy from
        // reading past a short payload. The value -1 matches neither result the tests expect, so
        // the calling check fails as well.
        if (p.payload.size() != sizeof(change))
            return -1;
        memcpy(&change, p.payload.data(), sizeof(change));
        return ApplyLockoutChange(&state_, p.id, change);
    }
    std::vector<uint8_t> Kept() const
    {
        // Reads the structure as raw bytes, so it must be laid out without padding to equal the
        // 231 bytes built by `State`.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&state_);
        return std::vector<uint8_t>(b, b + sizeof(state_));
    }

    // Starts zeroed, and GoogleTest builds a new fixture object for each test, so no lock-out
    // carries over from one test to the next.
    StLockoutInfo_t state_{};
};

TEST_F(Lockout, SatelliteIndexesOfEachSystem)
{
    // The index is the typed number plus an offset per system: 0 for GP, -27 for GL, 74 for GA and
    // 160 for BD. So GL 65 becomes 38 and BD 63 becomes 223.
    struct {
        const char* line;
        int index;
    } cases[] = {
        {"LOCKOUT GP 1", 1},   {"LOCKOUT GP 32", 32},  {"LOCKOUT GL 65", 38},
        {"LOCKOUT GL 88", 61}, {"LOCKOUT GA 1", 75},   {"LOCKOUT GA 36", 110},
        {"LOCKOUT BD 1", 161}, {"lockout bd 35", 195},
        // BDS-3 satellites beyond 35 as well.
        {"LOCKOUT BD 36", 196}, {"LOCKOUT BD 63", 223},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Parsed p = Run(c.line, 137);
        EXPECT_EQ(Hex(p.payload), Hex(State(1, {}, {c.index})));
        EXPECT_EQ(Apply(c.line), 0);
        EXPECT_EQ(Hex(Kept()), Hex(State(1, {}, {c.index})));
        // Prefixing UN turns each line into its opposite and empties the state for the next case.
        // For the lower-case line this makes a word of mixed case, which the parser takes as well.
        EXPECT_EQ(Apply(std::string("UN") + c.line), 0);
        EXPECT_EQ(Hex(Kept()), Hex(State(0, {}, {})));
    }
}

TEST_F(Lockout, LockingTwiceCountsOnceAndUnlockingClearsTheActiveByte)
{
    EXPECT_EQ(Apply("LOCKOUT GL 65"), 0);
    EXPECT_EQ(Apply("LOCKOUT GL 65"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {}, {38})));
    EXPECT_EQ(Apply("LOCKOUT GP 5"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {}, {5, 38})));
    // The active byte must stay 1 here because GP 5 is still locked out; it drops only with the
    // last entry.
    EXPECT_EQ(Apply("UNLOCKOUT GL 65"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {}, {5})));
    EXPECT_EQ(Apply("UNLOCKOUT GP 5"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(0, {}, {})));
    // Undoing what is not locked out changes nothing and says so.
    EXPECT_EQ(Apply("UNLOCKOUT GP 5"), 1);
    EXPECT_EQ(Hex(Kept()), Hex(State(0, {}, {})));
}

// Two ports parse their own commands: a lock-out typed on one and one typed
// on the other both hold, and undoing one leaves the other.
TEST_F(Lockout, CommandsOfTwoPortsAddUp)
{
    EXPECT_EQ(Apply("LOCKOUT GP 5", "COM1"), 0);
    EXPECT_EQ(Apply("LOCKOUT GL 65", "COM2"), 0);
    EXPECT_EQ(Apply("LOCKOUTSYSTEM GA", "COM2"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {4}, {5, 38})));
    // COM1 undoes a lock-out that came from COM2, so an entry does not belong to the port that
    // made it.
    EXPECT_EQ(Apply("UNLOCKOUT GL 65", "COM1"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {4}, {5})));
}

TEST_F(Lockout, GlonassNumbersWithoutASlotChangeNothing)
{
    // With GP 7 already locked out, the test shows that the empty record sent below does not wipe
    // existing entries or clear the active byte.
    EXPECT_EQ(Apply("LOCKOUT GP 7"), 0);
    // The parser accepts 90, though the GLONASS indexes end at 61 for satellite 88. The record
    // therefore goes out with no satellite and an active byte of 0, and applying it has no effect.
    Parsed p = Run("LOCKOUT GL 90", 137);
    EXPECT_EQ(Hex(p.payload), Hex(State(0, {}, {})));
    EXPECT_EQ(Apply("LOCKOUT GL 90"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {}, {7})));
    EXPECT_EQ(Apply("UNLOCKOUT GL 90"), 1);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {}, {7})));
}

TEST_F(Lockout, SystemsAndSatellitesKeepTheActiveByteTogether)
{
    // Both directions name the system through the same byte, 3 for GL; the active byte and the id
    // differ. These two lines are only parsed, so the state is still empty when the first one is
    // applied.
    Parsed p = Run("LOCKOUTSYSTEM GL", 60001);
    EXPECT_EQ(Hex(p.payload), Hex(State(1, {3}, {})));
    p = Run("UNLOCKOUTSYSTEM GL", 60007);
    EXPECT_EQ(Hex(p.payload), Hex(State(0, {3}, {})));
    EXPECT_EQ(Apply("LOCKOUTSYSTEM GL"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {3}, {})));
    EXPECT_EQ(Apply("lockoutsystem gp"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {1, 3}, {})));
    EXPECT_EQ(Apply("LOCKOUTSYSTEM BD"), 0);
    EXPECT_EQ(Apply("LOCKOUTSYSTEM GA"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {1, 2, 3, 4}, {})));
    EXPECT_EQ(Apply("LOCKOUT GP 3"), 0);
    EXPECT_EQ(Apply("UNLOCKOUT GP 3"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(1, {1, 2, 3, 4}, {})));  // systems still locked out
    EXPECT_EQ(Apply("UNLOCKOUTSYSTEM GL"), 0);
    EXPECT_EQ(Apply("UNLOCKOUTSYSTEM GP"), 0);
    EXPECT_EQ(Apply("UNLOCKOUTSYSTEM BD"), 0);
    EXPECT_EQ(Apply("UNLOCKOUTSYSTEM GA"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(0, {}, {})));
    // The last system is already free, so a second undo reports 1.
    EXPECT_EQ(Apply("UNLOCKOUTSYSTEM GA"), 1);
}

TEST_F(Lockout, UnlockoutAllClearsEverything)
{
    // A system and a satellite are locked out together to show that one command clears both kinds.
    EXPECT_EQ(Apply("LOCKOUTSYSTEM BD"), 0);
    EXPECT_EQ(Apply("LOCKOUT GA 12"), 0);
    Parsed p = Run("UNLOCKOUTALL", 60006);
    // The record is all zeros, so the id 60006 alone carries the meaning.
    EXPECT_EQ(Hex(p.payload), Hex(State(0, {}, {})));
    EXPECT_EQ(Apply("UNLOCKOUTALL"), 0);
    EXPECT_EQ(Hex(Kept()), Hex(State(0, {}, {})));
}

TEST_F(Lockout, Refusals)
{
    // Satellite numbers must be whole and within 1 to 32 for GP, 65 to 99 for GL, 1 to 36 for GA
    // and 1 to 63 for BD. LOCKOUTSYSTEM repeats the bad word as typed, so the lower-case xx comes
    // back unchanged.
    ExpectRefusals({
        {"LOCKOUT GP", 3, "Too less field!\r\n"},
        {"LOCKOUT", 3, "Too less field!\r\n"},
        {"LOCKOUT GP 1 2", 3, "Too much fields!\r\n"},
        {"LOCKOUT XX 1", 3, "XX"},
        {"LOCKOUT GP 0", 6, "0"},
        {"LOCKOUT GP 33", 6, "33"},
        {"LOCKOUT GP 1.0", 6, "1.0"},
        {"LOCKOUT GL 64", 6, "64"},
        {"LOCKOUT GL 100", 6, "100"},
        {"LOCKOUT GA 37", 6, "37"},
        {"LOCKOUT BD 0", 6, "0"},
        {"LOCKOUT BD 64", 6, "64"},
        {"UNLOCKOUT BD 64", 6, "64"},
        {"UNLOCKOUTALL NOW", 3, "NOW"},
        {"LOCKOUTSYSTEM", 3, "Too less field!\r\n"},
        {"LOCKOUTSYSTEM xx", 3, "xx"},
        {"LOCKOUTSYSTEM GPS", 3, "GPS"},
    });
}

Bytes Assign(uint32_t chOrSys, uint32_t state, uint32_t sat, int32_t doppler, uint32_t window)
{
    // Five 32-bit fields, 20 bytes in all. ASSIGN puts a channel number first and ASSIGNALL a
    // system number; the state is 0 for IDLE, 1 for ACTIVE and 2 for AUTO.
    return Bytes().u32(chOrSys).u32(state).u32(sat).i32(doppler).u32(window);
}

TEST(AssignCommand, ChannelStateSatelliteAndDoppler)
{
    // The state word may be left out and then counts as IDLE, so in ASSIGN 0 12 the 12 is already
    // the satellite. Channels run from 0 to 100.
    ExpectPayloads({
        {"ASSIGN 5 ACTIVE 12 100 2000", 27, Assign(5, 1, 12, 100, 2000)},
        {"ASSIGN 5", 27, Assign(5, 0, 0, 0, 0)},
        {"ASSIGN 0 12", 27, Assign(0, 0, 12, 0, 0)},
        {"ASSIGN 100 IDLE", 27, Assign(100, 0, 0, 0, 0)},
        {"ASSIGN 7 AUTO", 27, Assign(7, 2, 0, 0, 0)},
        {"ASSIGN 7 IDLE 0", 27, Assign(7, 0, 0, 0, 0)},
        {"assign 3 active 130 -500 0", 27, Assign(3, 1, 130, -500, 0)},
        {"ASSIGN 3 ACTIVE 61 -100000 10000", 27, Assign(3, 1, 61, -100000, 10000)},
    });
}

TEST(AssignCommand, Refusals)
{
    // ACTIVE needs a satellite. Without a state word the fields move up by one, which makes the 9
    // in ASSIGN 5 12 0 0 9 one field too many.
    ExpectRefusals({
        {"ASSIGN", 5, ""},
        {"ASSIGN 101", 3, "101"},
        {"ASSIGN 5.0", 3, "5.0"},
        {"ASSIGN 5 ACTIVE 62", 4, "62"},
        {"ASSIGN 5 AUTO 0", 4, "0"},
        {"ASSIGN 5 ACTIVE 139", 3, "139"},
        {"ASSIGN 5 FOO", 3, "FOO"},
        {"ASSIGN 5 ACTIVE 12 100001", 3, "100001"},
        {"ASSIGN 5 ACTIVE 12 100 10001", 3, "10001"},
        {"ASSIGN 5 12 0 0 9", 3, "9"},
        {"ASSIGN 5 ACTIVE", 4, "prn should be set when state is 'ACTIVE'"},
    });
}

TEST(AssignAllCommand, DefaultsAndDopplerWindows)
{
    // Without a system the command means GPS, and without a state it means ACTIVE, the reverse of
    // ASSIGN. Naming a satellite brings in a default window of 3000, or 5000 for BD2 170, while a
    // line without a satellite keeps 0. Even IDLE 0 counts as naming one and gets 3000.
    ExpectPayloads({
        {"ASSIGNALL", 28, Assign(0, 1, 0, 0, 0)},
        {"ASSIGNALL GPS", 28, Assign(0, 1, 0, 0, 0)},
        {"ASSIGNALL GLONASS IDLE", 28, Assign(4, 0, 0, 0, 0)},
        {"ASSIGNALL GALILEO AUTO", 28, Assign(3, 2, 0, 0, 0)},
        {"ASSIGNALL GPS ACTIVE 12", 28, Assign(0, 1, 12, 0, 3000)},
        {"ASSIGNALL BD2 ACTIVE 165", 28, Assign(2, 1, 165, 0, 3000)},
        {"ASSIGNALL BD2 ACTIVE 170", 28, Assign(2, 1, 170, 0, 5000)},
        {"ASSIGNALL GPS ACTIVE 12 -200 500", 28, Assign(0, 1, 12, -200, 500)},
        {"ASSIGNALL BD2 ACTIVE 170 0 1", 28, Assign(2, 1, 170, 0, 1)},
        {"ASSIGNALL 12", 28, Assign(0, 1, 12, 0, 3000)},
        {"ASSIGNALL IDLE 0", 28, Assign(0, 0, 0, 0, 3000)},
        {"ASSIGNALL GALILEO ACTIVE 80", 28, Assign(3, 1, 80, 0, 3000)},
        {"ASSIGNALL GLONASS ACTIVE 40", 28, Assign(4, 1, 40, 0, 3000)},
        {"ASSIGNALL SBAS ACTIVE 130", 28, Assign(5, 1, 130, 0, 3000)},
    });
}

TEST(AssignAllCommand, Refusals)
{
    // The default window applies only when the Doppler is left out too: with BD2 ACTIVE 170 0 the
    // window stays 0 and is refused. A satellite must also lie in the range of the named system,
    // so 12 is refused for GLONASS, which has 38 to 61.
    ExpectRefusals({
        {"ASSIGNALL GPS ACTIVE", 4, "prn should be set when state is 'ACTIVE'"},
        {"ASSIGNALL ACTIVE", 4, "prn should be set when state is 'ACTIVE'"},
        {"ASSIGNALL BD2 ACTIVE 170 0 0", 4, "DopplerWindow can not be 0 if satellite is GEO(check prn)"},
        {"ASSIGNALL BD2 ACTIVE 170 0", 4, "DopplerWindow can not be 0 if satellite is GEO(check prn)"},
        {"ASSIGNALL GPS ACTIVE 170", 3, "170"},
        {"ASSIGNALL GLONASS ACTIVE 12", 3, "12"},
        {"ASSIGNALL ACTIVE 0", 4, "state must be \"IDLE\" if prn is 0"},
        {"ASSIGNALL 62", 4, "state must be \"IDLE\" if prn is 62"},
        {"ASSIGNALL GPS ACTIVE 12 100001", 6, "100001"},
        {"ASSIGNALL GPS ACTIVE 12 0 10001", 6, "10001"},
        {"ASSIGNALL ACTIVE 12 0 100 7", 3, "7"},
        {"ASSIGNALL FOO", 3, "FOO"},
        {"ASSIGNALL GPS ACTIVE 12.0", 3, "12.0"},
        {"ASSIGNALL IDLE -5", 3, "-5"},
    });
}

TEST(RtkElevMaskCommand, AutoAndUserAngles)
{
    // The mode word is 0 for AUTO, which always sends 5 degrees, and 1 for USER, which takes whole
    // or fractional angles from 0 to 90 inclusive.
    ExpectPayloads({
        {"RTKELEVMASK AUTO", 60004, Bytes().u32(0).f32(5.0f)},
        {"RTKELEVMASK USER 15", 60004, Bytes().u32(1).f32(15.0f)},
        {"rtkelevmask user 15.5", 60004, Bytes().u32(1).f32(15.5f)},
        {"RTKELEVMASK USER 0", 60004, Bytes().u32(1).f32(0.0f)},
        {"RTKELEVMASK USER 90.0", 60004, Bytes().u32(1).f32(90.0f)},
    });
    ExpectRefusals({
        {"RTKELEVMASK", 5, ""},
        {"RTKELEVMASK USER 91", 3, "91"},
        {"RTKELEVMASK USER 90.5", 3, "90.5"},
        {"RTKELEVMASK USER -1", 3, "-1"},
        {"RTKELEVMASK USER", 3, "USER"},
        {"RTKELEVMASK FOO", 3, "FOO"},
        {"RTKELEVMASK AUTO 5", 3, "5"},
        {"RTKELEVMASK USER 10 20", 3, "20"},
    });
}

TEST(SatelliteHelpers, GetFreqTypeReadsTheSignalList)
{
    // The whole name must match apart from case, so a trailing space already gives 0, the value
    // for an unknown name. Combined names join their signals: E1E5B is 0x5000, two bits.
    struct {
        const char* name;
        uint32_t mask;
    } cases[] = {
        {"GPS", 0xF},        {"gps", 0xF},         {"L1", 0x1},           {"L2", 0x6},
        {"BDS", 0x783F0},    {"B1", 0x90},         {"BD3B1C", 0x18000},   {"GLO", 0xC00},
        {"R2", 0x800},       {"E1E5B", 0x5000},    {"QZSS", 0x780000},    {"Q2", 0x300000},
        {"ALL", 0x7FFFFF},   {"", 0},              {"L3", 0},             {"GPS ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFreqType(c.name), c.mask) << "'" << c.name << "'";
    EXPECT_EQ(GetFreqType(nullptr), 0u);
}

TEST(SatelliteHelpers, CheckPrnRanges)
{
    struct {
        const char* text;
        int normal;
        int gps, bds, gal, glo, sbas, noSystemFlag;
    } cases[] = {
        // text  normal  GPS BDS GAL GLO SBAS  (flag 0x10 per system)  no flag
        {"1", 1, 1, 0, 0, 0, 0, 1},       {"37", 1, 1, 0, 0, 0, 0, 1},
        {"38", 1, 0, 0, 0, 1, 0, 1},      {"61", 1, 0, 0, 0, 1, 0, 1},
        {"62", -1, 0, 0, 0, 0, 0, -1},    {"74", -1, 0, 0, 0, 0, 0, -1},
        {"75", 1, 0, 0, 1, 0, 0, 1},      {"110", 1, 0, 0, 1, 0, 0, 1},
        {"111", -1, 0, 0, 0, 0, 0, -1},   {"120", 1, 0, 0, 0, 0, 1, 1},
        {"138", 1, 0, 0, 0, 0, 1, 1},     {"139", -1, 0, 0, 0, 0, 0, -1},
        {"161", 1, 0, 1, 0, 0, 0, 1},     {"223", 1, 0, 1, 0, 0, 0, 1},
        {"224", -1, 0, 0, 0, 0, 0, -1},   {"0", -1, 1, 0, 0, 0, 0, -1},
        {"-3", -1, 0, 0, 0, 0, 0, -1},    {"ABC", 0, 0, 0, 0, 0, 0, 0},
        {"12.0", 0, 0, 0, 0, 0, 0, 0},    {"", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The result is 1 for a number in one of the ranges, -1 for a number outside them and 0
        // for text that is not a whole number.
        EXPECT_EQ(CheckPrnIfNormal(c.text), c.normal);
        // With the flag 0x10 the answer is a plain 1 or 0 for one system. GPS accepts 0 here
        // although the general check gives -1 for it. The systems are numbered as in ASSIGNALL,
        // with 2 for BDS and 4 for GLONASS, not as in CheckFreqIsMatchedSys.
        EXPECT_EQ(CheckPrnBySystem(c.text, 0, 0x10), c.gps);
        EXPECT_EQ(CheckPrnBySystem(c.text, 2, 0x10), c.bds);
        EXPECT_EQ(CheckPrnBySystem(c.text, 3, 0x10), c.gal);
        EXPECT_EQ(CheckPrnBySystem(c.text, 4, 0x10), c.glo);
        EXPECT_EQ(CheckPrnBySystem(c.text, 5, 0x10), c.sbas);
        // System 1 has no satellites in this numbering, so nothing matches it.
        EXPECT_EQ(CheckPrnBySystem(c.text, 1, 0x10), 0);
        // Without the flag the system is ignored and the answer equals the general check: 1 is
        // accepted although GAL starts at 75.
        EXPECT_EQ(CheckPrnBySystem(c.text, 3, 0), c.noSystemFlag);
    }
}

// Handlers exported without a command name, called directly.
struct Direct {
    CmdHandler_t handler;
    const char* param;
    int result;
    const char* response;
    int length;  // -1: no payload length written
    // Left empty when the output bytes are not to be compared.
    std::vector<uint8_t> payload;
};

TEST(UnboundSatelliteHandlers, PayloadsAndRefusals)
{
    // CP_ECUTOFF sends the angle and a system, GPS if none is named, whereas CP_GLOECUTOFF sends
    // the angle alone in 4 bytes. The same mistake gives different results: an empty parameter is
    // 5 for CP_ECUTOFF and 4 for CP_GLOECUTOFF.
    std::vector<Direct> cases = {
        {CP_ECUTOFF, "10.5", 0, "", 8, Bytes().f32(10.5f).u32(0)},
        {CP_ECUTOFF, "glonass -5.0", 0, "", 8, Bytes().f32(-5.0f).u32(4)},
        // An integer is a real number.
        {CP_ECUTOFF, "GPS 10", 0, "", 8, Bytes().f32(10.0f).u32(0)},
        {CP_ECUTOFF, "GPS 0x10", 6, "0X10", -1, {}},
        {CP_ECUTOFF, "GPS 91.0", 6, "91.0", -1, {}},
        {CP_ECUTOFF, "", 5, "", -1, {}},
        {CP_BD2ECUTOFF, "7.5", 0, "", 8, Bytes().f32(7.5f).u32(2)},
        {CP_BD2ECUTOFF, "7", 0, "", 8, Bytes().f32(7.0f).u32(2)},
        {CP_BD2ECUTOFF, "7M", 6, "7M", -1, {}},
        {CP_GLOECUTOFF, "12.0", 0, "", 4, Bytes().f32(12.0f)},
        {CP_GLOECUTOFF, "", 4, "", -1, {}},
        {CP_GLOECUTOFF, "X", 1, "X", -1, {}},
        {CP_UNASSIGN, "5 IDLE", 0, "", -1, Assign(5, 0, 0, 0, 0)},
        {CP_UNASSIGN, "", 4, "", -1, {}},
        {CP_UNASSIGN, "5 FOO", 1, "FOO", -1, {}},
        {CP_UNASSIGNALL, "GLONASS", 0, "", -1, Assign(4, 0, 0, 0, 0)},
        {CP_UNASSIGNALL, "FOO", 1, "FOO", -1, {}},
    };
    for (const Direct& c : cases) {
        SCOPED_TRACE(c.param);
        char response[CMD_RESPONSE_SIZE] = {};
        uint8_t out[CMD_PAYLOAD_SIZE] = {};
        int len = -1;
        EXPECT_EQ(c.handler(c.param, response, out, &len, 0, ""), c.result);
        EXPECT_STREQ(response, c.response);
        EXPECT_EQ(len, c.length);
        // The size comes from the expected bytes and not from `len`, because the two unassign
        // handlers fill the payload while the length stays at -1.
        if (!c.payload.empty()) {
            EXPECT_EQ(Hex(std::vector<uint8_t>(out, out + c.payload.size())), Hex(c.payload));
        }
    }
}

}  // namespace
