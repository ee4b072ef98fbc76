// The output file of the offline tools (sppreplay, rtcmdecode, rtcmstream):
// an OUT that is one of the tool's inputs is refused before anything is
// opened for writing, and a regular OUT is written beside itself and put in
// place only when the run went well, so that a failed or killed run never
// leaves a half file that looks finished (nor spoils the OUT that was there).
#ifndef ZOL_BENCH_TOOLOUTPUT_H
#define ZOL_BENCH_TOOLOUTPUT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace tooloutput {

// True after one line on stderr when OUT is the same file as one of the
// inputs (same device and inode: a hard link or a symlink to it counts);
// the caller ends with status 2, having opened nothing for writing. Only a
// regular file can be written over; an input that cannot be looked at is
// left to the tool's own reading, which names it.
inline bool OutputIsAnInput(const char* tool, const char* out, std::initializer_list<const char*> inputs)
{
    struct stat o{};
    if (stat(out, &o) != 0 || !S_ISREG(o.st_mode)) return false;
    for (const char* in : inputs) {
        struct stat i{};
        if (stat(in, &i) != 0 || i.st_dev != o.st_dev || i.st_ino != o.st_ino) continue;
        std::fprintf(stderr, "%s: OUT %s is the input %s (the same file): nothing written\n", tool, out, in);
        return true;
    }
    return false;
}

// OUT as the tool writes it. A regular file (or one not there yet) is
// written to a hidden file beside it, which Commit() renames over OUT; a
// pipe, a terminal or /dev/stdout is written as it is (nothing to rename).
// A run that ends without Commit() removes what it wrote.
class OutputFile {
public:
    // False, with errno, when OUT cannot be written.
    bool Open(const char* out)
    {
        m_out = out;
        struct stat st{};
        const bool exists = stat(out, &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            m_file = std::fopen(out, "wb");
            return m_file != nullptr;
        }
        if (exists && NamesAnOpenDescriptor(out)) return OpenInPlace(out, st);
        // A symlink keeps pointing where it did: its target is replaced.
        char real[PATH_MAX];
        m_target = exists && realpath(out, real) != nullptr ? std::string(real) : m_out;
        const size_t slash = m_target.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
        m_temp = dir + "." + base + ".XXXXXX";
        const int fd = mkostemp(&m_temp[0], O_CLOEXEC);
        if (fd < 0) {
            m_temp.clear();
            return false;
        }
        // The mode a plain create would give it, or the replaced file's.
        const mode_t umaskNow = umask(0);
        umask(umaskNow);
        fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~umaskNow));
        m_file = fdopen(fd, "wb");
        if (m_file == nullptr) {
            const int why = errno;
            close(fd);
            Discard();
            errno = why;
            return false;
        }
        return true;
    }
    std::FILE* File() const { return m_file; }
    // Closes the file and puts it in place; false, with errno, when a write
    // failed (then nothing is left of it and the old OUT stays).
    bool Commit()
    {
        if (m_file == nullptr) return false;
        // A write that failed on the way (a full disk) leaves the stream's
        // error flag, which the closing flush alone would not report.
        const bool failedBefore = std::ferror(m_file) != 0;
        const int whyBefore = errno != 0 ? errno : EIO;
        const bool closed = std::fclose(m_file) == 0 && !failedBefore;
        const int why = failedBefore ? whyBefore : errno;
        m_file = nullptr;
        if (!closed) {
            Discard();
            errno = why;
            return false;
        }
        if (!m_temp.empty() && std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
            const int renameWhy = errno;
            Discard();
            errno = renameWhy;
            return false;
        }
        m_temp.clear();
        return true;
    }
    // Drops what was written: a regular OUT stays as it was; a pipe's or
    // terminal's bytes are gone already.
    void Discard()
    {
        if (m_file != nullptr) std::fclose(m_file);
        m_file = nullptr;
        if (!m_temp.empty()) unlink(m_temp.c_str());
        m_temp.clear();
    }
    ~OutputFile() { Discard(); }

private:
    // /dev/stdout, /dev/fd/N, /proc/self/fd/N: a name for a descriptor the
    // tool was started with, whatever file stands behind it. Renaming over
    // that file would lose what the shell's ">>" kept and what the tool
    // prints after; such an OUT is written where it stands.
    static bool NamesAnOpenDescriptor(const char* out)
    {
        const char* slash = std::strrchr(out, '/');
        const std::string dir = slash == nullptr ? "." : slash == out ? "/" : std::string(out, slash);
        char real[PATH_MAX];
        if (realpath(dir.c_str(), real) == nullptr) return false;
        return std::strncmp(real, "/dev", 4) == 0 || std::strncmp(real, "/proc/", 6) == 0;
    }
    // The tool's own standard output or error, when OUT is one of them (the
    // same open file, its offset shared with what the tool prints); any
    // other such name is opened for appending, never cut short.
    bool OpenInPlace(const char* out, const struct stat& st)
    {
        for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
            struct stat s{};
            if (fstat(fd, &s) != 0 || s.st_dev != st.st_dev || s.st_ino != st.st_ino) continue;
            const int copy = dup(fd);
            if (copy < 0) return false;
            std::fflush(fd == STDOUT_FILENO ? stdout : stderr);
            m_file = fdopen(copy, "wb");
            if (m_file == nullptr) close(copy);
            return m_file != nullptr;
        }
        m_file = std::fopen(out, "ab");
        return m_file != nullptr;
    }

    std::FILE* m_file = nullptr;
    std::string m_out, m_target, m_temp;
};

} // namespace tooloutput

#endif
