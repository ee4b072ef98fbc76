// VLSHELL: the board's shell tool, run without a shell.
#include "common/device/PortVlShell.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "osal/osal.h"

namespace {

// Turns a typed text into an argument list and starts the board's tool with it, detached from the
// caller. RunVlShell settles the path and the words first and returns early when either rules out
// a start. It then forks twice: the middle process exits at once and is reaped, while the
// grandchild becomes the tool. A pipe carries the grandchild's exec error back, so the caller
// learns whether the start worked without waiting for the tool to end.
constexpr int kMaxArgs = 64;
constexpr int kMaxFd = 1024;

} // namespace

// One pass with two states: the open quote, if any, and whether a word has begun. Quotes may sit
// inside a word, so a "b c"d gives the words a and b cd. A backslash is an ordinary character, and
// an unclosed quote runs to the end of the text.
std::vector<std::string> VlShellSplitArgs(const char* text, size_t max)
{
    std::vector<std::string> args;
    if (text == nullptr) return args;
    size_t n = strnlen(text, max);
    std::string word;
    bool inWord = false;
    char quote = '\0';
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        // Only outside quotes: a line end between quotes becomes part of the word.
        if (quote == '\0' && (c == '\r' || c == '\n')) break;
        if (quote != '\0') {
            if (c == quote)
                quote = '\0';
            else
                word += c;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            // Marks a word even if nothing follows, so that "" yields an empty argument instead of
            // vanishing.
            inWord = true;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord) args.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        word += c;
        inWord = true;
    }
    if (inWord) args.push_back(word);
    return args;
}

std::string VlShellPath()
{
    const char* env = getenv(ZOL_VLSHELL_ENV);
    if (env != nullptr && env[0] != '\0') return env;
#ifdef ZOL_BOARD_BUILD
    return ZOL_VLSHELL_DEFAULT_PATH;
#else
    return std::string();
#endif
}

int RunVlShell(const char* text, size_t max)
{
    std::string path = VlShellPath();
    std::vector<std::string> args = VlShellSplitArgs(text, max);
    if (path.empty()) {
        vl_SysLog(3, "VLSHELL with %d words not run: %s is not set on this machine\n", static_cast<int>(args.size()),
                  ZOL_VLSHELL_ENV);
        return 1;
    }
    if (args.empty()) {
        vl_SysLog(4, "VLSHELL without words not run\n");
        return 1;
    }
    if (args.size() > kMaxArgs) {
        vl_SysLog(3, "VLSHELL with %d words refused (at most %d)\n", static_cast<int>(args.size()), kMaxArgs);
        return 2;
    }
    if (access(path.c_str(), X_OK) != 0) {
        vl_SysLog(3, "VLSHELL: %s cannot be run: %s\n", path.c_str(), strerror(errno));
        return 2;
    }

    // Everything the child needs is built before fork: after it only calls
    // that are safe in a child of a threaded process are made.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    // These pointers lead into the strings of args, which must stay unchanged until the fork.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int report[2];
    // Close-on-exec makes the pipe the signal: a successful exec closes the write end and the
    // parent reads end of file, a failed one sends its errno.
    if (pipe2(report, O_CLOEXEC) != 0) {
        vl_SysLog(3, "VLSHELL: pipe failed: %s\n", strerror(errno));
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        vl_SysLog(3, "VLSHELL: fork failed: %s\n", strerror(errno));
        return 2;
    }
    if (child == 0) {
        // The tool runs as a grandchild so that nobody has to reap it and the
        // port's bus thread never waits for it.
        pid_t grandchild = fork();
        if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
        // Keeps the caller's open files and sockets from passing to the tool; 0, 1 and 2 stay, and
        // the report pipe is needed until exec.
        for (int fd = 3; fd < kMaxFd; ++fd)
            if (fd != report[1]) close(fd);
        execv(argv[0], argv.data());
        int err = errno;
        ssize_t w = write(report[1], &err, sizeof(err));
        (void)w;
        _exit(127);
    }
    // Must come before the read: with its own write end open the parent would never see end of
    // file.
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof(err));
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // Checked before the byte count, because a failed second fork also leaves the pipe empty,
    // which would otherwise look like a start.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        vl_SysLog(3, "VLSHELL: fork failed\n");
        return 2;
    }
    if (got == static_cast<ssize_t>(sizeof(err))) {
        vl_SysLog(3, "VLSHELL: %s could not be started: %s\n", path.c_str(), strerror(err));
        return 2;
    }
    vl_SysLog(5, "VLSHELL: %s started with %d words\n", path.c_str(), static_cast<int>(args.size()));
    return 0;
}
