// Random bus messages through the RTK engine process's device: nothing may
// read or write outside a message or the device, no search may run for ever,
// and no result with a value not finite may leave it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "matchedrtk/device/MatchedRTKDev.h"

namespace
{
alignas(8) uint8_t g_msg[65536];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        // The CPU gate reads the idle share from here; always idle.
        setenv("ZOL_CPU_IDLE", "100", 1);
        return true;
    }();
    (void)once;
    auto dev = std::make_unique<CMatchedRTKDev>();
    dev->m_bNoSend = true;
    if (size & 1)
        dev->SetInstance(20, 1);
    else
        dev->SetInstance(18, 0);
    size_t pos = 0;
    while (pos < size) {
        uint32_t claimed = 0;
        const size_t left = size - pos;
        std::memcpy(&claimed, data + pos, left < 4 ? left : 4);
        // The bus hands over at most what arrived, and the device base has
        // checked the size word against it.
        size_t n = claimed < ZOL_BUF_HEADER_SIZE ? ZOL_BUF_HEADER_SIZE : claimed;
        if (n > left) n = left;
        if (n > sizeof g_msg) n = sizeof g_msg;
        std::memset(g_msg, 0, ZOL_BUF_HEADER_SIZE);
        std::memcpy(g_msg, data + pos, n);
        StBuf_t* msg = reinterpret_cast<StBuf_t*>(g_msg);
        msg->uiSize = static_cast<uint32_t>(n < ZOL_BUF_HEADER_SIZE ? ZOL_BUF_HEADER_SIZE : n);
        const uint32_t sent = dev->m_uResultsSent;
        dev->ProcessMsg(msg);
        if (dev->m_uResultsSent != sent && !RtkSolutionIsUsable(dev->m_stEpochRec.stSolution)) abort();
        pos += n;
    }
    return 0;
}
