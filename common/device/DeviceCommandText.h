// Command texts that reach a device as message bodies, on their way to the
// parser. Shared by the default handling of every bus device and by the
// port devices.
#ifndef ZOL_DEVICE_DEVICECOMMANDTEXT_H
#define ZOL_DEVICE_DEVICECOMMANDTEXT_H

class CCommandParser;

// CCommandParser::CommandParsing for a text received as a message body
// (`length` bytes, not necessarily NUL-terminated); same arguments and
// result. A text without CR LF is one whole line, ending at its first NUL:
// the NVM device hands saved commands back that way, so it gets its CR LF
// here instead of a refusal. A text with a CR LF, or one too long for the
// parser's line even with it, goes to the parser unchanged.
int ParseDeviceCommandText(CCommandParser& parser, const char* text, int length, char* response, char* out,
                           int* outLen);

#endif // ZOL_DEVICE_DEVICECOMMANDTEXT_H
