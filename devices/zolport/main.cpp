// zolport: a port process on the bus.
//
//   zolport NAME --tcp ADDRESS:PORT [--idle SECONDS] [--once-wait MS] [--load]
//   zolport NAME --stdio [--once-wait MS] [--load]
//
// Registers NAME (and "_rt" + NAME) on the bus and runs the port device base
// CZolDeviceIO. With --tcp the physical port is a TCP listener on ADDRESS
// (an IPv4 address such as 127.0.0.1; PORT 0 picks a free port): one client
// at a time, whose bytes are framed into command texts and correction frames
// and who receives the port's output. A further client is served when the
// one connected has been idle for the idle time (--idle SECONDS, default
// 10; the idle client is told so and closed): no line of it waits or runs,
// no answer to it is still to come or to be written, and it has sent
// nothing since; the time runs from its last answer written or its last
// byte read, whichever is later. Otherwise the newcomer is told in one line
// that the port is busy and closed. A client is served only while it
// takes its output: what a slow reader has not yet taken waits in the
// port (nothing else waits for it), and one that leaves 16 MiB untaken is
// closed (its output is dropped, said once in the system log) once what it
// has sent so far is read. Every line that has reached the port is run, in
// order, whether or not its client is still there; its answers go to that
// client only. A client that closes or resets its connection has every line
// it sent before run: its output is dropped, but the connection is read to
// its end, and a new client is served once that end is read. A client that
// has closed its writing side gets every answer (a ONCE log's output among
// them), then the port closes the connection; a new client waits until then
// (one that comes while its paste is still being read is told the port is
// busy; once every answer is out, the one that has ended its input gives
// way at once, output it has not yet taken dropped). While
// 1024 lines read wait to be run, the port reads no more of its client (who
// waits in its own send) and reads on as they are run: a paste is never
// refused for its length. With --stdio
// standard input is read and output goes to
// standard output. --load asks the NVM device for the port's saved commands
// at start; until they are loaded (or the NVM device has not answered for
// 10 s) the port writes nothing and takes no input: what is typed meanwhile
// waits and runs after them.
//
// With --tcp one line "zolport NAME listening on ADDRESS:PORT" goes to
// standard output once the listener and the bus are ready and the saved
// commands are loaded: from then on a typed line is answered. SIGTERM or SIGINT
// ends the process after leaving the bus. --once-wait MS sets how long the
// output of a LOG ... ONCE typed on the port is waited for (default 10 s).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/cmd/cp_serial.h"
#include "common/device/ZolDeviceIO.h"
#include "common/parser/CmdHeader.h"
#include "osal/osal.h"

namespace {

constexpr int kPollMs = 100;
constexpr uint64_t kDefaultIdleMs = 10000;
// How long a turned-away newcomer is given to close its side.
constexpr uint64_t kTurnAwayLingerMs = 200;
// Turned-away connections that linger at most at once.
constexpr size_t kMaxClosing = 8;
constexpr uint32_t kSerialConfigId = 4; // COM, CONFIG COMn
constexpr int kClientRcvBuf = 16384;   // the kernel doubles it
// Output a client may leave untaken before it counts as reading nothing.
constexpr size_t kMaxQueued = 16u << 20;

// Set by the signal handler, read by both port threads and the main loop.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");
// Readable from the first stop request on (never read back), so that every
// wait on it, the main loop's and the reader's, ends at once.
int g_iStopFd = -1;

void OnSignal(int)
{
    // The interrupted code may be about to read errno.
    const int iSavedErrno = errno;
    g_stop = 1;
    if (g_iStopFd >= 0) {
        const uint64_t one = 1;
        ssize_t n = write(g_iStopFd, &one, sizeof(one));
        (void)n;
    }
    errno = iSavedErrno;
}

// Waits up to ms for a stop request; true once one has come.
bool WaitForStop(int ms)
{
    if (g_stop) return true;
    pollfd p = {g_iStopFd, POLLIN, 0};
    if (g_iStopFd < 0) vl_SleepTask(ms);
    else poll(&p, 1, ms);
    return g_stop != 0;
}

class CZolPort : public CZolDeviceIO {
public:
    ~CZolPort() override
    {
        if (m_iClient >= 0) close(m_iClient);
        if (m_iListen >= 0) close(m_iListen);
        for (const Closing& c : m_vecClosing) close(c.fd);
        if (m_iWakeFd >= 0) close(m_iWakeFd);
    }

