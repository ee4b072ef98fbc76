// The command and log tables, the hash tables built from them, and the help
// formatter.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/cmd/CmdHandlers.h"
#include "common/parser/CmdHash.h"
#include "common/parser/CommandParser.h"

namespace {

// The hash tables are built before each test, and a failed build stops the test before its body
// runs. Since the build can run many times in one process, it must be repeatable, which
// SecondBuildChangesNothing checks.
class Tables : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CommandParsingLists(), 0); }
};

std::set<std::string> LogNames()
{
    std::set<std::string> names;
    for (const tagFuncPt_t& row : g_astLogMsgTable)
        names.insert(row.pszName);
    return names;
}

// The table is taken by reference to an array, so N is the true row count; a table passed as a
// pointer would not compile.
template <size_t N>
int CountHandler(const tagFuncPt_t (&table)[N], CmdHandler_t handler)
{
    int n = 0;
    for (const tagFuncPt_t& row : table)
        n += row.pfnHandler == handler ? 1 : 0;
    return n;
}

TEST_F(Tables, RowCountsByGroup)
{
    // The counts agree with each other: 216 + 93 + 126 + 12 is 447 and 9 + 45 + 24 is 78, so every
    // row of the two log tables uses one of the checks named here. Adding a row means changing its
    // table's total and its group's count.
    EXPECT_EQ(std::size(g_astCmdNameTable), 173u);
    EXPECT_EQ(std::size(g_astLogMsgTable), 447u);
    EXPECT_EQ(std::size(g_astVmrLogCmdTable), 78u);
    EXPECT_EQ(std::size(g_astDatumTable), 85u);
    EXPECT_EQ(std::size(g_astFreqTable), 60u);
    EXPECT_EQ(std::size(g_astAlgGnssFreqTable), 21u);

    EXPECT_EQ(CountHandler(g_astCmdNameTable, CP_VMR_LOG), 51);
    EXPECT_EQ(CountHandler(g_astLogMsgTable, logCheck_Synch), 216);
    EXPECT_EQ(CountHandler(g_astLogMsgTable, logCheck_EphemSimilarly), 93);
    EXPECT_EQ(CountHandler(g_astLogMsgTable, logCheck_ASynch), 126);
    EXPECT_EQ(CountHandler(g_astLogMsgTable, logCheck_Polled), 12);
    EXPECT_EQ(CountHandler(g_astVmrLogCmdTable, logCheck_Onchanged), 9);
    EXPECT_EQ(CountHandler(g_astVmrLogCmdTable, logCheck_Ontime), 45);
    EXPECT_EQ(CountHandler(g_astVmrLogCmdTable, logCheck_BothOnchangedOntime), 24);

    int nSlow = 0;
    for (const tagFuncPt_t& row : g_astLogMsgTable)
        nSlow += (row.ulMask & CMD_MASK_ONE_PER_SECOND) ? 1 : 0;
    EXPECT_EQ(nSlow, 84);
}

// The other 41 of the 78 rows are logs as well; LogIdentifiersAreUniqueButForTheSentencePairs
// counts those, so the two numbers must add up to the table's size.
TEST_F(Tables, NamesAcceptedOnlyAsCommandsAre37)
{
    std::set<std::string> logs = LogNames();
    int n = 0;
    for (const tagFuncPt_t& row : g_astVmrLogCmdTable)
        n += logs.count(row.pszName) == 0 ? 1 : 0;
    EXPECT_EQ(n, 37);
}

TEST_F(Tables, NamesAreUniqueUpperCaseAndSingleSpaced)
{
    // Lookups are exact ("wgs84" is not found in NameListValues), so a lower-case letter or a
    // stray space in a row would give a name that the upper-case form of a typed command cannot
    // match. The set is new for each table, because the same name, such as MASK or CONFIG, may
    // stand in more than one.
    auto check = [](const tagFuncPt_t* rows, size_t n, const char* table) {
        std::set<std::string> seen;
        for (size_t i = 0; i < n; ++i) {
            std::string name = rows[i].pszName;
            EXPECT_TRUE(seen.insert(name).second) << table << ": duplicate " << name;
            EXPECT_FALSE(name.empty());
            EXPECT_EQ(name.find("  "), std::string::npos) << name;
            EXPECT_NE(name.front(), ' ');
            EXPECT_NE(name.back(), ' ');
            // std::islower takes values of unsigned char or EOF; a negative char passed
            // unconverted would be undefined behaviour.
            for (char c : name)
                EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << name;
        }
    };
    check(g_astCmdNameTable, std::size(g_astCmdNameTable), "command");
    check(g_astLogMsgTable, std::size(g_astLogMsgTable), "log");
    check(g_astVmrLogCmdTable, std::size(g_astVmrLogCmdTable), "log-name command");
}

