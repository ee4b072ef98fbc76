// The lines read from a port and their answers, in the order they came.
#include "common/device/PortLineQueue.h"

#include <cstring>

#include <algorithm>
#include <utility>

#include "common/device/PortLogOutput.h"
#include "osal/osal.h"
#include "common/util/ByteOrder.h"

// Runs under the caller's lock. Ids are handed out in the order of insertion and without gaps,
// which is what lets Find turn an id into an index by subtraction.
void CPortLineQueue::Add(Entry&& e)
{
    e.id = m_ullNextId++;
    m_dqEntries.push_back(std::move(e));
}

// A length of zero or less still queues an entry, with an empty text, so the line is run and takes
// its place in the order like any other.
void CPortLineQueue::PushLine(uint64_t conn, const char* text, int length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry e{0, conn, std::string(text, length > 0 ? static_cast<size_t>(length) : 0), {}, 0, true, false, false, false};
    Add(std::move(e));
    ++m_uLinesWaiting;
}

void CPortLineQueue::PushAnswered(uint64_t conn, const char* answer, int length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Finished from the start and no line: NextLine passes over it, and it can go out at the next
    // TakeOutput unless an open entry of its connection stands before it.
    Entry e{0, conn, std::string(), {}, 0, false, false, true, false};
    if (length > 0) e.answers.push_back({conn, false, std::string(answer, static_cast<size_t>(length))});
    Add(std::move(e));
}

void CPortLineQueue::EndInput(uint64_t conn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Noted once per connection, so a repeated call does not make TakeOutput report its end twice.
    if (std::find(m_vecEnded.begin(), m_vecEnded.end(), conn) == m_vecEnded.end()) m_vecEnded.push_back(conn);
}

bool CPortLineQueue::IsFull() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The second bound also counts entries already run or out that still sit behind an open front,
    // so a single long wait can fill the queue with no line waiting.
    return m_uLinesWaiting >= kLinesMax || m_dqEntries.size() >= kEntriesMax;
}

size_t CPortLineQueue::LinesWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uLinesWaiting;
}

// Needs m_mutex held, and the pointer is good only while it is. With ids 7, 8 and 9 queued, entry
// 9 gives index 2, entry 10 gives index 3 and so null, and entry 6, already popped, null. Entry 0
// is never found since ids start at 1.
CPortLineQueue::Entry* CPortLineQueue::Find(uint64_t entry)
{
    if (m_dqEntries.empty() || entry < m_dqEntries.front().id) return nullptr;
    const uint64_t at = entry - m_dqEntries.front().id;
    return at < m_dqEntries.size() ? &m_dqEntries[static_cast<size_t>(at)] : nullptr;
}

const CPortLineQueue::Entry* CPortLineQueue::Find(uint64_t entry) const
{
    return const_cast<CPortLineQueue*>(this)->Find(entry);
}

uint64_t CPortLineQueue::NextLine(uint64_t* conn, std::string* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_uNextToRun < m_dqEntries.size()) {
        // The index moves on before the test, so an entry that is no line is passed once and not
        // looked at again.
        Entry& e = m_dqEntries[m_uNextToRun++];
        if (!e.isLine) continue;
        --m_uLinesWaiting;
        e.running = true;
        *conn = e.conn;
        text->swap(e.line);
        return e.id;
    }
    return 0;
}

void CPortLineQueue::Ran(uint64_t entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* e = Find(entry);
    if (e == nullptr) return;
    e->running = false;
    // With an answer still awaited the entry stays open, and the last ArrivedLocked finishes it
    // instead. Whichever of the two comes last closes the entry.
    e->finished = e->awaited == 0;
}