    // Binds the listener; false with a message on failure.
    bool OpenTcp(const std::string& address, int port)
    {
        m_iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_iListen < 0) return false;
        int one = 1;
        setsockopt(m_iListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
            fprintf(stderr, "zolport: bad address %s\n", address.c_str());
            return false;
        }
        // What a client has sent and the port has not yet read stays small:
        // a client that writes faster than its lines are served waits in its
        // own send, and a client that leaves leaves little behind.
        int iRcvBuf = kClientRcvBuf;
        setsockopt(m_iListen, SOL_SOCKET, SO_RCVBUF, &iRcvBuf, sizeof(iRcvBuf));
        if (bind(m_iListen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(m_iListen, 4) != 0) {
            fprintf(stderr, "zolport: cannot listen on %s:%d: %s\n", address.c_str(), port, strerror(errno));
            return false;
        }
        socklen_t len = sizeof(sa);
        getsockname(m_iListen, reinterpret_cast<sockaddr*>(&sa), &len);
        m_iPort = ntohs(sa.sin_port);
        return true;
    }
    int Port() const { return m_iPort; }
    void UseStdio() { m_bStdio = true; }

    int ReadPHYDevice(char* buffer, int size) override
    {
        if (buffer == nullptr || size <= 0) return 0;
        // Stopping: nothing more is taken, and the reader thread is not
        // held in a wait.
        if (g_stop) return 0;
        if (m_bStdio) return ReadStdin(buffer, size);
        return TendPort(buffer, size);
    }

    // The lines read wait at their bound: the client is not read (TCP holds
    // what it sends meanwhile), all else goes on (newcomers, its output, the
    // end of a client that has gone) until the bus thread has taken some.
    void WaitForInputRoom() override
    {
        if (g_stop) return;
        if (m_bStdio) ReadStdin(nullptr, 0);
        else TendPort(nullptr, 0);
    }

    void OnInputRoom() override { Wake(); }
    // How long a client may send nothing before it yields the port to one
    // that asks for it.
    void SetIdleMs(uint64_t ms) { m_ullIdleMs = ms; }

    // The client's output. What the connection does not take at once waits
    // in the port's own queue, so that a slow reader holds up nothing (the
    // bus, new connections) and loses nothing; a client that lets more than
    // kMaxQueued bytes pile up takes no output at all and is closed.
    int WritePHYDevice(char const* data, int length) override { return WriteTo(0, data, length); }

    // An answer: to the client of generation `conn` only.
    int WriteConnection(uint64_t conn, const char* data, int length) override
    {
        if (m_bStdio) return WriteTo(0, data, length);
        return WriteTo(conn, data, length);
    }

    void OnInputAnswered(uint64_t conn) override
    {
        // The newest such connection is kept: the word on one that went
        // before (its answers dropped when a LOG's word came late) must not
        // hide that of the client being served.
        uint64_t ullSeen = m_ullAnsweredGen.load();
        while (conn > ullSeen && !m_ullAnsweredGen.compare_exchange_weak(ullSeen, conn)) {
        }
        Wake();
    }