TEST_F(Tables, EveryRowHasAHandlerAndEveryCommandHelpTexts)
{
    for (const tagFuncPt_t& row : g_astCmdNameTable) {
        EXPECT_NE(row.pfnHandler, nullptr) << row.pszName;
        // The hash is still 0 although SetUp has run the build, so the build fills its own tables
        // and leaves these rows alone.
        EXPECT_EQ(row.ulHash, 0u);
        EXPECT_EQ(row.ulMask & CMD_MASK_NOT_SUPPORTED, 0u) << row.pszName;
        // These must not be null before strlen reads them. The syntax may be empty, as it is for
        // CCRIS, so its length is not checked.
        ASSERT_NE(row.pszSyntax, nullptr);
        ASSERT_NE(row.pszExample, nullptr);
        ASSERT_NE(row.pszDescription, nullptr);
        EXPECT_GT(std::strlen(row.pszExample), 0u) << row.pszName;
        EXPECT_GT(std::strlen(row.pszDescription), 0u) << row.pszName;
    }
    for (const tagFuncPt_t& row : g_astLogMsgTable)
        EXPECT_NE(row.pfnHandler, nullptr) << row.pszName;
    for (const tagFuncPt_t& row : g_astVmrLogCmdTable)
        EXPECT_NE(row.pfnHandler, nullptr) << row.pszName;
}

TEST_F(Tables, LastNameWordIsAParameterExactlyForPortRows)
{
    // ulFlag 1 marks a name whose last word is itself a parameter, as COM2 is in CONFIG COM2.
    // Whole sets are compared, so a row that lost the flag fails just like one that gained it.
    const std::set<std::string> expected = {
        "CONFIG COM1",  "CONFIG COM2",  "CONFIG COM3",  "CONFIG RXMODE COM1", "CONFIG RXMODE COM2",
        "CONFIG RXMODE COM3", "CONFIG ICOM1", "CONFIG ICOM2", "CONFIG ICOM3", "CONFIG NCOM1",
        "CONFIG NCOM2", "CONFIG NCOM3", "CONFIG NCOM20"};
    std::set<std::string> flagged;
    for (const tagFuncPt_t& row : g_astCmdNameTable) {
        EXPECT_LE(row.ulFlag, 1u);
        if (row.ulFlag == 1)
            flagged.insert(row.pszName);
    }
    EXPECT_EQ(flagged, expected);
}

// Rows typed one below the other invite copy-paste slips: a row that takes
// its neighbour's handler or identifier. Only these rows share one.
TEST_F(Tables, OnlyTheseCommandRowsShareAHandlerOrAnIdentifier)
{
    std::map<CmdHandler_t, std::set<std::string>> byHandler;
    std::map<uint32_t, std::set<std::string>> byId;
    for (const tagFuncPt_t& row : g_astCmdNameTable) {
        // The rows named after logs share this handler by design, so counting them would form one
        // group of 51 names.
        if (row.pfnHandler == CP_VMR_LOG)
            continue;
        byHandler[row.pfnHandler].insert(row.pszName);
        byId[row.ulId].insert(row.pszName);
    }
    using Names = std::set<std::string>;
    // Sharing a handler does not imply sharing an identifier, or the reverse: CONFIG RTK
    // RELIABILITY and CONFIG HEADING RELIABILITY have one handler but two identifiers, while MASK
    // and UNMASK have one identifier but two handlers.
    const std::map<CmdHandler_t, Names> sharedHandlers = {
        {CP_COM, {"CONFIG COM1", "CONFIG COM2", "CONFIG COM3"}},
        {CP_COM_RXMODE, {"CONFIG RXMODE COM1", "CONFIG RXMODE COM2", "CONFIG RXMODE COM3"}},
        {CP_CONFIG_NETPORT, {"CONFIG ICOM1", "CONFIG ICOM2", "CONFIG ICOM3"}},
        {CP_CONFIG_NTRIP_SERVER, {"CONFIG NCOM1", "CONFIG NCOM2", "CONFIG NCOM3"}},
        {CP_HEADINGMODE, {"CONFIG HEADING", "CONFIG HEADING2", "HEADINGMODE"}},
        {CP_UNDULATION, {"CONFIG UNDULATION", "UNDULATION"}},
        {CP_RTKCOMMAND, {"CONFIG RTK", "RTKCOMMAND"}},
        {CP_RTKTIMEOUT, {"CONFIG RTK TIMEOUT", "RTKTIMEOUT"}},
        {CP_DGPSTIMEOUT, {"CONFIG DGPS TIMEOUT", "DGPSTIMEOUT"}},
        {CP_RTKRELIABILITY, {"CONFIG RTK RELIABILITY", "CONFIG HEADING RELIABILITY"}},
        {CP_UNLOG, {"UNLOG", "UNLOGALL"}},
    };
    const std::map<uint32_t, Names> sharedIds = {
        {4, {"CONFIG COM1", "CONFIG COM2", "CONFIG COM3", "COM"}},
        {3, {"CONFIG RXMODE COM1", "CONFIG RXMODE COM2", "CONFIG RXMODE COM3"}},
        {20026, {"CONFIG ICOM1", "CONFIG ICOM2", "CONFIG ICOM3"}},
        {20027, {"CONFIG NCOM1", "CONFIG NCOM2", "CONFIG NCOM3"}},
        {214, {"CONFIG UNDULATION", "UNDULATION"}},
        {97, {"CONFIG RTK", "RTKCOMMAND"}},
        {910, {"CONFIG RTK TIMEOUT", "RTKTIMEOUT"}},
        {127, {"CONFIG DGPS TIMEOUT", "DGPSTIMEOUT"}},
        {5, {"MASK", "UNMASK"}},
        {36, {"UNLOG", "UNLOGALL"}},
    };
    // Only names that share something are kept, so the comparison fails both when a new pair
    // appears and when an expected one breaks up.
    std::map<CmdHandler_t, Names> handlerGroups;
    for (const auto& entry : byHandler)
        if (entry.second.size() > 1)
            handlerGroups.insert(entry);
    std::map<uint32_t, Names> idGroups;
    for (const auto& entry : byId)
        if (entry.second.size() > 1)
            idGroups.insert(entry);
    EXPECT_EQ(handlerGroups, sharedHandlers);
    EXPECT_EQ(idGroups, sharedIds);
    // The 122 rows kept include 27 names in the 11 groups above, so 122 - 27 + 11 = 106 different
    // handlers remain. A new command with its own handler raises this by one.
    EXPECT_EQ(byHandler.size(), 106u);
}

