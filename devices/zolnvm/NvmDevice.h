// The NVM device's store and message handling, kept apart from the program
// so that they can be fuzzed.
#ifndef ZOL_DEVICES_ZOLNVM_NVMDEVICE_H
#define ZOL_DEVICES_ZOLNVM_NVMDEVICE_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/bus/Comm.h"
#include "common/cmd/cp_network.h"
#include "common/config/ZolSaveConfig.h"
#include "common/device/PortCommandText.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CommandParser.h"
#include "osal/osal.h"
#include "common/util/ByteOrder.h"
#include "common/util/RepeatedLine.h"
#include "common/util/zol_util.h"

namespace zolnvm {

constexpr uint32_t kCmdFreset = 20;
constexpr unsigned int kAnswerGapMs = 2;  // lets the receiver keep up with a long answer
// A save asked for by a port is answered once no store has written for this
// long after the first write, or when this much time has passed in all.
constexpr uint64_t kSaveQuietMs = 600;
constexpr uint64_t kSaveLimitMs = 3000;

// A device name becomes a file name: letters, digits, '_', '-' and '.', not
// starting with '.', at most 31 characters.
// Saved texts begin with a check line:
//   "COMMAND ZOLNVM 1 <length> <crc32> <lines> <crc32 of line 1> ... <crc32 of line n>"
// followed by the text as the device sent it; <length> counts the text's
// bytes, the check values are CRC-32 in eight hexadecimal digits, the lines
// being the non-blank lines of the text without their line breaks or the
// spaces around them. A reader that does not know the check line hands it on
// like any other; the command parser drops a line whose first word is
// COMMAND (it is how echoed responses are dropped). A text without the
// check line is the saved form that builds before it wrote, and that a hand
// or another program writes: it is applied when every line is plain command
// text (the next save gives it its check line), and refused whole when a
// line holds bytes no command holds.
constexpr char kCheckTag[] = "COMMAND ZOLNVM 1 ";

// The non-blank lines of a text, each without the spaces and tabs around it.
inline std::vector<std::string> CommandLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;  // a cleared setting
        lines.push_back(line.substr(first, line.find_last_not_of(" \t") - first + 1));
    }
    return lines;
}

inline uint32_t TextCrc(const std::string& s) {
    return CalculateCRC32(s.data(), static_cast<int>(s.size()));
}

inline std::string CheckLine(const char* text, size_t length) {
    std::string body(text, length);
    char sz[32];
    std::string line = kCheckTag;
    snprintf(sz, sizeof sz, "%zu %08x", length, TextCrc(body));
    line += sz;
    std::vector<std::string> lines = CommandLines(body);
    line += " " + std::to_string(lines.size());
    for (const std::string& l : lines) {
        snprintf(sz, sizeof sz, " %08x", TextCrc(l));
        line += sz;
    }
    return line + "\r\n";
}

// What a kept text holds, as checked when it is read.
struct CheckedText {
    bool checked = false;              // it had a check line
    bool damaged = false;              // the check line or the text failed its check
    std::string why;                   // for the log
    bool plain = false;                // applied as it is, without a check line
    std::vector<std::string> lines;    // the lines that may be applied
    int refused = 0;                   // lines not applied
};

// True when the line holds only what a command can hold (printable text,
// tabs, and the double-byte characters the parser answers itself).
inline bool PlainLine(const std::string& line) {
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

// True when a first line that is not exactly a check line still is one,
// damaged: it begins with the tag's first word, holds its second, or has the
// check line's shape of numbers (a length, a CRC, a count of lines and as
// many CRCs). A text in the plain form has no such line: a command begins
// with no COMMAND (the parser drops such a line) and has not that shape.
inline bool DamagedCheckLine(const std::string& kept) {
    // Up to the first CR LF: a line break byte put into the check line
    // does not hide what stands behind it.
    const std::string head = kept.substr(0, kept.find("\r\n"));
    if (head.compare(0, 7, "COMMAND") == 0 || head.find("ZOLNVM") != std::string::npos) return true;
    const std::string first = kept.substr(0, kept.find_first_of("\r\n"));
    std::vector<std::string> words;
    size_t p = 0;
    while (p < first.size()) {
        size_t q = first.find(' ', p);
        if (q == std::string::npos) q = first.size();
        if (q > p) words.push_back(first.substr(p, q - p));
        p = q + 1;
    }
    auto Digits = [](const std::string& w, bool hex) {
        if (w.empty()) return false;
        for (char c : w)
            if (!(hex ? isxdigit(static_cast<unsigned char>(c)) : isdigit(static_cast<unsigned char>(c)))) return false;
        return true;
    };
    return words.size() >= 6 && Digits(words[3], false) && words[4].size() == 8 && Digits(words[4], true) &&
           Digits(words[5], false) && words[5].size() <= 6 && words.size() == 6 + std::strtoul(words[5].c_str(), nullptr, 10);
}

// A text as an editor on another system leaves it is still plain text: the
// UTF-8 byte-order mark some put at its start and the Ctrl-Z (end of file)
// some put at its end are no part of it.
inline std::string EditorText(const std::string& kept) {
    static const char kBom[] = "\xEF\xBB\xBF";
    size_t from = kept.compare(0, 3, kBom) == 0 ? 3 : 0;
    size_t to = kept.size();
    while (to > from) {
        const size_t last = kept.find_last_not_of(" \t\r\n", to - 1);
        if (last == std::string::npos || last < from || kept[last] != '\x1a') break;
        to = last;
    }
    // What stood behind the Ctrl-Z (line ends, blanks) goes with it.
    return kept.substr(from, to - from);
}

// A tab between two words separates them as a blank does (a tab inside
// double quotes is part of the quoted value and stays).
inline std::string TabsAsBlanks(std::string line) {
    bool quoted = false;
    for (char& c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == '\t' && !quoted) c = ' ';
    }
    return line;
}

