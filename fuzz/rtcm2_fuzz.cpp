// Arbitrary bytes into the RTCM 2.3 decoder, as one payload and as a stream
// cut by the port framer, and into the CMR decoder. The first byte picks the
// road and the receiver time (week 0 for no time).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ephem/Ephemeris.h"
#include "framer/RecModule.h"
#include "framer/Sentence.h"
#include "cmr/CmrDecoder.h"
#include "rtcm2/Rtcm23Decoder.h"

namespace {

struct Sink : CBaseEpochOutput {
    StBaseObsEpoch_t* pBase = nullptr;
    void OnEpochComplete() override
    {
        if (pBase->uiObsCount > MAX_RANGE_OBS) __builtin_trap();
        pBase->uiObsCount = 0;
    }
};

struct AllRanges : CCmrRangeSource {
    bool ApproxRange(unsigned sat, double* r) const override
    {
        *r = 2.0e7 + 1000.0 * sat;
        return sat % 3 != 0;
    }
    void Update() override {}
    bool IsStale(double) const override { return false; }
    void Clear() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<CEphemeris> eph = std::make_unique<CEphemeris>();
    static std::unique_ptr<CRTCMMsgObsV23> dec = std::make_unique<CRTCMMsgObsV23>();
    static StBaseObsEpoch_t base;
    static Sink sink;
    static GPSTime rx;
    if (size < 1) return 0;
    sink.pBase = &base;
    rx = GPSTime((data[0] & 0x40) ? 0 : 2088, 172800.0 + 60.0 * (data[0] & 0x3F));
    dec->Attach(&base, &sink, &rx, eph.get());
    if ((data[0] & 0xA0) == 0x20) {
        // CMR messages: the rest split into messages at 0xFF bytes, so that a
        // reference can precede observations.
        static std::unique_ptr<CRTCMMsgObsCMR> cmr = std::make_unique<CRTCMMsgObsCMR>();
        static StCmrLockTable_t locks;
        static AllRanges ranges;
        static uint8_t mask;
        static bool once = false;
        if (!once) {
            CmrLockReset(&locks);
            once = true;
        }
        cmr->Attach(&locks, &base, &mask, &sink, &ranges, &rx, eph.get());
        size_t start = 1;
        for (size_t i = 1; i <= size; ++i) {
            if (i == size || data[i] == 0xFF) {
                cmr->Decode(data + start, i - start);
                if (base.uiObsCount > MAX_RANGE_OBS) __builtin_trap();
                start = i + 1;
            }
        }
    } else if (data[0] & 0x80) {
        std::vector<char> buf(data + 1, data + size);
        if (buf.empty()) return 0;
        CSentence_RTCM23 framer;
        framer.InitBuf(buf.data(), static_cast<int>(buf.size()));
        char out[2048];
        while (framer.HasData() == ZOL_FRAMER_READY) {
            int a = static_cast<int>(sizeof(out));
            if (framer.GetDataFromBuf(out, &a, nullptr) <= 0) break;
            uint16_t len = 0;
            memcpy(&len, out + 6, 2);
            dec->Decode(reinterpret_cast<const uint8_t*>(out) + ZOL_RTCM_FRAME_HEADER_SIZE, len);
        }
    } else {
        dec->Decode(data + 1, size - 1);
    }
    return 0;
}
