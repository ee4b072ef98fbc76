// zolregistry: owns the well-known bus port. A registration (control code
// 100 naming a device) enters the name with the port the request came from,
// in its home slot or the first free overflow slot, and the whole device
// table (code 102) is then sent to every registered device, the newcomer last.
// The table is kept in a file under the run-time root: a registry started
// again takes back the devices still on the bus and sends them the table, so
// that the receiver goes on working and a device that starts later is known
// to all.
// A name held at another address by a process that is still alive (the
// very socket it registered from is still bound: the port number alone may
// since have gone to any other socket of the host) is not taken: the
// newcomer gets code 109 with the holder's entry, and nobody's table changes.
// A holder that has ended leaves its name to whoever asks next (a restarted
// device); a device asking again from its own address (after a registry
// restart) keeps it.
//
// Usage: zolregistry [--port P]   (P from 2001 to 60000; default: ZOL_KNOWN_PORT, else 45000)
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "devices/zolregistry/Registration.h"
#include "devices/zolregistry/TableFile.h"
#include "common/bus/Comm.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"

using zolregistry::Enter;
using zolregistry::HeldElsewhere;
using zolregistry::ParseRegistration;

namespace {

volatile sig_atomic_t g_bStop = 0;

void OnSignal(int) { g_bStop = 1; }

// The ports the programs on the bus take from ZOL_KNOWN_PORT
// (Comm_GetKnownPort): a registry elsewhere is never reached.
constexpr long kFirstPort = 2001;
constexpr long kLastPort = 60000;

int Usage(FILE* to = stderr)
{
    fprintf(to, "usage: zolregistry [--port P]   (P from 2001 to 60000; default: ZOL_KNOWN_PORT, else 45000)\n");
    if (to == stdout)
        fprintf(to, "The bus registry: every program of the receiver registers its devices here (UDP port P on\n"
                    "127.0.0.1) and gets the table of the devices on the bus. The table is kept under the run-time\n"
                    "root (ZOL20_PROC_PATH), so a registry started again takes back the devices still running.\n");
    return to == stdout ? 0 : 2;
}

// Datagrams that are no registration: said at the first of each kind and
// then once a minute with the count (a flood would fill the system log).
RepeatedLine g_aclRefusals[zolregistry::kRefusalKinds];
const char* const kRefusalText[zolregistry::kRefusalKinds] = {
    "", "bad header dropped", "short control message dropped", "registration with an unterminated name dropped"};

void NoteRefusal(zolregistry::RegistrationRefusal eWhy, unsigned int uiLen)
{
    if (eWhy == zolregistry::kNotRefused) return;
    uint32_t uiCount = 0;
    if (!g_aclRefusals[eWhy].Due(vl_GetSysTime(), &uiCount)) return;
    if (eWhy == zolregistry::kShortControl)
        vl_SysLog(3, "zolregistry: short control message (%u bytes) dropped; %u such since the last line\n", uiLen,
                  uiCount);
    else
        vl_SysLog(3, "zolregistry: %s; %u such since the last line\n", kRefusalText[eWhy], uiCount);
}

void SayPendingRefusals()
{
    for (int i = 1; i < zolregistry::kRefusalKinds; ++i) {
        uint32_t uiCount = 0;
        if (g_aclRefusals[i].Pending(vl_GetSysTime(), &uiCount))
            vl_SysLog(3, "zolregistry: %s; %u such since the last line\n", kRefusalText[i], uiCount);
    }
}

// One copy of the table to the socket at `port`, addressed to `slot`.
void SendTableTo(int iSock, const char* pcMsg, size_t uLen, int slot, const StCommDevEntry_t& e)
{
    StCommHeader_t stHead;
    memset(&stHead, 0, sizeof(stHead));
    stHead.uiMagic = ZOL_COMM_MAGIC;
    stHead.usLength = static_cast<uint16_t>(uLen);
    stHead.ullTime = vl_GetSysTime();
    stHead.usType = ECommType_Control;
    stHead.usDstIdx = static_cast<uint16_t>(slot);
    StUdpPart_t astParts[2] = {{&stHead, sizeof(stHead)}, {const_cast<char*>(pcMsg), static_cast<unsigned int>(uLen)}};
    if (vl_SendUDPMsg(iSock, astParts, 2, static_cast<unsigned short>(e.uiPort)) < 0)
        vl_SysLog(3, "zolregistry: table not sent to %s port %u\n", e.szName, e.uiPort);
}

// The table to every registered socket, the one at `newcomer` last: its
// registration ends when its copy arrives, and whatever it sends from then on
// must find every peer already knowing its name (a datagram on this host is
// in the peer's queue once its send returns, so the peers' copies are ahead
// of anything the newcomer sends).
void SendTable(int iSock, const StCommDevTable_t* pstTable, unsigned short newcomer)
{
    static char acMsg[sizeof(StCommHeader_t) + ZOL_COMM_DEV_TABLE_SIZE];
    StCommHeader_t stInner;
    memset(&stInner, 0, sizeof(stInner));
    stInner.uiMagic = ZOL_COMM_MAGIC;
    stInner.usLength = ZOL_COMM_DEV_TABLE_SIZE;
    stInner.ullTime = vl_GetSysTime();
    stInner.usType = ECommCtrl_DevTable;
    memcpy(acMsg, &stInner, sizeof(stInner));
    memcpy(acMsg + sizeof(stInner), pstTable, ZOL_COMM_DEV_TABLE_SIZE);

    // Names sharing a socket (a device and its "_rt" clone) get one copy.
    std::set<uint32_t> sent;
    int iNewcomer = -1;
    for (int i = 0; i < ZOL_COMM_DEV_SLOTS; ++i) {
        const StCommDevEntry_t& e = pstTable->astDev[i];
        if (e.uiPort == 0 || !sent.insert(e.uiPort).second) continue;
        if (e.uiPort == newcomer) {
            iNewcomer = i;
            continue;
        }
        SendTableTo(iSock, acMsg, sizeof(acMsg), i, e);
    }
    if (iNewcomer >= 0) SendTableTo(iSock, acMsg, sizeof(acMsg), iNewcomer, pstTable->astDev[iNewcomer]);
}

// Code 109 with the holder's entry to the refused newcomer.
void SendRefusal(int iSock, const StCommDevTable_t* pstTable, const char* pcName, unsigned short usTo)
{
    char acMsg[sizeof(StCommHeader_t) + sizeof(StCommDevEntry_t)];
    StCommHeader_t stInner;
    memset(&stInner, 0, sizeof(stInner));
    stInner.uiMagic = ZOL_COMM_MAGIC;
    stInner.usLength = sizeof(StCommDevEntry_t);
    stInner.ullTime = vl_GetSysTime();
    stInner.usType = ECommCtrl_Refused;
    memcpy(acMsg, &stInner, sizeof(stInner));
    memcpy(acMsg + sizeof(stInner), &pstTable->astDev[Comm_SearchNameIdx(pstTable, pcName)], sizeof(StCommDevEntry_t));
    StCommDevEntry_t stTo;
    memset(&stTo, 0, sizeof(stTo));
    stTo.uiPort = usTo;
    memcpy(stTo.szName, pcName, strlen(pcName));
    SendTableTo(iSock, acMsg, sizeof(acMsg), 0, stTo);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    long lPort = Comm_GetKnownPort();
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char* pcEnd = nullptr;
            errno = 0;
            lPort = strtol(argv[++i], &pcEnd, 0);
            // The programs on the bus find the registry only on a port they
            // take from ZOL_KNOWN_PORT; any other port leaves them asking
            // their default for good.
            if (errno != 0 || pcEnd == argv[i] || *pcEnd != '\0' || lPort < kFirstPort || lPort > kLastPort) {
                fprintf(stderr,
                        "zolregistry: --port %s refused: the bus's programs reach a registry only on a port from %ld "
                        "to %ld (ZOL_KNOWN_PORT); not started\n",
                        argv[i], kFirstPort, kLastPort);
                return 2;
            }
        } else {
            if (strcmp(argv[i], "--port") == 0) fprintf(stderr, "zolregistry: --port needs a port number\n");
            else fprintf(stderr, "zolregistry: unknown argument %s\n", argv[i]);
            return Usage();
        }
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    vl_OpenLog("zolregistry");
    int iSock = vl_InitUDPWithIP("127.0.0.1", static_cast<unsigned short>(lPort), 1);
    if (iSock < 0) {
        // Most often another receiver's registry: that bus is left alone.
        vl_SysLog(2, "zolregistry: cannot listen on 127.0.0.1:%ld (in use?); not started\n", lPort);
        fprintf(stderr, "zolregistry: cannot listen on 127.0.0.1:%ld: the port is in use (another bus?); not started\n",
                lPort);
        return 1;
    }
    static StCommDevTable_t stTable;
    static zolregistry::HolderSockets holders;
    const std::string strTableFile = zolregistry::TableFilePath(lPort);
    const int iTaken = zolregistry::LoadLiveTable(strTableFile, &stTable, &holders);
    if (iTaken >= 0) {
        vl_SysLog(2, "zolregistry: started again, %d device name(s) still on the bus taken back from %s\n", iTaken,
                  strTableFile.c_str());
        zolregistry::SaveTable(strTableFile, &stTable, holders);
        if (iTaken > 0) SendTable(iSock, &stTable, 0);
    }
    vl_SysLog(2, "zolregistry listening on port %ld\n", lPort);
    printf("zolregistry listening on port %ld\n", lPort);
    fflush(stdout);
    static char acPayload[65536];
    while (!g_bStop) {
        StCommHeader_t stHead;
        StUdpPart_t astParts[2] = {{&stHead, sizeof(stHead)}, {acPayload, sizeof(acPayload)}};
        unsigned short usFrom = 0;
        // The wait ends on a stop signal (poll is not resumed after one):
        // whoever stops the registry gets it back at once, not after the
        // rest of a receive timeout.
        pollfd stPoll{iSock, POLLIN, 0};
        SayPendingRefusals();
        if (poll(&stPoll, 1, 200) <= 0) continue;
        int r = vl_RcvUDPMsgFrom(iSock, astParts, 2, 1, &usFrom);
        if (r < 0) continue;
        char szName[ZOL_COMM_NAME_LEN];
        zolregistry::RegistrationRefusal eWhy = zolregistry::kNotRefused;
        if (!ParseRegistration(stHead, astParts[0].uiLen, acPayload, astParts[1].uiLen, szName, &eWhy)) {
            NoteRefusal(eWhy, astParts[1].uiLen);
            continue;
        }
        const unsigned int uiHolder = HeldElsewhere(&stTable, szName, usFrom);
        if (uiHolder != 0 && zolregistry::HolderAlive(uiHolder, holders.Inode(szName, uiHolder))) {
            vl_SysLog(3, "zolregistry: %s refused to port %u: held by the live port %u\n", szName, usFrom, uiHolder);
            SendRefusal(iSock, &stTable, szName, usFrom);
            continue;
        }
        int iSlot = Enter(&stTable, szName, usFrom);
        if (iSlot < 0) {
            vl_SysLog(3, "zolregistry: table full, %s not entered\n", szName);
            continue;
        }
        holders.Note(szName, usFrom, zolregistry::BoundSocketInode(usFrom));
        vl_SysLog(5, "zolregistry: %s at port %u in slot %d\n", szName, usFrom, iSlot);
        if (!zolregistry::SaveTable(strTableFile, &stTable, holders))
            vl_SysLog(3, "zolregistry: the table could not be kept in %s\n", strTableFile.c_str());
        SendTable(iSock, &stTable, usFrom);
    }
    vl_CloseUDP(iSock);
    return 0;
}
