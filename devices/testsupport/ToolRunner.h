// Helpers for tests that call an independent command-line tool.
#ifndef GNSS_TESTS_TOOLRUNNER_H
#define GNSS_TESTS_TOOLRUNNER_H

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "devices/testsupport/ZolTestSupport.h"

namespace testtools
{
// Full path of a program found on PATH, or "" when it is not installed.
inline std::string FindTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
    {
        return "";
    }
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':'))
    {
        const std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(full.c_str(), X_OK) == 0)
        {
            return full;
        }
    }
    return "";
}

// A private temporary folder, removed with its contents at destruction.
class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/gnsstestXXXXXX";
        const char* p = ::mkdtemp(tmpl);
        m_path = p != nullptr ? p : "";
    }
    ~TempDir()
    {
        if (!m_path.empty())
        {
            const std::string cmd = "rm -rf '" + m_path + "'";
            [[maybe_unused]] int rc = std::system(cmd.c_str());
        }
    }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using zoltest::DataDir;
}  // namespace testtools

#endif
