// The answers table of docs/commands.md, read from the document itself: each
// row's example line is typed on COM1 of a whole receiver, in the state its
// example names, and the answer the row gives must come on the port. And
// every command line README.md and docs/ show in their code blocks, typed as
// shown into one receiver: each gets the answer shown under it.
#include <gtest/gtest.h>
#include <dirent.h>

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

// A command line a document shows as typed into a port, and the answer it
// shows under it (empty: none shown, OK is due).
struct ShownLine {
    std::string where;  // file:line
    std::string typed;
    std::string answer;
};

// A line of a code block that a person types into a port: it begins with a
// command word in capitals (shell lines begin with "$ ", answers with
// "$command", logs with '#', '$' or '<', the programs' own lines in lower
// case).
bool IsCommandLine(const std::string& text)
{
    const size_t end = text.find(' ');
    const std::string word = text.substr(0, end);
    if (word.empty() || !isupper(static_cast<unsigned char>(word[0]))) return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return isupper(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c));
    });
}

// The command lines of one document's code blocks (indented by four spaces
// or fenced), in order, each with the answer line right under it.
void ReadShownLines(const std::string& path, const std::string& name, std::vector<ShownLine>* out,
                    std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return;
    }
    std::string text;
    bool fenced = false;
    ShownLine* last = nullptr;  // the line before, when it was a command line
    for (int n = 1; std::getline(in, text); ++n) {
        if (text.rfind("```", 0) == 0) {
            fenced = !fenced;
            last = nullptr;
            continue;
        }
        std::string code;
        if (fenced) code = text;
        else if (text.rfind("    ", 0) == 0) code = text.substr(4);
        else {
            last = nullptr;
            continue;
        }
        if (!code.empty() && code.back() == '\r') code.pop_back();
        if (last != nullptr && code.rfind("$command,", 0) == 0) {
            last->answer = code;
            last = nullptr;
        } else if (IsCommandLine(code)) {
            out->push_back(ShownLine{name + ":" + std::to_string(n), code, ""});
            last = &out->back();
        } else {
            last = nullptr;
        }
    }
}

// README.md, then docs/ in the order of their names.
std::vector<ShownLine> ReadAllShownLines(std::string* error)
{
    const std::string top = ZOL_SOURCE_DIR;
    std::vector<std::string> docs;
    if (DIR* d = opendir((top + "/docs").c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string f = e->d_name;
            if (f.size() > 3 && f.compare(f.size() - 3, 3, ".md") == 0) docs.push_back("docs/" + f);
        }
        closedir(d);
    } else {
        *error = "cannot read " + top + "/docs";
        return {};
    }
    std::sort(docs.begin(), docs.end());
    docs.insert(docs.begin(), "README.md");
    std::vector<ShownLine> lines;
    for (const std::string& doc : docs) {
        ReadShownLines(top + "/" + doc, doc, &lines, error);
        if (!error->empty()) return {};
    }
    return lines;
}

// Every command line shown, typed as shown (annotation and all) into one
// receiver in the documents' order: the answer shown under it comes, whole
// with its checksum, or OK where none is shown. A line that cannot be
// pasted as shown fails here.
TEST(DocumentLines, EveryCommandLineShownGetsTheAnswerShown)
{
    std::string error;
    const std::vector<ShownLine> lines = ReadAllShownLines(&error);
    ASSERT_TRUE(error.empty()) << error;
    // The README's quick start, commands in brief and base and rover, the
    // command reference's FIX session, docs/rtk.md's base and rover at least.
    ASSERT_GE(lines.size(), 20u) << "the documents' command lines were not found";

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;  // the base's corrections are asked for on COM2
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    rx.EndStartProtection();
    for (const ShownLine& l : lines) {
        SCOPED_TRACE(l.where + ": " + l.typed);
        rx.Clear();
        ASSERT_TRUE(rx.Type(l.typed));
        const std::string head = "$command," + l.typed + ",response: ";
        std::string got = rx.ReadUntil(head, zoltest::kFaultOnlyMs);
        const size_t at = got.find(head);
        ASSERT_NE(std::string::npos, at) << "no answer to the line; the port sent: " << got;
        // The answer ends with its line end, which may come in a later read.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(zoltest::kFaultOnlyMs);
        while (got.find("\r\n", at) == std::string::npos && std::chrono::steady_clock::now() < bound)
            got = rx.ReadUntil(got.substr(at) + "\r\n", 250);
        const std::string answer = got.substr(at, got.find("\r\n", at) - at);
        if (l.answer.empty())
            EXPECT_EQ(0u, answer.rfind(head + "OK*", 0)) << "no answer is shown, so OK is due; the port answered: " << answer;
        else
            EXPECT_EQ(l.answer, answer);
    }
}

} // namespace