void CPortLineQueue::AddAnswer(uint64_t entry, const char* text, int length, bool raw)
{
    if (text == nullptr || length <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* e = Find(entry);
    // A finished entry takes no more text: it may already have gone out, and its place in the
    // order with it.
    if (e == nullptr || e->finished) return;
    e->answers.push_back({e->conn, raw, std::string(text, static_cast<size_t>(length))});
}

void CPortLineQueue::AwaitLocked(uint64_t entry)
{
    Entry* e = Find(entry);
    if (e != nullptr && !e->finished) ++e->awaited;
}

void CPortLineQueue::ArrivedLocked(uint64_t entry)
{
    Entry* e = Find(entry);
    if (e == nullptr || e->finished || e->awaited <= 0) return;
    // While the line is still running only the count drops. Finishing here would make the entry
    // refuse the answers the run has yet to add; Ran finishes it.
    if (--e->awaited == 0 && !e->running) e->finished = true;
}

void CPortLineQueue::Await(uint64_t entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AwaitLocked(entry);
}

void CPortLineQueue::Arrived(uint64_t entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ArrivedLocked(entry);
}

bool CPortLineQueue::IsOpen(uint64_t entry) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Entry* e = Find(entry);
    return e != nullptr && !e->finished;
}

void CPortLineQueue::TakeOutput(std::vector<Output>* answers, std::vector<uint64_t>* answered)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An entry goes out once it is finished and no entry of its connection
    // before it is still open; the entries of other connections do not
    // hold it.
    std::vector<uint64_t> blocked;
    // Example: entry 1 of connection A is open, entry 2 of A and entry 3 of B are finished. 1
    // blocks A, so 2 stays, while 3 goes out now. 2 follows in a later call, once 1 has finished.
    for (size_t i = 0; i < m_dqEntries.size(); ++i) {
        Entry& e = m_dqEntries[i];
        if (e.out) continue;
        const bool bBlocked = std::find(blocked.begin(), blocked.end(), e.conn) != blocked.end();
        if (!e.finished) {
            // A hold keeps only the end of its connection waiting.
            if (!bBlocked && !e.holdOnly) blocked.push_back(e.conn);
            continue;
        }
        if (bBlocked) continue;
        for (Output& o : e.answers) answers->push_back(std::move(o));
        e.answers.clear();
        e.out = true;
        NoteOut(e.conn);
    }
    // Entries leave from the front only, which keeps the ids consecutive for Find. One that is out
    // behind an open entry stays as an empty place until that one goes.
    while (!m_dqEntries.empty() && m_dqEntries.front().out) {
        m_dqEntries.pop_front();
        // The index follows the shift of the deque. It can be 0 here when an answered entry goes
        // out before NextLine has reached it; it then already points at the new front.
        if (m_uNextToRun > 0) --m_uNextToRun;
    }
    for (size_t k = 0; k < m_vecEnded.size();) {
        const uint64_t conn = m_vecEnded[k];
        // An open hold counts as left too, so a connection's end is reported only after its ONCE
        // output has come or been given up.
        const bool bLeft = std::any_of(m_dqEntries.begin(), m_dqEntries.end(),
                                       [conn](const Entry& e) { return e.conn == conn && !e.out; });
        if (bLeft) {
            ++k;
            continue;
        }
        answered->push_back(conn);
        m_vecEnded.erase(m_vecEnded.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

bool CPortLineQueue::Busy(uint64_t conn, uint64_t* lastOutMs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *lastOutMs = 0;
    // A connection dropped from this short list reads as 0, the same as one with nothing out yet.
    for (const auto& l : m_vecLastOut)
        if (l.first == conn) *lastOutMs = l.second;
    return std::any_of(m_dqEntries.begin(), m_dqEntries.end(),
                       [conn](const Entry& e) { return e.conn == conn && !e.out; });
}

// Called with m_mutex held.
void CPortLineQueue::NoteOut(uint64_t conn)
{
    const uint64_t now = vl_GetSysTime();
    for (auto& l : m_vecLastOut)
        if (l.first == conn) {
            l.second = now;
            return;
        }
    // A handful of connections is plenty: the one served and those whose
    // answers were still being written when it came.
    if (m_vecLastOut.size() >= 8) m_vecLastOut.erase(m_vecLastOut.begin());
    m_vecLastOut.emplace_back(conn, now);
}

// ---- the waits of the entries ------------------------------------------------

void CPortLineQueue::EndWaitAt(size_t index, const std::string* output)
{
    // Moved out before the erase, which shifts the later waits down: a caller's reference into
    // m_vecWaits is stale after this call, and a loop must look at the same index again.
    const Wait w = std::move(m_vecWaits[index]);
    m_vecWaits.erase(m_vecWaits.begin() + static_cast<std::ptrdiff_t>(index));
    if (w.entry == 0) return;
    Entry* e = Find(w.entry);
    // Come over the bus: it is not copied as an answer again.
    if (output != nullptr && e != nullptr && !e->finished) e->answers.push_back({e->conn, false, *output, true});
    // Must follow the adding of the output: this may finish the entry, and a finished entry takes
    // no answer.
    ArrivedLocked(w.entry);
}

void CPortLineQueue::AwaitSelf(uint64_t entry, uint32_t kind, const std::string& body, int gapMs, uint64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Wait w{m_ullNextWait++, entry, false, kind, body, 0, 0, nowMs};
    // With no gap dueMs stays 0, which marks the message as already gone, and its time to come
    // back runs from nowMs.
    if (gapMs > 0) {
        // After what waits to go, and gapMs after the last that went.
        uint64_t due = m_ullSelfLastSentMs != 0 ? m_ullSelfLastSentMs + static_cast<uint64_t>(gapMs) : nowMs;
        // The waits stand oldest first, so the last one still to go decides. Example: last text
        // sent at 1000, gap 200, now 1050: the first text is due at 1200, the next one queued at
        // 1400.
        for (const Wait& o : m_vecWaits)
            if (o.dueMs != 0) due = o.dueMs + static_cast<uint64_t>(gapMs);
        // After a long pause the computed time lies in the past; the text is then due at once.
        w.dueMs = std::max(due, nowMs);
    }
    // The wait is kept even when its entry is gone, so that TakeSelf still recognises the message
    // when it comes back.
    if (Find(entry) == nullptr) w.entry = 0;
    AwaitLocked(w.entry);
    m_vecWaits.push_back(std::move(w));
}

bool CPortLineQueue::NextDueText(uint64_t nowMs, uint64_t* wait, std::string* body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Wait& w : m_vecWaits) {
        if (w.dueMs == 0) continue;
        // The first unsent text holds back those behind it, which keeps the texts in the order
        // they were queued.
        if (w.dueMs > nowMs) return false;
        w.dueMs = 0;
        // The time to come back counts from the sending, not from the queueing, so a text that
        // waited long for its turn still gets the full kSelfBackMs.
        w.sinceMs = nowMs;
        m_ullSelfLastSentMs = nowMs;
        *wait = w.id;
        *body = w.body;
        return true;
    }
    return false;
}

void CPortLineQueue::EndWait(uint64_t wait)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_vecWaits.size(); ++i)
        if (m_vecWaits[i].id == wait) return EndWaitAt(i, nullptr);
}

