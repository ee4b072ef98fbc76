// Test helpers: MSM bodies written field by field with the project's bit
// writer, in the order the standard sends them, from the same plain form the
// decoders read them into; and bodies of a peer's making described by their
// satellites, signal IDs and cells.
#ifndef ZOL_DEVICES_TESTSUPPORT_RTCM3MSMWRITER_H
#define ZOL_DEVICES_TESTSUPPORT_RTCM3MSMWRITER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "rtcm/bits/BitIO.h"
#include "rtcm/rtcm3/RTCMMsmView.h"

namespace rtcm3test
{

// The body of b.type (1 to 7) from its header fields, masks and the first
// nsat / ncell entries of the arrays the type carries.
inline std::vector<unsigned char> WriteMsmBody(const rtcmmsm::MsmBody& b)
{
    const int T = b.type;
    std::vector<unsigned char> out(1100, 0);
    CBitWriter w(out.data(), out.size());
    w.U(12, b.msgNumber);
    w.U(12, b.stationId);
    w.U(30, b.epochTime);
    w.U(1, b.multipleMsg);
    w.U(3, b.iods);
    w.U(7, b.reserved);
    w.U(2, b.clockSteering);
    w.U(2, b.extClock);
    w.U(1, b.smoothIndicator);
    w.U(3, b.smoothInterval);
    w.U(32, b.satMask1);
    w.U(32, b.satMask2);
    w.U(32, b.signalMask);
    const int x = b.nsat * b.nsig;
    for (int i = 0; i < x; ++i) w.U(1, (b.cellMask >> (63 - i)) & 1u);
    auto sats = [&](unsigned width, const int32_t* v) {
        for (int i = 0; i < b.nsat; ++i) w.S(width, v[i]);
    };
    auto cells = [&](unsigned width, const int32_t* v) {
        for (int i = 0; i < b.ncell; ++i) w.S(width, v[i]);
    };
    const bool rates = T == 5 || T == 7;
    if (T >= 4) sats(8, b.nms);
    if (rates) sats(4, b.ext);
    sats(10, b.rr);
    if (rates) sats(14, b.rate);
    if (T >= 6) {
        cells(20, b.psr);
        cells(24, b.phr);
        cells(10, b.lock);
        cells(1, b.half);
        cells(10, b.cnr);
    } else {
        if (T != 2) cells(15, b.psr);
        if (T >= 2) {
            cells(22, b.phr);
            cells(4, b.lock);
            cells(1, b.half);
        }
        if (T >= 4) cells(6, b.cnr);
    }
    if (rates) cells(15, b.frate);
    if (!w.Ok()) return {};
    out.resize((w.Pos() + 7) / 8);
    return out;
}

// One satellite of a peer's body: its ID and satellite data (listed in
// ascending ID, as the mask sends them).
struct PeerSat {
    int id;
    int32_t nms, rr, ext, rate;
};
// One cell: the satellite and signal (by ID) and the signal data.
struct PeerCell {
    int satId, sigId;
    int32_t psr, phr, lock, cnr, frate;
};

// A body of message `msg` (type msg % 10) with the given satellites, signal
// IDs (ascending) and cells; everything else of the header zero but the
// epoch time and the multiple-message bit.
inline std::unique_ptr<rtcmmsm::MsmBody> PeerBody(int msg, int station, uint32_t epochTime, int multiple,
                                                  const std::vector<PeerSat>& sats, const std::vector<int>& sigs,
                                                  const std::vector<PeerCell>& cells)
{
    auto b = std::make_unique<rtcmmsm::MsmBody>();
    b->type = msg % 10;
    b->msgNumber = static_cast<uint32_t>(msg);
    b->stationId = static_cast<uint32_t>(station);
    b->epochTime = epochTime;
    b->multipleMsg = static_cast<uint32_t>(multiple);
    uint64_t satMask = 0;
    for (const PeerSat& s : sats) satMask |= 1ull << (64 - s.id);
    b->satMask1 = static_cast<uint32_t>(satMask >> 32);
    b->satMask2 = static_cast<uint32_t>(satMask);
    for (int id : sigs) b->signalMask |= 1u << (32 - id);
    b->nsat = static_cast<int>(sats.size());
    b->nsig = static_cast<int>(sigs.size());
    // Satellites and signals in ascending ID; cells in satellite, then signal
    // order, whatever order they are listed in.
    for (size_t s = 0; s < sats.size(); ++s) {
        b->nms[s] = sats[s].nms;
        b->rr[s] = sats[s].rr;
        b->ext[s] = sats[s].ext;
        b->rate[s] = sats[s].rate;
    }
    int n = 0;
    for (size_t s = 0; s < sats.size(); ++s)
        for (size_t k = 0; k < sigs.size(); ++k)
            for (const PeerCell& c : cells) {
                if (c.satId != sats[s].id || c.sigId != sigs[k]) continue;
                b->cellMask |= 1ull << (63 - (s * sigs.size() + k));
                b->psr[n] = c.psr;
                b->phr[n] = c.phr;
                b->lock[n] = c.lock;
                b->cnr[n] = c.cnr;
                b->frate[n] = c.frate;
                ++n;
            }
    b->ncell = n;
    return b;
}

} // namespace rtcm3test

#endif