// Within the log table only the sentence pairs share an identifier, and a
// log that is also a log-name command row has the same identifier in both.
TEST_F(Tables, LogIdentifiersAreUniqueButForTheSentencePairs)
{
    std::map<uint32_t, std::set<std::string>> byId;
    std::map<std::string, uint32_t> idOf;
    for (const tagFuncPt_t& row : g_astLogMsgTable) {
        byId[row.ulId].insert(row.pszName);
        idOf[row.pszName] = row.ulId;
    }
    std::map<uint32_t, std::set<std::string>> shared;
    for (const auto& entry : byId)
        if (entry.second.size() > 1)
            shared.insert(entry);
    const std::map<uint32_t, std::set<std::string>> expected = {
        {4164, {"GNGSA", "GPGSA"}},
        {4166, {"GNGSV", "GPGSV"}},
    };
    EXPECT_EQ(shared, expected);

    int nBoth = 0;
    for (const tagFuncPt_t& row : g_astVmrLogCmdTable) {
        auto it = idOf.find(row.pszName);
        if (it == idOf.end())
            continue;
        ++nBoth;
        EXPECT_EQ(row.ulId, it->second) << row.pszName;
    }
    EXPECT_EQ(nBoth, 41);
}

// Known answers over whole groups of rows: the number of rows and the sum of
// BKDRHash(name) x value (mod 2^32). Any changed, missing or swapped name or
// value changes the sum; compare the group's rows with the list they were
// typed from to find which.
uint32_t RowDigest(const char* name, uint32_t value)
{
    // Multiplying ties each name to its own value. "A" (65) with 2 and "B" (66) with 1 give 130 +
    // 66 = 196, but with the values swapped 65 + 132 = 197; a plain sum of hashes and values would
    // stay the same.
    return BKDRHash(name) * value;
}

