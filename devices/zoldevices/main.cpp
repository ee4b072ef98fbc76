// zoldevices: the board's device processes that only take what the ports and
// ZOLMain send them, as one program on the bus.
//
//   zoldevices [NAME...]
//
// Registers every NAME (default: the RINEX logger "RINEX", the local
// recorder "LOCALRECORD", the network-port device "ICOM", the Ethernet
// device "ZolEthDev", the GPIO device "ZOLGPIODEV", the INS device
// "ZOLINSDev", the configuration device "ZOLRxconfigDev" and the telnet
// device "ZOLTelnetd", with the real-time channel "_rtLOCALRECORD" that the
// ports send the recorder's settings to) and takes every message sent to them. A command
// record (kind 0) is noted in the system log at level 6 with the device, the
// command identifier and the command text (its secrets masked); other messages (the GPIO state of
// every epoch, say) are taken silently. Nothing is answered: on the board
// these devices answer nothing the system waits for.
//
// One line "zoldevices on the bus: NAME..." goes to standard output once
// every name is registered. SIGTERM or SIGINT ends the process after
// leaving the bus.
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/bus/Comm.h"
#include "common/device/PortCommandText.h"
#include "common/device/ZolMsg.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "common/util/RepeatedLine.h"

namespace {

constexpr int kPollMs = 200;
constexpr const char* kDefaultNames[] = {"RINEX",     "LOCALRECORD", "ICOM",           "ZolEthDev",
                                         "ZOLGPIODEV", "ZOLINSDev",   "ZOLRxconfigDev", "ZOLTelnetd",
                                         "_rtLOCALRECORD"};

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// Messages too short for their header and command records whose size word
// disagrees with what arrived: said at the first of each and then once a
// minute with the count (a flood would fill the system log).
RepeatedLine g_clShort;
RepeatedLine g_clBadRecord;

// Notes a command record; anything shorter than a record, or whose size
// word disagrees with what arrived, is dropped and counted.
void Take(const char* device, const char* data, unsigned long length)
{
    if (length < ZOL_BUF_HEADER_SIZE) {
        SayRepeated(g_clShort, 3, "%s: message of %lu bytes dropped; %u such since the last line\r\n", device, length);
        return;
    }
    StBuf_t head;
    memcpy(&head, data, sizeof head);
    if (head.uiType != ECommDataTyp_USRCMD) return;
    if (head.uiSize != length || length < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE) {
        SayRepeated(g_clBadRecord, 3,
                    "%s: command record of %lu bytes (size word %u) dropped; %u such since the last line\r\n", device,
                    length, head.uiSize);
        return;
    }
    StCmdHeader_t rec;
    memcpy(&rec, data + ZOL_BUF_HEADER_SIZE, sizeof rec);
    // Logins and passwords (DATASERVERCONFIG, NETUPLOAD, ...) never reach the log.
    char text[sizeof rec.szCmdText + 8];
    MaskCommandSecrets(text, sizeof text, rec.szCmdText, sizeof rec.szCmdText);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
    char sender[sizeof head.szDevName + 1] = {};
    memcpy(sender, head.szDevName, strnlen(head.szDevName, sizeof head.szDevName));
    vl_SysLog(6, "%s: command %u from %s taken: %s\r\n", device, rec.uiCmdId, sender, text);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> names;
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: zoldevices [NAME...] (names of at most %d characters; default: the board's devices)\n",
               ZOL_COMM_NAME_LEN - 1);
        printf("Stands in for the board's devices that only take what the ports and ZOLMain send them (the\n"
               "RINEX logger, the local recorder, ...): registers each NAME on the bus and notes every command\n"
               "it gets in the system log.\n");
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' || strlen(argv[i]) >= ZOL_COMM_NAME_LEN) {
            if (argv[i][0] == '-') fprintf(stderr, "zoldevices: unknown option %s\n", argv[i]);
            else fprintf(stderr, "zoldevices: device name %s has more than %d characters\n", argv[i], ZOL_COMM_NAME_LEN - 1);
            fprintf(stderr, "usage: zoldevices [NAME...] (names of at most %d characters; default: the board's devices)\n",
                    ZOL_COMM_NAME_LEN - 1);
            return 2;
        }
        names.emplace_back(argv[i]);
    }
    if (names.empty()) names.assign(std::begin(kDefaultNames), std::end(kDefaultNames));

    vl_OpenLog("zoldevices");

    // One endpoint (and socket) per name, so that a message is known by the
    // name it was sent to.
    std::vector<std::unique_ptr<CComm>> ends;
    std::string said;
    for (const std::string& n : names) {
        auto c = std::make_unique<CComm>(n.c_str(), 0);
        if (c->Register() != 0) {
            vl_SysLog(3, "zoldevices: %s could not register\r\n", n.c_str());
            fprintf(stderr, "zoldevices: %s could not register\n", n.c_str());
            return 1;
        }
        ends.push_back(std::move(c));
        said += " " + n;
    }
    // SIGTERM and SIGINT leave the bus in an orderly way once every name is
    // on it; until then (a registry that does not answer keeps a
    // registration waiting) they end the process at once.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    printf("zoldevices on the bus:%s\n", said.c_str());
    fflush(stdout);
    vl_SysLog(5, "zoldevices: on the bus:%s\r\n", said.c_str());

    std::vector<pollfd> fds(ends.size());
    std::vector<char> buf(ZOL_COMM_MAX_PAYLOAD + 1);
    // What reached an end while the others registered is taken first: a
    // message kept by a registration does not wake the poll below.
    for (auto& c : ends) {
        unsigned long length = buf.size() - 1;
        ECommType_t type = ECommType_None;
        while (!g_stop && c->Receive(1, buf.data(), &length, &type, ECommType_None) == 0) {
            if (type == ECommType_Data) Take(c->GetName(), buf.data(), length);
            length = buf.size() - 1;
        }
    }
    while (!g_stop) {
        SayPendingRepeatedLines(); // counts whose minute is up, also while nothing comes
        for (size_t i = 0; i < ends.size(); ++i) fds[i] = {ends[i]->GetHandle()->iSocket, POLLIN, 0};
        if (poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
        for (size_t i = 0; i < ends.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            unsigned long length = buf.size() - 1;
            ECommType_t type = ECommType_None;
            if (ends[i]->Receive(1, buf.data(), &length, &type, ECommType_None) != 0) continue;
            if (type == ECommType_Data) Take(ends[i]->GetName(), buf.data(), length);
        }
    }
    SayWaitingRepeatedLines();
    for (auto& c : ends) c->UnRegister();
    return 0;
}
