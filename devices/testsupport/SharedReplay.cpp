/*
 * Serves several readers from a single receiver run and hands out the captured text by reader
 * name. The first Output call goes through RunOnce, which checks the requests, opens the ports,
 * types the commands, clears the answers, replays the recording and collects one output per
 * reader. The outputs stay in the readers' order, since Output finds a text by the reader's index.
 * The outcome is kept until Stop, so a failed run is not tried again by the next case.
 */
#include "devices/testsupport/SharedReplay.h"

#include <algorithm>
#include <utility>

namespace zoltest {

namespace {

// The readers' ports, in turn.
const char* const kPorts[] = {"COM1", "COM2", "COM3", "ICOM1", "ICOM2", "ICOM3",
                              "ICOM4", "ICOM5", "ICOM6", "ICOM7", "ICOM8"};
// The trailing space belongs to the match and is cut off with it, so what remains starts at the
// log's name.
const std::string kOwnLog = "LOG COM1 ";

// The search resumes one character after each hit, so overlapping copies count too.
size_t Count(const std::string& text, const std::string& name)
{
    size_t n = 0;
    for (size_t p = text.find(name); p != std::string::npos; p = text.find(name, p + 1)) ++n;
    return n;
}

}  // namespace

SharedReplay::SharedReplay(std::vector<Reader> readers, std::vector<std::string> replayArgs)
    : m_readers(std::move(readers)), m_replayArgs(std::move(replayArgs))
{
}

// The outputs must go with the receiver: RunOnce appends to them, and old entries would shift the
// reader indexes.
void SharedReplay::Stop()
{
    m_rx.reset();
    m_outputs.clear();
    m_ran = m_ok = false;
    m_error.clear();
}

bool SharedReplay::Output(const std::string& reader, std::string* out)
{
    if (!m_ran) {
        m_ran = true;
        m_ok = RunOnce();
    }
    if (!m_ok) return false;
    for (size_t i = 0; i < m_readers.size(); ++i)
        if (m_readers[i].name == reader) {
            *out = m_outputs[i];
            return true;
        }
    m_error = "no reader " + reader + " in the shared replay";
    return false;
}

bool SharedReplay::RunOnce()
{
    // The upper limit keeps every later kPorts[i] inside the table.
    if (m_readers.empty() || m_readers.size() > std::size(kPorts)) {
        m_error = "a shared replay has 1 to " + std::to_string(std::size(kPorts)) + " readers";
        return false;
    }
    // The settings: the same for every reader, or the readers do not read
    // the same receiver.
    auto settingsOf = [](const Reader& r) {
        std::vector<std::string> s;
        for (const std::string& line : r.requests)
            if (line.compare(0, kOwnLog.size(), kOwnLog) != 0) s.push_back(line);
        return s;
    };
    // The comparison is by vector equality, so the same settings in another order are refused as
    // well.
    const std::vector<std::string> settings = settingsOf(m_readers.front());
    for (const Reader& r : m_readers)
        if (settingsOf(r) != settings) {
            m_error = "the readers " + m_readers.front().name + " and " + r.name + " differ in their settings";
            return false;
        }
    m_rx = std::make_unique<Receiver>();
    ReceiverOptions o;
    o.bCom2 = m_readers.size() > 1;
    if (!m_rx->Start(o)) {
        m_error = "the receiver did not start: " + m_rx->Error();
        return false;
    }
    // The first two ports come from Start (COM2 through bCom2), so added ones begin at index 2.
    for (size_t i = 2; i < m_readers.size(); ++i)
        if (!m_rx->AddPort(kPorts[i])) {
            m_error = std::string("port ") + kPorts[i] + " did not start: " + m_rx->Error();
            return false;
        }
    // Typed in the order of a single reader's run: its settings and logs as
    // they come, the other readers' logs after them.
    std::vector<std::string> lines;
    for (size_t i = 0; i < m_readers.size(); ++i)
        for (const std::string& line : m_readers[i].requests) {
            const bool own = line.compare(0, kOwnLog.size(), kOwnLog) == 0;
            if (!own && i > 0) continue;
            // For the second reader, "LOG COM1 PSRVELA ONTIME 1" is typed as "LOG COM2 PSRVELA
            // ONTIME 1".
            lines.push_back(own ? "LOG " + std::string(kPorts[i]) + " " + line.substr(kOwnLog.size()) : line);
        }
    for (const std::string& line : lines) {
        const std::string ok = "$command," + line + ",response: OK";
        if (!m_rx->Type(line) || m_rx->ReadUntil(ok, 5000).find(ok) == std::string::npos) {
            m_error = "no \"" + ok + "\" for " + line + ": " + m_rx->Received();
            return false;
        }
    }
    for (size_t i = 0; i < m_readers.size(); ++i) m_rx->Clear(kPorts[i]);
    if (!m_rx->StartReplay(m_replayArgs)) {
        m_error = m_rx->Error();
        return false;
    }
    const std::string replayOut = m_rx->ReplayProcess()->ReadAll(240000);
    if (m_rx->ReplayProcess()->Wait(5000) != 0) {
        m_error = "the replay did not end cleanly: " + replayOut;
        return false;
    }
    // Whatever is still on its way to the ports: each reader's count, 30 s
    // in all to bound a failure.
    const long long end = MonotonicMs() + 30000;
    for (size_t i = 0; i < m_readers.size(); ++i) {
        const Reader& r = m_readers[i];
        // The marker is not expected in the output, so ReadUntil acts as a timed read. Each port
        // is read at least once even after the shared deadline, and a count still short is not an
        // error here: the reader gets what came.
        do {
            if (Count(m_rx->ReadUntil("\x01never\x02", 500, kPorts[i]), r.countName) >= r.want) break;
        } while (MonotonicMs() < end);
        m_outputs.push_back(m_rx->Received(kPorts[i]));
    }
    return true;
}

}  // namespace zoltest