TEST_F(Tables, GroupDigests)
{
    struct Group {
        const char* what;
        int rows;
        uint32_t digest;
    };
    auto digestOf = [](const tagFuncPt_t* rows, size_t n, auto select, auto value) {
        Group g{"", 0, 0};
        for (size_t i = 0; i < n; ++i) {
            if (!select(rows[i]))
                continue;
            ++g.rows;
            g.digest += RowDigest(rows[i].pszName, value(rows[i]));
        }
        return g;
    };
    // The returned lambda holds check by copy, because the parameter is gone by the time digestOf
    // calls it.
    auto byCheck = [](CmdHandler_t check) { return [check](const tagFuncPt_t& r) { return r.pfnHandler == check; }; };
    auto id = [](const tagFuncPt_t& r) { return r.ulId; };
    // With the factor 1 the digest depends on the names alone, since this group is about which
    // logs carry the flag, not about their identifiers.
    auto one = [](const tagFuncPt_t&) { return 1u; };
    auto listDigest = [](const tagHashList_t* rows, size_t n) {
        Group g{"", 0, 0};
        for (size_t i = 0; i < n; ++i) {
            ++g.rows;
            g.digest += RowDigest(rows[i].pszName, rows[i].ulValue);
        }
        return g;
    };
    const auto& cmd = g_astCmdNameTable;
    const auto& log = g_astLogMsgTable;
    const auto& vmr = g_astVmrLogCmdTable;
    auto notVmr = [](const tagFuncPt_t& r) { return r.pfnHandler != CP_VMR_LOG; };
    auto slow = [](const tagFuncPt_t& r) { return (r.ulMask & CMD_MASK_ONE_PER_SECOND) != 0; };
    // The check groups hold the rows by the check they now take: logs sent
    // only on change take the ONCE/ONCHANGED check, logs sent only on time
    // the ONCE/ONTIME one.
    struct Case {
        Group expected;
        Group actual;
    } cases[] = {
        {{"command rows", 122, 1954426655u}, digestOf(cmd, std::size(cmd), notVmr, id)},
        {{"command rows named after logs", 51, 2480529161u},
         digestOf(cmd, std::size(cmd), byCheck(CP_VMR_LOG), id)},
        {{"logCheck_Synch", 216, 2287796826u}, digestOf(log, std::size(log), byCheck(logCheck_Synch), id)},
        {{"logCheck_EphemSimilarly", 93, 2540929426u},
         digestOf(log, std::size(log), byCheck(logCheck_EphemSimilarly), id)},
        {{"logCheck_ASynch", 126, 4198969718u}, digestOf(log, std::size(log), byCheck(logCheck_ASynch), id)},
        {{"logCheck_Polled", 12, 487528046u}, digestOf(log, std::size(log), byCheck(logCheck_Polled), id)},
        {{"one output per second", 84, 4244814185u}, digestOf(log, std::size(log), slow, one)},
        {{"log-name commands, logCheck_Onchanged", 9, 904186172u},
         digestOf(vmr, std::size(vmr), byCheck(logCheck_Onchanged), id)},
        {{"log-name commands, logCheck_Ontime", 45, 1888557223u},
         digestOf(vmr, std::size(vmr), byCheck(logCheck_Ontime), id)},
        {{"log-name commands, logCheck_BothOnchangedOntime", 24, 825713827u},
         digestOf(vmr, std::size(vmr), byCheck(logCheck_BothOnchangedOntime), id)},
        {{"datums", 85, 3308846551u}, listDigest(g_astDatumTable, std::size(g_astDatumTable))},
        {{"signals", 60, 378780046u}, listDigest(g_astFreqTable, std::size(g_astFreqTable))},
        {{"frequency combinations", 21, 4273040137u},
         listDigest(g_astAlgGnssFreqTable, std::size(g_astAlgGnssFreqTable))},
    };
    // The row count tells a missing or extra row from a changed one: if only the digest differs,
    // the group has its full size but holds a different name or value.
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual.rows, c.expected.rows) << c.expected.what;
        EXPECT_EQ(c.actual.digest, c.expected.digest) << c.expected.what;
    }
}

// The help example of every command row is a line its own command accepts.
// Log names that are commands but no logs are refused by design; the
// release commands need something locked out first.
TEST_F(Tables, EveryHelpExampleIsAcceptedByItsCommand)
{
    std::string root = zoltest::MakeTempRoot();
    ASSERT_FALSE(root.empty());
    // Both variables are set before the parser is initialized and point into a fresh directory
    // that is removed at the end.
    setenv("ZOL20_PROC_PATH", root.c_str(), 1);
    setenv("ZOL_SYSLOG_FILE", (root + "/syslog.txt").c_str(), 1);
    // Here a log is a name in either log table, not just one from LogNames(). A CP_VMR_LOG command
    // whose name is in neither is expected to give 3.
    std::set<std::string> logs = LogNames();
    for (const tagFuncPt_t& row : g_astVmrLogCmdTable)
        logs.insert(row.pszName);
    const std::map<std::string, std::string> before = {
        {"UNLOCKOUT", "LOCKOUT GP 12"},
        {"UNLOCKOUTSYSTEM", "LOCKOUTSYSTEM GL"},
    };
    // One parser takes all the examples in table order, so what one line sets can affect a later
    // one. The release commands depend on this: their preparing line goes through the same parser
    // just before them.
    CCommandParser parser;
    ASSERT_EQ(parser.Initialize("", "COM1"), 0);
    static char response[CMD_RESPONSE_SIZE];
    static char out[CMD_OUTPUT_SIZE];
    // Each line gets the "\r\n" that ends a typed command and a fresh outLen. The response and
    // output buffers are reused, so a result must be read before the next call.
    auto parse = [&](const std::string& line) {
        std::string text = line + "\r\n";
        int outLen = 0;
        return parser.CommandParsing(text.c_str(), static_cast<int>(text.size()), response, out, &outLen);
    };
    for (const tagFuncPt_t& row : g_astCmdNameTable) {
        auto it = before.find(row.pszName);
        if (it != before.end()) {
            ASSERT_EQ(parse(it->second), 0) << it->second;
        }
        int expected = row.pfnHandler == CP_VMR_LOG && logs.count(row.pszName) == 0 ? 3 : 0;
        int result = parse(row.pszExample);
        // On refusal the text is read from the output behind the record header, so the failure
        // message shows the parser's own answer.
        EXPECT_EQ(result, expected) << row.pszName << ": " << row.pszExample << " -> "
                                    << (result != 0 ? out + CMD_HEADER_SIZE : "");
        if (result != 0)
            continue;
        // The row's identifier reaches the record; two sentences travel
        // under another one, and a bare CONFIG is a request for its log.
        const std::map<std::string, uint32_t> travelsAs = {{"GJBCOM", 4}, {"CCRIS", 20}, {"CONFIG", 1}};
        auto as = travelsAs.find(row.pszName);
        StCmdHeader_t rec;
        // Copied out because out is a plain char array with no promise of the alignment that
        // StCmdHeader_t needs.
        std::memcpy(&rec, out, sizeof(rec));
        EXPECT_EQ(rec.uiCmdId, as != travelsAs.end() ? as->second : row.ulId) << row.pszExample;
    }
    EXPECT_EQ(parse("UNLOCKOUTALL"), 0);
    unsetenv("ZOL_SYSLOG_FILE");
    zoltest::RemoveTree(root);
}

