// What other devices send ZOLMain besides commands and baseband packages,
// in any order, of any size and from any sender: system records, correction
// frames, RTK results, odometer records, SSR records, event marks, PPS
// messages, base records, save requests and kinds ZOLMain does not take.
// Each message arrives as the bus delivers it: the 52-byte header with the
// true size, then exactly the bytes sent. Nothing may be read or written
// outside the message, the environment or the logs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/MainFuzzRig.h"
#include "main/dispatch/ZolMain.h"

namespace {

// Kinds in the order the selector counts them. SAVECONFIG is left out: it
// writes the NVM store's files, which only slows the search.
const uint32_t kKinds[] = {ECommDataTyp_SYSINFO,    ECommDataTyp_RTCM,           ECommDataTyp_RTK_RESULT,
                           ECommDataTyp_ODO1,       ECommDataTyp_ODO2,           ECommDataTyp_SSR1_ORBIT,
                           ECommDataTyp_SSR1_CLOCK, ECommDataTyp_SSR1_CBIAS,     ECommDataTyp_SSR2_PBIAS,
                           ECommDataTyp_SSR_TYPE_TEST, ECommDataTyp_SSR1_ORBCLK, ECommDataTyp_SSR1_URA,
                           ECommDataTyp_SSR2_VTEC,  ECommDataTyp_SSR2_COMBBIAS,  ECommDataTyp_EVENT,
                           ECommDataTyp_BBPPS,      ECommDataTyp_BASEREC,        ECommDataTyp_RTK_RESULT3,
                           ECommDataTyp_DATALOG,    ECommDataTyp_SAVE_RESULT};
const char* const kSenders[] = {"COM2", "COM3", "", "MRTK0"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CZolMain* zolMain = [] {
        mainfuzz::Setup({283, 11449, 11472, 1067, 1068, 11278, 11411, 11279, 11412, 11281, 11414, 11283, 11416,
                         309, 11590, 11591, 57032});
        return new CZolMain;
    }();
    // Per message: kind (low 5 bits) and sender (high 2 bits), body length
    // (2 bytes, big-endian; cut to what is left), body.
    std::vector<uint8_t> msg;
    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t sel = data[pos];
        size_t n = static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2];
        pos += 3;
        if (n > size - pos) n = size - pos;
        msg.assign(ZOL_BUF_HEADER_SIZE + n, 0);
        StBuf_t* b = reinterpret_cast<StBuf_t*>(msg.data());
        b->uiSize = static_cast<uint32_t>(msg.size());
        b->uiType = kKinds[(sel & 0x1f) % (sizeof(kKinds) / sizeof(kKinds[0]))];
        std::strcpy(b->szDevName, kSenders[sel >> 6]);
        if (n > 0) std::memcpy(msg.data() + ZOL_BUF_HEADER_SIZE, data + pos, n);
        pos += n;
        zolMain->ProcessMsg(b);
    }
    return 0;
}
