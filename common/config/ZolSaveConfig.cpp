// Saved configuration store: setting files under the run-time root and the
// save and load exchange with the NVM device.
#include "common/config/ZolSaveConfig.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "common/bus/Comm.h"
#include "osal/osal.h"

namespace {

// Indexed by ESaveType_t, so the order must follow the enum: type 3 gives "abbrlog". Clear spells
// the same endings with their dots, and a new kind belongs in both lists.
const char* const kExtensions[] = {"cmd", "log", "config", "abbrlog", "sequence", "LastOne"};

// A device or setting name becomes part of a file name: it must not reach
// outside its folder.
bool PlainName(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    return strchr(name, '/') == nullptr;
}

// Room for the collected setting texts of one device: far above what one
// message may carry, so "too long" is told apart from "cannot be read".
constexpr unsigned long kCollectSize = 256 * 1024;
constexpr int kMaxConfigRecords = 64;

}  // namespace

CZolSaveConfig::CZolSaveConfig() : m_szRootPath(), m_szDevName(), m_stMsg(), m_pclComm(nullptr), m_iInitialized(0) {}

CZolSaveConfig::~CZolSaveConfig() = default;

// Nothing is stored until every argument has passed, so a refused call leaves the earlier state as
// it was. The endpoint is kept as a bare pointer, not owned, and must stay valid as long as
// messages are sent.
int CZolSaveConfig::Initialize(char const* root, char const* device, CComm* endpoint) {
    if (root == nullptr || device == nullptr || endpoint == nullptr) return 2;
    // The root is used whole: one that does not fit is refused, never cut.
    if (strlen(root) >= sizeof m_szRootPath) {
        vl_SysLog(3, "CZolSaveConfig: run-time root of %zu characters is too long (at most %zu): %s\r\n", strlen(root),
                  sizeof m_szRootPath - 1, root);
        return 2;
    }
    // At most 31 characters, because the name also goes into the 32-byte name fields of the
    // message header with its NUL. The length is tested first, then the characters.
    if (strlen(device) >= sizeof m_szDevName || !PlainName(device)) {
        vl_SysLog(3, "CZolSaveConfig: device name refused: %s\r\n", device);
        return 2;
    }
    strcpy(m_szRootPath, root);
    strcpy(m_szDevName, device);
    m_pclComm = endpoint;
    m_clHash.SetHashList(sthashList, kSaveTypeTableRows);
    m_iInitialized = 1;
    return 0;
}

// Identifier 1004 gives 1054 and 997 gives 1055. Id 0, an identifier without a row and a row with
// 0 in the fourth column all give 0, so the caller cannot tell them apart.
unsigned long CZolSaveConfig::SaveTypeOf(unsigned int id) {
    unsigned long fourth = 0;
    if (id == 0 || m_clHash.Search_NumKey(id, nullptr, &fourth, nullptr) != 0) return 0;
    return fourth;
}

int CZolSaveConfig::CreateDir(char const* path, char separator) { return vl_CreateDir(path, separator); }

int CZolSaveConfig::Start(int loadAll, unsigned int* ids, int count) {
    if (!m_iInitialized) return 1;
    char folder[kSavePathMax];
    // Root and device name have at most 127 and 31 characters, so the path needs 160 bytes with
    // its slash and NUL and is not cut.
    snprintf(folder, sizeof folder, "%s/%s", m_szRootPath, m_szDevName);
    if (CreateDir(folder, '/') != 0) return 1;
    // Id 0 has save type 0, which makes this the request for everything. Requests already sent
    // stay sent when a later one fails.
    if (loadAll == 1 && LoadCmdfromNVM(0) != 0) return 1;
    for (int i = 0; ids != nullptr && i < count; ++i)
        if (LoadCmdfromNVM(ids[i]) != 0) return 1;
    return 0;
}

// Builds the message in the one buffer m_stMsg, so two calls on the same object must not overlap.
// The length is not checked here: the callers keep header and text within kNvmMsgMaxSize, which
// leaves 65483 - 92 = 65391 bytes of text.
int CZolSaveConfig::SendNvm(uint32_t kind, uint32_t saveType, char const* text, uint32_t length) {
    StNvmMsgHeader_t& h = m_stMsg.stHeader;
    // Clears what the last message left in the header, so the bytes behind the names are zero. The
    // text area is not cleared; uiSize keeps old text behind the new one from being sent.
    memset(&h, 0, sizeof h);
    h.stBuf.uiSize = static_cast<uint32_t>(sizeof h) + length;
    h.stBuf.uiType = kind;
    strcpy(h.stBuf.szDevName, m_szDevName);
    h.uiSaveType = saveType;
    strcpy(h.szDevName, m_szDevName);
    h.uiTextLen = length;
    // A load request passes a null text with length 0 and must not reach memcpy.
    if (length > 0) memcpy(m_stMsg.acText, text, length);
    return m_pclComm->Send(ZOL_NVM_DEVICE_NAME, ECommType_Data, reinterpret_cast<const char*>(&m_stMsg),
                           h.stBuf.uiSize);
}

