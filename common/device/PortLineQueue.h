// The lines read from a port and their answers, in the order they came.
//
// The reader thread adds what it framed: a command line, or a line the port
// cannot take with its answer already written (a refusal). Each entry
// carries the client connection it came from. One thread, the bus thread,
// owns the order: it takes the lines one by one to run them, adds their
// answers (at once, or later when a device has given its word), and writes
// out each finished entry once every entry of the same connection before it
// is out. An entry whose answer is still to come (a LOG waiting for
// ZOLMain's word, a SAVECONFIG waiting for the store, a PASSBY waiting for
// its input device) holds up only the answers of its own connection behind
// it; what holds up the running of the lines behind it is the owner's
// matter.
//
// The waits an entry ends by are kept here, each with its bound:
//   - a message the port sends itself for the line (its record, the lines
//     a command expands into, sent some ms apart): the line runs on when it
//     comes back, and ends without it kSelfBackMs after it went; while one
//     is out the owner runs no line behind it;
//   - the output of a LOG ... ONCE typed on the port: a hold of its
//     client's connection that takes the first output of that log to come
//     (IsPortLogOutput), and ends without it after kOnceWaitMs. That request
//     has then ended for the port: its log is noted as given up (GivenUp),
//     and the owner drops output of it that no request in force asked for,
//     never writing it to anyone.
#ifndef ZOL_DEVICE_PORTLINEQUEUE_H
#define ZOL_DEVICE_PORTLINEQUEUE_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CPortLineQueue {
public:
    // The bound of the lines waiting to be run: at it the reader reads
    // nothing more until the owner has taken some (the owner may hold the
    // running up for long: ZOLMain stopped with every LOG it may wait for
    // waiting). One read's lines may go beyond it; none is refused for it.
    static constexpr size_t kLinesMax = 1024;
    // The bound of the entries kept, refusals included (a flood of
    // refusals costs bounded memory), likewise.
    static constexpr size_t kEntriesMax = 4 * kLinesMax;

    // ---- the reader thread --------------------------------------------------
    // A command line of connection `conn`.
    void PushLine(uint64_t conn, const char* text, int length);
    // A line that is not run, with its answer (may be empty: no answer).
    void PushAnswered(uint64_t conn, const char* answer, int length);
    // The connection has ended its input: once every entry of it is out,
    // the owner is told so (TakeOutput).
    void EndInput(uint64_t conn);
    // At either bound: the reader waits for room.
    bool IsFull() const;
    size_t LinesWaiting() const;

    // ---- the owner thread ---------------------------------------------------
    // The next line to run, in order: its entry (0 when none waits), its
    // connection and text. The entry counts as running until Ran.
    uint64_t NextLine(uint64_t* conn, std::string* text);
    // The line has run: its entry is finished once nothing is awaited for it.
    void Ran(uint64_t entry);
    // Answer text for an entry (`raw`: written whatever the transmit mode,
    // as an acknowledgement the port writes itself).
    void AddAnswer(uint64_t entry, const char* text, int length, bool raw = false);
    // An answer still to come for the entry / that answer has come.
    void Await(uint64_t entry);
    void Arrived(uint64_t entry);
    // True when the entry exists and is not finished.
    bool IsOpen(uint64_t entry) const;
    // True while an entry of connection `conn` is not out (a line waiting,
    // running, or with an answer or a ONCE log still to come); `lastOutMs`
    // gets when the last of its entries went out (0: none yet).
    bool Busy(uint64_t conn, uint64_t* lastOutMs) const;

    // ---- the waits of the entries (owner thread) ----------------------------
    static constexpr uint64_t kSelfBackMs = 10000;
    static constexpr uint64_t kOnceWaitMs = 10000;
    // The wait of a ONCE log's output, kOnceWaitMs unless set (a test's
    // port, which need not sit through it).
    void SetOnceWaitMs(uint64_t ms) { m_ullOnceWaitMs = ms > 0 ? ms : kOnceWaitMs; }
    uint64_t OnceWaitMs() const { return m_ullOnceWaitMs; }
    // A message of `kind` with `body` that this port sends itself for
    // `entry` (0: for no line of the queue): `gapMs` 0 when it has gone now,
    // else a command text to go gapMs after the one before (NextDueText).
    void AwaitSelf(uint64_t entry, uint32_t kind, const std::string& body, int gapMs, uint64_t nowMs);
    // The next command text due to go to the port itself by nowMs (marked
    // gone): its wait and body; false when none.
    bool NextDueText(uint64_t nowMs, uint64_t* wait, std::string* body);
    // A wait ends without what it waited for (a text that could not go).
    void EndWait(uint64_t wait);
    // A message from the port itself: true when it was awaited, with its
    // entry (which then waits for Arrived once the message has run).
    bool TakeSelf(uint32_t kind, const char* body, size_t length, uint64_t* entry);
    // A message sent to itself for a line of the queue is still out.
    bool SelfWaiting() const;
    // When the next text to itself is due (0: none).
    uint64_t NextSelfDueMs() const;
    // The output of a LOG ... ONCE typed as `entry` (the request as sent:
    // 52 bytes, and its deadline), for its client, after its answer.
    void AwaitOnce(uint64_t entry, const uint8_t* request, uint64_t deadline, uint64_t nowMs);
    // A refused LOG ... ONCE: no output is waited for.
    void EndOnce(const uint8_t* request, uint64_t deadline);
    // Log output: true when a ONCE waits for it (it then goes to every
    // client that waits for that log). `inForce`: the logs in force on the
    // port that write output of this form; a wait of another log does not
    // take it (a GNGGA in force and a GPGGA asked once both write "$..GGA":
    // which of them wrote it the text does not tell).
    bool TakeLogOutput(const char* body, size_t length, const std::vector<uint32_t>& inForce);
    // Log output of a log whose ONCE the port has given up: its identifier.
    bool GivenUp(const char* body, size_t length, uint32_t* logId) const;
    // A request of the log (kAllLogs: of every log) has gone to ZOLMain
    // since, or ZOLMain has started again: what comes now is not the
    // given-up request's output.
    static constexpr uint32_t kAllLogs = 0xFFFFFFFFu;
    void ForgetGivenUp(uint32_t logId);
    size_t OnceWaiting() const;
    // A wait that has run out: what it waited for.
    struct Lapsed {
        bool once;      // a ONCE log's output (else a message to itself)
        uint32_t value; // the log identifier, or the message's kind
    };
    // Ends the waits for messages to itself sent kSelfBackMs ago or more.
    void LapseSelf(uint64_t nowMs, std::vector<Lapsed>* lapsed);
    // Ends the ONCE waits begun OnceWaitMs() ago or more.
    void LapseOnce(uint64_t nowMs, std::vector<Lapsed>* lapsed);

    struct Output {
        uint64_t conn;
        bool raw;
        std::string text;
        bool fromBus = false; // log output received as such, not an answer made here
    };
    // The answers whose turn has come, in order, and the connections whose
    // input has ended and whose every entry is out.
    void TakeOutput(std::vector<Output>* answers, std::vector<uint64_t>* answered);