inline CheckedText CheckText(const std::string& keptAsRead) {
    CheckedText r;
    const std::string kept = EditorText(keptAsRead);
    if (kept.find_first_not_of(" \t\r\n") == std::string::npos) {
        // An empty text holds no setting: the device has nothing saved.
        return r;
    }
    if (kept.compare(0, sizeof kCheckTag - 1, kCheckTag) != 0 && DamagedCheckLine(kept)) {
        // Without a whole check line nothing in the text can be trusted.
        r.checked = true;
        r.damaged = true;
        r.why = "its check line is damaged";
        r.refused = static_cast<int>(CommandLines(kept).size()) - 1;
        if (r.refused < 0) r.refused = 0;
        return r;
    }
    if (kept.compare(0, sizeof kCheckTag - 1, kCheckTag) != 0) {
        // The plain form: every line a command's text, or nothing of it. A
        // check line further down was not written by this store for this
        // text and is no command: it is passed over.
        std::vector<std::string> lines = CommandLines(kept);
        for (const std::string& line : lines) {
            if (!PlainLine(line)) {
                r.damaged = true;
                r.why = "it has no check line and holds bytes no command holds";
                r.refused = static_cast<int>(lines.size());
                return r;
            }
        }
        r.plain = true;
        for (std::string& line : lines)
            if (line.compare(0, sizeof kCheckTag - 1, kCheckTag) != 0) r.lines.push_back(std::move(line));
        return r;
    }
    r.checked = true;
    size_t eol = kept.find("\r\n");
    std::vector<std::string> words;
    if (eol != std::string::npos) {
        std::string head = kept.substr(sizeof kCheckTag - 1, eol - (sizeof kCheckTag - 1));
        size_t p = 0;
        while (p < head.size()) {
            size_t q = head.find(' ', p);
            if (q == std::string::npos) q = head.size();
            words.push_back(head.substr(p, q - p));
            p = q + 1;
        }
    }
    auto Number = [](const std::string& w, int base, unsigned long long* v) {
        if (w.empty() || w.size() > 16) return false;
        char* end = nullptr;
        *v = strtoull(w.c_str(), &end, base);
        return *end == '\0';
    };
    unsigned long long length = 0, crc = 0, count = 0;
    if (words.size() < 3 || !Number(words[0], 10, &length) || !Number(words[1], 16, &crc) ||
        !Number(words[2], 10, &count) || words.size() != 3 + count) {
        // Without a whole check line nothing in the text can be trusted.
        r.damaged = true;
        r.why = "its check line is damaged";
        r.refused = static_cast<int>(CommandLines(kept).size()) - 1;
        if (r.refused < 0) r.refused = 0;
        return r;
    }
    std::string body = kept.substr(eol + 2);
    std::vector<std::string> lines = CommandLines(body);
    if (body.size() == length && TextCrc(body) == crc && lines.size() == count) {
        r.lines = std::move(lines);
        return r;
    }
    r.damaged = true;
    r.why = "it holds " + std::to_string(body.size()) + " bytes of " + std::to_string(length) + " or fails its check";
    // Only a line that passes its own check is applied: one cut inside a
    // value, or holding changed bytes, never is.
    for (size_t i = 0; i < lines.size(); ++i) {
        unsigned long long want = 0;
        if (i < count && Number(words[3 + i], 16, &want) && TextCrc(lines[i]) == want && PlainLine(lines[i]))
            r.lines.push_back(lines[i]);
        else
            ++r.refused;
    }
    return r;
}

