// The path a correction stream takes through the receiver, without the bus
// between its two halves: the port's byte buffer and framer chain, fed in
// reads of the port's read size and emptied as the port's data handler does,
// and ZOLMain's correction decoder module, which gets every frame. Shared by
// the RTCM benchmarks and the decode program, so both time what the receiver
// runs.
#ifndef ZOL_BENCH_RTCMPORTPATH_H
#define ZOL_BENCH_RTCMPORTPATH_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/device/ZolDeviceIO.h"
#include "main/env/ZolEnvironment.h"
#include "common/framer/CPBufParticipate.h"
#include "main/rtcmdec/RTCMDecoderMgr.h"
#include "common/util/zol_util.h"

namespace rtcmpath {

inline std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace detail {

inline uint64_t GetBits(const unsigned char* p, int pos, int len)
{
    uint64_t v = 0;
    for (int i = 0; i < len; ++i) v = (v << 1) | ((p[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1u);
    return v;
}

inline void SetBits(unsigned char* p, int pos, int len, uint64_t v)
{
    for (int i = 0; i < len; ++i) {
        const int b = pos + i;
        const unsigned bit = static_cast<unsigned>((v >> (len - 1 - i)) & 1u);
        p[b / 8] = static_cast<unsigned char>((p[b / 8] & ~(0x80u >> (b % 8))) | (bit << (7 - b % 8)));
    }
}

// Offset of the next whole RTCM 3 frame with a good CRC at or after `from`
// among the `size` bytes at b, `size` when none; its total length in
// *frameLen.
inline size_t NextFrame(const unsigned char* b, size_t size, size_t from, size_t* frameLen)
{
    for (size_t i = from; i + 6 <= size; ++i) {
        if (b[i] != 0xD3 || (b[i + 1] & 0xFC) != 0) continue;
        const size_t len = static_cast<size_t>(((b[i + 1] & 3) << 8) | b[i + 2]);
        if (len < 2 || i + len + 6 > size) continue;
        const unsigned crc = crc24q_hash(0, reinterpret_cast<const char*>(&b[i]), static_cast<int>(len + 3)) & 0xFFFFFFu;
        if (crc != ((static_cast<unsigned>(b[i + len + 3]) << 16) | (b[i + len + 4] << 8) | b[i + len + 5])) continue;
        *frameLen = len + 6;
        return i;
    }
    return size;
}

inline size_t NextFrame(const std::vector<unsigned char>& b, size_t from, size_t* frameLen)
{
    return NextFrame(b.data(), b.size(), from, frameLen);
}

inline bool IsMsm(unsigned msg) { return msg >= 1071 && msg <= 1137; }
// GPS observations of the first generation (1001-1004): time of week, ms.
inline bool IsGpsLegacy(unsigned msg) { return msg >= 1001 && msg <= 1004; }
// GLONASS observations of the first generation (1009-1012): ms of the day.
inline bool IsGloLegacy(unsigned msg) { return msg >= 1009 && msg <= 1012; }

} // namespace detail

// The recording repeated until the stream holds at least `bytes`, each copy
// `k` with the epoch times of its observation messages (MSM and the first
// generation's 1001-1004 and 1009-1012) moved on by k times the recording's
// span (rounded up to whole seconds, plus one), so the stream reads as one
// long recording: a decoder meets no epoch twice. Every other byte is
// copied as it stands (ephemerides and station messages come again as
// they were); the changed frames get their CRC anew.
inline std::vector<unsigned char> RepeatedInTime(const std::vector<unsigned char>& one, size_t bytes)
{
    using namespace detail;
    std::vector<unsigned char> out;
    if (one.empty()) return out;
    // The span of the GPS epochs (messages 1001..1004 and 1071..1077, time
    // of week in ms).
    uint64_t first = UINT64_MAX, last = 0;
    size_t len = 0;
    for (size_t i = NextFrame(one, 0, &len); i < one.size(); i = NextFrame(one, i + len, &len)) {
        const unsigned msg = static_cast<unsigned>(GetBits(&one[i + 3], 0, 12));
        if (!IsGpsLegacy(msg) && (msg < 1071 || msg > 1077)) continue;
        const uint64_t t = GetBits(&one[i + 3], 24, 30);
        first = t < first ? t : first;
        last = t > last ? t : last;
    }
    const uint64_t periodMs = first == UINT64_MAX ? 0 : ((last - first) / 1000 + 2) * 1000;
    out.reserve(bytes + one.size());
    for (uint64_t k = 0; out.size() < bytes; ++k) {
        const size_t base = out.size();
        out.insert(out.end(), one.begin(), one.end());
        if (k == 0 || periodMs == 0) continue;
        const uint64_t shift = k * periodMs;
        for (size_t i = NextFrame(one, 0, &len); i < one.size(); i = NextFrame(one, i + len, &len)) {
            unsigned char* f = &out[base + i];
            const unsigned msg = static_cast<unsigned>(GetBits(f + 3, 0, 12));
            if (!IsMsm(msg) && !IsGpsLegacy(msg) && !IsGloLegacy(msg)) continue;
            if (IsGloLegacy(msg)) {
                SetBits(f + 3, 24, 27, (GetBits(f + 3, 24, 27) + shift) % 86400000u);
            } else if (msg >= 1081 && msg <= 1087) {
                // GLONASS: day of week and ms of day (Moscow time).
                const uint64_t t = GetBits(f + 3, 24, 3) * 86400000u + GetBits(f + 3, 27, 27);
                const uint64_t n = (t + shift) % (7u * 86400000u);
                SetBits(f + 3, 24, 3, n / 86400000u);
                SetBits(f + 3, 27, 27, n % 86400000u);
            } else {
                SetBits(f + 3, 24, 30, (GetBits(f + 3, 24, 30) + shift) % 604800000u);
            }
            const size_t payload = len - 6;
            const unsigned crc =
                crc24q_hash(0, reinterpret_cast<const char*>(f), static_cast<int>(payload + 3)) & 0xFFFFFFu;
            f[payload + 3] = static_cast<unsigned char>(crc >> 16);
            f[payload + 4] = static_cast<unsigned char>(crc >> 8);
            f[payload + 5] = static_cast<unsigned char>(crc);
        }
    }
    return out;
}

namespace detail {

// Takes a module off the bus: it keeps its logs and state and sends nothing
// (its sends all stop at a module with no endpoint). The endpoint is the
// module's own member, reached as a derived class may reach it.
struct OffBus : CZolModule {
    static void Take(CZolModule& m) { m.*(&OffBus::m_pclComm) = nullptr; }
};

} // namespace detail

// The module table of ZOLMain, built once per process on the first call's
// endpoint (and the environment with it where the program builds that on
// demand): a registered one sends what the receiver's modules send. Without
// one the modules of the correction path (the decoder module and the RTK
// bridges it hands base epochs to) run off any bus: they decode, assemble
// and publish as in the receiver, and send nothing.
inline StZolEnviroment_t* MainEnvironment(CComm* endpoint = nullptr)
{
    static StZolEnviroment_t* env = [endpoint] {
        StZolEnviroment_t* e = BuildZolEnvironment();
        static CComm unregistered("ZOLMain", 0);
        RegisterModulesAndLogs(endpoint != nullptr ? endpoint : &unregistered);
        if (endpoint == nullptr) {
            detail::OffBus::Take(e->clDecoder);
            detail::OffBus::Take(e->clRtkMatched);
            detail::OffBus::Take(e->clRtkHeading);
        }
        return e;
    }();
    return env;
}

// How a path finds the decoder module's state: reset (a path after others
// in one process), or as the program's start left it (the one path of a
// fresh process, which nothing has decoded with: the resets would only write
// zeros over some hundred kB of pages nothing has touched).
enum class DecoderState { Reset, AsStarted };

// Port framer plus decoder module. Feed() takes one read's bytes; every frame
// found goes to the module at once, as the port sends it to ZOLMain.
class PortToDecoder {
public:
    explicit PortToDecoder(ERecvDataType_t mode = ERecvDataType_RTCM30, DecoderState state = DecoderState::Reset)
        : m_pEnv(MainEnvironment())
    {
        if (state == DecoderState::Reset) {
            ResetRtcmDecoderGlobals();
            ResetBaseAssembly();
            m_pEnv->clDecoder.m_clDecoder.m_clBaseStation.Reset();
        }
        m_clPort.Initialize(mode);
    }

    // Bytes in reads of at most the port's read size; returns the frames
    // handed on.
    long Feed(const unsigned char* data, size_t length)
    {
        long frames = 0;
        size_t pos = 0;
        while (pos < length) {
            const size_t n = length - pos < ZOL_IO_READ_SIZE ? length - pos : ZOL_IO_READ_SIZE;
            frames += FeedRead(data + pos, static_cast<int>(n), [] {});
            pos += n;
        }
        return frames;
    }

    StZolEnviroment_t* Env() const { return m_pEnv; }

    // One read: its frames to the module, `after` called after each. The
    // bytes are first copied to the port's read buffer, as a read from the
    // device puts them there.
    template <typename After>
    long FeedRead(const unsigned char* data, int n, After after)
    {
        std::memcpy(m_acRead, data, static_cast<size_t>(n));
        return FeedReadFrom(m_acRead, n, after);
    }

    // The same for bytes a read has already put in memory of the caller's
    // (read from a file), which the port takes as they lie.
    template <typename After>
    long FeedReadFrom(const unsigned char* data, int n, After after)
    {
        m_clPort.RecvData(const_cast<unsigned char*>(data), n); // it only copies them
        long frames = 0;
        for (;;) {
            const int r = m_clPort.HasData();
            if (r != 0 && r != 4) break;
            int type = 0;
            int len = static_cast<int>(sizeof m_acFrame);
            const int g = m_clPort.GetData(&type, m_acFrame, &len);
            if (g == 4) continue;
            if (g != 0 || len <= 0 || len > static_cast<int>(sizeof m_acFrame)) break;
            if (type != ERecvDataType_RTCM30 && type != ERecvDataType_RTCM23 && type != ERecvDataType_CMR) continue;
            m_pEnv->clDecoder.OnRtcmData(m_pEnv, m_acFrame, len);
            after();
            ++frames;
        }
        return frames;
    }

private:
    StZolEnviroment_t* m_pEnv;
    CCPBufParticipate  m_clPort;
    unsigned char      m_acRead[ZOL_IO_READ_SIZE];
    alignas(8) char    m_acFrame[ZOL_IO_FRAME_MSG_SIZE - ZOL_BUF_HEADER_SIZE];
};

} // namespace rtcmpath

#endif // ZOL_BENCH_RTCMPORTPATH_H
