// NVM items of any length and content as ZOLMain reads them at start: the
// navigation records brought back into the stores (NavRestore) and the
// environment's saved items (EnvInit: baseband period, signal mask, PVT
// command, CC texts, bias, provisioning record). The input is a list of
// items: u16 item choice, u16 length, the bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bus/Comm.h"
#include "main/env/EnvInit.h"
#include "main/env/NavRestore.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"

namespace {

std::vector<unsigned> Items()
{
    std::vector<unsigned> v;
    for (unsigned i = 129; i <= 673; ++i) v.push_back(i);
    for (unsigned i : {604u, 605u, 606u, 609u, 611u, 613u, 614u, 2080u}) v.push_back(i);
    return v;
}

std::string ItemPath(unsigned item)
{
    const char* dir = getenv("ZOL_NVM_DIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/item_" + std::to_string(item) + ".bin";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<unsigned> kItems = Items();
    static std::vector<unsigned> written;
    static bool ready = false;
    if (!ready) {
        static CComm comm("ZOLMain", 0);  // never registered: nothing is sent
        RegisterModulesAndLogs(&comm);
        const char* dir = getenv("ZOL_NVM_DIR");
        if (dir != nullptr) vl_CreateDir(dir, '/');
        vl_InitNVM(0);
        ready = true;
    }
    for (unsigned item : written) unlink(ItemPath(item).c_str());
    written.clear();
    if (size == 0) return 0;
    size_t pos = 1;
    while (pos + 4 <= size && written.size() < 16) {
        unsigned pick = data[pos] | (data[pos + 1] << 8);
        size_t len = data[pos + 2] | (data[pos + 3] << 8);
        pos += 4;
        if (len > size - pos) len = size - pos;
        unsigned item = kItems[pick % kItems.size()];
        // Not synced: the file is all the reader sees.
        vl_SaveFile(ItemPath(item).c_str(), data + pos, static_cast<int>(len));
        written.push_back(item);
        pos += len;
    }
    StZolEnviroment_t* env = g_pstZolEnviroment;
    if (data[0] & 1)
        InitEnvContext(env);
    else
        RestoreNavDataFromNVM(129, env);
    return 0;
}