TEST_F(Tables, NoTwoNamesShareAHash)
{
    // All tables are checked together, so even names from different tables must not collide. Hash
    // 0 is ruled out because it marks a free slot. emplace keeps the first name for a hash: the
    // same name in two tables passes, while a different one fails and both names are printed.
    std::map<unsigned int, std::string> byHash;
    auto add = [&](const char* name) {
        unsigned int h = BKDRHash(name);
        EXPECT_NE(h, 0u) << name;
        auto it = byHash.emplace(h, name).first;
        EXPECT_EQ(it->second, name) << "hash " << h;
    };
    for (const tagFuncPt_t& row : g_astCmdNameTable)
        add(row.pszName);
    for (const tagFuncPt_t& row : g_astLogMsgTable)
        add(row.pszName);
    for (const tagFuncPt_t& row : g_astVmrLogCmdTable)
        add(row.pszName);
    for (const tagHashList_t& row : g_astDatumTable)
        add(row.pszName);
    for (const tagHashList_t& row : g_astFreqTable)
        add(row.pszName);
    for (const tagHashList_t& row : g_astAlgGnssFreqTable)
        add(row.pszName);
}

// Identifiers as they must reach the record; names sharing one identifier.
TEST_F(Tables, CommandIdentifiersAndHandlers)
{
    // Names that reach the command hash from the log tables get CP_VMR_LOG with identifier 1, the
    // same as LOG, and not the log's own identifier: GPGGA is 1 here but 4158 in the log-name
    // table.
    struct Case {
        const char* name;
        int id;
        CmdHandler_t handler;
    } cases[] = {
        {"LOG", 1, CP_LOG},
        {"UNLOG", 36, CP_UNLOG},
        {"UNLOGALL", 36, CP_UNLOG},
        {"MASK", 5, CP_MASK},
        {"UNMASK", 5, CP_UNMASK},
        {"RTKCOMMAND", 97, CP_RTKCOMMAND},
        {"CONFIG RTK", 97, CP_RTKCOMMAND},
        {"RTKTIMEOUT", 910, CP_RTKTIMEOUT},
        {"CONFIG RTK TIMEOUT", 910, CP_RTKTIMEOUT},
        {"CONFIG", 20010, CP_CONFIG},
        {"CONFIG COM2", 4, CP_COM},
        {"COM", 4, CP_SERIALCONFIG},
        {"CONFIG RXMODE COM3", 3, CP_COM_RXMODE},
        {"CONFIG NCOM20", 20028, CP_CONFIG_NTRIP_CLIENT},
        {"CONFIG HEADING RELIABILITY", 5028, CP_RTKRELIABILITY},
        {"GJBCOM", 60008, CP_GJB_COM},
        {"CCRIS", 60010, CP_GJB_RIS},
        {"QXWZCONFIG", 1022, CP_QXWZCONFIG},
        {"#TEV", 2005, CP_TEV},
        {"DPASSBY", 60021, CP_DPASSBY},
        // Command rows shadow the logs of the same name.
        {"BROADCASTIPCONF", 1006, CP_BROADCASTIPCONF},
        {"SETPVTCMD", 60018, CP_SETPVTCMD},
        // Log names in the command table, and log names added after it.
        {"GPSEPHEM", 1, CP_VMR_LOG},
        {"GPGGA", 1, CP_VMR_LOG},
        {"BESTPOSA", 1, CP_VMR_LOG},
        {"ODOMETERB", 1, CP_VMR_LOG},
    };
    for (const Case& c : cases) {
        CmdHandler_t handler = nullptr;
        int id = 0;
        // The search returns 1 when the name is found and writes the handler, identifier and slot;
        // null may be passed for an output that is not needed. ASSERT ends the test at the first
        // missing name.
        ASSERT_EQ(HashSearch_FuncPt(c.name, HashList_CmdName, HASH_CMDNAME_SLOTS, &handler, &id, nullptr),
                  1)
            << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(handler, c.handler) << c.name;
    }
}

