// A checker of RTCM 2.3 output for the tests: walks a byte stream word by
// word with the GPS parity of RTCM 10402.3.
#ifndef ZOL_MAIN_TESTS_RTCM2WALK_H
#define ZOL_MAIN_TESTS_RTCM2WALK_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Walks an RTCM 2.3 byte stream (6 of 8 bits, first bit lowest) word by word
// with the GPS parity of RTCM 10402.3: every message must start with the
// preamble right after the previous one, pass parity in every word and hold
// the number of words its header gives. Counts the messages by type.
// One message as walked: its type, the two header words and the data words
// (24 bits each, parity taken off).
struct Rtcm2Message {
    int type = 0;
    uint32_t header[2] = {0, 0};
    std::vector<uint32_t> words;
};

inline bool WalkRtcm2(const std::string& s, std::map<int, int>* count, std::string* err,
                      std::vector<Rtcm2Message>* messages = nullptr)
{
    std::vector<uint8_t> bits;
    for (const char ch : s) {
        const uint8_t c = static_cast<uint8_t>(ch);
        if ((c & 0xC0u) != 0x40u) {
            *err = "a byte outside the 6-of-8 format";
            return false;
        }
        for (int i = 0; i < 6; ++i) bits.push_back((c >> i) & 1u);
    }
    static const uint32_t kParity[6] = {0xBB1F3480u, 0x5D8F9A40u, 0xAEC7CD00u, 0x5763E680u, 0x6BB1F340u, 0x8B7A89C0u};
    uint32_t last = 0; // the previous word: D29* and D30* in its lowest bits
    size_t pos = 0;
    // One word: its 24 data bits, false when the parity fails.
    auto word = [&](uint32_t* data) {
        uint32_t w = (last & 3u) << 30;
        for (int k = 0; k < 30; ++k) w |= static_cast<uint32_t>(bits[pos + k]) << (29 - k);
        pos += 30;
        const uint32_t raw = w;
        if (w & 0x40000000u) w ^= 0x3FFFFFC0u;
        uint32_t p = 0;
        for (uint32_t m : kParity) p = (p << 1) | static_cast<uint32_t>(__builtin_popcount(w & m) & 1);
        last = raw;
        *data = (w >> 6) & 0xFFFFFFu;
        return p == (w & 0x3Fu);
    };
    // The stream starts at a message (the encoder's chain starts with D29*, D30* zero).
    while (pos + 60 <= bits.size()) {
        uint32_t h1 = 0, h2 = 0;
        const size_t at = pos;
        if (!word(&h1) || (h1 >> 16) != 0x66 || !word(&h2)) {
            *err = "no message header at bit " + std::to_string(at) + " (byte " + std::to_string(at / 6) + " of " +
                   std::to_string(s.size()) + ")";
            return false;
        }
        const int type = static_cast<int>((h1 >> 10) & 0x3Fu), n = static_cast<int>((h2 >> 3) & 0x1Fu);
        Rtcm2Message m;
        m.type = type;
        m.header[0] = h1;
        m.header[1] = h2;
        for (int k = 0; k < n; ++k) {
            uint32_t d = 0;
            // Where it went wrong, in bytes of the stream (five a word).
            const std::string where = " (message at byte " + std::to_string(at / 6) + ", word at byte " +
                                      std::to_string(pos / 6) + " of " + std::to_string(s.size()) + ")";
            if (pos + 30 > bits.size()) {
                *err = "the stream ends inside a type " + std::to_string(type) + " message: word " +
                       std::to_string(k + 3) + " of " + std::to_string(n + 2) + where;
                return false;
            }
            if (!word(&d)) {
                *err = "type " + std::to_string(type) + ": word " + std::to_string(k + 3) + " of " +
                       std::to_string(n + 2) + " fails its parity" + where;
                return false;
            }
            m.words.push_back(d);
        }
        ++(*count)[type];
        if (messages != nullptr) messages->push_back(m);
    }
    if (bits.size() - pos >= 30) {
        *err = "words after the last message";
        return false;
    }
    return true;
}

#endif
