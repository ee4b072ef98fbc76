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
// A port that asks for a save says so first (kind 52 with its name); once the
// stores' save messages have come in it gets kind 53: "OK", or "FAILED" and
// the device and save type of every text that could not be kept. The texts of
// one save are kept all or none: a save that a stop (a kill, a power cut)
// interrupted is finished or dropped whole at the next start, and the port
// that asked for it is told which.
// Malformed messages are dropped with a system-log line.
//
// For tests, ZOL_NVM_STOP_AT=POINT[:N] makes the store kill itself (as a
// power cut would stop it) at a point of a save: "staged:N" once the N-th
// text is put aside, "committed" once the save is marked whole, "moved:N"
// once the N-th text is in place.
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

#include "common/util/RepeatedLine.h"
#include "devices/zolnvm/NvmDevice.h"
#include "common/bus/Comm.h"
#include "common/config/ZolSaveConfig.h"
#include "common/device/ZolMsg.h"
#include "osal/osal.h"

using zolnvm::NvmDevice;
using zolnvm::NvmStore;

namespace {

constexpr unsigned int kPollMs = 200;
constexpr unsigned int kSavePollMs = 50;
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

zolnvm::StopHook StopHookFromEnvironment() {
    const char* at = getenv("ZOL_NVM_STOP_AT");
    if (at == nullptr || *at == '\0') return nullptr;
    std::string point = at;
    int count = 0;
    const size_t colon = point.find(':');
    if (colon != std::string::npos) {
        count = atoi(point.c_str() + colon + 1);
        point.resize(colon);
    }
    return [point, count](const char* here, int n) {
        if (point == here && count == n) {
            vl_SysLog(3, "NVM: stopped at %s:%d as asked\n", here, n);
            kill(getpid(), SIGKILL);
        }
    };
}

std::string DefaultDir() {
    const char* nvm = getenv("ZOL_NVM_DIR");
    if (nvm != nullptr && *nvm != '\0') return std::string(nvm) + "/texts";
    return std::string(vl_GetProcPath()) + "/nvm/texts";
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    const char* usage = "usage: zolnvm [--dir DIR]   (default: ZOL_NVM_DIR, else the run-time root's nvm/)\n";
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(usage, stdout);
        fputs("The NVM store on the bus (device NVM): keeps each device's saved configuration texts, one file\n"
              "per device and save type in DIR/texts, and hands them back when a device loads its settings.\n",
              stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else {
            if (strcmp(argv[i], "--dir") == 0) fprintf(stderr, "zolnvm: --dir needs a folder DIR\n");
            else fprintf(stderr, "zolnvm: unknown argument %s\n", argv[i]);
            fputs(usage, stderr);
            return 2;
        }
    }
    if (dir.empty()) dir = DefaultDir();

    vl_OpenLog("zolnvm");
    NvmStore store(dir);
    store.SetStopHook(StopHookFromEnvironment());
    if (!store.Prepare()) {
        vl_SysLog(3, "NVM: cannot create the folder %s\n", dir.c_str());
        fprintf(stderr, "zolnvm: cannot create the folder %s\n", dir.c_str());
        return 1;
    }
    // A write beyond a file-size limit fails like a full disk, and is
    // answered as one, instead of ending the store.
    signal(SIGXFSZ, SIG_IGN);

    CComm comm(ZOL_NVM_DEVICE_NAME, 0);
    if (comm.Register() != 0) {
        vl_SysLog(3, "NVM: registration failed\n");
        return 1;
    }
    // SIGTERM and SIGINT leave the bus in an orderly way once the store is
    // on it; until then (a registry that does not answer keeps the
    // registration waiting) they end the process at once.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    vl_SysLog(5, "NVM: keeping saved texts in %s\n", dir.c_str());
    NvmDevice device(&comm, &store);
    device.Recover(vl_GetSysTime());
    std::vector<char> buf(ZOL_COMM_MAX_PAYLOAD + 1);
    while (!g_stop) {
        unsigned long length = buf.size();
        ECommType_t type = ECommType_None;
        unsigned int waitMs = device.SaveUnderWay() ? kSavePollMs : kPollMs;
        if (comm.Receive(waitMs, buf.data(), &length, &type, ECommType_None) == 0 && type == ECommType_Data)
            device.Handle(buf.data(), length);
        device.Tick(vl_GetSysTime());
        SayPendingRepeatedLines();
    }
    SayWaitingRepeatedLines();
    comm.UnRegister();
    vl_SysLog(5, "NVM: stopped\n");
    return 0;
}
