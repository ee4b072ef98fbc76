/*
 * Turns a text recording of SBAS messages into records a baseband package can carry and, when the
 * caller passes a list for them, into raw bit frames. Each line must parse, match a band's bit
 * layout and pass its checksum bits, and a rejected line only raises a counter. Raw frames branch
 * off before the L1 filter and the decoder, so they also cover L5 and types without a package. A
 * decoded type 17 message additionally yields one record per almanac it carries.
 */
#include "devices/zolbaseband/SbasMessages.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "gnss/sbas/sbas_message.h"
#include "common/util/ByteOrder.h"

namespace zolbb {

namespace {

constexpr int64_t kWeek_ms = 604800000LL;
constexpr size_t kBytes = 29;   // 232 bits

int HexNibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// CRC-24Q (polynomial 0x1864CFB) over the first nbits bits, MSB first.
uint32_t Crc24q(const uint8_t* p, uint32_t nbits)
{
    uint32_t crc = 0;
    for (uint32_t i = 0; i < nbits; ++i) {
        // Bit i sits in byte i / 8 counted from its high end; it enters at bit 23, the register's
        // top.
        crc ^= static_cast<uint32_t>((p[i >> 3] >> (7 - (i & 7))) & 1u) << 23;
        crc = (crc & 0x800000u) ? ((crc << 1) ^ 0x1864CFBu) : (crc << 1);
        crc &= 0xFFFFFFu;
    }
    return crc;
}

}  // namespace

// Returns 0 for a type that has no package. Types 2 to 5 map to 66 to 69, but from 24 on the ids
// no longer follow type + 64.
uint8_t SbasBasebandMsgId(int type)
{
    switch (type) {
    case 1: return 65;
    case 2: case 3: case 4: case 5: return static_cast<uint8_t>(64 + type);
    case 6: return 70;
    case 9: return 73;
    case 17: return 81;
    case 18: return 82;
    case 24: return 83;
    case 25: return 84;
    case 26: return 85;
    case 28: return 86;
    default: return 0;
    }
}

// Writes one 40-byte entry per occupied slot, packed to the front of out, and returns their
// number. A null or short record gives 0.
size_t SbasAlmanacRecords(const uint8_t* type17Record, size_t len, uint8_t out[3][kSbasAlmanacBytes])
{
    StSbasGeoAlmanacMsg_t m;
    if (type17Record == nullptr || len < sizeof(m)) return 0;
    std::memcpy(&m, type17Record, sizeof(m));
    size_t n = 0;
    for (const StSbasGeoAlmanac_t& a : m.astAlm) {
        if (a.usPrn == 0) continue;
        const uint32_t provider = a.uiHealth >> 4 & 0xFu;
        // The provider is bits 4 to 7 of the health word: 0 to 4 become 2 to 6, anything higher 1.
        // Health 0x30 gives provider 3, stored as 5.
        const int32_t words[] = {static_cast<int32_t>(a.usPrn), static_cast<int32_t>(provider <= 4 ? provider + 2 : 1),
                                 static_cast<int32_t>(a.uiHealth)};
        const uint16_t halves[] = {a.usDataId, static_cast<uint16_t>(m.uiT0)};
        const int32_t orbit[] = {a.iX, a.iY, a.iZ, a.iXdot, a.iYdot, a.iZdot};
        uint8_t* r = out[n++];
        std::memcpy(r, words, sizeof(words));
        std::memcpy(r + 12, halves, sizeof(halves));
        std::memcpy(r + 16, orbit, sizeof(orbit));
    }
    return n;
}

// The 29 bytes hold 226 message bits and just the first 6 of the 24 CRC bits, so only those can be
// compared.
bool SbasCrcBitsMatch(const uint8_t* bits29)
{
    const uint32_t top6 = Crc24q(bits29, SBAS_MSG_PAYLOAD_BITS) >> 18;
    return (bits29[28] & 0x3Fu) == top6;
}

// Appends to out and raw and adds to counts without clearing them. False means the file could not
// be opened; bad lines still give true.
bool ReadSbasMessages(const std::string& path, rinex::Report report, std::vector<SbasRecord>& out,
                      SbasReadCounts& counts, std::vector<SbasRawFrame>* raw)
{
    std::ifstream in(path);
    if (!in) {
        if (report) report(3, "SBAS message file " + path + " cannot be read");
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        ++counts.lLines;
        int week = 0, tow = 0, prn = 0, type = 0;
        char rest = 0;
        const size_t colon = line.find(" : ");
        uint8_t bits[kBytes] = {};
        // The trailing %c makes sscanf return 5 when extra text follows the four numbers, which
        // rejects the line.
        bool ok = colon != std::string::npos &&
                  std::sscanf(line.substr(0, colon).c_str(), "%d %d %d %d %c", &week, &tow, &prn, &type, &rest) == 4 &&
                  week >= 0 && week < 10000 && tow >= 0 && tow < 604800 && prn > 0 && prn < 256 && type >= 0 &&
                  type < 64;
        std::string hex = ok ? line.substr(colon + 3) : std::string();
        while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\t')) hex.pop_back();
        ok = ok && hex.size() == 2 * kBytes;
        for (size_t i = 0; ok && i < kBytes; ++i) {
            const int hi = HexNibble(hex[2 * i]), lo = HexNibble(hex[2 * i + 1]);
            ok = hi >= 0 && lo >= 0;
            if (ok) bits[i] = static_cast<uint8_t>(hi << 4 | lo);
        }
        if (!ok) {
            ++counts.lMalformed;
            continue;
        }
        // L5 messages share the file: another preamble, or a type field
        // that is not the one the recorder noted.
        const uint8_t pre = bits[0];
        // L1 has an 8-bit preamble, then the 6-bit type: 0x53 0x44 gives type 17. L5 has a 4-bit
        // preamble, so its type straddles the bytes: 0x54 0x40 gives 4 << 2 | 1, also 17. L1 is
        // tested first because 0x53 also starts with an L5 nibble.
        const bool l1 = (pre == 0x53 || pre == 0x9A || pre == 0xC6) && (bits[1] >> 2) == type;
        const uint8_t pre5 = static_cast<uint8_t>(pre >> 4);
        const bool l5 = !l1 && (pre5 == 0x5 || pre5 == 0xC || pre5 == 0x6 || pre5 == 0x9 || pre5 == 0x3 || pre5 == 0xA) &&
                        ((pre & 0x0Fu) << 2 | bits[1] >> 6) == static_cast<unsigned>(type);
        if (raw != nullptr && (l1 || l5) && SbasCrcBitsMatch(bits)) {
            SbasRawFrame f;
            f.iWeek = week;
            f.llMsOfWeek = static_cast<int64_t>(tow) * 1000;
            f.llT = week * kWeek_ms + f.llMsOfWeek;
            f.aucEntry[0] = l1 ? 0 : 16;
            const uint16_t sat = static_cast<uint16_t>(prn);
            std::memcpy(f.aucEntry + 2, &sat, 2);
            // The 226 message bits, then the whole CRC.
            uint8_t msg[32] = {};
            std::memcpy(msg, bits, 28);
            // Clears the six recorded CRC bits, since the full CRC is ORed in from bit 226 on.
            msg[28] = static_cast<uint8_t>(bits[28] & 0xC0u);
            const uint32_t crc = Crc24q(bits, SBAS_MSG_PAYLOAD_BITS);
            for (uint32_t i = 0; i < 24; ++i) {
                // The first CRC bit lands at 226, byte 28 mask 0x20, the last at 249; the
                // remaining six bits stay zero.
                const uint32_t at = SBAS_MSG_PAYLOAD_BITS + i;
                if ((crc >> (23 - i)) & 1u) msg[at >> 3] = static_cast<uint8_t>(msg[at >> 3] | (0x80u >> (at & 7)));
            }
            for (int k = 0; k < 8; ++k) {
                // Loading big-endian keeps the first message bit as the top bit of word 0, while
                // the entry stores its words little-endian.
                StoreLe<uint32_t>(f.aucEntry, 8 + 4 * k, LoadBe<uint32_t>(msg + 4 * k));
            }
            raw->push_back(f);
            ++counts.lRawFrames;
        }
        if (!l1) {
            ++counts.lNotL1;
            continue;
        }
        if (!SbasCrcBitsMatch(bits)) {
            ++counts.lBadParity;
            continue;
        }
        const uint8_t id = SbasBasebandMsgId(type);
        if (id == 0) {
            ++counts.lNoMessage;
            continue;
        }
        StSbasMessage_t msg;
        int decoded = -1;
        if (SbasDecodeMessage(bits, SBAS_MSG_PAYLOAD_BITS, static_cast<uint32_t>(prn), static_cast<uint16_t>(week),
                              static_cast<uint32_t>(tow) * 1000u, &msg, &decoded) != SBAS_DECODE_OK ||
            decoded != type) {
            ++counts.lNoMessage;
            continue;
        }
        SbasRecord r;
        r.iWeek = week;
        r.llMsOfWeek = static_cast<int64_t>(tow) * 1000;
        r.llT = week * kWeek_ms + r.llMsOfWeek;
        r.ucMsgId = id;
        r.iType = type;
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(&msg.unRecord);
        r.aRecord.assign(rec, rec + SbasRecordSize(type));
        uint8_t alm[3][kSbasAlmanacBytes];
        const size_t nAlm = type == 17 ? SbasAlmanacRecords(r.aRecord.data(), r.aRecord.size(), alm) : 0;
        // Copied before r is moved from, so the almanac entries inherit its time and follow it
        // directly in out.
        const SbasRecord base = r;
        out.push_back(std::move(r));
        ++counts.lTaken;
        for (size_t i = 0; i < nAlm; ++i) {
            SbasRecord a = base;
            a.ucMsgId = kSbasAlmanacMsgId;
            a.aRecord.assign(alm[i], alm[i] + kSbasAlmanacBytes);
            out.push_back(std::move(a));
            ++counts.lAlmanacs;
        }
    }
    return true;
}

}  // namespace zolbb