    // What WritePHYDevice writes, to the client of generation `conn` (0: the
    // one connected); -1 when that client is not connected.
    int WriteTo(uint64_t conn, char const* data, int length)
    {
        if (data == nullptr || length <= 0) return 0;
        std::lock_guard<std::mutex> writeLock(m_writeMutex);
        if (m_bStdio) {
            int done = 0;
            while (done < length) {
                ssize_t n = write(STDOUT_FILENO, data + done, static_cast<size_t>(length - done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<int>(n);
            }
            return done;
        }
        uint64_t ullGen = 0;
        const int fd = ClientCopy(&ullGen);
        if (fd < 0) return conn != 0 ? -1 : 0; // nobody listening
        if (conn != 0 && conn != ullGen) {
            close(fd);
            return -1;
        }
        bool bGone = !FlushLocked(fd);
        size_t uSent = 0;
        if (!bGone && m_strQueued.size() == m_uQueueHead) {
            ssize_t n;
            do {
                n = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            if (n > 0) uSent = static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) bGone = true; // reset, or closed here
        }
        if (!bGone && uSent < static_cast<size_t>(length)) m_strQueued.append(data + uSent, length - uSent);
        if (!bGone) {
            m_ullAccepted += static_cast<uint64_t>(length);
            // An answer is written once the connection has taken its last
            // byte: the client is idle from then on at the earliest.
            if (conn != 0) m_ullAnswerEnd = m_ullAccepted;
            NoteTaken(uSent);
        }
        m_bOutPending.store(m_strQueued.size() > m_uQueueHead);
        close(fd);
        const bool bStalled = !bGone && m_strQueued.size() - m_uQueueHead > kMaxQueued;
        if (bGone || bStalled) ClientGone(ullGen, bStalled);
        return length;
    }

    // Sends what waits in the queue as far as the connection takes it (the
    // reader thread, when the connection has room again).
    void FlushQueued()
    {
        std::lock_guard<std::mutex> writeLock(m_writeMutex);
        uint64_t ullGen = 0;
        const int fd = ClientCopy(&ullGen);
        if (fd < 0) return;
        const bool bGone = !FlushLocked(fd);
        m_bOutPending.store(m_strQueued.size() > m_uQueueHead);
        close(fd);
        if (bGone) ClientGone(ullGen, false);
    }

    // Every message goes to the default handling of the base. A serial
    // setting for this port is kept first as the port's "COM" setting, as
    // the board's port process keeps it (the TCP stand-in has no line to
    // set up).
    int ProcessMsg(StBuf_t* msg) override
    {
        if (msg != nullptr && msg->uiType == ECommDataTyp_USRCMD &&
            msg->uiSize >= ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof(StSerialConfig_t)) {
            StCmdHeader_t cmd;
            memcpy(&cmd, ZolBufBody(msg), sizeof(cmd));
            StSerialConfig_t cfg;
            memcpy(&cfg, ZolBufBody(msg) + ZOL_CMD_HEADER_SIZE, sizeof(cfg));
            cfg.szPort[sizeof(cfg.szPort) - 1] = '\0';
            if (cmd.uiCmdId == kSerialConfigId && strcmp(cfg.szPort, GetDevName()) == 0) {
                const size_t n = strnlen(cmd.szCmdText, sizeof(cmd.szCmdText));
                m_clSaveConfig.Dispose(cmd.szCmdText, static_cast<int>(n), m_szDevName, m_szDevName,
                                       CZolSaveConfig::ESaveType_Cmd, CZolSaveConfig::ESaveFormat_0, "COM");
            }
        }
        return 1;
    }

private:
    // Ends the reader's wait at once.
    void Wake()
    {
        const uint64_t one = 1;
        ssize_t n = write(m_iWakeFd, &one, sizeof(one));
        (void)n;
    }

    // One wait of the reader on the listener, the client and the wake-ups:
    // the bytes read from the client (`buffer` null: the client is not read
    // this time), 0 when none.
    int TendPort(char* buffer, int size)
    {
        const bool bRead = buffer != nullptr && size > 0;
        pollfd fds[4 + kMaxClosing];
        int n = 0;
        const int iClient = m_iClient;
        // The output side found the client gone (reset, or reading
        // nothing): its output is dropped, but what it sent before is read
        // to the end of its connection, and every whole line of it is run;
        // a newcomer waits until then.
        const bool bGone = iClient >= 0 && m_bClientGone.load();
        if (bGone && m_bInputEnded) {
            DropClient(iClient, "client left");
            return 0;
        }
        if (bGone && bRead && m_bClientStalled.load()) {
            // One that takes no output may never end its connection, nor
            // stop sending: it is let go once what it had sent when it was
            // found stalled is read (what it sends later is not waited for).
            if (m_iStalledLeft < 0) {
                int iWaiting = 0;
                m_iStalledLeft = ioctl(iClient, FIONREAD, &iWaiting) == 0 ? iWaiting : 0;
            }
            if (m_iStalledLeft > 0) {
                const ssize_t k = recv(iClient, buffer, static_cast<size_t>(std::min(size, m_iStalledLeft)),
                                       MSG_DONTWAIT);
                if (k > 0) {
                    m_iStalledLeft -= static_cast<int>(k);
                    return static_cast<int>(k);
                }
                if (k < 0 && errno == EINTR) return 0;
            }
            DropClient(iClient, "client left");
            return 0;
        }
        if (iClient >= 0 && m_bInputEnded && m_ullAnsweredGen.load() == m_ullClientGen && !m_bOutPending.load()) {
            // Closed its writing side, and has every answer.
            DropClient(iClient, "client left");
            return 0;
        }
        // A client that has reset its connection with bytes still to read
        // is treated alike: a newcomer is served once they are read, not
        // turned away as if the port were busy. (One that has only closed
        // its writing side, `nc -N` with a paste, still reads its answers.)
        // One that has closed its writing side keeps the port until its
        // every answer (a ONCE log's output among them) is out.
        const bool bEnding = bGone || (iClient >= 0 && !m_bInputEnded && PeerHasReset(iClient)) ||
                             (iClient >= 0 && m_bInputEnded && m_ullAnsweredGen.load() != m_ullClientGen);
        int iListenAt = -1;
        if (!bEnding) {
            iListenAt = n;
            fds[n++] = {m_iListen, POLLIN, 0};
        }
        // With output waiting, room on the connection is looked for too; a
        // client whose input has ended is read no more, but its end is
        // watched for.
        int iClientAt = -1;
        if (iClient >= 0) {
            const short events = static_cast<short>((bRead && !m_bInputEnded ? POLLIN : 0) |
                                                    (!bGone && m_bOutPending.load() ? POLLOUT : 0));
            if (events != 0 || m_bInputEnded) {
                iClientAt = n;
                fds[n++] = {iClient, events, 0};
            }
        }
        if (g_iStopFd >= 0) fds[n++] = {g_iStopFd, POLLIN, 0};
        const int iWakeAt = n;
        fds[n++] = {m_iWakeFd, POLLIN, 0};
        const int iClosingAt = n;
        for (const Closing& c : m_vecClosing) fds[n++] = {c.fd, POLLIN, 0};
        const int iReady = poll(fds, static_cast<nfds_t>(n), ClosingWaitMs(kPollMs));
        if (iReady > 0) TendClosing(fds + iClosingAt, n - iClosingAt);
        if (!m_vecClosing.empty()) TendClosing(nullptr, 0);
        if (iReady <= 0 || g_stop) return 0;
        if (fds[iWakeAt].revents & POLLIN) {
            uint64_t ullCount = 0;
            ssize_t k = read(m_iWakeFd, &ullCount, sizeof(ullCount));
            (void)k;
        }
        const short got = iClientAt >= 0 ? fds[iClientAt].revents : 0;
        if (got & POLLOUT) FlushQueued();
        // The connected client first: its data, or the end of its connection,
        // is taken before a new connection is looked at, so that a client that
        // closes and connects again at once finds the port free.
        if (m_bInputEnded && (got & (POLLHUP | POLLERR))) {
            DropClient(iClient, "client left");
        } else if (bRead && !m_bInputEnded && (got & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t k = recv(iClient, buffer, static_cast<size_t>(size), 0);
            if (k > 0) {
                m_ullLastInputMs = vl_GetSysTime();
                return static_cast<int>(k);
            }
            if (k < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
            if (k == 0 && !bGone) {
                // The client has closed its writing side (or the whole
                // connection): its lines are answered first.
                m_bInputEnded = true;
                InputEnded(m_ullClientGen);
                return 0;
            }
            // The end of a connection whose client has gone, or a reset
            // after the last byte it sent.
            DropClient(iClient, "client left");
        }
        if (iListenAt >= 0 && (fds[iListenAt].revents & POLLIN)) Accept();
        return 0;
    }

    // The client has reset the connection (what it sent before may still
    // wait to be read).
    static bool PeerHasReset(int fd)
    {
        tcp_info stInfo;
        socklen_t len = sizeof(stInfo);
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &stInfo, &len) != 0) return false;
        return stInfo.tcpi_state == TCP_CLOSE;
    }

    // Takes a waiting connection. With a client connected it is served only
    // when that client has ended its connection or has been idle for the
    // idle time (ClientIdle; it is then told so and closed); otherwise the
    // newcomer is told in one line why and closed.
    void Accept()
    {
        int iOld = m_iClient;
        ssize_t peek = -1;
        int iPeekErr = EAGAIN;
        if (iOld >= 0) {
            char c;
            peek = recv(iOld, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            iPeekErr = errno;
            if (peek == 0 && !m_bInputEnded) {
                // Its input has just ended: it gets its answers first, and
                // the newcomer waits (TendPort).
                m_bInputEnded = true;
                InputEnded(m_ullClientGen);
                return;
            }
        }
        int fd = accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        if (iOld >= 0) {
            errno = iPeekErr;
            if (peek == 0 || (peek < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                DropClient(iOld, "client left");
            } else if (peek < 0 && ClientIdle()) {
                char szLine[160];
                int len = snprintf(szLine, sizeof(szLine),
                                   "zolport %s: idle for %llu s, the port goes to another client\r\n",
                                   GetDevName(), static_cast<unsigned long long>(m_ullIdleMs / 1000));
                // Said if it fits; a client that reads nothing is not waited for.
                send(iOld, szLine, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
                DropClient(iOld, "idle client gave way");
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_iClient < 0) {
                m_iClient = fd;
                ++m_ullClientGen;
                m_bClientGone.store(false);
                m_bClientStalled.store(false);
                m_iStalledLeft = -1;
                m_bInputEnded = false;
                m_ullLastInputMs = vl_GetSysTime();
                InputFrom(m_ullClientGen);
                vl_SysLog(5, "%s: client connected\n", GetDevName());
                return;
            }
        }
        // Outside the lock the output side takes for every write: a newcomer
        // never holds up the client being served.
        char szLine[160];
        int len = snprintf(szLine, sizeof(szLine), "zolport %s: busy, another client is connected\r\n", GetDevName());
        TurnAway(fd, szLine, static_cast<size_t>(len));
        vl_SysLog(5, "%s: second client turned away\n", GetDevName());
    }

    // Tells a newcomer why in one line and closes its connection. A
    // connection closed with bytes of the client unread is reset, and the
    // reset takes the line with it on the client's side (`echo LINE | nc`
    // writes at once): what it sent is read first, the line written and the
    // write side shut (the client reads the line and then the end). What it
    // sends meanwhile is read, without waiting, by the reader's own poll
    // until it closes or for kTurnAwayLingerMs at most (TendClosing): the
    // client being served never waits for a newcomer.
    void TurnAway(int fd, const char* line, size_t len)
    {
        char sink[4096];
        while (recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
        }
        send(fd, line, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(fd, SHUT_WR);
        if (m_vecClosing.size() >= kMaxClosing) {
            // Newcomers in a crowd: the oldest is closed now.
            close(m_vecClosing.front().fd);
            m_vecClosing.erase(m_vecClosing.begin());
        }
        m_vecClosing.push_back({fd, vl_GetSysTime() + kTurnAwayLingerMs});
    }

    // The poll time of the reader: shorter while a turned-away connection
    // lingers, so that it is closed on time.
    int ClosingWaitMs(int ms) const
    {
        const uint64_t now = vl_GetSysTime();
        for (const Closing& c : m_vecClosing) {
            const uint64_t left = c.until > now ? c.until - now : 0;
            if (left < static_cast<uint64_t>(ms)) ms = static_cast<int>(left);
        }
        return ms;
    }

    // Reads what the lingering connections sent (`fds`: their poll results,
    // in the order of m_vecClosing, or null) and closes those that have
    // ended or whose time is up.
    void TendClosing(const pollfd* fds, int count)
    {
        const uint64_t now = vl_GetSysTime();
        std::vector<Closing> keep;
        for (size_t i = 0; i < m_vecClosing.size(); ++i) {
            const Closing& c = m_vecClosing[i];
            bool bEnded = c.until <= now;
            if (!bEnded && fds != nullptr && static_cast<int>(i) < count && fds[i].fd == c.fd &&
                (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char sink[4096];
                const ssize_t n = recv(c.fd, sink, sizeof(sink), MSG_DONTWAIT);
                bEnded = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
            }
            if (bEnded)
                close(c.fd);
            else
                keep.push_back(c);
        }
        m_vecClosing.swap(keep);
    }

    // A copy of the connected client's descriptor (the connection may be
    // closed meanwhile, and its number must not reach another), -1 when
    // none; the queue of a client before it is dropped. Under m_writeMutex.
    int ClientCopy(uint64_t* gen)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_iClient < 0 || m_bClientGone.load()) return -1;
        if (m_ullQueueGen != m_ullClientGen) {
            m_strQueued.clear();
            m_uQueueHead = 0;
            m_ullQueueGen = m_ullClientGen;
            m_ullAccepted = m_ullTaken = m_ullAnswerEnd = m_ullAnswerWrittenMs = 0;
        }
        *gen = m_ullClientGen;
        return fcntl(m_iClient, F_DUPFD_CLOEXEC, 0);
    }

    // Sends the queue without waiting; false when the connection is gone.
    // Under m_writeMutex.
    bool FlushLocked(int fd)
    {
        while (m_uQueueHead < m_strQueued.size()) {
            ssize_t n = send(fd, m_strQueued.data() + m_uQueueHead, m_strQueued.size() - m_uQueueHead,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                m_uQueueHead += static_cast<size_t>(n);
                NoteTaken(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return false;
        }
        if (m_uQueueHead == m_strQueued.size()) {
            m_strQueued.clear();
            m_uQueueHead = 0;
        } else if (m_uQueueHead > kMaxQueued / 2) {
            m_strQueued.erase(0, m_uQueueHead);
            m_uQueueHead = 0;
        }
        return true;
    }

    // From the output side: the client of generation `gen` is gone or takes
    // nothing. The writing side of its connection is shut at once (a write
    // waiting on it ends); the reader thread, which owns the input, reads
    // what the client sent to the end and then closes it.
    void ClientGone(uint64_t gen, bool stalled)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ullClientGen != gen || m_iClient < 0 || m_bClientGone.load()) return;
        m_bClientStalled.store(stalled);
        m_bClientGone.store(true);
        // What it took: what its connection was given, less what still
        // waits in this side's system for it.
        int iUnread = 0;
        if (ioctl(m_iClient, SIOCOUTQ, &iUnread) != 0 || iUnread < 0) iUnread = 0;
        const uint64_t ullTook = m_ullTaken > static_cast<uint64_t>(iUnread) ? m_ullTaken - iUnread : 0;
        shutdown(m_iClient, SHUT_WR);
        // The reader may be waiting on the client's output alone.
        Wake();
        if (!stalled) return;
        char szWhy[160];
        snprintf(szWhy, sizeof(szWhy), "client took %llu bytes of its output, then no more; closed",
                 static_cast<unsigned long long>(ullTook));
        m_strStalledWhy = szWhy;
        vl_SysLog(4, "%s: client takes no more output: it took %llu bytes, then none while %zu bytes waited; its "
                     "output is dropped and the connection closed\n",
                  GetDevName(), static_cast<unsigned long long>(ullTook), m_strQueued.size() - m_uQueueHead);
    }

    // Bytes of output the connection has taken (under m_writeMutex).
    void NoteTaken(size_t n)
    {
        m_ullTaken += n;
        if (m_ullAnswerEnd != 0 && m_ullTaken >= m_ullAnswerEnd) {
            m_ullAnswerWrittenMs = vl_GetSysTime();
            m_ullAnswerEnd = 0;
        }
    }

    // The client connected has been idle for the idle time: no line of it
    // waits or runs, no answer to it is still to come or to be written, and
    // it has sent nothing since the idle time before its last answer was
    // written (reader thread).
    bool ClientIdle()
    {
        uint64_t ullSince = m_ullLastInputMs;
        uint64_t ullOut = 0;
        if (ConnectionBusy(m_ullClientGen, &ullOut)) return false;
        ullSince = std::max(ullSince, ullOut);
        {
            std::lock_guard<std::mutex> writeLock(m_writeMutex);
            if (m_ullQueueGen == m_ullClientGen) {
                if (m_ullAnswerEnd != 0) return false;
                ullSince = std::max(ullSince, m_ullAnswerWrittenMs);
            }
        }
        return vl_GetSysTime() - ullSince >= m_ullIdleMs;
    }

    void DropClient(int fd, const char* why)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_iClient != fd) return;
        shutdown(m_iClient, SHUT_RDWR); // ends a write waiting on a copy
        close(m_iClient);
        m_iClient = -1;
        // What the client typed without finishing its line leaves with it;
        // its whole lines are run.
        if (!m_bInputEnded) InputEnded(m_ullClientGen);
        m_bInputEnded = false;
        vl_SysLog(5, "%s: %s\n", GetDevName(),
                  m_bClientGone.load() && m_bClientStalled.load() ? m_strStalledWhy.c_str() : why);
    }

    // Standard input (`buffer` null: not read this time, the lines read
    // wait at their bound).
    int ReadStdin(char* buffer, int size)
    {
        if (m_bStdinEnd) {
            WaitForStop(kPollMs);
            return 0;
        }
        const bool bRead = buffer != nullptr && size > 0;
        pollfd fds[3] = {{m_iWakeFd, POLLIN, 0}, {g_iStopFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // A negative descriptor (no stop request possible yet) is passed over.
        const int n = poll(fds, bRead ? 3 : 2, kPollMs);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            uint64_t ullCount = 0;
            ssize_t k = read(m_iWakeFd, &ullCount, sizeof(ullCount));
            (void)k;
        }
        if (n <= 0 || !bRead || !(fds[2].revents & (POLLIN | POLLHUP | POLLERR))) return 0;
        ssize_t got = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
        if (got > 0) return static_cast<int>(got);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
        m_bStdinEnd = true; // output goes on after the input has ended
        return 0;
    }

    // Turned-away connections that are read until they close (reader
    // thread only).
    struct Closing {
        int fd;
        uint64_t until;
    };
    std::vector<Closing> m_vecClosing;
    std::mutex m_mutex;      // the connection: m_iClient and its generation
    std::mutex m_writeMutex; // one writer at a time
    uint64_t   m_ullClientGen = 0;
    // Output the connection has not yet taken (from m_uQueueHead on), for
    // the client of generation m_ullQueueGen; under m_writeMutex.
    std::string m_strQueued;
    size_t     m_uQueueHead = 0;
    uint64_t   m_ullQueueGen = 0;
    // Of that client: the bytes of output accepted and those its connection
    // took, where its last answer not yet taken ends (0: none), and when its
    // last answer was taken whole.
    uint64_t   m_ullAccepted = 0;
    uint64_t   m_ullTaken = 0;
    uint64_t   m_ullAnswerEnd = 0;
    uint64_t   m_ullAnswerWrittenMs = 0;
    // What a client let go for reading nothing is said to have taken
    // (under m_mutex).
    std::string m_strStalledWhy;
    std::atomic<bool> m_bOutPending{false};
    std::atomic<bool> m_bClientGone{false};
    std::atomic<bool> m_bClientStalled{false};
    // The client has closed its writing side (reader thread).
    bool       m_bInputEnded = false;
    // Of a stalled client, the bytes still to read before it is let go (-1:
    // not yet counted; reader thread).
    int        m_iStalledLeft = -1;
    // The generation whose every line is answered (from the bus thread),
    // and the wake-up of the reader's poll for it.
    std::atomic<uint64_t> m_ullAnsweredGen{0};
    int        m_iWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int        m_iListen = -1;
    int        m_iClient = -1;
    int        m_iPort = 0;
    bool       m_bStdio = false;
    bool       m_bStdinEnd = false;
    uint64_t   m_ullLastInputMs = 0;
    uint64_t   m_ullIdleMs = kDefaultIdleMs;
};

int Usage(FILE* to = stderr)
{
    fprintf(to,
            "usage: zolport NAME --tcp ADDRESS:PORT [--idle SECONDS] [--once-wait MS] [--load]\n"
            "       zolport NAME --stdio [--once-wait MS] [--load]\n");
    if (to == stdout)
        fprintf(to,
                "A port of the receiver (COM1, COM2, ...) on the bus: what its client types is run as commands,\n"
                "correction frames go to the receiver, and the port's logs and answers go back to the client.\n"
                "  NAME                 the port's name, 1 to 28 characters (COM1, COM2, ICOM1, ...)\n"
                "  --tcp ADDRESS:PORT   the port is a TCP listener on ADDRESS (an IPv4 address such as\n"
                "                       127.0.0.1), PORT 0 to 65535 (0: a free port); one client at a time.\n"
                "                       \"zolport NAME listening on ADDRESS:PORT\" on standard output says it is ready\n"
                "  --stdio              the port reads standard input and writes standard output\n"
                "  --idle SECONDS       a client idle this long (default 10: nothing sent, every line run and\n"
                "                       answered) gives way to a new one; otherwise a new one is told the\n"
                "                       port is busy\n"
                "  --once-wait MS       how long the output of a LOG ... ONCE typed here is waited for\n"
                "                       (default 10000); past it that request has ended for the port\n"
                "  --load               load the port's saved commands from the NVM device first\n"
                "Settings: ZOL_KNOWN_PORT (bus registry port), ZOL20_PROC_PATH (run-time root),\n"
                "ZOL_SYSLOG_FILE (system log, default <root>/syslog.txt). SIGTERM or SIGINT ends it.\n");
    return to == stdout ? 0 : 2;
}

// A wrong argument: named in one line on stderr, status 2.
int Wrong(const char* what, const char* value)
{
    fprintf(stderr, "zolport: %s, not %s\n", what, value);
    return 2;
}

// Made on first use, once the arguments are good: making the port sets up
// its NVM folder, which --help or a wrong argument must not do.
CZolPort& ThePort()
{
    static CZolPort port;
    return port;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    // The port's NAME comes first: an option there is a wrong one, never a
    // port of that name.
    if (argc >= 2 && argv[1][0] == '-') {
        fprintf(stderr, "zolport: unknown option %s (the port's NAME comes first)\n", argv[1]);
        return Usage();
    }
    if (argc < 3) {
        if (argc < 2) fprintf(stderr, "zolport: no port NAME given\n");
        else fprintf(stderr, "zolport: %s needs --tcp ADDRESS:PORT or --stdio\n", argv[1]);
        return Usage();
    }
    const char* pcName = argv[1];
    if (strlen(pcName) == 0 || strlen(pcName) > 28) {
        fprintf(stderr, "zolport: port name must have 1 to 28 characters: %s\n", pcName);
        return 2;
    }
    std::string strAddr;
    int iPort = -1;
    bool bStdio = false;
    int iLoad = 0;
    uint64_t ullIdleMs = 0;
    uint64_t ullOnceWaitMs = 0;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--tcp" || a == "--idle" || a == "--once-wait") && i + 1 >= argc) {
            fprintf(stderr, "zolport: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "--tcp") {
            std::string v = argv[++i];
            size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0)
                return Wrong("--tcp needs ADDRESS:PORT (127.0.0.1:3001)", v.c_str());
            strAddr = v.substr(0, colon);
            in_addr stAddr{};
            if (inet_pton(AF_INET, strAddr.c_str(), &stAddr) != 1)
                return Wrong("--tcp needs an IPv4 ADDRESS such as 127.0.0.1 before the colon", v.c_str());
            char* pcEnd = nullptr;
            long p = strtol(v.c_str() + colon + 1, &pcEnd, 10);
            if (*pcEnd != '\0' || pcEnd == v.c_str() + colon + 1 || p < 0 || p > 65535)
                return Wrong("--tcp needs a PORT from 0 to 65535 after the colon", v.c_str());
            iPort = static_cast<int>(p);
        } else if (a == "--idle") {
            char* pcEnd = nullptr;
            double d = strtod(argv[++i], &pcEnd);
            if (*pcEnd != '\0' || pcEnd == argv[i] || !(d > 0) || d > 86400)
                return Wrong("--idle needs seconds above 0, at most 86400", argv[i]);
            ullIdleMs = static_cast<uint64_t>(d * 1000);
        } else if (a == "--once-wait") {
            char* pcEnd = nullptr;
            const long ms = strtol(argv[++i], &pcEnd, 10);
            if (*pcEnd != '\0' || pcEnd == argv[i] || ms < 1 || ms > 3600000)
                return Wrong("--once-wait needs milliseconds from 1 to 3600000", argv[i]);
            ullOnceWaitMs = static_cast<uint64_t>(ms);
        } else if (a == "--stdio") {
            bStdio = true;
        } else if (a == "--load") {
            iLoad = 1;
        } else {
            fprintf(stderr, "zolport: unknown argument %s\n", a.c_str());
            return Usage();
        }
    }
    if (bStdio && iPort >= 0) {
        fprintf(stderr, "zolport: --tcp and --stdio: one of them, not both\n");
        return 2;
    }
    if (!bStdio && iPort < 0) {
        fprintf(stderr, "zolport: %s needs --tcp ADDRESS:PORT or --stdio\n", pcName);
        return Usage();
    }
    CZolPort& port = ThePort();
    if (ullIdleMs > 0) port.SetIdleMs(ullIdleMs);
    if (ullOnceWaitMs > 0) port.SetOnceWaitMs(ullOnceWaitMs);

    signal(SIGPIPE, SIG_IGN);

    if (bStdio) {
        port.UseStdio();
    } else if (!port.OpenTcp(strAddr, iPort)) {
        return 1;
    }
    // The "_rt" endpoint has a socket of its own, so that command texts and
    // responses are taken before log output.
    if (port.Init(pcName, iLoad, 0, 1, 0) != 0) {
        fprintf(stderr, "zolport: cannot start %s\n", pcName);
        return 1;
    }
    // SIGTERM and SIGINT leave the bus in an orderly way once the port is on
    // it; until then (a registry that does not answer keeps the registration
    // waiting) they end the process at once.
    g_iStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    if (port.Run() != 0) {
        fprintf(stderr, "zolport: cannot start the threads of %s\n", pcName);
        return 1;
    }
    while (port.IsLoadingSettings() && !g_stop && !port.IsExiting()) vl_SleepTask(10);
    if (!bStdio && !g_stop && !port.IsExiting()) {
        printf("zolport %s listening on %s:%d\n", pcName, strAddr.c_str(), port.Port());
        fflush(stdout);
    }
    // A signal ends the wait at once; an exit request from the bus is seen
    // within kPollMs.
    while (!port.IsExiting() && !WaitForStop(kPollMs)) {
    }
    port.Exit(0);
    return 0;
}
