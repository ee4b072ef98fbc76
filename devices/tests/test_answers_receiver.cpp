// The answers table of docs/commands.md, read from the document itself: each
// row's example line is typed on COM1 of a whole receiver, in the state its
// example names, and the answer the row gives must come on the port.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

// The state a row's example is typed in, named after its line in backticks.
enum class Setup { None, LogListFull, NvmStopped, MainStopped };

struct Row {
    int         line = 0;      // in the document
    std::string answer;        // what comes (without the checksum)
    std::string typed;         // the example line, \xNN written out
    Setup       setup = Setup::None;
};

// Cells of a table row: split on the bars outside code spans.
std::vector<std::string> Cells(const std::string& row)
{
    std::vector<std::string> cells;
    std::string cell;
    bool code = false;
    for (size_t i = 1; i < row.size(); ++i) {
        const char c = row[i];
        if (c == '`') code = !code;
        if (c == '|' && !code && row[i - 1] != '\\') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    return cells;
}

// The text of the first code span of a cell, its escaped bars undone.
bool CodeSpan(const std::string& cell, std::string* out)
{
    const size_t a = cell.find('`');
    const size_t b = a == std::string::npos ? a : cell.find('`', a + 1);
    if (b == std::string::npos) return false;
    std::string s = cell.substr(a + 1, b - a - 1);
    for (size_t p; (p = s.find("\\|")) != std::string::npos;) s.erase(p, 1);
    *out = s;
    return true;
}

// \xNN in an example stands for the byte (a control byte cannot be shown).
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "\\x") == 0 && i + 3 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The table under "## Answers and refusals": answer | when | for example.
std::vector<Row> ReadAnswersTable(std::string* error)
{
    const std::string path = std::string(ZOL_SOURCE_DIR) + "/docs/commands.md";
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return {};
    }
    std::vector<Row> rows;
    std::string text;
    bool inSection = false;
    int n = 0;
    int tableRow = 0;
    while (std::getline(in, text)) {
        ++n;
        if (text.rfind("## ", 0) == 0) {
            if (inSection) break;
            inSection = text == "## Answers and refusals";
            continue;
        }
        if (!inSection || text.rfind("|", 0) != 0) continue;
        if (++tableRow <= 2) continue; // header and delimiter
        std::vector<std::string> cells = Cells(text);
        Row r;
        r.line = n;
        std::string typed;
        // "a line of N `C`": a line too long to show.
        int repeat = 0;
        char repeated = 0;
        if (cells.size() == 3 && std::sscanf(cells[2].c_str(), " a line of %d `%c`", &repeat, &repeated) == 2 &&
            repeat > 0) {
            cells[2] = "`" + std::string(static_cast<size_t>(repeat), repeated) + "`";
        }
        if (cells.size() != 3 || !CodeSpan(cells[0], &r.answer) || !CodeSpan(cells[2], &typed)) {
            *error = path + ":" + std::to_string(n) + ": a row without an answer and an example line in code: " + text;
            return {};
        }
        r.typed = Unescape(typed);
        const std::string after = cells[2].substr(cells[2].rfind('`') + 1);
        if (after.find("the log list full") != std::string::npos) r.setup = Setup::LogListFull;
        else if (after.find("NVM stopped") != std::string::npos) r.setup = Setup::NvmStopped;
        else if (after.find("ZOLMain stopped") != std::string::npos) r.setup = Setup::MainStopped;
        else if (after.find_first_not_of(" ") != std::string::npos) {
            *error = path + ":" + std::to_string(n) + ": an example in a state the test cannot make:" + after;
            return {};
        }
        rows.push_back(r);
    }
    if (rows.empty() && error->empty()) *error = path + ": no table under \"## Answers and refusals\"";
    return rows;
}

// The answer as the port sends it: a row that gives a whole sentence
// ($command...) is that sentence; any other is the text after "response: "
// in the answer to its line, or a line of its own that the port writes.
bool AnswerCame(const std::string& got, const Row& r)
{
    if (r.answer.rfind("$command", 0) == 0) return got.find(r.answer + "*") != std::string::npos;
    return got.find("$command," + r.typed + ",response: " + r.answer + "*") != std::string::npos ||
           got.find(r.answer + "\r\n") == 0 || got.find("\n" + r.answer + "\r\n") != std::string::npos;
}

// The rows in the order they can be typed: plain ones, then those needing a
// state, each state undone after its row; FRESET, which ends every device,
// last.
std::vector<Row> TypingOrder(std::vector<Row> rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const int ka = a.typed == "FRESET" ? 9 : static_cast<int>(a.setup);
        const int kb = b.typed == "FRESET" ? 9 : static_cast<int>(b.setup);
        return ka < kb;
    });
    return rows;
}

TEST(AnswersTable, EveryRowsAnswerComesToItsExampleLine)
{
    std::string error;
    const std::vector<Row> rows = TypingOrder(ReadAnswersTable(&error));
    ASSERT_TRUE(error.empty()) << error;

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    // A LOG is decided on by ZOLMain once its start-up protection is over.
    rx.EndStartProtection();
    for (const Row& r : rows) {
        SCOPED_TRACE("docs/commands.md:" + std::to_string(r.line) + ": " + r.typed);
        if (r.setup == Setup::LogListFull) {
            // What ZOLMain writes when its list holds more than 200 entries.
            std::ofstream(rx.Root() + "/logcount.conf") << "201";
        } else if (r.setup == Setup::NvmStopped) {
            kill(rx.NvmProcess()->Pid(), SIGSTOP);
        } else if (r.setup == Setup::MainStopped) {
            kill(rx.MainProcess()->Pid(), SIGSTOP);
        }
        rx.Clear();
        ASSERT_TRUE(rx.Type(r.typed));
        // Waits for the answer the row gives, whole (a refusal the port
        // itself times out comes after its 10 s): only a wrong row reaches
        // the bound. A sentence ends in its checksum; a line of the port's
        // own is looked for each time a short read ends.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(zoltest::kFaultOnlyMs);
        std::string got = rx.ReadUntil(r.answer + "*", 250);
        while (!AnswerCame(got, r) && std::chrono::steady_clock::now() < bound) got = rx.ReadUntil(r.answer + "*", 250);
        EXPECT_TRUE(AnswerCame(got, r)) << "the table gives: " << r.answer << "\nthe port sent: " << got;
        if (r.setup == Setup::LogListFull) {
            std::remove((rx.Root() + "/logcount.conf").c_str());
        } else if (r.setup == Setup::NvmStopped) {
            kill(rx.NvmProcess()->Pid(), SIGCONT);
        } else if (r.setup == Setup::MainStopped) {
            kill(rx.MainProcess()->Pid(), SIGCONT);
        }
    }
}

} // namespace
