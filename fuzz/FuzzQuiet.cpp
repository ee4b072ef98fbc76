// Set-up shared by every fuzz target: the system log and standard output go
// nowhere (the code under test logs every refusal, and millions of inputs
// would print gigabytes), and the run-time root, temporary files and NVM
// items live in a private folder, never in the receiver's defaults.
#include <stdio.h>
#include <stdlib.h>

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ZOL_SYSLOG_FILE", "/dev/null", 1);
    unsetenv("ZOL_VLSHELL");  // typed words never reach a tool while fuzzing
    setenv("ZOL_SYSLOG_LEVEL", "0", 1);
    char dir[] = "/tmp/zf-XXXXXX";
    if (mkdtemp(dir) != nullptr) {
        const std::string root = dir;
        setenv("ZOL20_PROC_PATH", root.c_str(), 1);
        setenv("ZOL_TMP_DIR", root.c_str(), 1);
        setenv("ZOL_NVM_DIR", (root + "/nvm").c_str(), 1);
    }
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}
