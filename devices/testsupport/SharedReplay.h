// One receiver and one replay that several cases of a test suite read, for
// cases that start the same receiver on the same recording only to read
// what their logs give: each reader's requests are written as for COM1
// alone ("LOG COM1 PSRPOSA ONTIME 1"); its logs go to a port of its own
// (the first reader's to COM1, the next to COM2, COM3, ICOM1, ...), and the
// settings every reader makes (the requests that are no LOG on COM1) are
// typed once. The run starts when the first case asks for its output, so
// no case depends on the order the cases run in.
//
//     static zoltest::SharedReplay s_run({{"pos", {"LOG COM1 PSRPOSA ONTIME 1"}, "#PSRPOSA,", 300},
//                                         {"vel", {"LOG COM1 PSRVELA ONTIME 1"}, "#PSRVELA,", 300}},
//                                        {"--rinex", obs, nav, "--pace", "max"});
//     std::string out;
//     ASSERT_TRUE(s_run.Output("pos", &out)) << s_run.Error();
//
// Stop() (from the suite's TearDownTestSuite) ends its programs.
#ifndef ZOL_SHARED_REPLAY_H
#define ZOL_SHARED_REPLAY_H

#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"

namespace zoltest {

class SharedReplay {
public:
    struct Reader {
        std::string name;
        // As typed for a receiver of the reader's own: its settings and its
        // logs on COM1.
        std::vector<std::string> requests;
        // The run reads the reader's port until `want` copies of countName
        // arrived (or 30 s passed), as RequestAndReplay does.
        std::string countName;
        size_t want = 0;
    };

    SharedReplay(std::vector<Reader> readers, std::vector<std::string> replayArgs);
    SharedReplay(const SharedReplay&) = delete;
    SharedReplay& operator=(const SharedReplay&) = delete;

    // What the reader's port gave after the requests' answers (the run
    // starts at the first call); false with Error() set when the run failed
    // (every later call says the same).
    bool Output(const std::string& reader, std::string* out);
    const std::string& Error() const { return m_error; }
    // Ends the run's programs; a later Output starts a new run.
    void Stop();

private:
    bool RunOnce();

    std::vector<Reader> m_readers;
    std::vector<std::string> m_replayArgs;
    std::unique_ptr<Receiver> m_rx;
    std::vector<std::string> m_outputs; // by reader
    bool m_ran = false;
    bool m_ok = false;
    std::string m_error;
};

}  // namespace zoltest

#endif
