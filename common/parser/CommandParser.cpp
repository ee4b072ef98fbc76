// Parser that knows no command yet: every line is refused.
#include "parser/CommandParser.h"

#include <cstdio>
#include <cstring>

#include "parser/CmdHeader.h"

CCommandParser::CCommandParser() { memset(m_szDevName, 0, sizeof(m_szDevName)); }

CCommandParser::~CCommandParser() {}

int CCommandParser::Initialize(const char*, const char* pcDevName)
{
    if (pcDevName == nullptr) return 2;
    snprintf(m_szDevName, sizeof(m_szDevName), "%s", pcDevName);
    return 0;
}

int CCommandParser::CommandParsing(const char* pcText, int iLength, char*, char* pcOutput, int* piOutLen)
{
    if (pcText == nullptr || pcOutput == nullptr || piOutLen == nullptr || iLength <= 0) return 3;
    char szLine[1024];
    int n = iLength < static_cast<int>(sizeof(szLine)) - 1 ? iLength : static_cast<int>(sizeof(szLine)) - 1;
    memcpy(szLine, pcText, static_cast<size_t>(n));
    szLine[n] = '\0';
    char* pcEnd = strstr(szLine, "\r\n");
    if (pcEnd == nullptr) return 3;
    *pcEnd = '\0';
    StCmdHeader_t stRec;
    memset(&stRec, 0, sizeof(stRec));
    stRec.uiTotalLen = ZOL_CMD_ERROR_TEXT_SIZE;
    snprintf(stRec.szCmdText, sizeof(stRec.szCmdText), "%s\r\n", szLine);
    memcpy(pcOutput, &stRec, sizeof(stRec));
    memset(pcOutput + sizeof(stRec), 0, ZOL_CMD_ERROR_TEXT_SIZE);
    snprintf(pcOutput + sizeof(stRec), ZOL_CMD_ERROR_TEXT_SIZE, "%s", "PARSING FAILD NO MATCHING FUNC");
    *piOutLen = ZOL_CMD_ERROR_TEXT_SIZE;
    return 1;
}
