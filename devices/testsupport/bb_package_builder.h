// Builds baseband packages for the intake tests and the fuzz seeds: a
// 48-byte package header followed by messages of a 16-byte header and a body.
#ifndef MAIN_TESTS_BB_PACKAGE_BUILDER_H
#define MAIN_TESTS_BB_PACKAGE_BUILDER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "main/base/bb/BBRecords.h"

namespace bbtest {

class Bytes {
public:
    Bytes& u8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); return *this; }
    Bytes& u16(uint32_t v) { return put(static_cast<uint16_t>(v)); }
    Bytes& i16(int32_t v) { return put(static_cast<int16_t>(v)); }
    Bytes& u32(uint32_t v) { return put(v); }
    Bytes& i32(int32_t v) { return put(v); }
    Bytes& f32(float v) { return put(v); }
    Bytes& f64(double v) { return put(v); }
    Bytes& zeros(size_t n) { b_.insert(b_.end(), n, 0); return *this; }
    Bytes& raw(const void* p, size_t n)
    {
        const uint8_t* q = static_cast<const uint8_t*>(p);
        b_.insert(b_.end(), q, q + n);
        return *this;
    }
    Bytes& raw(const Bytes& o) { return raw(o.data(), o.size()); }
    template <typename T>
    Bytes& put(T v)
    {
        uint8_t a[sizeof(T)];
        std::memcpy(a, &v, sizeof(T));
        b_.insert(b_.end(), a, a + sizeof(T));
        return *this;
    }
    // Overwrites sizeof(T) bytes at off.
    template <typename T>
    Bytes& at(size_t off, T v)
    {
        std::memcpy(b_.data() + off, &v, sizeof(T));
        return *this;
    }
    const uint8_t* data() const { return b_.data(); }
    size_t size() const { return b_.size(); }
    std::vector<uint8_t>& vec() { return b_; }

private:
    std::vector<uint8_t> b_;
};

// One message: header fields and a body; the length is filled in by Build
// unless set explicitly.
struct Msg {
    uint8_t id = 0;
    uint8_t leap = 0;
    int16_t week = 0;
    int16_t day = 0;
    int32_t ms = 0;
    int32_t count = 0;
    Bytes body;
    int lengthOverride = -1;

    Msg(uint8_t i, int16_t w = 2200, int32_t t = 100000, int32_t n = 0) : id(i), week(w), ms(t), count(n) {}

    Bytes Build() const
    {
        Bytes m;
        const uint32_t len = lengthOverride >= 0 ? static_cast<uint32_t>(lengthOverride)
                                                 : static_cast<uint32_t>(16 + body.size());
        m.u8(id).u8(leap).u16(len).i16(week).i16(day).i32(ms).i32(count).raw(body);
        return m;
    }
};

struct Package {
    uint32_t word0 = 0x11111111;
    uint32_t word1 = 0x22222222;
    uint32_t word2 = 123456;
    uint8_t source = 0;
    uint8_t rateHz = 0;
    uint16_t kept = 0x5a5a;
    int totalOverride = -1;
    std::vector<Bytes> msgs;

    Package& Add(const Msg& m) { msgs.push_back(m.Build()); return *this; }
    Package& AddRaw(const Bytes& b) { msgs.push_back(b); return *this; }

    std::vector<uint8_t> Build() const
    {
        Bytes p;
        size_t total = 48;
        for (const Bytes& m : msgs) total += m.size();
        const uint32_t t = totalOverride >= 0 ? static_cast<uint32_t>(totalOverride) : static_cast<uint32_t>(total);
        p.u32(word0).u32(word1).u32(word2).u32(t).u8(source).u8(rateHz).u16(kept);
        for (int i = 0; i < 28; ++i) p.u8(0xEE);   // never read
        for (const Bytes& m : msgs) p.raw(m);
        return p.vec();
    }
};

// Tracking status with system and signal type.
inline uint32_t Status(unsigned system, unsigned signal) { return (system << 16) | (signal << 21); }

inline Bytes Obs(uint16_t sat, uint32_t status, double psr = 21000000.0, double adr = 110000000.0,
                 float doppler = 1000.0f, float cn0 = 45.0f, float lock = 10.0f, uint16_t gloFreq = 0)
{
    Bytes b;
    b.u16(sat).u16(gloFreq).f64(psr).f32(0.5f).f64(adr).f32(0.01f).f32(doppler).f32(cn0).f32(lock).u32(status);
    return b;
}

inline Msg RangeMsg(const std::vector<Bytes>& obs, int16_t week = 2200, int32_t ms = 100000)
{
    Msg m(BBMSG_RANGE, week, ms, static_cast<int32_t>(obs.size()));
    for (const Bytes& o : obs) m.body.raw(o);
    m.leap = 18;
    return m;
}

inline Bytes SatVis(uint8_t sat, uint8_t flags, uint16_t value, double el, double az)
{
    Bytes b;
    b.u8(sat).u8(flags).u16(value).f64(el).f64(az);
    return b;
}

// An entry of an ephemeris or almanac message: the 32-bit satellite word and
// the record bytes.
template <typename Rec>
inline Bytes EphEntry(uint32_t sat, const Rec& rec)
{
    Bytes b;
    b.u32(sat).raw(&rec, sizeof(rec));
    return b;
}

// LNAV-style frame entry (48 bytes): signal code, satellite, word 1, then
// subframe words 10 down to 1.
inline Bytes LnavEntry(uint8_t code, uint16_t sat, uint32_t word1, const uint32_t words[10])
{
    Bytes b;
    b.u8(code).u8(0).u16(sat).u32(word1);
    for (int k = 10; k >= 1; --k) b.u32(words[k - 1]);
    return b;
}

}  // namespace bbtest

#endif