private:
    struct Entry {
        uint64_t id;
        uint64_t conn;
        std::string line;
        std::vector<Output> answers;
        int awaited;
        bool isLine; // waits to be run
        bool running;
        bool finished;
        bool out;
        bool holdOnly = false; // a hold of a ONCE log (AwaitOnce)
    };
    Entry* Find(uint64_t entry);
    const Entry* Find(uint64_t entry) const;
    void Add(Entry&& e);
    void AwaitLocked(uint64_t entry);
    void NoteOut(uint64_t conn);
    void ArrivedLocked(uint64_t entry);
    struct Wait {
        uint64_t id;
        uint64_t entry;    // 0: for no line of the queue
        bool once;         // a ONCE log's output, else a message to itself
        uint32_t value;    // the message's kind, or the log identifier
        std::string body;  // the message, or the LOG request as sent
        uint64_t deadline; // of the LOG request
        uint64_t dueMs;    // a text still to go, when due (0: gone)
        uint64_t sinceMs;  // gone, or asked for, at
    };
    // Ends wait `index`, giving its entry `output` (a ONCE log's) if any.
    void EndWaitAt(size_t index, const std::string* output);

    mutable std::mutex m_mutex;
    std::deque<Entry> m_dqEntries; // ids consecutive from the front
    uint64_t m_ullNextId = 1;
    size_t m_uNextToRun = 0;       // index of the first entry not yet taken
    size_t m_uLinesWaiting = 0;    // lines not yet taken
    std::vector<uint64_t> m_vecEnded;
    std::vector<Wait> m_vecWaits; // oldest first
    uint64_t m_ullNextWait = 1;
    uint64_t m_ullSelfLastSentMs = 0;
    uint64_t m_ullOnceWaitMs = kOnceWaitMs;
    std::vector<uint32_t> m_vecGivenUp; // logs whose ONCE was given up
    // Of the latest connections: when the last of their entries went out.
    std::vector<std::pair<uint64_t, uint64_t>> m_vecLastOut;
};

#endif // ZOL_DEVICE_PORTLINEQUEUE_H
