// libFuzzer target of what the replay device reads besides its RINEX files:
// the control sentences ZOLMain sends it ("$LOG,<ms>", the event-input
// sentence) and the SBAS message file of --sbas. The first byte picks the
// reader; the rest is the sentence, or the file's text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/zolbaseband/EventMarks.h"
#include "devices/zolbaseband/PeriodControl.h"
#include "devices/zolbaseband/SbasMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t len = size - 1;
    switch (data[0] % 3) {
    case 0: {
        long period = -1;
        zolbb::LogSentence r = zolbb::ParseLogSentence(body, len, period);
        if (r == zolbb::LogSentence::Period && !zolbb::IsAllowedPeriod(period)) abort();
        (void)zolbb::Printable(body, len);
        break;
    }
    case 1: (void)zolbb::ParseEventConfig(body, len); break;
    default: {
        // The reader takes a path: the text goes to a file of the private
        // run-time root first.
        const char* root = getenv("ZOL20_PROC_PATH");
        const std::string path = std::string(root != nullptr ? root : "/tmp") + "/fuzz.sbas";
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr) return 0;
        fwrite(body, 1, len, f);
        fclose(f);
        std::vector<zolbb::SbasRecord> out;
        zolbb::SbasReadCounts counts;
        const rinex::Report quiet = [](int, const std::string&) {};
        zolbb::ReadSbasMessages(path, quiet, out, counts);
        for (const zolbb::SbasRecord& r : out) (void)zolbb::SbasBasebandMsgId(static_cast<int>(r.iType));
        break;
    }
    }
    return 0;
}