bool CPortLineQueue::TakeSelf(uint32_t kind, const char* body, size_t length, uint64_t* entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_vecWaits.size(); ++i) {
        const Wait& w = m_vecWaits[i];
        // A text not yet sent cannot have come back, so an equal message arriving now is not taken
        // for it. Of several equal messages that are out, the oldest is matched first.
        if (w.once || w.dueMs != 0 || w.value != kind || w.body.size() != length ||
            memcmp(w.body.data(), body, length) != 0)
            continue;
        // The entry waits on, for the message to run (Arrived).
        *entry = w.entry;
        // Erased directly and not through EndWaitAt, which would count the answer as arrived
        // before the message has run.
        m_vecWaits.erase(m_vecWaits.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

bool CPortLineQueue::SelfWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Texts still to be sent count as well; messages sent for no line of the queue do not.
    return std::any_of(m_vecWaits.begin(), m_vecWaits.end(), [](const Wait& w) { return !w.once && w.entry != 0; });
}

uint64_t CPortLineQueue::NextSelfDueMs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first unsent text is also the earliest due, as AwaitSelf places each one after those
    // before it.
    for (const Wait& w : m_vecWaits)
        if (w.dueMs != 0) return w.dueMs;
    return 0;
}

void CPortLineQueue::AwaitOnce(uint64_t entry, const uint8_t* request, uint64_t deadline, uint64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Entry* of = Find(entry);
    if (of == nullptr) return;
    // A hold of the client's connection: its end waits for the output, the
    // answers of the lines behind do not (a log with nothing to send would
    // hold them up to the bound), and the output goes out after the
    // answer of the LOG before it.
    Entry hold{0, of->conn, std::string(), {}, 0, false, false, false, false};
    hold.holdOnly = true;
    Add(std::move(hold));
    // The entry is the hold just added, hence m_ullNextId - 1, and not the LOG's own. The log
    // identifier is read little-endian at offset 32 of the request, whose 52 bytes are kept whole
    // for EndOnce to compare.
    Wait w{m_ullNextWait++, m_ullNextId - 1, true, LoadLe<uint32_t>(request + 32),
           std::string(reinterpret_cast<const char*>(request), 52), deadline, 0, nowMs};
    AwaitLocked(w.entry);
    m_vecWaits.push_back(std::move(w));
}