TEST_F(Tables, LogIdentifiersChecksAndMasks)
{
    struct Case {
        const char* name;
        int id;
        CmdHandler_t check;
        bool onePerSecond;
    } cases[] = {
        {"GPGSA", 4164, logCheck_Synch, false},   {"GNGSA", 4164, logCheck_Synch, false},
        {"GPGSV", 4166, logCheck_Synch, false},   {"GNGSV", 4166, logCheck_Synch, false},
        {"BESTPOSA", 11453, logCheck_Synch, false}, {"PVTSOLA", 11561, logCheck_Synch, false},
        {"GPSEPHEMB", 7, logCheck_EphemSimilarly, true},
        {"BD2EPHEMB", 1047, logCheck_EphemSimilarly, false},
        {"SBASALMANACA", 60046, logCheck_ASynch, false},
        {"RAWGPSSUBFRAMEB", 25, logCheck_ASynch, true},
        {"AHGHA", 11444, logCheck_ASynch, false},
        {"NCOMCONFIG", 2016, logCheck_Polled, false},
    };
    for (const Case& c : cases) {
        CmdHandler_t check = nullptr;
        int id = 0, slot = -1;
        // The search hands back the handler and identifier but not the mask, so the slot is needed
        // to read ulMask from the table. slot starts as -1, and the ASSERT keeps a miss from using
        // it as an index.
        ASSERT_EQ(HashSearch_FuncPt(c.name, HashList_LogMsg, HASH_LOGMSG_SLOTS, &check, &id, &slot), 1)
            << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(check, c.check) << c.name;
        EXPECT_EQ((HashList_LogMsg[slot].ulMask & CMD_MASK_ONE_PER_SECOND) != 0, c.onePerSecond) << c.name;
    }
}

// The log-name command rows come first; every other log gets the check that
// its log-table check maps to.
TEST_F(Tables, LogNamesAsCommandsUseTheirOwnOrTheMappedCheck)
{
    // A name can have different identifiers by table: CONFIG is 20010 as a command and 3 here,
    // MASK 5 and 2. For logs without a row of their own, EphemSimilarly maps to
    // BothOnchangedOntime, ASynch to Onchanged, and Synch and Polled both to Ontime.
    struct Case {
        const char* name;
        int id;
        CmdHandler_t check;
    } cases[] = {
        {"CONFIG", 3, logCheck_Ontime},
        {"MASK", 2, logCheck_Ontime},
        {"EVENTMARKB", 309, logCheck_Onchanged},
        {"GPSEPHEMERISB", 14, logCheck_BothOnchangedOntime},
        {"GPGGA", 4158, logCheck_Ontime},
        {"GPSEPHEMB", 7, logCheck_BothOnchangedOntime},      // EphemSimilarly
        {"RAWGPSSUBFRAMEB", 25, logCheck_Onchanged},         // ASynch
        {"LOGLISTA", 11535, logCheck_Ontime},                // Polled
        {"BESTPOSB", 42, logCheck_Ontime},                   // Synch
    };
    for (const Case& c : cases) {
        CmdHandler_t check = nullptr;
        int id = 0;
        ASSERT_EQ(HashSearch_FuncPt(c.name, HashList_astVmrLogMsg, HASH_VMRLOGMSG_SLOTS, &check, &id,
                                    nullptr),
                  1)
            << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(check, c.check) << c.name;
    }
}

