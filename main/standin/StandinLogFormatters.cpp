// STAND-IN formatters: the record as a binary log.
#include "standin/StandinLogFormatters.h"

#include <cstring>

#include "env/ZolEnvironment.h"
#include "util/zol_util.h"

int StandinLog_Record(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                      const StLogTypeEntry_t* entry)
{
    if (data == nullptr || length <= 0 || port == nullptr || out == nullptr || outLen == nullptr ||
        entry == nullptr || *outLen < 0)
        return 2;
    const int iHeader = static_cast<int>(sizeof(OEM4_BINARY_HEADER));
    if (length > 0xffff || *outLen + iHeader + length + 4 > ZOL_LOG_OUT_CAPACITY) return 1;
    OEM4_BINARY_HEADER stHeader = g_pstZolEnviroment->stHeaderTemplate;
    stHeader.ucSync[0] = 0xAA;
    stHeader.ucSync[1] = 0x44;
    stHeader.ucSync[2] = 0x12;
    stHeader.ucHeaderLen = 28;
    stHeader.usMsgId = static_cast<uint16_t>(entry->uiMsgId);
    stHeader.ucPortAddr = port->ucPortAddr;
    stHeader.usMsgLen = static_cast<uint16_t>(length);
    char* pc = out + *outLen;
    memcpy(pc, &stHeader, sizeof(stHeader));
    memcpy(pc + iHeader, data, static_cast<size_t>(length));
    uint32_t uiCrc = CalculateCRC32(pc, iHeader + length);
    memcpy(pc + iHeader + length, &uiCrc, sizeof(uiCrc));
    *outLen += iHeader + length + 4;
    return 0;
}

int Log_GGA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry)
{
    return StandinLog_Record(data, length, port, out, outLen, entry);
}

int Log_RMC(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
            const StLogTypeEntry_t* entry)
{
    return StandinLog_Record(data, length, port, out, outLen, entry);
}

int Log_FIXB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
             const StLogTypeEntry_t* entry)
{
    return StandinLog_Record(data, length, port, out, outLen, entry);
}

int Log_FIXA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
             const StLogTypeEntry_t* entry)
{
    return StandinLog_Record(data, length, port, out, outLen, entry);
}
