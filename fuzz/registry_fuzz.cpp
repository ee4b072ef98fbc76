// Registration datagrams as the registry takes them: header and control
// checks, the requested name, and its entry in a table that fills up over
// the run (emptied when the first byte is 0xFF).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/zolregistry/Registration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static StCommDevTable_t table;
    if (size < sizeof(StCommHeader_t)) return 0;
    if (data[0] == 0xFF) memset(&table, 0, sizeof(table));
    StCommHeader_t head;
    memcpy(&head, data, sizeof(head));
    // The payload as received: exactly its bytes, nothing behind them.
    std::vector<char> payload(data + sizeof(head), data + size);
    // Half the inputs carry a length field that agrees, so that the checks
    // behind it are reached.
    if ((data[1] & 1) != 0) head.usLength = static_cast<uint16_t>(payload.size());
    char name[ZOL_COMM_NAME_LEN];
    if (zolregistry::ParseRegistration(head, sizeof(head), payload.data(), static_cast<unsigned int>(payload.size()),
                                       name)) {
        if (strnlen(name, sizeof(name)) >= sizeof(name)) __builtin_trap();
        int slot = zolregistry::Enter(&table, name, static_cast<unsigned short>(40000 + size % 1000));
        if (slot >= ZOL_COMM_DEV_SLOTS) __builtin_trap();
        Comm_SearchNameIdx(&table, name);
    }
    return 0;
}
