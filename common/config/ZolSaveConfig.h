// Saved configuration: every setting is a command, kept as a small text file
// in a folder per device under the run-time root, handed to the NVM device on
// a save and asked back from it at start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/config/Hash.h"
#include "common/device/ZolMsg.h"

class CComm;

// Header of every message between a store and the NVM device (92 bytes,
// little-endian); a save message carries the text behind it.
struct StNvmMsgHeader_t {
    StBuf_t stBuf;          // total size = 92 + text length; kind 5 (load) or 6 (save)
    uint32_t uiSaveType;    // save type of the text
    char szDevName[32];     // device the text belongs to, NUL-terminated
    uint32_t uiTextLen;     // bytes of text that follow
};
static_assert(sizeof(StNvmMsgHeader_t) == 92, "StNvmMsgHeader_t is 92 bytes");
static_assert(offsetof(StNvmMsgHeader_t, uiSaveType) == 52, "save type at 52");
static_assert(offsetof(StNvmMsgHeader_t, szDevName) == 56, "device name at 56");
static_assert(offsetof(StNvmMsgHeader_t, uiTextLen) == 88, "text length at 88");

// Name of the NVM device on the bus.
#define ZOL_NVM_DEVICE_NAME "NVM"
// Largest message to the NVM device: what one bus datagram carries (the
// 65536 of the message layout does not fit a datagram).
constexpr unsigned int kNvmMsgMaxSize = 65483;
// Capacity a CreateFormatStr output must have.
constexpr size_t kSavePathMax = 512;

class CZolSaveConfig {
public:
    enum ESaveType_t {
        ESaveType_Cmd = 0,       // "cmd"
        ESaveType_Log = 1,       // "log"
        ESaveType_Config = 2,    // "config"
        ESaveType_AbbrLog = 3,   // "abbrlog"
        ESaveType_Sequence = 4,  // "sequence"
        ESaveType_LastOne = 5,   // "LastOne"
    };
    enum ESaveFormat_t { ESaveFormat_0 = 0, ESaveFormat_1 = 1 };

    CZolSaveConfig();
    virtual ~CZolSaveConfig();

    // 2 for a null argument, a root of 128 characters or more, or a device
    // name that is not a plain name of at most 31 characters; else 0.
    int Initialize(char const* root, char const* device, CComm* endpoint);
    // Creates the device folder and sends the load requests: everything when
    // loadAll is 1, then one per identifier. 0, or 1 at the first failure.
    int Start(int loadAll, unsigned int* ids, int count);
    // Asks the NVM device for the saved text of the identifier's save type
    // (0 for id 0). 0, or -1 when it could not be sent.
    int LoadCmdfromNVM(unsigned int id);
    // Sends the device's saved texts to the NVM device. 0; 1 when a folder
    // could not be read or a message not sent; -1 when the list is too long
    // for one message (nothing is sent then).
    int Save();
    // Removes every saved setting of the device's folder (the files of the
    // six kinds above): after a factory reset nothing of it is saved again.
    // The number of files removed, -1 when not initialised.
    int Clear();
    // Removes every setting file this device wrote under the root: those of
    // its folder (as Clear) and its log lines in the other devices' folders
    // ("<device>.log", "<device>.abbrlog"). A device that starts again
    // begins without what its process before left. The number of files
    // removed, -1 when not initialised.
    int ClearWritten();
    // The file name of a setting into `out` (kSavePathMax bytes). 2 for null
    // out, destination or (second form) name, and for names that are not
    // plain names or a path that does not fit; 1 when not initialised or for
    // an unknown type or format; else 0.
    int CreateFormatStr(char const* disposeDev, char const* destDev, ESaveType_t type, ESaveFormat_t format,
                        char* out, char const* name);
    // Writes one setting's text to its file. 0; 1 when the name cannot be
    // built or the file not written; 2 for a null text or negative length.
    int Dispose(char const* text, int length, char const* disposeDev, char const* destDev, ESaveType_t type,
                ESaveFormat_t format, char const* name);
    int CreateDir(char const* path, char separator);

private:
    int SendNvm(uint32_t kind, uint32_t saveType, char const* text, uint32_t length);
    unsigned long SaveTypeOf(unsigned int id);

    char m_szRootPath[128];
    char m_szDevName[32];
    struct {
        StNvmMsgHeader_t stHeader;
        char acText[65444];
    } m_stMsg;
    CComm* m_pclComm;
    int m_iInitialized;
    CHash m_clHash;
};