// The devices of this system that apply their saved lines with the
// receiver's command parser: ZOLMain and the port devices (COMn, ICOMn,
// NCOMn, QCOMn). Other devices read their texts their own way.
inline bool ParsesSavedLines(const std::string& device) {
    if (device == "ZOLMain") return true;
    for (const char* prefix : {"COM", "ICOM", "NCOM", "QCOM"}) {
        const size_t n = strlen(prefix);
        if (device.compare(0, n, prefix) == 0 && device.size() > n && device.size() <= n + 2 &&
            device.find_first_not_of("0123456789", n) == std::string::npos)
            return true;
    }
    return false;
}

// Reads a saved line as the device will, with the same command parser: a
// line it refuses is not sent (it would change nothing), and is named in
// the system log with the device's text and the reason, which names the
// field. A line is taken when the parser takes it, asks for help, or skips
// it; a log request refused only because the log list is full is left to
// the device, which counts the list itself.
class SavedLineCheck {
public:
    SavedLineCheck() { m_parser.Initialize("", ZOL_NVM_DEVICE_NAME); }

    // True when the device takes the line; else *why is the refusal (its
    // secrets masked).
    bool Takes(const std::string& line, std::string* why) {
        // A command framed as a checked sentence ("$<command>*HH") runs as
        // the command itself.
        std::string unwrapped;
        const bool framed = Unwrap(line, &unwrapped);
        // A command that acts as it is read (PASSWD changes the account's
        // password in its handler) is the device's to apply, never the
        // store's to try: only its form is checked here, as its handler
        // checks it before it acts.
        if (ActsWhenRead(line)) {
            std::fill(m_response.begin(), m_response.end(), '\0');
            const int r = CP_PASSWD_CheckForm((framed ? unwrapped : line).c_str(), m_response.data());
            if (r == CMD_RESULT_OK) return true;
            std::string text = std::string(r > 0 && r < CMD_ERRSTRING_COUNT ? g_errorstring[r] : "") + "," +
                               std::string(m_response.data(), strnlen(m_response.data(), m_response.size()));
            return Refused(line, text, why);
        }
        int r = Parse(line);
        if (!Taken(r) && framed) r = Parse(unwrapped);
        if (Taken(r)) return true;
        const char* err = m_out.data() + CMD_HEADER_SIZE;
        std::string text(err, strnlen(err, CMD_ERRTEXT_SIZE));
        if (text.empty() && r > 0 && r < CMD_ERRSTRING_COUNT) text = g_errorstring[r];
        if (text.find("Log count in loglist is more than") != std::string::npos) return true;
        return Refused(line, text, why);
    }

private:
    // The refusal as the system log tells it: its secrets masked.
    static bool Refused(const std::string& line, std::string text, std::string* why) {
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
        *why = MaskResponseSecrets(line.c_str(), line.size() + 1, text.c_str(), text.size() + 1);
        return false;
    }

    static bool Taken(int r) { return r == CMD_RESULT_OK || r == 8 || r == CMD_RESULT_SKIP; }

    // The first word, upper-cased, of the line or of the checked sentence
    // it frames, names a command whose handler acts on the board.
    static bool ActsWhenRead(const std::string& line) {
        size_t from = line.find_first_not_of(" \t$");
        if (from == std::string::npos) return false;
        size_t to = line.find_first_of(" \t,*", from);
        std::string first = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
        for (char& c : first) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return first == "PASSWD";
    }

    int Parse(const std::string& line) {
        const std::string text = line + "\r\n";
        int outLen = 0;
        std::fill(m_out.begin(), m_out.end(), '\0');
        return m_parser.CommandParsing(text.c_str(), static_cast<int>(text.size()), m_response.data(), m_out.data(),
                                       &outLen);
    }

    static bool Unwrap(const std::string& line, std::string* out) {
        const size_t from = !line.empty() && line[0] == '$' ? 1 : 0;
        if (line.size() < from + 4 || line[line.size() - 3] != '*') return false;
        const unsigned long sum = strtoul(line.substr(line.size() - 2).c_str(), nullptr, 16);
        if (!isxdigit(static_cast<unsigned char>(line[line.size() - 2])) ||
            !isxdigit(static_cast<unsigned char>(line[line.size() - 1])))
            return false;
        const std::string body = line.substr(from, line.size() - 3 - from);
        if (CalculateNMEACheckSum(static_cast<int>(body.size()), body.data()) != sum) return false;
        *out = body;
        return true;
    }