TEST_F(Tables, EveryNameIsFoundInItsHashTable)
{
    std::set<std::string> cmdNames;
    for (const tagFuncPt_t& row : g_astCmdNameTable) {
        cmdNames.insert(row.pszName);
        int id = -1;
        EXPECT_EQ(HashSearch_FuncPt(row.pszName, HashList_CmdName, HASH_CMDNAME_SLOTS, nullptr, &id, nullptr),
                  1);
        EXPECT_EQ(id, static_cast<int>(row.ulId)) << row.pszName;
    }
    for (const tagFuncPt_t& row : g_astLogMsgTable) {
        int id = -1;
        EXPECT_EQ(HashSearch_FuncPt(row.pszName, HashList_LogMsg, HASH_LOGMSG_SLOTS, nullptr, &id, nullptr), 1);
        EXPECT_EQ(id, static_cast<int>(row.ulId)) << row.pszName;
        EXPECT_EQ(HashSearch_FuncPt(row.pszName, HashList_astVmrLogMsg, HASH_VMRLOGMSG_SLOTS, nullptr, nullptr,
                                    nullptr),
                  1);
        cmdNames.insert(row.pszName);
    }
    for (const tagFuncPt_t& row : g_astVmrLogCmdTable)
        cmdNames.insert(row.pszName);
    for (const std::string& name : cmdNames)
        EXPECT_EQ(HashSearch_FuncPt(name.c_str(), HashList_CmdName, HASH_CMDNAME_SLOTS, nullptr, nullptr,
                                    nullptr),
                  1)
            << name;

    // A slot is used when its hash is not 0. One slot for each distinct name means that nothing
    // was dropped and nothing entered twice. 622 is the 447 logs, the 37 log-name commands that
    // are no logs and 138 command names found in neither table.
    int nUsed = 0;
    for (const tagFuncPt_t& slot : HashList_CmdName)
        nUsed += slot.ulHash != 0 ? 1 : 0;
    EXPECT_EQ(nUsed, static_cast<int>(cmdNames.size()));
    EXPECT_EQ(nUsed, 622);

    struct List {
        const tagHashList_t* rows;
        size_t n;
        const tagHashList_t* table;
        int slots;
    } lists[] = {
        {g_astDatumTable, std::size(g_astDatumTable), HashList_Datum, HASH_DATUM_SLOTS},
        {g_astFreqTable, std::size(g_astFreqTable), HashList_astFreq, HASH_FREQ_SLOTS},
        {g_astAlgGnssFreqTable, std::size(g_astAlgGnssFreqTable), HashList_astAlgGnssFreq,
         HASH_ALGGNSSFREQ_SLOTS},
    };
    for (const List& l : lists) {
        for (size_t i = 0; i < l.n; ++i) {
            int value = -1;
            EXPECT_EQ(HashSearch(l.rows[i].pszName, l.table, l.slots, &value), 1) << l.rows[i].pszName;
            EXPECT_EQ(value, static_cast<int>(l.rows[i].ulValue)) << l.rows[i].pszName;
        }
    }
}

