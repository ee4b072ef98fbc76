// CONFIG, MASK and COMCONFIG: the configuration in force as "$CONFIG" lines
// (item name and command text, closed by the XOR of every character from
// the '$' on), which a host can feed back to the receiver. Passwords, logins
// and keys inside the texts are shown as "****", as the command answers
// show them.
#ifndef ZOL_LOGS_SETTINGS_CONFIGLINELOGS_H
#define ZOL_LOGS_SETTINGS_CONFIGLINELOGS_H

#include "modules/records/settings/ConfigLogSources.h"
#include "main/base/registry/LogRequestTable.h"

#define ZOL_LOG_CONFIG 3
#define ZOL_LOG_MASK 2
#define ZOL_LOG_COMCONFIG 317

// One line "$CONFIG,item,text*XX\r\n" at out (room bytes at most, NUL
// included). The text is cut at its first CR or LF and, with `upper`, the
// line is upper-cased. Returns the length, 0 for an empty text or a line
// that does not fit (nothing written then).
int BuildConfigLine(char* out, int room, const char* item, const char* text, bool upper = true);

// The COM lines (COM and INTERFACEMODE settings of each COMn port folder)
// and the NCOM lines (NTRIP settings of each NCOMn folder) appended at
// out + *len; lines that do not fit in room are left out. Return the number
// of bytes appended.
int WriteComConfigLines(int room, char* out, int* len);
int WriteNcomConfigLines(int room, char* out, int* len);

// Registered handlers; the record is the timer module's product
// information and its length bounds the output.
int Log_CONFIG(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
               const StLogTypeEntry_t* entry);
int Log_MASK(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
             const StLogTypeEntry_t* entry);
int Log_COMCONFIG(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t* entry);

// The MASK lines of a mask setting, appended as above.
int WriteMaskLines(const StMaskSettings_t& mask, int room, char* out, int* len);

// Reads the saved setting "<root>/<device>/<device>_<file>" into buf (at
// most size - 1 characters, NUL-terminated). Returns the number of
// characters read, 0 when there is none.
int ReadSavedSnippet(const char* device, const char* file, char* buf, int size);

#endif // ZOL_LOGS_SETTINGS_CONFIGLINELOGS_H
