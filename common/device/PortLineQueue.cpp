// The lines read from a port and their answers, in the order they came.
#include "common/device/PortLineQueue.h"

#include <algorithm>
#include <utility>

void CPortLineQueue::Add(Entry&& e)
{
    e.id = m_ullNextId++;
    m_dqEntries.push_back(std::move(e));
}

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
    Entry e{0, conn, std::string(), {}, 0, false, false, true, false};
    if (length > 0) e.answers.push_back({conn, false, std::string(answer, static_cast<size_t>(length))});
    Add(std::move(e));
}

void CPortLineQueue::EndInput(uint64_t conn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_vecEnded.begin(), m_vecEnded.end(), conn) == m_vecEnded.end()) m_vecEnded.push_back(conn);
}

bool CPortLineQueue::IsFull() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uLinesWaiting >= kLinesMax || m_dqEntries.size() >= kEntriesMax;
}

size_t CPortLineQueue::LinesWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uLinesWaiting;
}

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
    e->finished = e->awaited == 0;
}

void CPortLineQueue::AddAnswer(uint64_t entry, const char* text, int length, bool raw)
{
    if (text == nullptr || length <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* e = Find(entry);
    if (e == nullptr || e->finished) return;
    e->answers.push_back({e->conn, raw, std::string(text, static_cast<size_t>(length))});
}

uint64_t CPortLineQueue::PushHold(uint64_t entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Entry* of = Find(entry);
    if (of == nullptr) return 0;
    Entry e{0, of->conn, std::string(), {}, 1, false, false, false, false};
    e.holdOnly = true;
    Add(std::move(e));
    return m_ullNextId - 1;
}

void CPortLineQueue::PushLogOutput(uint64_t conn, const char* text, int length)
{
    if (text == nullptr || length <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry e{0, conn, std::string(), {}, 0, false, false, true, false};
    e.answers.push_back({conn, false, std::string(text, static_cast<size_t>(length)), true});
    Add(std::move(e));
}

uint64_t CPortLineQueue::ConnOf(uint64_t entry) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Entry* e = Find(entry);
    return e != nullptr ? e->conn : 0;
}

void CPortLineQueue::AddLogOutput(uint64_t entry, const char* text, int length)
{
    if (text == nullptr || length <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* e = Find(entry);
    if (e == nullptr || e->finished) return;
    e->answers.push_back({e->conn, false, std::string(text, static_cast<size_t>(length)), true});
}

void CPortLineQueue::Await(uint64_t entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* e = Find(entry);
    if (e != nullptr && !e->finished) ++e->awaited;
}

void CPortLineQueue::Arrived(uint64_t entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* e = Find(entry);
    if (e == nullptr || e->finished || e->awaited <= 0) return;
    if (--e->awaited == 0 && !e->running) e->finished = true;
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
    }
    while (!m_dqEntries.empty() && m_dqEntries.front().out) {
        m_dqEntries.pop_front();
        if (m_uNextToRun > 0) --m_uNextToRun;
    }
    for (size_t k = 0; k < m_vecEnded.size();) {
        const uint64_t conn = m_vecEnded[k];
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