// A result of 0 says only that the request was sent; the saved text is not awaited here.
int CZolSaveConfig::LoadCmdfromNVM(unsigned int id) {
    if (!m_iInitialized) return -1;
    unsigned long saveType = SaveTypeOf(id);
    vl_SysLog(6, "LoadCmdfromNVM: dev = %s, uiCmdID = %d, ulSaveType=%d\r\n", m_szDevName, static_cast<int>(id),
              static_cast<int>(saveType));
    if (SendNvm(ECommDataTyp_NVM_LOAD, static_cast<uint32_t>(saveType), nullptr, 0) != 0) {
        vl_SysLog(3, "Send Error in LoadCmdfromNVM\n");
        return -1;
    }
    return 0;
}

int CZolSaveConfig::Clear() {
    if (!m_iInitialized) return -1;
    char folder[kSavePathMax];
    snprintf(folder, sizeof folder, "%s/%s", m_szRootPath, m_szDevName);
    static const char* const kKinds[] = {".cmd", ".log", ".config", ".abbrlog", ".sequence", ".LastOne"};
    std::vector<std::string> names;
    // The names are collected before anything is removed, so the folder does not change while it
    // is being read. A folder that cannot be opened counts as empty.
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    int removed = 0;
    for (const std::string& n : names)
        for (const char* kind : kKinds) {
            const size_t k = strlen(kind);
            // At least one character must stand before the ending: "a.cmd" is removed, a file
            // named just ".cmd" stays. The dot is part of the match, so "a.abbrlog" does not pass
            // as ".log".
            if (n.size() > k && n.compare(n.size() - k, k, kind) == 0) {
                removed += unlink((std::string(folder) + "/" + n).c_str()) == 0;
                break;
            }
        }
    return removed;
}

int CZolSaveConfig::ClearWritten() {
    const int removed = Clear();
    if (removed < 0) return removed;
    std::vector<std::string> folders;
    if (DIR* d = opendir(m_szRootPath)) {
        while (dirent* e = readdir(d)) folders.push_back(e->d_name);
        closedir(d);
    }
    int more = 0;
    for (const std::string& f : folders) {
        // The device's own folder was already handled by Clear.
        if (f == "." || f == ".." || f == m_szDevName) continue;
        for (const char* kind : {".log", ".abbrlog"}) {
            // Must match the name CreateFormatStr builds for the two log types: what COM1 wrote
            // for COM2 is COM2/COM1.log under the root.
            const std::string path = std::string(m_szRootPath) + "/" + f + "/" + m_szDevName + kind;
            more += unlink(path.c_str()) == 0;
        }
    }
    return removed + more;
}

