// Command parser: one line of command text into a StCmdHeader_t record.
#ifndef ZOL_PARSER_COMMANDPARSER_H
#define ZOL_PARSER_COMMANDPARSER_H

class CCommandParser {
public:
    CCommandParser();
    virtual ~CCommandParser();

    // Stores the owning device's name. 2 when the name is missing, else 0.
    int Initialize(const char* pcIgnored, const char* pcDevName);
    // Parses length bytes of text into pcOutput (room for 1360 + 1280
    // bytes); *piOutLen receives the record's total length. 0 on success,
    // else the error code, with the error text after the record.
    int CommandParsing(const char* pcText, int iLength, char* pcResponse, char* pcOutput, int* piOutLen);

private:
    char m_szDevName[32];
};

#endif // ZOL_PARSER_COMMANDPARSER_H
