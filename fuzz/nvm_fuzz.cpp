// NVM save and load messages through the NVM device (its own size checks,
// device names turned into file names, texts kept and sent back line by
// line), and saved configuration files of any content through the folder
// readers that collect them (first byte: which).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/zolnvm/NvmDevice.h"
#include "osal/osal.h"
#include "common/util/zol_util.h"

namespace {

std::string Root() { return vl_GetProcPath(); }

void WriteWhole(const std::string& path, const uint8_t* data, size_t size)
{
    vl_SaveFile(path.c_str(), data, static_cast<int>(size));
}

void SavedFiles(const uint8_t* data, size_t size)
{
    static const char* const kNames[] = {"COM1_LOG1.log",     "COM1_X.cmd",        "COM1_INTERFACEMODE.LastOne",
                                         "COM1_PASSBY.LastOne", "COM1_SEQ.sequence", "COM1_1004.config",
                                         "COM1_x.config",     "COM1_ABC"};
    const std::string dir = Root() + "/COM1";
    vl_CreateDir(dir.c_str(), '/');
    const size_t pick = size > 0 ? data[0] % (sizeof(kNames) / sizeof(kNames[0])) : 0;
    WriteWhole(dir + "/" + kNames[pick], size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0);

    static std::vector<char> out(65536);
    out[0] = '\0';
    for (const char* ext : {"sequence", "cmd", "log", "LastOne"})
        vl_QueryFolder_Tag(dir.c_str(), out.data(), ext, out.size());
    StConfigFileRec_t recs[8];
    int count = 8;
    vl_QueryFolder_GetConfigFile(dir.c_str(), recs, &count);
    if (count < 0 || count > 8) __builtin_trap();
    char text[128];
    vl_GetStringExt((dir + "/" + kNames[pick]).c_str(), text, sizeof(text));
    GetConfigFile("COM1", "ABC", text, sizeof(text));
    static std::vector<char> list(VL_LOGLIST_TEXT_SIZE);
    int n = 0;
    vl_GetLoglistCount(Root().c_str(), &n);
    vl_GetLoglistAscii(Root().c_str(), list.data(), &n, 0);
    vl_GetLoglistAscii(Root().c_str(), list.data(), &n, 1);
    vl_GetInterfaceMode(Root().c_str(), "%s %s %s %s\r\n", list.data(), &n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static zolnvm::NvmStore* store = nullptr;
    static CComm* comm = nullptr;  // never registered: every answer fails at once
    static unsigned long calls = 0;
    if (store == nullptr) {
        store = new zolnvm::NvmStore(std::string(getenv("ZOL_NVM_DIR") != nullptr ? getenv("ZOL_NVM_DIR") : "/tmp") +
                                     "/texts");
        store->Prepare();
        comm = new CComm("NVM", 0);
    }
    if (size == 0) return 0;
    if (data[0] & 1) {
        SavedFiles(data + 1, size - 1);
        return 0;
    }
    // The message as received; its size field made to agree half the time,
    // so that the checks behind it are reached.
    std::vector<char> msg(data + 1, data + size);
    if ((data[0] & 2) && msg.size() >= sizeof(StBuf_t)) {
        uint32_t n = static_cast<uint32_t>(msg.size());
        memcpy(msg.data(), &n, sizeof(n));
        if (msg.size() >= sizeof(StNvmMsgHeader_t) && (data[0] & 4)) {
            uint32_t text = n - static_cast<uint32_t>(sizeof(StNvmMsgHeader_t));
            memcpy(msg.data() + offsetof(StNvmMsgHeader_t, uiTextLen), &text, sizeof(text));
        }
    }
    zolnvm::NvmDevice device(comm, store);
    device.Handle(msg.data(), msg.size());
    if (++calls % 1000 == 0) store->DropAll();
    return 0;
}