// Sends one message with save type 0 for the four collected groups, then one message for each
// configuration record under that record's own save type.
int CZolSaveConfig::Save() {
    if (!m_iInitialized) return 1;
    char folder[kSavePathMax];
    snprintf(folder, sizeof folder, "%s/%s", m_szRootPath, m_szDevName);

    // Sequence texts first, then the commands, log requests and last values.
    // A group without files adds nothing; only an unreadable folder fails.
    std::vector<char> text(kCollectSize, '\0');
    struct Group {
        const char* ext;
        const char* error;
    } groups[] = {{"sequence", nullptr},
                  {"cmd", "CZolSaveConfig::Save(): cmd return error!\r\n"},
                  {"log", "CZolSaveConfig::Save(): log return error!\r\n"},
                  {"LastOne", "CZolSaveConfig::Save(): LastOne return error!\r\n"}};
    for (const auto& g : groups) {
        if (vl_QueryFolder_Tag(folder, text.data(), g.ext, kCollectSize) >= 0) continue;
        // A negative result has two causes, told apart by whether the folder can be read. If it
        // can, the save ends with -1 before anything is sent.
        if (vl_access(folder, R_OK | X_OK) == 0) {  // readable: the texts did not fit
            vl_SysLog(3, "Get Config File Error\r\n");
            return -1;
        }
        // The sequence group has no error text, so an unreadable folder is passed over there and
        // reported at the next group, cmd.
        if (g.error != nullptr) {
            vl_SysLog(3, "%s", g.error);
            return 1;
        }
    }
    size_t length = strnlen(text.data(), kCollectSize);
    // A text of 65391 bytes still goes; one of 65392 would make 65484 and is refused.
    if (sizeof(StNvmMsgHeader_t) + length > kNvmMsgMaxSize) {
        vl_SysLog(3, "Get Config File Error\r\n");
        return -1;
    }
    int result = 0;
    // Sent even when the collected text is empty. A failed send is remembered in the result, and
    // the configuration records are still tried.
    if (SendNvm(ECommDataTyp_NVM_SAVE, 0, text.data(), static_cast<uint32_t>(length)) != 0) {
        vl_SysLog(3, "CZolSaveConfig::Save(): send to %s failed\r\n", ZOL_NVM_DEVICE_NAME);
        result = 1;
    }

    StConfigFileRec_t records[kMaxConfigRecords];
    int count = kMaxConfigRecords;
    // A failure here returns 1 although the collected texts may already have been sent.
    if (vl_QueryFolder_GetConfigFile(folder, records, &count) != 0) return 1;
    for (int i = 0; i < count && i < kMaxConfigRecords; ++i) {
        size_t n = strnlen(records[i].szText, sizeof records[i].szText);
        if (sizeof(StNvmMsgHeader_t) + n > kNvmMsgMaxSize) continue;
        if (SendNvm(ECommDataTyp_NVM_SAVE, static_cast<uint32_t>(SaveTypeOf(records[i].uiCmdId)), records[i].szText,
                    static_cast<uint32_t>(n)) != 0) {
            vl_SysLog(3, "CZolSaveConfig::Save(): send to %s failed\r\n", ZOL_NVM_DEVICE_NAME);
            result = 1;
        }
    }
    return result;
}

// The folder is that of the destination, the file name starts with the disposing device. For COM1
// and COM2, a log gives COM2/COM1.log and a command named X gives COM2/COM1_X.cmd, both under the
// root.
int CZolSaveConfig::CreateFormatStr(char const* disposeDev, char const* destDev, ESaveType_t type,
                                    ESaveFormat_t format, char* out, char const* name) {
    if (out == nullptr || destDev == nullptr) return 2;
    if (!m_iInitialized) return 1;
    // Keeps the index into kExtensions within its six entries.
    if (static_cast<int>(type) < 0 || static_cast<int>(type) > 5) return 1;
    if (format != ESaveFormat_0 && format != ESaveFormat_1) return 1;
    // The two log types carry no setting name, so a device has one file of each in a destination
    // folder, and a null name is accepted for them.
    const bool withName = !(type == ESaveType_Log || type == ESaveType_AbbrLog);
    if (withName && name == nullptr) return 2;
    if (!PlainName(destDev) || !PlainName(disposeDev) || (withName && !PlainName(name))) return 2;
    const char* ext = kExtensions[type];
    int n = withName ? snprintf(out, kSavePathMax, "%s/%s/%s_%s.%s", m_szRootPath, destDev, disposeDev, name, ext)
                     : snprintf(out, kSavePathMax, "%s/%s/%s.%s", m_szRootPath, destDev, disposeDev, ext);
    // snprintf returns the length the whole path would need, so 512 or more means it was cut.
    if (n < 0 || static_cast<size_t>(n) >= kSavePathMax) {
        out[0] = '\0';
        return 2;  // never a cut file name
    }
    return 0;
}

int CZolSaveConfig::Dispose(char const* text, int length, char const* disposeDev, char const* destDev,
                            ESaveType_t type, ESaveFormat_t format, char const* name) {
    if (text == nullptr || length < 0) return 2;
    char path[kSavePathMax];
    // Every failure of the name, its 2 included, comes back as 1; 2 is kept for a bad text or
    // length. A length of 0 is accepted.
    if (CreateFormatStr(disposeDev, destDev, type, format, path, name) != 0) {
        vl_SysLog(3, "szDisposeDev = %s, szDestDev = %s,iCmdorLog = %d, szCmdName = %s \r\n",
                  disposeDev ? disposeDev : "(null)", destDev ? destDev : "(null)", static_cast<int>(type),
                  name ? name : "(null)");
        return 1;
    }
    // Replaced whole, never through a link planted at the path.
    if (vl_SaveFile(path, text, length) != 0) {
        vl_SysLog(3, "Open file = %s error \r\n", path);
        return 1;
    }
    return 0;
}