    CCommandParser m_parser;
    std::vector<char> m_response = std::vector<char>(CMD_RESPONSE_SIZE, '\0');
    std::vector<char> m_out = std::vector<char>(CMD_OUTPUT_SIZE, '\0');
};

// A line as it is told in the system log: its secrets masked.
inline std::string LoggedLine(const std::string& line) {
    std::vector<char> out(line.size() + 64);
    MaskCommandSecrets(out.data(), static_cast<int>(out.size()), line.c_str(), line.size() + 1);
    return out.data();
}

inline bool UsableDeviceName(const char* field, size_t size, std::string* out) {
    size_t n = strnlen(field, size);
    if (n == 0 || n >= size || field[0] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        char c = field[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    out->assign(field, n);
    return true;
}

// A point of a save the store passes (the kinds below, and how many texts
// so far); a test's hook may stop the store there as a power cut would.
using StopHook = std::function<void(const char* point, int count)>;

class NvmStore {
public:
    explicit NvmStore(std::string dir) : m_dir(std::move(dir)) {}

    bool Prepare() const { return vl_CreateDir(m_dir.c_str(), '/') == 0 && vl_CreateDir(SaveDir().c_str(), '/') == 0; }

    void SetStopHook(StopHook hook) { m_stop = std::move(hook); }

    std::string PathOf(const std::string& device, uint32_t saveType) const {
        return m_dir + "/" + device + "." + std::to_string(saveType);
    }

    // Replaces the text; written to a side file first so that a stop in the
    // middle leaves the previous text whole.
    bool Put(const std::string& device, uint32_t saveType, const char* text, size_t length) const {
        return Write(PathOf(device, saveType), text, length);
    }

    // The kept text: false when there is none. Something in its place that
    // cannot be read as one (a folder, a file without read permission) is
    // no text either, but is said in *why, since the settings are lost.
    bool Get(const std::string& device, uint32_t saveType, std::string* text, std::string* why = nullptr) const {
        const std::string path = PathOf(device, saveType);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT && why != nullptr) *why = std::string("it cannot be looked at: ") + strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            if (why != nullptr) *why = S_ISDIR(st.st_mode) ? "a folder stands in its place" : "it is no plain file";
            return false;
        }
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            if (why != nullptr) *why = std::string("it cannot be opened: ") + strerror(errno);
            return false;
        }
        text->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (f.bad()) {
            if (why != nullptr) *why = "it cannot be read";
            return false;
        }
        return true;
    }

    int DropAll() const {
        ClearFolder(SaveDir());
        return ClearFolder(m_dir);
    }

    // One save of every device's texts is all or nothing: its texts are put
    // aside (the folder .save, which no device name can be) as they come,
    // and only once all have come are they moved into place together. The
    // commit record, written before the first moves, says the save is whole:
    // a store stopped after it finishes the moves at its next start; one
    // stopped before it drops what was put aside. BEGIN names the port
    // that asked, and the save's deadline (its mark for the port: 0 none),
    // so that it can be told either way.
    bool BeginSave(const std::string& port, uint64_t deadlineMs = 0) const {
        ClearFolder(SaveDir());
        const std::string record = SaveRecord(port, deadlineMs);
        return vl_SaveFileSynced((SaveDir() + "/" + kBegin).c_str(), record.data(), static_cast<int>(record.size())) == 0;
    }

    bool Stage(const std::string& device, uint32_t saveType, const char* text, size_t length, int nth) const {
        const bool ok = Write(SaveDir() + "/" + device + "." + std::to_string(saveType), text, length);
        Stop("staged", nth);
        return ok;
    }

    enum class CommitResult { Done, NotInPlace, Late };

    // `deadlineMs` (0: none) is when the port that asked stops waiting: the
    // save is marked whole only before it, else dropped as if never asked.
    // Looked at again once the commit record is written, since writing it
    // can take as long as a stop lasts.
    CommitResult Commit(const std::string& port, uint64_t deadlineMs = 0) const {
        if (deadlineMs != 0 && vl_GetSysTime() >= deadlineMs) {
            Abort();
            return CommitResult::Late;
        }
        const std::string record = SaveDir() + "/" + kCommit;
        const std::string text = SaveRecord(port, deadlineMs);
        if (vl_SaveFileSynced(record.c_str(), text.data(), static_cast<int>(text.size())) != 0)
            return CommitResult::NotInPlace;
        Stop("committed", 0);
        if (deadlineMs != 0 && vl_GetSysTime() >= deadlineMs && unlink(record.c_str()) == 0) {
            Abort();
            return CommitResult::Late;
        }
        return MoveStaged() ? CommitResult::Done : CommitResult::NotInPlace;
    }

    void Abort() const { ClearFolder(SaveDir()); }

    // At start: finishes or drops a save a stop left unfinished, and clears
    // the side files of texts written when it came. True when a save was
    // found; *port is the port that asked, *committed whether it now holds,
    // *deadlineMs the save's mark (0: none).
    bool Recover(std::string* port, bool* committed, uint64_t* deadlineMs = nullptr) const {
        std::string begin, commit;
        const bool hasCommit = ReadFile(SaveDir() + "/" + kCommit, &commit);
        const bool hasBegin = ReadFile(SaveDir() + "/" + kBegin, &begin);
        const std::string& record = hasCommit ? commit : begin;
        const size_t eol = record.find('\n');
        *port = record.substr(0, eol);
        if (deadlineMs != nullptr)
            *deadlineMs = eol == std::string::npos ? 0 : strtoull(record.c_str() + eol + 1, nullptr, 10);
        *committed = false;
        if (hasCommit) {
            // A text that still cannot be moved stays aside, with the commit
            // record, for the next start: dropping it would mix two saves.
            *committed = MoveStaged();
        } else {
            Abort();
        }
        ClearSideFiles(m_dir);
        return hasCommit || hasBegin;
    }

