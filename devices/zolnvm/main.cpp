// zolnvm: the NVM device on the bus (device name "NVM").
//
//   zolnvm [--dir DIR]
//
// Keeps the saved configuration texts per device and save type, one file
// "<device>.<save type>" each in DIR (default: $ZOL_NVM_DIR/texts, else
// <run-time root>/nvm/texts), so they survive its own restarts.
//
// Save message (kind 6): the text replaces the one kept for that device and
// save type. Load request (kind 5): every non-empty line of the kept text goes
// back to the device as a command text (kind 1), in order; after the answer
// to a request of save type 0 the device gets kind 7 (configuration loaded).
// A FRESET command record (kind 0, command 20) drops every kept text.
// Malformed messages are dropped with a system-log line.
#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bus/Comm.h"
#include "config/ZolSaveConfig.h"
#include "device/ZolMsg.h"
#include "osal.h"

namespace {

constexpr uint32_t kCmdFreset = 20;
constexpr unsigned int kPollMs = 200;
constexpr unsigned int kAnswerGapMs = 2;  // lets the receiver keep up with a long answer

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// A device name becomes a file name: letters, digits, '_', '-' and '.', not
// starting with '.', at most 31 characters.
bool UsableDeviceName(const char* field, size_t size, std::string* out) {
    size_t n = strnlen(field, size);
    if (n == 0 || n >= size || field[0] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        char c = field[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    out->assign(field, n);
    return true;
}

class NvmStore {
public:
    explicit NvmStore(std::string dir) : m_dir(std::move(dir)) {}

    bool Prepare() const { return vl_CreateDir(m_dir.c_str(), '/') == 0; }

    std::string PathOf(const std::string& device, uint32_t saveType) const {
        return m_dir + "/" + device + "." + std::to_string(saveType);
    }

    // Replaces the text; written to a side file first so that a stop in the
    // middle leaves the previous text whole.
    bool Put(const std::string& device, uint32_t saveType, const char* text, size_t length) const {
        if (length > 0x7fffffffU) return false;
        // Saved texts can carry service logins: the owner's only, written
        // aside, synced and renamed, never through a link.
        return vl_SaveFileSynced(PathOf(device, saveType).c_str(), text, static_cast<int>(length)) == 0;
    }

    bool Get(const std::string& device, uint32_t saveType, std::string* text) const {
        std::ifstream f(PathOf(device, saveType), std::ios::binary);
        if (!f) return false;
        text->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return true;
    }

    int DropAll() const {
        int n = 0;
        std::vector<std::string> names;
        if (DIR* d = opendir(m_dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        for (const auto& name : names) n += unlink((m_dir + "/" + name).c_str()) == 0;
        return n;
    }

private:
    std::string m_dir;
};

class NvmDevice {
public:
    NvmDevice(CComm* comm, const NvmStore* store) : m_comm(comm), m_store(store) {}

    void Handle(const char* msg, unsigned long length) {
        if (length < sizeof(StBuf_t)) {
            vl_SysLog(3, "NVM: message of %lu bytes is shorter than its header, dropped\n", length);
            return;
        }
        StBuf_t head;
        memcpy(&head, msg, sizeof head);
        if (head.uiSize != length) {
            vl_SysLog(3, "NVM: message says %u bytes but %lu arrived, dropped\n", head.uiSize, length);
            return;
        }
        switch (head.uiType) {
            case ECommDataTyp_NVM_SAVE: OnSave(msg, length); break;
            case ECommDataTyp_NVM_LOAD: OnLoad(msg, length); break;
            case ECommDataTyp_USRCMD: OnCommand(msg, length); break;
            default: vl_SysLog(7, "NVM: kind %u ignored\n", head.uiType); break;
        }
    }

private:
    bool ParseNvm(const char* msg, unsigned long length, StNvmMsgHeader_t* h, std::string* device) {
        if (length < sizeof *h) {
            vl_SysLog(3, "NVM: request of %lu bytes is shorter than 92, dropped\n", length);
            return false;
        }
        memcpy(h, msg, sizeof *h);
        if (static_cast<unsigned long>(h->uiTextLen) != length - sizeof *h) {
            vl_SysLog(3, "NVM: text length %u does not match the %lu bytes received, dropped\n", h->uiTextLen,
                      length - sizeof *h);
            return false;
        }
        if (!UsableDeviceName(h->szDevName, sizeof h->szDevName, device)) {
            vl_SysLog(3, "NVM: device name refused, dropped\n");
            return false;
        }
        return true;
    }

    void OnSave(const char* msg, unsigned long length) {
        StNvmMsgHeader_t h;
        std::string device;
        if (!ParseNvm(msg, length, &h, &device)) return;
        if (m_store->Put(device, h.uiSaveType, msg + sizeof h, h.uiTextLen))
            vl_SysLog(5, "NVM: saved %u bytes for %s, type %u\n", h.uiTextLen, device.c_str(), h.uiSaveType);
        else
            vl_SysLog(3, "NVM: could not keep the text of %s, type %u\n", device.c_str(), h.uiSaveType);
    }

    void OnLoad(const char* msg, unsigned long length) {
        StNvmMsgHeader_t h;
        std::string device;
        if (!ParseNvm(msg, length, &h, &device)) return;
        std::string text;
        int sent = 0, failed = 0;
        if (m_store->Get(device, h.uiSaveType, &text)) {
            size_t pos = 0;
            while (pos < text.size()) {
                size_t end = text.find_first_of("\r\n", pos);
                if (end == std::string::npos) end = text.size();
                std::string line = text.substr(pos, end - pos);
                pos = end + 1;
                size_t first = line.find_first_not_of(" \t");
                if (first == std::string::npos) continue;  // a cleared setting
                line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
                (SendToDevice(device, ECommDataTyp_USRSTR, line) ? sent : failed)++;
                vl_SleepTask(kAnswerGapMs);
            }
        }
        vl_SysLog(5, "NVM: load for %s, type %u: %d commands sent, %d failed\n", device.c_str(), h.uiSaveType, sent,
                  failed);
        if (h.uiSaveType == 0) SendToDevice(device, ECommDataTyp_CONFIG_LOADED, std::string());
    }

    void OnCommand(const char* msg, unsigned long length) {
        // Command identifier: second word of the command record.
        if (length < sizeof(StBuf_t) + 8) return;
        uint32_t id;
        memcpy(&id, msg + sizeof(StBuf_t) + 4, sizeof id);
        if (id == kCmdFreset) {
            int n = m_store->DropAll();
            vl_SysLog(5, "NVM: FRESET, %d saved texts dropped\n", n);
        } else {
            vl_SysLog(6, "NVM: command %u received\n", id);
        }
    }

    bool SendToDevice(const std::string& device, uint32_t kind, const std::string& body) {
        if (sizeof(StBuf_t) + body.size() > ZOL_BUF_MAX_SIZE) return false;
        std::vector<char> out(sizeof(StBuf_t) + body.size());
        StBuf_t head{};
        head.uiSize = static_cast<uint32_t>(out.size());
        head.uiType = kind;
        strcpy(head.szDevName, ZOL_NVM_DEVICE_NAME);
        memcpy(out.data(), &head, sizeof head);
        if (!body.empty()) memcpy(out.data() + sizeof head, body.data(), body.size());
        if (m_comm->Send(device.c_str(), ECommType_Data, out.data(), out.size()) != 0) {
            vl_SysLog(3, "NVM: send of kind %u to %s failed\n", kind, device.c_str());
            return false;
        }
        return true;
    }

    CComm* m_comm;
    const NvmStore* m_store;
};

std::string DefaultDir() {
    const char* nvm = getenv("ZOL_NVM_DIR");
    if (nvm != nullptr && *nvm != '\0') return std::string(nvm) + "/texts";
    return std::string(vl_GetProcPath()) + "/nvm/texts";
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else {
            fprintf(stderr, "usage: zolnvm [--dir DIR]\n");
            return 2;
        }
    }
    if (dir.empty()) dir = DefaultDir();

    vl_OpenLog(ZOL_NVM_DEVICE_NAME);
    NvmStore store(dir);
    if (!store.Prepare()) {
        vl_SysLog(3, "NVM: cannot create the folder %s\n", dir.c_str());
        fprintf(stderr, "zolnvm: cannot create the folder %s\n", dir.c_str());
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    CComm comm(ZOL_NVM_DEVICE_NAME, 0);
    if (comm.Register() != 0) {
        vl_SysLog(3, "NVM: registration failed\n");
        return 1;
    }
    vl_SysLog(5, "NVM: keeping saved texts in %s\n", dir.c_str());
    NvmDevice device(&comm, &store);
    std::vector<char> buf(ZOL_COMM_MAX_PAYLOAD + 1);
    while (!g_stop) {
        unsigned long length = buf.size();
        ECommType_t type = ECommType_None;
        if (comm.Receive(kPollMs, buf.data(), &length, &type, ECommType_None) != 0) continue;
        if (type == ECommType_Data) device.Handle(buf.data(), length);
    }
    comm.UnRegister();
    vl_SysLog(5, "NVM: stopped\n");
    return 0;
}