TEST_F(Tables, NameListValues)
{
    // A value of -1 means that the name must not be found. ALL covers the low 23 bits, which
    // include those of BDS and Q2.
    struct Case {
        const char* name;
        const tagHashList_t* table;
        int slots;
        int value;
    } cases[] = {
        {"WGS84", HashList_Datum, HASH_DATUM_SLOTS, 61},
        {"NAD83", HashList_Datum, HASH_DATUM_SLOTS, 36},
        {"OHAC", HashList_Datum, HASH_DATUM_SLOTS, 79},
        {"BDS", HashList_astFreq, HASH_FREQ_SLOTS, 0x783F0},
        {"ALL", HashList_astFreq, HASH_FREQ_SLOTS, 0x7FFFFF},
        {"Q2", HashList_astFreq, HASH_FREQ_SLOTS, 0x300000},
        {"L5", HashList_astAlgGnssFreq, HASH_ALGGNSSFREQ_SLOTS, 4},
        {"E5AE5B", HashList_astAlgGnssFreq, HASH_ALGGNSSFREQ_SLOTS, 6},
        {"L3", HashList_astAlgGnssFreq, HASH_ALGGNSSFREQ_SLOTS, -1},
        {"wgs84", HashList_Datum, HASH_DATUM_SLOTS, -1},
    };
    for (const Case& c : cases) {
        int value = 0;
        EXPECT_EQ(HashSearch(c.name, c.table, c.slots, &value), c.value >= 0 ? 1 : 0) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST_F(Tables, SecondBuildChangesNothing)
{
    // SetUp has built the tables once already. The copy is compared byte by byte, so a repeated
    // build may not move an entry, add one or change a field.
    static tagFuncPt_t before[HASH_CMDNAME_SLOTS];
    std::memcpy(before, HashList_CmdName, sizeof(before));
    ASSERT_EQ(CommandParsingLists(), 0);
    EXPECT_EQ(std::memcmp(before, HashList_CmdName, sizeof(before)), 0);
}

TEST(Hash, BkdrKnownAnswers)
{
    // Each step multiplies by 131 and adds the next byte, and the result keeps 31 bits: "AB" is 65
    // * 131 + 66 = 8581. A null name hashes to 0 like an empty one, the value that no table name
    // may have.
    EXPECT_EQ(BKDRHash(""), 0u);
    EXPECT_EQ(BKDRHash(nullptr), 0u);
    EXPECT_EQ(BKDRHash("A"), 65u);
    EXPECT_EQ(BKDRHash("AB"), 8581u);
    // Bytes count as signed: 0xB0 adds -80.
    EXPECT_EQ(BKDRHash("\xb0"), 0x7FFFFFB0u);
    EXPECT_EQ(BKDRHash("A\xb0"), (65u * 131u - 80u) & 0x7FFFFFFFu);
}

// In a 5-slot table "A" (65) and "F" (70) both start at slot 0.
TEST(Hash, CollidingStartSlotsProbeOnAndDuplicatesKeepTheFirstRow)
{
    // Each row holds the hash, the value and the name; the hash starts at 0 and is filled in
    // within the table when the row is added. HashAddItem returns 0 for a new name and 1 for one
    // already there, whose first value stays.
    tagHashList_t table[5] = {};
    tagHashList_t a = {0, 1, "A"}, f = {0, 2, "F"}, a2 = {0, 3, "A"};
    EXPECT_EQ(HashAddItem(&a, table, 5), 0);
    EXPECT_EQ(HashAddItem(&f, table, 5), 0);
    EXPECT_EQ(HashAddItem(&a2, table, 5), 1);
    int value = 0;
    EXPECT_EQ(HashSearch("A", table, 5, &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(HashSearch("F", table, 5, &value), 1);
    EXPECT_EQ(value, 2);
    // "F": 70 mod 47 = 23, so after slot 0 the probe goes to (23 + 0 + 1) mod 5 = 4.
    EXPECT_EQ(table[0].ulHash, 65u);
    EXPECT_EQ(table[4].ulHash, 70u);
    EXPECT_EQ(HashAddItem(&f, table, 5), 1);
    // "K" is 75, which also starts at slot 0, and 75 mod 47 = 28 sends it on to (28 + 0 + 1) mod 5
    // = 4. Both slots are taken by other names, and the search must accept neither.
    EXPECT_EQ(HashSearch("K", table, 5, &value), 0);
    EXPECT_EQ(value, -1);
}

TEST(Hash, FullTableEndsTheProbe)
{
    // A, B and C are 65, 66 and 67, which start at slots 2, 0 and 1 and fill the table. D, E and F
    // then find no free slot, and a search for a missing name has no empty slot to stop at, so the
    // probe itself has to be limited.
    tagHashList_t table[3] = {};
    const char* names[] = {"A", "B", "C", "D", "E", "F"};
    int inserted = 0;
    for (const char* name : names) {
        tagHashList_t row = {0, 7, name};
        inserted += HashAddItem(&row, table, 3) == 0 ? 1 : 0;
    }
    EXPECT_LE(inserted, 3);
    int value = 0;
    EXPECT_EQ(HashSearch("ZZZ", table, 3, &value), 0);  // terminates
    EXPECT_EQ(HashSearch("", table, 3, &value), 0);
    // Both start with values that a miss does not produce, so the checks show that they are reset,
    // here even for a null table with no slots.
    CmdHandler_t handler = CP_LOG;
    int id = 0;
    EXPECT_EQ(HashSearch_FuncPt("LOG", nullptr, 0, &handler, &id, nullptr), 0);
    EXPECT_EQ(handler, nullptr);
    EXPECT_EQ(id, -1);
}

TEST_F(Tables, HelpTexts)
{
    // 8 means that response holds the help text or a note that a known name has none; 3 means an
    // unknown name. Lower case is accepted, and blanks count as no parameter.
    struct Case {
        const char* param;
        int result;
        const char* response;
    } cases[] = {
        {"", 8, "show help infomation.just like input \"help gngga\""},
        {"   ", 8, "show help infomation.just like input \"help gngga\""},
        {"foo", 3, "can not find help information for FOO"},
        {"bestposa", 8, "No help information for BESTPOSA"},
        {"unlog", 8,
         "  UNLOG [port] [log],Description:Stop a log on a port; without a log, stop every log of the "
         "port, Example: UNLOG COM2 GPGGA"},
        {"config rtk timeout", 8,
         "  CONFIG RTK TIMEOUT seconds,Description:Set the age limit of RTK corrections, 0 to 1800 s, "
         "Example: CONFIG RTK TIMEOUT 60"},
        // CCRIS is routed as FRESET: its help must say that it erases the
        // saved settings, not merely restarts.
        {"ccris", 8,
         "  CCRIS ,Description:Factory reset: erase every saved setting, then restart the receiver (second "
         "dialect), Example: CCRIS"},
    };
    for (const Case& c : cases) {
        char response[CMD_RESPONSE_SIZE] = {};
        EXPECT_EQ(CP_HELP(c.param, response, nullptr, nullptr, 0, nullptr), c.result) << c.param;
        EXPECT_STREQ(response, c.response);
    }
    char response[CMD_RESPONSE_SIZE] = {};
    EXPECT_EQ(CP_HELP("gngga", response, nullptr, nullptr, 0, nullptr), 8);
    EXPECT_EQ(std::strncmp(response, "  GNGGA ", 8), 0) << response;
    // A null parameter is refused with 2, unlike the empty text, and so is a null response buffer.
    EXPECT_EQ(CP_HELP(nullptr, response, nullptr, nullptr, 0, nullptr), 2);
    EXPECT_EQ(CP_HELP("LOG", nullptr, nullptr, nullptr, 0, nullptr), 2);
}

}  // namespace