private:
    static constexpr const char* kBegin = "BEGIN";
    static constexpr const char* kCommit = "COMMIT";

    std::string SaveDir() const { return m_dir + "/.save"; }

    static std::string SaveRecord(const std::string& port, uint64_t deadlineMs) {
        return deadlineMs == 0 ? port : port + "\n" + std::to_string(deadlineMs);
    }

    void Stop(const char* point, int count) const {
        if (m_stop) m_stop(point, count);
    }

    static bool Write(const std::string& path, const char* text, size_t length) {
        if (length > 0x7ffff000U) return false;
        std::string kept = CheckLine(text, length);
        kept.append(text, length);
        // Saved texts can carry service logins: the owner's only, written
        // aside, synced and renamed, never through a link.
        return vl_SaveFileSynced(path.c_str(), kept.data(), static_cast<int>(kept.size())) == 0;
    }

    static bool ReadFile(const std::string& path, std::string* text) {
        std::ifstream f(path, std::ios::binary);
        if (!f) return false;
        text->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    }

    static std::vector<std::string> Names(const std::string& dir) {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

    static int ClearFolder(const std::string& dir) {
        int n = 0;
        for (const auto& name : Names(dir)) n += unlink((dir + "/" + name).c_str()) == 0;
        return n;
    }

    // A file written aside and not renamed ("<name>.tmp<pid>_<n>").
    static bool SideFile(const std::string& name) {
        const size_t at = name.rfind(".tmp");
        if (at == std::string::npos) return false;
        const std::string tail = name.substr(at + 4);
        const size_t bar = tail.find('_');
        auto digits = [](const std::string& t) {
            return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
        };
        return bar != std::string::npos && digits(tail.substr(0, bar)) && digits(tail.substr(bar + 1));
    }

    static void ClearSideFiles(const std::string& dir) {
        for (const auto& name : Names(dir))
            if (SideFile(name) && unlink((dir + "/" + name).c_str()) == 0)
                vl_SysLog(5, "NVM: side file %s of an unfinished write removed\n", name.c_str());
    }

    // Moves every text put aside into place; the commit record goes last.
    bool MoveStaged() const {
        bool ok = true;
        int moved = 0;
        for (const auto& name : Names(SaveDir())) {
            if (name == kBegin || name == kCommit || SideFile(name)) continue;
            if (rename((SaveDir() + "/" + name).c_str(), (m_dir + "/" + name).c_str()) != 0) {
                vl_SysLog(3, "NVM: could not move the saved text %s into place\n", name.c_str());
                ok = false;
                continue;
            }
            Stop("moved", ++moved);
        }
        if (int fd = open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            ok = fsync(fd) == 0 && ok;
            close(fd);
        }
        if (ok) ClearFolder(SaveDir());
        return ok;
    }

    std::string m_dir;
    StopHook m_stop;
};

class NvmDevice {
public:
    NvmDevice(CComm* comm, const NvmStore* store) : m_comm(comm), m_store(store) {}

