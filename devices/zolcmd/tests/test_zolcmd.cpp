// zolcmd prints what the parser made of one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs zolcmd with the given shell-quoted arguments (and environment
// assignments) and returns its stdout.
std::string RunZolcmd(const std::string& args, int* status = nullptr, const std::string& env = "")
{
    // Arguments may redirect stderr themselves (a later redirection wins).
    std::string cmd = (env.empty() ? "" : env + " ") + std::string(ZOL_BIN_DIR) + "/zolcmd 2>/dev/null " + args;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int rc = pclose(p);
    if (status != nullptr)
        *status = rc;
    return out;
}

TEST(Zolcmd, UnknownCommandPrintsResultAndExactText)
{
    EXPECT_EQ(RunZolcmd("COM1 'FOO 1'"),
              "result=1\n"
              "text=\"PARSING FAILD NO MATCHING FUNC  FOO\"\n");
}

// A sentence, "$COMMAND*HH", is taken as a port takes it: with its checksum
// right, the command as if typed plain; with it wrong, nothing runs and the
// answer is the port's.
TEST(Zolcmd, SentenceFormIsTakenAsAPortTakesIt)
{
    const std::string plain = RunZolcmd("'MODE ROVER'");
    ASSERT_EQ(0u, plain.find("result=0\n")) << plain;
    // Checksum of "MODE ROVER" (XOR of its characters) is 0x7F.
    const struct {
        const char* args;
        int status;
        std::string out;
    } cases[] = {
        {"'$MODE ROVER*7F'", 0, plain},
        {"'$MODE ROVER*7f'", 0, plain},
        {"COM2 '$MODE ROVER*7F'", 0, RunZolcmd("COM2 'MODE ROVER'")},
        {"'$MODE ROVER*7E'", 1, "result=-1\ntext=\"CRC Check Error!\"\n"},
    };
    for (const auto& c : cases) {
        int status = 0;
        EXPECT_EQ(c.out, RunZolcmd(c.args, &status)) << c.args;
        ASSERT_TRUE(WIFEXITED(status)) << c.args;
        EXPECT_EQ(c.status, WEXITSTATUS(status)) << c.args;
    }
}

TEST(Zolcmd, DeviceOptionAndDefaultDeviceParseTheSame)
{
    std::string a = RunZolcmd("--device COM2 'bars'");
    EXPECT_EQ(a, "result=1\ntext=\"PARSING FAILD NO MATCHING FUNC  BARS\"\n");
    EXPECT_EQ(RunZolcmd("'bars'"), a);
}

TEST(Zolcmd, RecordAndPayloadOfAHandledCommand)
{
    EXPECT_EQ(RunZolcmd("COM1 'MODE ROVER'"),
              "result=0\n"
              "text=\"OK\"\n"
              "id=7 parser=COM1 dest=COM1 len=104\n"
              "payload=03" + std::string(206, '0') + "\n");
}

TEST(Zolcmd, LogRequestGoesToTheNamedPort)
{
    // A private run-time root: the request reads its log-count file there.
    char root[] = "/tmp/zt-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::string out = RunZolcmd("COM1 'LOG COM2 BESTPOSA ONTIME 0.2 0'", nullptr, std::string("ZOL20_PROC_PATH=") + root);
    rmdir(root);
    // Port COM2, log 11453 (BESTPOSA), trigger 2, period 200, offset 0, hold 0.
    EXPECT_EQ(out,
              "result=0\n"
              "text=\"OK\"\n"
              "id=1 parser=COM1 dest=COM2 len=52\n"
              "payload=434f4d32" + std::string(56, '0') + "bd2c0000" "02000000" "c8000000" "00000000" "00000000\n");
}

TEST(Zolcmd, EscapesControlCharactersOfTheText)
{
    // The double-byte check's text ends in CR LF.
    EXPECT_EQ(RunZolcmd("COM1 \"$(printf 'LOG \\260\\241')\""),
              "result=3\ntext=\"Chinese characters in cmd!\\r\\n\"\n");
}

TEST(Zolcmd, EchoLineIsSkippedWithoutText)
{
    EXPECT_EQ(RunZolcmd("COM1 '$command,LOG GPGGA,response: OK'"), "result=11\ntext=\"\"\n");
}

TEST(Zolcmd, LineLongerThanTheParserBufferIsNotParsed)
{
    std::string longLine(1100, 'A');
    EXPECT_EQ(RunZolcmd("COM1 '" + longLine + "'"), "result=3\ntext=\"\"\n");
}

// A script tells a taken line from a refused or unanswered one by the status.
TEST(Zolcmd, StatusSaysWhetherTheLineWasTaken)
{
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {"COM1 'MODE ROVER'", 0},                          // taken
        {"COM1 'FOO 1'", 1},                               // no such command
        {"COM1 'MODE NOSUCHMODE'", 1},                     // refused parameter
        {"COM1 '$command,LOG GPGGA,response: OK'", 1},     // echo line: no answer
        {"COM1 '" + std::string(1100, 'A') + "'", 1},    // too long to parse: no answer
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = RunZolcmd(c.args, &status);
        ASSERT_TRUE(WIFEXITED(status)) << c.args;
        EXPECT_EQ(c.status, WEXITSTATUS(status)) << c.args << "\n" << out;
    }
}

TEST(Zolcmd, BadUsageExitsWithStatus2)
{
    int status = 0;
    EXPECT_EQ(RunZolcmd("", &status), "");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// An option zolcmd does not know is a wrong command line (usage on stderr,
// status 2), never a command line sent to the parser.
TEST(Zolcmd, UnknownOptionGivesUsageOnStderr)
{
    for (const char* option : {"--bogus-option", "-x 'LOG VERSIONA ONCE'", "COM1 --bogus-option",
                           "--device COM1 --bogus-option"}) {
        int status = 0;
        const std::string args = option;
        const std::string err = RunZolcmd(args + " 2>&1 >/dev/null", &status);
        EXPECT_EQ(0u, err.find("zolcmd: unknown option -")) << args << ": " << err;
        EXPECT_NE(std::string::npos, err.find("usage: zolcmd")) << args << ": " << err;
        ASSERT_TRUE(WIFEXITED(status)) << args;
        EXPECT_EQ(2, WEXITSTATUS(status)) << args;
        EXPECT_EQ("", RunZolcmd(args)) << args << ": printed a result";
    }
}

// The lines a port drops unanswered (an empty or blank line, one of three
// characters or fewer) get no answer from zolcmd either; from four
// characters on the parser answers.
TEST(Zolcmd, LinesAPortDropsGetNoAnswer)
{
    const struct {
        std::string line;
        std::string out;
        int status;
    } cases[] = {
        {"", "result=11\ntext=\"\"\n", 1},
        {"   ", "result=11\ntext=\"\"\n", 1},
        {"FOO", "result=11\ntext=\"\"\n", 1},
        {"LOG", "result=11\ntext=\"\"\n", 1},
        {"FOOS", "result=1\ntext=\"PARSING FAILD NO MATCHING FUNC  FOOS\"\n", 1},
        {"MODE ROVER", "", 0},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string out = RunZolcmd("COM1 '" + c.line + "'", &status);
        if (!c.out.empty()) {
            EXPECT_EQ(c.out, out) << "'" << c.line << "'";
        }
        ASSERT_TRUE(WIFEXITED(status)) << c.line;
        EXPECT_EQ(c.status, WEXITSTATUS(status)) << "'" << c.line << "'\n" << out;
    }
}

}  // namespace
