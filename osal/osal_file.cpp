// Files and folders, and the saved-list queries over the run-time root.
#include "osal/osal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The exported upper-casing helper belongs to the common library; the osal
// keeps a private copy so it does not depend on it.
static char* OsalStrUpr(char* pcText)
{
    // Works in place and on the ASCII letters only, whatever the locale; other bytes stay as they
    // are.
    if (pcText == nullptr) return pcText;
    for (char* p = pcText; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return pcText;
}

namespace {

bool ReadWhole(const std::string& path, std::string* out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Cleared only once the file is open, so a failed open leaves the caller's text alone. A read
    // error later returns false with the part read so far still in it.
    out->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        // A signal interrupted the call before any data came; it is not an error and the read is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool IsDir(const std::string& path)
{
    struct stat st{};
    // stat follows links, so a link to a folder counts as a folder. A path that cannot be examined
    // counts as none.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names in the folder, sorted, without "." and "..".
bool ListFolder(const std::string& folder, std::vector<std::string>* names)
{
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return false;
    names->clear();
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        names->push_back(e->d_name);
    }
    closedir(d);
    // readdir gives no fixed order, and the queries promise name order. The order is by bytes, so
    // "port10" comes before "port2".
    std::sort(names->begin(), names->end());
    return true;
}

// The extension is given without its dot and compared case by case with what follows the last dot:
// "a.log.bak" has "bak", and "A.LOG" does not match "log".
bool HasExtension(const std::string& name, const char* ext)
{
    size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, ext) == 0;
}

// Splits at blanks, commas, tabs and line ends. Runs of them produce no empty words: "LOG COM1,
// GGA" gives "LOG", "COM1", "GGA".
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::string cur;
    for (char c : line) {
        if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n') {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last word has no separator behind it and would otherwise be lost.
    if (!cur.empty()) words.push_back(cur);
    return words;
}

// Non-empty lines of every ".log" file in the device folders under root.
bool SavedLogLines(const char* pcRoot, std::vector<std::string>* lines)
{
    std::vector<std::string> folders;
    if (pcRoot == nullptr || !ListFolder(pcRoot, &folders)) return false;
    lines->clear();
    for (const auto& f : folders) {
        std::string dir = std::string(pcRoot) + "/" + f;
        std::vector<std::string> files;
        // Plain files under the root and folders that cannot be read are skipped; only an
        // unreadable root makes the whole query fail.
        if (!IsDir(dir) || !ListFolder(dir, &files)) continue;
        for (const auto& name : files) {
            if (!HasExtension(name, "log") || !IsFile(dir + "/" + name)) continue;
            std::string text;
            if (!ReadWhole(dir + "/" + name, &text)) continue;
            size_t start = 0;
            // Each round takes the piece up to the next CR or LF. "A\r\nB" gives "A", an empty
            // piece between CR and LF, and "B". For the last piece end is the text size, so start
            // moves one past it and the loop stops.
            while (start <= text.size()) {
                size_t end = text.find_first_of("\r\n", start);
                if (end == std::string::npos) end = text.size();
                std::string line = text.substr(start, end - start);
                // Words serves as the test for emptiness, so lines of blanks or commas are dropped
                // too. The line itself is stored unsplit.
                if (!Words(line).empty()) lines->push_back(line);
                start = end + 1;
            }
        }
    }
    return true;
}

// Appends piece to text when it fits within cap bytes (NUL included).
bool AppendBounded(std::string& text, const std::string& piece, size_t cap)
{
    // The 1 is for the NUL: with cap 10 and 5 bytes present, a piece of 4 fits and one of 5 does
    // not. A refused piece leaves the text unchanged, never partly added.
    if (text.size() + piece.size() + 1 > cap) return false;
    text += piece;
    return true;
}

} // namespace

extern "C" int vl_OpenFile(const char* pcPath, int iMode)
{
    // The handle is the plain file descriptor and the caller must close it with vl_CloseFile. An
    // unknown mode opens nothing and gives -1. Write mode empties an existing file at once; use
    // vl_SaveFile where readers must not see that.
    if (pcPath == nullptr) return -1;
    int fd = -1;
    // Saved settings can carry service logins: files are the owner's only.
    if (iMode == VL_FILE_WRITE)
        fd = open(pcPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    else if (iMode == VL_FILE_READ)
        fd = open(pcPath, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? -1 : fd;
}

namespace {

int SaveFile(const char* pcPath, const void* pvData, int iSize, bool bSync)
{
    if (pcPath == nullptr || *pcPath == '\0' || iSize < 0 || (pvData == nullptr && iSize != 0)) return -1;
    // One name per call, so that two threads saving one file do not meet.
    static std::atomic<unsigned> s_uiCalls{0};
    // Built on the stack: status files are replaced every epoch.
    char tmp[PATH_MAX];
    // The process number separates processes and the counter separates calls. The name lies beside
    // the target so that rename stays within one file system, where it replaces the target in one
    // step.
    const int len = snprintf(tmp, sizeof(tmp), "%s.tmp%ld_%u", pcPath, static_cast<long>(getpid()), s_uiCalls++);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(tmp)) return -1;
    // A leftover of an earlier run (or anything planted there) goes first:
    // the new file is always one this process creates.
    unlink(tmp);
    // O_EXCL makes the open fail if the name has appeared again since the unlink, instead of
    // writing into a foreign file.
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    bool ok = vl_WriteFile(fd, pvData != nullptr ? pvData : "", iSize) == iSize;
    // The data must reach the disk before the rename, or after a power loss the path could name a
    // file with incomplete contents.
    if (bSync) ok = fsync(fd) == 0 && ok;
    // close stands on the left of the && so that it runs even after a failed write. Its result
    // counts because a write error may be reported only here.
    ok = close(fd) == 0 && ok;
    // Until rename succeeds the old file at the path is untouched, so a failure costs only the
    // temporary file.
    if (!ok || rename(tmp, pcPath) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" int vl_SaveFile(const char* pcPath, const void* pvData, int iSize)
{
    return SaveFile(pcPath, pvData, iSize, false);
}

extern "C" int vl_SaveFileSynced(const char* pcPath, const void* pvData, int iSize)
{
    return SaveFile(pcPath, pvData, iSize, true);
}

extern "C" int vl_ReadFile(int iHandle, void* pvBuf, int iSize)
{
    if (iHandle < 0 || pvBuf == nullptr || iSize < 0) return -1;
    size_t done = 0;
    // read may deliver less than asked, so it is repeated until the buffer is full or the file
    // ends. A result below iSize therefore means the end was reached. Size 0 returns 0 without
    // reading.
    while (done < static_cast<size_t>(iSize)) {
        ssize_t n = read(iHandle, static_cast<char*>(pvBuf) + done, static_cast<size_t>(iSize) - done);
        if (n < 0 && errno == EINTR) continue;
        // An error after some bytes still gives -1; the buffer may already have been changed.
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

extern "C" int vl_WriteFile(int iHandle, const void* pvData, int iSize)
{
    if (iHandle < 0 || pvData == nullptr || iSize < 0) return -1;
    size_t done = 0;
    // write may take only part of the data; the next round goes on at the first byte not taken.
    // After -1 a part may already be in the file.
    while (done < static_cast<size_t>(iSize)) {
        ssize_t n = write(iHandle, static_cast<const char*>(pvData) + done, static_cast<size_t>(iSize) - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

extern "C" int vl_CloseFile(int iHandle)
{
    if (iHandle < 0) return -1;
    // The handle must not be used again, even when -1 reports an error at closing.
    return close(iHandle) == 0 ? 0 : -1;
}

extern "C" int vl_CreateDir(const char* pcPath, char cSeparator)
{
    if (pcPath == nullptr || *pcPath == '\0') return -1;
    if (cSeparator == '\0') cSeparator = '/';
    // Each component is made in turn; the separator stands for '/'. On the
    // stack: the NVM store calls this for every item it writes.
    char path[PATH_MAX];
    const size_t size = strlen(pcPath);
    // Equal length is refused as well, since the NUL needs a place.
    if (size >= sizeof(path)) return -1;
    // The size + 1 copies the NUL along. It is never replaced, because a NUL separator was turned
    // into '/' above.
    std::replace_copy(pcPath, pcPath + size + 1, path, cSeparator, '/');
    // Cuts the path at each '/' and at its end, making one folder per cut: "/tmp/zol20/nvm" is cut
    // at 4, 10 and 14. Starting at 1 skips the leading '/', which would leave an empty name.
    for (size_t pos = 1; pos <= size; ++pos) {
        if (pos != size && path[pos] != '/') continue;
        const char kept = path[pos];
        path[pos] = '\0';
        // EEXIST is accepted so that existing parents pass and two threads can make the same
        // folder at once.
        const bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
        path[pos] = kept;
        if (!made) return -1;
    }
    struct stat st;
    // EEXIST also comes for a plain file of that name, so the final check makes sure that the path
    // really is a folder.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

extern "C" int vl_MakeDir_p(const char* pcPath) { return vl_CreateDir(pcPath, '/'); }

extern "C" int vl_access(const char* pcPath, int iMode)
{
    // iMode takes the values of access itself (F_OK, R_OK, W_OK, X_OK), not the VL_FILE_ modes.
    if (pcPath == nullptr) return -1;
    return access(pcPath, iMode);
}

extern "C" int vl_QueryFolder_Tag(const char* pcFolder, char* pcOut, const char* pcExt, unsigned long ulOutSize)
{
    if (pcFolder == nullptr || pcOut == nullptr || pcExt == nullptr || ulOutSize == 0) return -1;
    std::vector<std::string> names;
    if (!ListFolder(pcFolder, &names)) return -1;
    // The buffer must hold terminated text on entry, since the new texts go behind it. Without a
    // NUL within ulOutSize bytes the call is refused.
    size_t used = strnlen(pcOut, ulOutSize);
    if (used >= ulOutSize) return -1;
    // Everything is collected in this copy and written back only at the end, which is how pcOut
    // stays unchanged when a file does not fit. Files that cannot be read are skipped and not
    // counted.
    std::string text(pcOut, used);
    int count = 0;
    for (const auto& name : names) {
        std::string path = std::string(pcFolder) + "/" + name;
        if (!HasExtension(name, pcExt) || !IsFile(path)) continue;
        std::string body;
        if (!ReadWhole(path, &body)) continue;
        if (!AppendBounded(text, body, ulOutSize)) return -1;
        ++count;
    }
    memcpy(pcOut, text.c_str(), text.size() + 1);
    return count;
}

extern "C" int vl_QueryFolder_GetConfigFile(const char* pcFolder, StConfigFileRec_t* pstRecords, int* piCount)
{
    if (pcFolder == nullptr || pstRecords == nullptr || piCount == nullptr) return 1;
    // Must be read before the count is reset, as the same variable carries the capacity in and the
    // number out.
    int cap = *piCount;
    *piCount = 0;
    std::vector<std::string> names;
    if (!ListFolder(pcFolder, &names)) return 1;
    for (const auto& name : names) {
        // When the records are full the remaining files are left out and the result is still 0.
        if (*piCount >= cap) break;
        std::string path = std::string(pcFolder) + "/" + name;
        if (!HasExtension(name, "config") || !IsFile(path)) continue;
        std::string body;
        if (!ReadWhole(path, &body)) continue;
        StConfigFileRec_t& rec = pstRecords[*piCount];
        // Supplies the identifier 0 for names without a number and the NUL behind the text.
        memset(&rec, 0, sizeof(rec));
        // "COM1_42.config" has the stem "COM1_42" and the number "42".
        std::string stem = name.substr(0, name.rfind('.'));
        size_t us = stem.rfind('_');
        std::string num = us == std::string::npos ? "" : stem.substr(us + 1);
        // Nine digits are at most 999999999, which fits in 32 bits. Longer numbers and those with
        // other characters leave the identifier at 0.
        if (!num.empty() && num.size() <= 9 && num.find_first_not_of("0123456789") == std::string::npos)
            rec.uiCmdId = static_cast<uint32_t>(strtoul(num.c_str(), nullptr, 10));
        memcpy(rec.szText, body.data(), std::min(body.size(), sizeof(rec.szText) - 1));
        ++*piCount;
    }
    return 0;
}

extern "C" int vl_GetStringExt(const char* pcPath, char* pcOut, int iMax)
{
    if (pcPath == nullptr || pcOut == nullptr || iMax <= 0) return 0;
    // Once the arguments pass, the text is terminated on each path out, so callers may use it
    // after a result of 0.
    pcOut[0] = '\0';
    int fd = vl_OpenFile(pcPath, VL_FILE_READ);
    if (fd < 0) return 0;
    int n = vl_ReadFile(fd, pcOut, iMax - 1);
    vl_CloseFile(fd);
    if (n <= 0) {
        pcOut[0] = '\0';
        return 0;
    }
    pcOut[n] = '\0';
    return n;
}

// Counts all entries, while vl_GetLoglistAscii counts only those that fit its text, so the two can
// differ. On failure the count is left as it was.
extern "C" int vl_GetLoglistCount(const char* pcRoot, int* piCount)
{
    if (piCount == nullptr) return 1;
    std::vector<std::string> lines;
    if (!SavedLogLines(pcRoot, &lines)) return 1;
    *piCount = static_cast<int>(lines.size());
    return 0;
}

extern "C" int vl_GetLoglistAscii(const char* pcRoot, char* pcText, int* piCount, int iVariant)
{
    if (pcText == nullptr || piCount == nullptr) return 1;
    pcText[0] = '\0';
    *piCount = 0;
    std::vector<std::string> lines;
    if (!SavedLogLines(pcRoot, &lines)) return 1;
    std::string text;
    for (const auto& line : lines) {
        std::vector<std::string> words = Words(line);
        if (!words.empty()) {
            // Upper-cased in a copy, so that "log" is recognised while listed words keep their
            // case.
            std::string first = words[0];
            OsalStrUpr(&first[0]);
            if (first == "LOG") words.erase(words.begin());
        }
        std::string row;
        if (iVariant == 0) {
            // "LOG COM1 GGA" becomes "COM1,GGA,". A line holding only "LOG" adds nothing to the
            // text but is still counted.
            for (const auto& w : words) row += w + ",";
        } else {
            // The line break goes before each row but the first, so the text does not end with
            // one.
            row = *piCount == 0 ? "<\t\t" : "\r\n<\t\t";
            for (size_t i = 0; i < words.size(); ++i) row += (i ? " " : "") + words[i];
        }
        // Stops at the first row that does not fit, so the list holds whole rows without gaps, and
        // the count matches them.
        if (!AppendBounded(text, row, VL_LOGLIST_TEXT_SIZE)) break;
        ++*piCount;
    }
    memcpy(pcText, text.c_str(), text.size() + 1);
    return 0;
}

extern "C" int vl_GetInterfaceMode(const char* pcRoot, const char* pcRowFormat, char* pcText, int* piCount)
{
    if (pcRoot == nullptr || pcRowFormat == nullptr || pcText == nullptr || piCount == nullptr) return 1;
    pcText[0] = '\0';
    *piCount = 0;
    std::vector<std::string> folders;
    if (!ListFolder(pcRoot, &folders)) return 1;
    std::string text;
    for (const auto& port : folders) {
        std::string dir = std::string(pcRoot) + "/" + port;
        std::vector<std::string> files;
        if (!IsDir(dir) || !ListFolder(dir, &files)) continue;
        for (const auto& name : files) {
            // The extension does not matter here. A folder with such a name passes this test but
            // fails in ReadWhole and is skipped.
            if (name.find("_INTERFACEMODE.") == std::string::npos) continue;
            std::string body;
            if (!ReadWhole(dir + "/" + name, &body)) continue;
            // Only the first line is used; without a line end the whole text is taken.
            std::vector<std::string> words = Words(body.substr(0, body.find_first_of("\r\n")));
            if (!words.empty()) {
                std::string first = words[0];
                OsalStrUpr(&first[0]);
                if (first == "INTERFACEMODE") words.erase(words.begin());
            }
            // The port in the file is dropped when it equals the folder name, which is then put in
            // front. The first field is thus the folder name whether or not the line had a port.
            if (!words.empty() && words[0] == port) words.erase(words.begin());
            words.insert(words.begin(), port);
            // Pads with empty words or drops extra ones. In folder COM1, "INTERFACEMODE COM1 A B
            // ON" gives COM1, A, B, ON, and "INTERFACEMODE COM1 A" gives COM1, A and two empty
            // fields.
            words.resize(4);
            // The row format's "%s" are filled in order; nothing else in it
            // is interpreted.
            std::string row;
            size_t next = 0;
            for (const char* p = pcRowFormat; *p != '\0'; ++p) {
                // Looking at p[1] stays within the format, because a '%' at its end is followed by
                // the NUL. Such a '%', or any other pair, is copied as it is.
                if (p[0] == '%' && p[1] == 's') {
                    // A fifth "%s" is replaced by nothing.
                    if (next < words.size()) row += words[next++];
                    ++p;
                } else {
                    row += *p;
                }
            }
            // Leaves only the files of this folder; the folders after it are still tried, and a
            // shorter row may fit.
            if (!AppendBounded(text, row, VL_LOGLIST_TEXT_SIZE)) break;
            ++*piCount;
        }
    }
    memcpy(pcText, text.c_str(), text.size() + 1);
    return 0;
}

