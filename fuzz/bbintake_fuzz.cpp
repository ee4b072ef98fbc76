// libFuzzer target of the baseband package intake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "main/bb/BBIntake.h"

namespace {

struct QuietHost : IBBIntakeHost {
    int iMinPeriod = 1000;
    void MarkLogChanged(uint32_t) override {}
    int GetMinPeriod() override { return iMinPeriod; }
    void SendPpsMessage(const uint8_t* m, uint32_t n) override
    {
        // A PPS message must be exactly 160 bytes; abort() turns any other length, or a null
        // pointer, into a crash that libFuzzer reports.
        if (n != 160 || m == nullptr) abort();
    }
    void SetBBVersion(const StBBVersionBlock_t&) override {}
    void HandleDebugMessage(const uint8_t* m, uint32_t n) override
    {
        // volatile keeps the compiler from dropping the loop, whose result is otherwise unused, so
        // the reads really happen.
        volatile uint8_t x = 0;
        for (uint32_t i = 0; i < n; ++i) x = static_cast<uint8_t>(x ^ m[i]);   // every byte handed on is readable
        (void)x;
    }
};

// The stores live across packages, as in the program.
struct World {
    StRangeEpoch_t epochs[3];
    StBBNavStores_t nav;
    StBBEnvRecords_t records;
    StBBDebugText_t debugText;
    StSignalMask_t mask;
    StSatVisTableEntry_t vis[SATVIS_TABLE_SIZE];
    StBBMsgList_t list;
    StBBShiftCache_t cache;
    StBBHalfEpoch_t half;
    StBBHalfEpoch_t half2;
    StBBPackage_t pkg;
    OEM4_BINARY_HEADER tmpl;
    uint8_t sys[36];
    int leap = 18;
    int dual = 0;
    int period = 1000;
    QuietHost host;
    StBBIntakeContext_t ctx;
};

// ctx points into the same World, so the object must stay at its address and not be copied.
// Placement new runs the member initialisers, such as leap = 18, which calloc alone would not set.
World* Make()
{
    void* p = calloc(1, sizeof(World));
    World* w = new (p) World;
    w->ctx.pstEpochAnt1 = &w->epochs[0];
    w->ctx.pstEpochAnt2 = &w->epochs[1];
    w->ctx.pstEpochAnt3 = &w->epochs[2];
    w->ctx.pstNav = &w->nav;
    w->ctx.pstRecords = &w->records;
    w->ctx.pstDebugText = &w->debugText;
    w->ctx.piLeapSeconds = &w->leap;
    w->ctx.pstSignalMask = &w->mask;
    w->ctx.pstVisTable = w->vis;
    w->ctx.piDualAntennaMode = &w->dual;
    w->ctx.piCurrentBBPeriod = &w->period;
    w->ctx.pucSystemRecord = w->sys;
    w->ctx.pstHeaderTemplate = &w->tmpl;
    w->ctx.pHost = &w->host;
    w->ctx.pstMsgList = &w->list;
    w->ctx.pstShiftCache = &w->cache;
    return w;
}

// Resets only per-package state; the navigation stores, message list, shift cache and half epochs
// carry over to the next package.
void Clear(World* w)
{
    std::memset(w->pkg.auiCompletion, 0, sizeof(w->pkg.auiCompletion));
    w->pkg.uiMsgCount = 0;
    std::memset(&w->pkg.stSatVis, 0, sizeof(w->pkg.stSatVis));
    std::memset(&w->epochs[0].stHeader, 0, sizeof(w->epochs[0].stHeader));
    std::memset(&w->pkg.stHeader, 0, sizeof(w->pkg.stHeader));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = Make();
    if (size < 1 || size > 200000) {
        return 0;
    }
    // Three independent bits: a first byte of 5 gives minimum period 25, current period 1000 and
    // dual antenna mode 1.
    w->host.iMinPeriod = (data[0] & 1) ? 25 : 1000;
    w->period = (data[0] & 2) ? 50 : 1000;
    w->dual = (data[0] & 4) ? 1 : 0;
    // A private copy, so that a read past the input is caught exactly.
    uint8_t* pkg = static_cast<uint8_t*>(malloc(size - 1 ? size - 1 : 1));
    // With size 1 nothing is copied, and the intake gets length 0 with a non-null buffer.
    std::memcpy(pkg, data + 1, size - 1);
    Clear(w);
    ProcessBBPackage(pkg, static_cast<int>(size - 1), &w->pkg, &w->half, &w->ctx);
    free(pkg);
    // Must come before the copy below, which takes uiLength as its byte count.
    if (w->half.uiLength > BB_HALF_EPOCH_MAX) abort();
    if (w->half.uiLength != 0) {
        const uint32_t n = w->half.uiLength;
        uint8_t* again = static_cast<uint8_t*>(malloc(n));
        std::memcpy(again, w->half.aucData, n);
        // The leftover half epoch is fed back as a package of its own; half2 takes what that pass
        // leaves, so its output is kept apart from its source.
        Clear(w);
        ProcessBBPackage(again, static_cast<int>(n), &w->pkg, &w->half2, &w->ctx);
        free(again);
    }
    // Checked after both passes, so it also covers counts set by the second one.
    if (w->epochs[0].uiObsCount > 200 || w->epochs[1].uiObsCount > 200 || w->pkg.stSatVis.uiCount > 200) abort();
    return 0;
}