void CPortLineQueue::EndOnce(const uint8_t* request, uint64_t deadline)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_vecWaits.size(); ++i) {
        const Wait& w = m_vecWaits[i];
        // The deadline is compared too, which tells apart two requests with the same bytes. The
        // hold ends without output and no longer delays the end of its connection.
        if (w.once && w.deadline == deadline && memcmp(w.body.data(), request, 52) == 0) return EndWaitAt(i, nullptr);
    }
}

bool CPortLineQueue::TakeLogOutput(const char* body, size_t length, const std::vector<uint32_t>& inForce)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The oldest request it answers names the log; ZOLMain writes a log
    // asked for once on a port once for all its requests still waiting:
    // each client of them gets it.
    uint32_t logId = 0;
    bool found = false;
    for (const Wait& w : m_vecWaits)
        if (w.once && IsPortLogOutput(w.value, body, length)) {
            logId = w.value;
            found = true;
            break;
        }
    if (found)
        for (uint32_t id : inForce)
            if (id != logId) return false;
    if (!found) return false;
    const std::string output(body, length);
    for (size_t i = 0; i < m_vecWaits.size();) {
        // Matched by identifier rather than by form, so a wait for another log whose text looks
        // alike keeps waiting. The index stays after EndWaitAt because the next wait has moved
        // into it.
        if (m_vecWaits[i].once && m_vecWaits[i].value == logId)
            EndWaitAt(i, &output);
        else
            ++i;
    }
    return true;
}

bool CPortLineQueue::GivenUp(const char* body, size_t length, uint32_t* logId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint32_t id : m_vecGivenUp)
        if (IsPortLogOutput(id, body, length)) {
            *logId = id;
            return true;
        }
    return false;
}

void CPortLineQueue::ForgetGivenUp(uint32_t logId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecGivenUp.erase(std::remove_if(m_vecGivenUp.begin(), m_vecGivenUp.end(),
                                      [logId](uint32_t id) { return logId == kAllLogs || id == logId; }),
                       m_vecGivenUp.end());
}

size_t CPortLineQueue::OnceWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_vecWaits.begin(), m_vecWaits.end(), [](const Wait& w) { return w.once; }));
}

void CPortLineQueue::LapseSelf(uint64_t nowMs, std::vector<Lapsed>* lapsed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_vecWaits.size();) {
        const Wait& w = m_vecWaits[i];
        // A text not yet sent cannot lapse. One gone at 5000 lapses from 15000 on. The difference
        // is unsigned, so nowMs must not lie before sinceMs.
        if (w.once || w.dueMs != 0 || nowMs - w.sinceMs < kSelfBackMs) {
            ++i;
            continue;
        }
        // Reported before EndWaitAt, since w refers to the element that call erases.
        lapsed->push_back({false, w.value});
        EndWaitAt(i, nullptr);
    }
}

void CPortLineQueue::LapseOnce(uint64_t nowMs, std::vector<Lapsed>* lapsed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_vecWaits.size();) {
        const Wait& w = m_vecWaits[i];
        if (!w.once || nowMs - w.sinceMs < m_ullOnceWaitMs) {
            ++i;
            continue;
        }
        lapsed->push_back({true, w.value});
        // The request has ended for the port: its output is nobody's.
        if (std::find(m_vecGivenUp.begin(), m_vecGivenUp.end(), w.value) == m_vecGivenUp.end())
            m_vecGivenUp.push_back(w.value);
        // The hold finishes with no answer, so it goes out silently and frees the end of its
        // connection.
        EndWaitAt(i, nullptr);
    }
}
