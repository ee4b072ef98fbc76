// The sources the navigation-data log handlers read.
#include "logs/navdata/navlog/NavLogSources.h"

#include <cstring>

#include "osal/osal.h"

namespace {

// Holds the one set of sources shared by the log handlers, and supplies start offsets and the
// system clock where none are set.
StNavLogSources_t g_stSources = {};

constexpr int kStartOffset[4] = {0, 37, 0, 0};

} // namespace

void NavLogs_SetSources(const StNavLogSources_t* sources)
{
    if (sources == nullptr) {
        memset(&g_stSources, 0, sizeof(g_stSources));
        return;
    }
    // Only the pointers are copied, so the records behind them must stay valid while handlers run.
    g_stSources = *sources;
}

const StNavLogSources_t& NavLogs_Sources() { return g_stSources; }

int NavLogs_PrnOffset(int system)
{
    if (system < 0 || system > 3) return 0;
    return g_stSources.piPrnOffset != nullptr ? g_stSources.piPrnOffset[system] : kStartOffset[system];
}

uint32_t NavLogs_NowMs()
{
    if (g_stSources.pfnNowMs != nullptr) return g_stSources.pfnNowMs();
    return static_cast<uint32_t>(vl_GetSysTime());
}
