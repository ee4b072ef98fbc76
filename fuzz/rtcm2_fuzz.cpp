// Arbitrary bytes into the RTCM 2.3 decoder, as one payload and as a stream
// cut by the port framer, and into the CMR decoder. The first byte picks the
// road and the receiver time (week 0 for no time).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/station/RTCMLockTables.h"
#include "rtcm/cmr/CmrDecoder.h"
#include "gnss/ephem/Ephemeris.h"
#include "common/framer/RecModule.h"
#include "common/framer/Sentence.h"
#include "rtcm/rtcm2/Rtcm23Decoder.h"

namespace {

struct Sink : CRTCMObsOutput {
    CRTCMBaseStation* pStation = nullptr;
    void OnEpochComplete() override
    {
        if (pStation->m_stEpoch.uiObsCount > MAX_RANGE_OBS) __builtin_trap();
        pStation->ClearObservations();
    }
};

struct State {
    CEphemeris eph;
    CRTCMMsgObsV23 rtcm2;
    CRTCMMsgObsCMR cmr;
    CRTCMBaseStation station;
    StRTCMLockTables_t locks;
    StApproxRangeTable_t ranges;
    Sink sink;
    GPSTime rx;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<State> st;
    if (!st) {
        st = std::make_unique<State>();
        ResetRTCMLockTables(&st->locks);
        memset(&st->ranges, 0, sizeof(st->ranges));
        st->sink.pStation = &st->station;
        for (CRTCMDecoderObs* d : {static_cast<CRTCMDecoderObs*>(&st->rtcm2), static_cast<CRTCMDecoderObs*>(&st->cmr)}) {
            d->m_pLockTables = &st->locks;
            d->m_pBaseStation = &st->station;
            d->m_pOutput = &st->sink;
            d->m_pApproxRange = &st->ranges;
            d->m_pRoverTime = &st->rx;
        }
        st->rtcm2.SetEphemeris(&st->eph);
        st->cmr.SetEphemeris(&st->eph);
    }
    if (size < 1) return 0;
    st->rx = GPSTime((data[0] & 0x40) ? 0 : 2088, 172800.0 + 60.0 * (data[0] & 0x3F));
    if ((data[0] & 0xA0) == 0x20) {
        // CMR messages: the rest split into messages at 0xFF bytes, so that a
        // reference can precede observations; every third satellite has an
        // approximate range.
        st->ranges.iEnabled = 1;
        for (int s = 1; s <= RTCM_LOCK_SATS; ++s) {
            st->ranges.astEntry[s].iValid = s % 3 != 0;
            st->ranges.astEntry[s].dRange = 2.0e7 + 1000.0 * s;
        }
        size_t start = 1;
        for (size_t i = 1; i <= size; ++i) {
            if (i == size || data[i] == 0xFF) {
                st->cmr.DecodeMessage(data + start, i - start);
                if (st->station.m_stEpoch.uiObsCount > MAX_RANGE_OBS) __builtin_trap();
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
            st->rtcm2.DecodeMessage(reinterpret_cast<const uint8_t*>(out) + ZOL_RTCM_FRAME_HEADER_SIZE, len);
        }
    } else {
        st->rtcm2.DecodeMessage(data + 1, size - 1);
    }
    return 0;
}