    void Handle(const char* msg, unsigned long length) {
        // Said at the first and then once a minute with the count: a flood
        // of them would fill the system log.
        if (length < sizeof(StBuf_t)) {
            SayRepeated(m_shortLine, 3,
                        "NVM: message of %lu bytes is shorter than its header, dropped; %u such since the last line\n",
                        length);
            return;
        }
        StBuf_t head;
        memcpy(&head, msg, sizeof head);
        if (head.uiSize != length) {
            SayRepeated(m_sizeLine, 3,
                        "NVM: message says %u bytes but %lu arrived, dropped; %u such since the last line\n",
                        head.uiSize, length);
            return;
        }
        switch (head.uiType) {
            case ECommDataTyp_NVM_SAVE: OnSave(msg, length); break;
            case ECommDataTyp_NVM_LOAD: OnLoad(msg, length); break;
            case ECommDataTyp_USRCMD: OnCommand(msg, length); break;
            case ECommDataTyp_SAVE_BEGIN: OnSaveBegin(msg, length); break;
            default: vl_SysLog(7, "NVM: kind %u ignored\n", head.uiType); break;
        }
    }

    // Answers the port whose save is under way once the stores are done.
    void Tick(uint64_t nowMs) {
        if (!m_recoveredFor.empty() && SendToDevice(m_recoveredFor, ECommDataTyp_SAVE_RESULT, m_recoveredAnswer))
            m_recoveredFor.clear();
        if (!m_recoveredFor.empty() && nowMs - m_startMs >= kSaveLimitMs) m_recoveredFor.clear();
        if (m_saveFor.empty()) return;
        bool quiet = m_saveWrites > 0 && nowMs - m_saveLastMs >= kSaveQuietMs;
        if (quiet || nowMs - m_saveStartMs >= kSaveLimitMs) FinishSave();
    }

    bool SaveUnderWay() const { return !m_saveFor.empty() || !m_recoveredFor.empty(); }

    // At start: a save that a stop left unfinished is finished or dropped
    // whole, and the port that asked for it is told which (once it can be
    // reached). Texts of that save still on their way are not taken.
    void Recover(uint64_t nowMs) {
        m_startMs = nowMs;
        std::string port;
        bool committed = false;
        uint64_t mark = 0;
        if (!m_store->Recover(&port, &committed, &mark)) return;
        m_recoveredAnswer =
            Marked(committed ? "OK" : "FAILED NVM stopped during the save; the saved settings are as before", mark);
        vl_SysLog(committed ? 5 : 3, "NVM: the save for %s that a stop interrupted is %s\n", port.c_str(),
                  committed ? "finished" : "dropped; the saved settings are as before");
        m_dropUntilMs = nowMs + kSaveLimitMs;
        std::string name;
        if (UsableDeviceName(port.c_str(), port.size() + 1, &name)) m_recoveredFor = name;
    }

private:
    RepeatedLine m_shortLine; // messages shorter than their header
    RepeatedLine m_sizeLine;  // messages whose size field disagrees with what arrived

    void OnSaveBegin(const char* msg, unsigned long length) {
        std::string device;
        if (length < sizeof(StBuf_t) + 32 || !UsableDeviceName(msg + sizeof(StBuf_t), 32, &device)) {
            vl_SysLog(3, "NVM: save request without a usable port name, dropped\n");
            return;
        }
        if (!m_saveFor.empty()) FinishSave();
        m_saveFor = device;
        m_saveFailed.clear();
        m_saveTexts.clear();
        m_saveWrites = 0;
        m_saveStartMs = m_saveLastMs = vl_GetSysTime();
        m_dropUntilMs = 0;
        // The deadline the port set (a port that sets none leaves it 0).
        m_saveDeadlineMs =
            length >= sizeof(StBuf_t) + 32 + 8 ? LoadLe<uint64_t>(msg + sizeof(StBuf_t) + 32) : 0;
        if (m_saveDeadlineMs != 0 && m_saveStartMs >= m_saveDeadlineMs)
            m_saveFailed = LateText(m_saveStartMs);
        else if (!m_store->BeginSave(device, m_saveDeadlineMs))
            m_saveFailed = "NVM could not begin the save";
    }

    // An answer names the save it is about by the deadline the port set
    // (after a NUL, 8 bytes): a port does not take the late answer of an
    // earlier save for that of the one it waits for.
    static std::string Marked(const std::string& answer, uint64_t deadlineMs) {
        if (deadlineMs == 0) return answer;
        char mark[8];
        StoreLe<uint64_t>(mark, deadlineMs);
        return answer + std::string(1, '\0') + std::string(mark, sizeof mark);
    }

    std::string LateText(uint64_t nowMs) const {
        return "NVM was held up " + std::to_string(nowMs - m_saveDeadlineMs) + " ms past the save's deadline";
    }

