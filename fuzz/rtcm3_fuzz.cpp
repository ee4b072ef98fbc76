// Random bytes through the RTCM 3 framer and message classes: nothing may
// read or write outside the input and the objects.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "rtcm/rtcm3/RTCMBDSGALDecoder.h"
#include "rtcm/rtcm3/RTCMGLODecoder.h"
#include "rtcm/rtcm3/RTCMGPSDecoder.h"
#include "rtcm/rtcm3/RTCMMsgEphem.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/time/GPSTime.h"
#include "rtcm/rtcm3/RTCMMsgV31.h"
#include "rtcm/rtcm3/RTCMMsgV31Framer.h"
#include "rtcm/rtcm3/RTCMMsgV32.h"
#include "fuzz/RtcmRoundTrip.h"

namespace
{
// Builds a new message object for a message number. The exact numbers are matched first, because
// the fallback looks only at the last digit: 1004 would otherwise become an MSM4 object. A number
// outside the list that ends in 0, 8 or 9 gives null, which callers must check.
std::unique_ptr<CRTCMMsgBase> MakeFor(int n)
{
    switch (n) {
    case 1001: return std::make_unique<CRTCMMSGV31_1001>();
    case 1002: return std::make_unique<CRTCMMSGV31_1002>();
    case 1003: return std::make_unique<CRTCMMSGV31_1003>();
    case 1004: return std::make_unique<CRTCMMSGV31_1004>();
    case 1009: return std::make_unique<CRTCMMSGV31_1009>();
    case 1010: return std::make_unique<CRTCMMSGV31_1010>();
    case 1011: return std::make_unique<CRTCMMSGV31_1011>();
    case 1012: return std::make_unique<CRTCMMSGV31_1012>();
    case 1104: return std::make_unique<CRTCMMSGV31_1104_DecThree>();
    case 1005: return std::make_unique<CRTCMMSGV31_1005>();
    case 1006: return std::make_unique<CRTCMMSGV31_1006>();
    case 1032: return std::make_unique<CRTCMMSGV31_1032>();
    case 1007: return std::make_unique<CRTCMMSGV31_1007>();
    case 1008: return std::make_unique<CRTCMMSGV31_1008>();
    case 1033: return std::make_unique<CRTCMMSGV31_1033>();
    case 1019: return std::make_unique<CRTCMMSGV31_1019>();
    case 1020: return std::make_unique<CRTCMMSGV31_1020>();
    case 1045: return std::make_unique<CRTCMMSGV31_1045>();
    case 63:
    case 1042: return std::make_unique<CRTCMMSGV31_63>();
    case 4011: return std::make_unique<CRTCMMSGV31_4011>();
    default: break;
    }
    // 1077 and 1087 both end in 7 and give the same MSM7 class. Any unlisted number does so too,
    // whether or not it is an MSM number.
    switch (n % 10) {
    case 1: return std::make_unique<CRTCMMSGV32_MSM1>();
    case 2: return std::make_unique<CRTCMMSGV32_MSM2>();
    case 3: return std::make_unique<CRTCMMSGV32_MSM3>();
    case 4: return std::make_unique<CRTCMMSGV32_MSM4>();
    case 5: return std::make_unique<CRTCMMSGV32_MSM5>();
    case 6: return std::make_unique<CRTCMMSGV32_MSM6>();
    case 7: return std::make_unique<CRTCMMSGV32_MSM7>();
    default: return nullptr;
    }
}

// The four observation decoders on shared state, built once.
struct Decoders : CRTCMObsOutput {
    StRTCMLockTables_t locks;
    CRTCMBaseStation station;
    StApproxRangeTable_t ranges;
    CEphemeris ephem;
    GPSTime rover{2000, 100000.0};
    CRTCMGPSMsgObsV31 gps;
    CRTCMGLOMsgObsV31 glo;
    CRTCMBD2MsgObsV31 bds;
    CRTCMGALMsgObsV31 gal;
    Decoders()
    {
        ResetRTCMLockTables(&locks);
        ranges = StApproxRangeTable_t();
        ranges.pEphemeris = &ephem;
        ranges.pStation = &station;
        // All four decoders point at the same lock tables, station, ranges and time, so what one
        // changes there is seen by the others.
        for (CRTCMDecoderObs* d : {static_cast<CRTCMDecoderObs*>(&gps), static_cast<CRTCMDecoderObs*>(&glo),
                                   static_cast<CRTCMDecoderObs*>(&bds), static_cast<CRTCMDecoderObs*>(&gal)}) {
            d->m_pLockTables = &locks;
            d->m_pBaseStation = &station;
            d->m_pOutput = this;
            d->m_pApproxRange = &ranges;
            d->m_pRoverTime = &rover;
        }
        gps.m_pEphemeris = &ephem;
        glo.m_pEphemeris = &ephem;
    }
    // Called back through m_pOutput. The station's observations are cleared after the check, so
    // the next epoch starts from an empty list.
    void OnEpochComplete() override
    {
        if (station.m_stEpoch.uiObsCount > MAX_RANGE_OBS) __builtin_trap();
        station.ClearObservations();
    }
    void Feed(const uint8_t* body, int len, int number)
    {
        gps.Decode(body, len, number);
        glo.Decode(body, len, number);
        bds.Decode(body, len, number);
        gal.Decode(body, len, number);
    }
};

// Created at the first call and never freed. Its state carries over between inputs, so a result
// can depend on the inputs that ran before.
Decoders& Shared()
{
    static Decoders* d = new Decoders;
    return *d;
}

// Message objects are large: each class is built once (one for the decode,
// one for the decode of what it encoded) and reused between inputs, as the
// receiver's decoders are.
CRTCMMsgBase* Kept(int n, int which)
{
    static std::map<int, std::unique_ptr<CRTCMMsgBase>> s_kept[2];
    // The MSM classes serve every system by the last digit.
    const bool explicitClass = (n >= 1001 && n <= 1012) || n == 1104 || (n >= 1005 && n <= 1008) || n == 1032 ||
                               n == 1033 || n == 1019 || n == 1020 || n == 1045 || n == 63 || n == 1042 || n == 4011;
    // The list above must match the explicit cases in MakeFor. A case added only there would share
    // a key with an MSM class: 1013 would use 100003, and whichever object was built first would
    // be returned for both.
    const int key = explicitClass ? n : 100000 + n % 10;
    auto& slot = s_kept[which][key];
    // When MakeFor gives null the slot stays empty, and the next call for that key tries again.
    if (!slot) slot = MakeFor(n);
    return slot.get();
}

void Exercise(int number, const uint8_t* body, int len)
{
    Shared().Feed(body, len, number);
    CRTCMMsgBase* msg = Kept(number, 0);
    // The four observation decoders have already run by now, even for a number without a class.
    // Whether a class exists depends only on the number, so this check also covers the second Kept
    // call below.
    if (msg == nullptr) return;
    RtcmRoundTrip(*msg, *Kept(number, 1), body, len);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Bytes per read, from 1 to 256, so that frames arrive split at different places.
    const int chunk = data[0] + 1;
    const uint8_t* p = data + 1;
    const int n = static_cast<int>(size - 1);

    static CRTCMMsgV31* frp = new CRTCMMsgV31;
    CRTCMMsgV31& fr = *frp;
    fr.Reset();
    int pos = 0;
    // The bound on passes ends the loop even if Input takes no bytes.
    for (int guard = 0; guard < 4 * n + 16; ++guard) {
        const int want = n - pos < chunk ? n - pos : chunk;
        // Input may take fewer bytes than offered; the position moves only by what it reports, and
        // the rest is offered again.
        pos += fr.Input(p + pos, want);
        if (fr.IsComplete()) {
            Exercise(fr.MsgNumber(), fr.Payload(), fr.PayloadLength());
            fr.Reset();
            continue;
        }
        if (pos >= n) {
            // With the input used up, a call without new bytes lets the framer go on with what it
            // still holds. A frame completed this way is handled at the top of the next pass;
            // otherwise the loop ends.
            fr.Input(nullptr, 0);
            if (!fr.IsComplete()) break;
        }
    }
    if (n >= 2) {
        // The body is also decoded directly, without needing a valid frame around it. The number
        // is its first 12 bits: bytes 0x3E 0xD0 give 0x3ED, which is 1005.
        const int number = (p[0] << 4) | (p[1] >> 4);
        Exercise(number, p, n > 1023 ? 1023 : n);
        // One MSM class per input, chosen by the input, rather than all seven.
        Exercise(1071 + data[0] % 7, p, n > 1023 ? 1023 : n);
    }
    return 0;
}
