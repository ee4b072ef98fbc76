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

enum ECmdSentence_t { ECmdSentence_Plain, ECmdSentence_Checked, ECmdSentence_BadSum };

// A command may come framed as a sentence, "$<command>*HH" (the input framer
// may already have taken the '$' off). A correct checksum is taken off with
// the framing (`out` gets the command with CR LF, *outLen its length), so the
// command runs as if typed plain; a "$" sentence with a wrong one is refused
// (ECmdSentence_BadSum). GJBCOM checks its own sentence and keeps it whole.
ECmdSentence_t UnwrapCommandSentence(const char* text, int length, char* out, int outSize, int* outLen);

#endif // ZOL_DEVICE_DEVICECOMMANDTEXT_H