    void FinishSave() {
        std::string answer = "OK";
        for (const auto& t : m_saveTexts)
            if (!t.second) m_saveFailed += (m_saveFailed.empty() ? "" : ", ") + t.first;
        if (!m_saveFailed.empty()) {
            m_store->Abort();
            answer = "FAILED " + m_saveFailed + "; nothing was saved, the saved settings are as before";
        } else if (m_saveWrites == 0) {
            // No store had a setting to keep, which is no failure.
            m_store->Abort();
        } else {
            switch (m_store->Commit(m_saveFor, m_saveDeadlineMs)) {
            case NvmStore::CommitResult::Done: break;
            case NvmStore::CommitResult::NotInPlace:
                answer = "FAILED NVM could not put every text in place; it tries again at its next start";
                break;
            case NvmStore::CommitResult::Late:
                answer = "FAILED " + LateText(vl_GetSysTime()) + "; nothing was saved, the saved settings are as before";
                break;
            }
        }
        vl_SysLog(answer == "OK" ? 5 : 3, "NVM: save for %s: %zu text(s), %s\n", m_saveFor.c_str(),
                  m_saveTexts.size(), answer.c_str());
        SendToDevice(m_saveFor, ECommDataTyp_SAVE_RESULT, Marked(answer, m_saveDeadlineMs));
        // Texts of a dropped save that are still on their way are not taken
        // alone: they would put part of it in place after all.
        if (answer.compare(0, 6, "FAILED") == 0) m_dropUntilMs = vl_GetSysTime() + kSaveLimitMs;
        m_saveFor.clear();
    }

    bool ParseNvm(const char* msg, unsigned long length, StNvmMsgHeader_t* h, std::string* device) {
        if (length < sizeof *h) {
            vl_SysLog(3, "NVM: request of %lu bytes is shorter than 92, dropped\n", length);
            return false;
        }
        memcpy(h, msg, sizeof *h);
        if (static_cast<unsigned long>(h->uiTextLen) != length - sizeof *h) {
            vl_SysLog(3, "NVM: text length %u does not match the %lu bytes received, dropped\n", h->uiTextLen,
                      length - sizeof *h);
            return false;
        }
        if (!UsableDeviceName(h->szDevName, sizeof h->szDevName, device)) {
            vl_SysLog(3, "NVM: device name refused, dropped\n");
            return false;
        }
        return true;
    }

    void OnSave(const char* msg, unsigned long length) {
        StNvmMsgHeader_t h;
        std::string device;
        if (!ParseNvm(msg, length, &h, &device)) return;
        if (m_saveFor.empty() && m_dropUntilMs != 0 && vl_GetSysTime() < m_dropUntilMs) {
            // Part of the save a stop interrupted: taken alone it would mix
            // that save with the one before.
            vl_SysLog(3, "NVM: text of %s, type %u, of the interrupted save not taken\n", device.c_str(),
                      h.uiSaveType);
            return;
        }
        const bool ok = m_saveFor.empty()
                            ? m_store->Put(device, h.uiSaveType, msg + sizeof h, h.uiTextLen)
                            : m_store->Stage(device, h.uiSaveType, msg + sizeof h, h.uiTextLen, m_saveWrites + 1);
        if (ok)
            vl_SysLog(5, "NVM: saved %u bytes for %s, type %u\n", h.uiTextLen, device.c_str(), h.uiSaveType);
        else
            vl_SysLog(3, "NVM: could not keep the text of %s, type %u\n", device.c_str(), h.uiSaveType);
        if (!m_saveFor.empty()) {
            ++m_saveWrites;
            m_saveLastMs = vl_GetSysTime();
            NoteSavedText(device + " type " + std::to_string(h.uiSaveType), ok);
        }
    }

    // A device may send one text twice in a save (it hears the request on
    // each of its endpoints): the second is staged over the first, and the
    // save counts and names each text once, as its last write left it.
    void NoteSavedText(const std::string& text, bool ok) {
        for (auto& t : m_saveTexts)
            if (t.first == text) {
                t.second = ok;
                return;
            }
        m_saveTexts.emplace_back(text, ok);
    }

