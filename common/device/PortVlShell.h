// VLSHELL: the port device hands the typed text to the board's shell tool.
//
// The tool is run directly with the words of the text as its arguments
// (fork and exec, no shell), so characters such as ';', '|', '$' or '`'
// reach it as plain text and never start another program. Its path is
// ZOL_VLSHELL when that is set. Without it the board's path
// "/usr/local/bin/vlshell" is used only in a board build (ZOL_BOARD_BUILD
// defined); on a development or CI machine nothing runs and the request is
// only logged.
#ifndef ZOL_DEVICE_PORTVLSHELL_H
#define ZOL_DEVICE_PORTVLSHELL_H

#include <cstddef>
#include <string>
#include <vector>

#define ZOL_VLSHELL_DEFAULT_PATH "/usr/local/bin/vlshell"
#define ZOL_VLSHELL_ENV "ZOL_VLSHELL"

// Splits the text into words at spaces and tabs; single or double quotes
// keep spaces inside a word and are removed. Nothing is expanded. The text
// is read up to its NUL, a CR or LF, or `max` bytes.
std::vector<std::string> VlShellSplitArgs(const char* text, size_t max);

// The tool's path in force, or empty when none may run on this machine.
std::string VlShellPath();

// Starts the tool with the words of the text and does not wait for it.
// 0 started; 1 not run (no tool on this machine, or an empty text);
// 2 the tool could not be started.
int RunVlShell(const char* text, size_t max);

#endif // ZOL_DEVICE_PORTVLSHELL_H
