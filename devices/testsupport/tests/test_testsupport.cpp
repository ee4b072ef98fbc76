// The test support itself: programs a test starts never outlive it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "devices/testsupport/ZolTestSupport.h"

namespace {

// True while pid is a live process (not gone, not a zombie left unreaped).
bool Alive(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    if (!std::getline(stat, s)) return false;
    const size_t paren = s.rfind(')');
    return paren == std::string::npos || paren + 2 >= s.size() || s[paren + 2] != 'Z';
}

// A test process that starts a long program and is then ended the way
// ctest ends a test at its time-out (SIGKILL: no destructor runs) or the way
// a crash ends it (abort); the program must end with it.
void ProgramEndsWithItsTest(int howTheTestEnds)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(fds[0]);
        auto* p = new zoltest::Process({"/bin/sleep", "600"}); // never deleted: the test dies first
        const pid_t pid = p->Pid();
        if (write(fds[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid)) _exit(2);
        close(fds[1]);
        signal(howTheTestEnds, SIG_DFL);
        raise(howTheTestEnds);
        _exit(3);
    }
    close(fds[1]);
    pid_t program = -1;
    const ssize_t n = read(fds[0], &program, sizeof program);
    close(fds[0]);
    int st = 0;
    ASSERT_EQ(test, waitpid(test, &st, 0));
    ASSERT_EQ(static_cast<ssize_t>(sizeof program), n) << "the test process did not start its program";
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == howTheTestEnds) << "status " << st;
    // The kill reaches the program as its parent dies: wait for its end on a
    // process descriptor (readable once it has ended; a program left running
    // would sleep 600 s, so the minute is only a bound on a failing test).
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        poll(&ended, 1, 60000);
        close(pidfd);
    }
    const bool left = Alive(program);
    if (left) kill(program, SIGKILL);
    EXPECT_FALSE(left) << "program " << program << " outlived the test that started it";
}

TEST(TestProcess, ProgramEndsWhenItsTestIsKilled) { ProgramEndsWithItsTest(SIGKILL); }

TEST(TestProcess, ProgramEndsWhenItsTestAborts) { ProgramEndsWithItsTest(SIGABRT); }

// A program's exit code, however long after closing its output it ends.
TEST(RunProgram, GivesTheExitCodeOfAProgramThatEndsAfterClosingItsOutput)
{
    std::string out;
    EXPECT_EQ(3, zoltest::RunProgram({"/bin/sh", "-c", "echo said; exec >&- 2>&-; sleep 0.5; exit 3"}, &out, 30000));
    EXPECT_EQ("said\n", out);
    // A program still running at the bound is stopped and reported so.
    EXPECT_EQ(-1, zoltest::RunProgram({"/bin/sh", "-c", "exec >&- 2>&-; sleep 30"}, &out, 300));
}

} // namespace