    void OnLoad(const char* msg, unsigned long length) {
        StNvmMsgHeader_t h;
        std::string device;
        if (!ParseNvm(msg, length, &h, &device)) return;
        std::string text, unreadable;
        int sent = 0, failed = 0;
        const bool kept = m_store->Get(device, h.uiSaveType, &text, &unreadable);
        const std::string path = m_store->PathOf(device, h.uiSaveType);
        if (!kept && !unreadable.empty()) {
            vl_SysLog(3, "NVM: the saved text of %s, type %u (%s) is lost: %s; %s keeps the settings it has (at start, "
                         "its defaults)\n",
                      device.c_str(), h.uiSaveType, path.c_str(), unreadable.c_str(), device.c_str());
        } else if (kept) {
            CheckedText checked = CheckText(text);
            if (checked.damaged)
                vl_SysLog(3, "NVM: the saved text of %s, type %u (%s) is damaged: %s; %d line(s) not applied, %s "
                             "keeps the settings it has (at start, its defaults)\n",
                          device.c_str(), h.uiSaveType, path.c_str(), checked.why.c_str(), checked.refused,
                          device.c_str());
            // Each line as the device will read it; one it refuses is named
            // once and counted as failed.
            std::vector<std::string> lines;
            for (size_t i = 0; i < checked.lines.size(); ++i) {
                std::string line = TabsAsBlanks(checked.lines[i]);
                std::string why;
                if (ParsesSavedLines(device) && !m_lines.Takes(line, &why)) {
                    vl_SysLog(3, "NVM: line %zu of the saved text of %s, type %u (%s) is not applied, %s refuses it: "
                                 "%s <%s>\n",
                              i + 1, device.c_str(), h.uiSaveType, path.c_str(), device.c_str(),
                              LoggedLine(line).c_str(), why.c_str());
                    ++failed;
                    continue;
                }
                lines.push_back(std::move(line));
            }
            if (checked.plain)
                vl_SysLog(5, "NVM: the saved text of %s, type %u (%s) has no check line; its %zu line(s) are "
                             "applied%s, the next save writes one\n",
                          device.c_str(), h.uiSaveType, path.c_str(), lines.size(),
                          failed > 0 ? (", " + std::to_string(failed) + " refused").c_str() : "");
            for (const std::string& line : lines) {
                (SendToDevice(device, ECommDataTyp_USRSTR, line) ? sent : failed)++;
                vl_SleepTask(kAnswerGapMs);
            }
        }
        vl_SysLog(failed > 0 ? 4 : 5, "NVM: load for %s, type %u: %d commands sent, %d failed\n", device.c_str(),
                  h.uiSaveType, sent, failed);
        if (h.uiSaveType == 0) SendToDevice(device, ECommDataTyp_CONFIG_LOADED, std::string());
    }

    void OnCommand(const char* msg, unsigned long length) {
        // Command identifier: second word of the command record.
        if (length < sizeof(StBuf_t) + 8) return;
        uint32_t id;
        memcpy(&id, msg + sizeof(StBuf_t) + 4, sizeof id);
        if (id == kCmdFreset) {
            int n = m_store->DropAll();
            vl_SysLog(5, "NVM: FRESET, %d saved texts dropped\n", n);
        } else {
            vl_SysLog(6, "NVM: command %u received\n", id);
        }
    }

    bool SendToDevice(const std::string& device, uint32_t kind, const std::string& body) {
        if (sizeof(StBuf_t) + body.size() > ZOL_BUF_MAX_SIZE) return false;
        std::vector<char> out(sizeof(StBuf_t) + body.size());
        StBuf_t head{};
        head.uiSize = static_cast<uint32_t>(out.size());
        head.uiType = kind;
        strcpy(head.szDevName, ZOL_NVM_DEVICE_NAME);
        memcpy(out.data(), &head, sizeof head);
        if (!body.empty()) memcpy(out.data() + sizeof head, body.data(), body.size());
        if (m_comm->Send(device.c_str(), ECommType_Data, out.data(), out.size()) != 0) {
            vl_SysLog(3, "NVM: send of kind %u to %s failed\n", kind, device.c_str());
            return false;
        }
        return true;
    }

    CComm* m_comm;
    const NvmStore* m_store;
    SavedLineCheck m_lines;
    // The save under way for a port (empty: none).
    std::string m_saveFor;
    std::string m_saveFailed;
    // Each text of the save under way ("COM1 type 0") and whether it is kept.
    std::vector<std::pair<std::string, bool>> m_saveTexts;
    int m_saveWrites = 0;
    uint64_t m_saveStartMs = 0;
    uint64_t m_saveLastMs = 0;
    uint64_t m_saveDeadlineMs = 0;
    // The save found unfinished at start: the port to tell, and what.
    std::string m_recoveredFor;
    std::string m_recoveredAnswer;
    uint64_t m_startMs = 0;
    uint64_t m_dropUntilMs = 0;
};

} // namespace zolnvm

#endif // ZOL_DEVICES_ZOLNVM_NVMDEVICE_H
