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
#ifndef ZOL_DEVICE_PORTLINEQUEUE_H
#define ZOL_DEVICE_PORTLINEQUEUE_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <mutex>
#include <string>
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
    // A hold for the connection of `entry`: an entry of no line, awaiting
    // one answer (Arrived), that keeps the end of that connection waiting
    // (TakeOutput) but not its other answers; what it is given goes out
    // after the answers of the entries before it. 0 when `entry` is gone.
    uint64_t PushHold(uint64_t entry);
    // Log output for connection `conn` that belongs to no entry any more
    // (asked for once, come past its wait): it goes out after every entry
    // of that connection before it.
    void PushLogOutput(uint64_t conn, const char* text, int length);
    // The connection of an entry (0 when it is gone).
    uint64_t ConnOf(uint64_t entry) const;
    // Log output for an entry (the output of a LOG ... ONCE typed there): it
    // came over the bus, so it is not copied as an answer again.
    void AddLogOutput(uint64_t entry, const char* text, int length);
    // An answer still to come for the entry / that answer has come.
    void Await(uint64_t entry);
    void Arrived(uint64_t entry);
    // True when the entry exists and is not finished.
    bool IsOpen(uint64_t entry) const;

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
        bool holdOnly = false; // a hold (PushHold)
    };
    Entry* Find(uint64_t entry);
    const Entry* Find(uint64_t entry) const;
    void Add(Entry&& e);

    mutable std::mutex m_mutex;
    std::deque<Entry> m_dqEntries; // ids consecutive from the front
    uint64_t m_ullNextId = 1;
    size_t m_uNextToRun = 0;       // index of the first entry not yet taken
    size_t m_uLinesWaiting = 0;    // lines not yet taken
    std::vector<uint64_t> m_vecEnded;
};

#endif // ZOL_DEVICE_PORTLINEQUEUE_H
