// The NVM device's store and message handling, kept apart from the program
// so that they can be fuzzed.
#ifndef ZOL_DEVICES_ZOLNVM_NVMDEVICE_H
#define ZOL_DEVICES_ZOLNVM_NVMDEVICE_H

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bus/Comm.h"
#include "config/ZolSaveConfig.h"
#include "device/ZolMsg.h"
#include "osal.h"

namespace zolnvm {

constexpr uint32_t kCmdFreset = 20;
constexpr unsigned int kAnswerGapMs = 2;  // lets the receiver keep up with a long answer

// A device name becomes a file name: letters, digits, '_', '-' and '.', not
// starting with '.', at most 31 characters.
inline bool UsableDeviceName(const char* field, size_t size, std::string* out) {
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

} // namespace zolnvm

#endif // ZOL_DEVICES_ZOLNVM_NVMDEVICE_H
