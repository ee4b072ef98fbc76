/*
 * Unpacks the raw bits of one SBAS message into the record of its type. SbasDecodeMessage checks
 * arguments, length and preamble, stores PRN and time, then passes a bit reader to DecodeBody,
 * whose switch on the type holds the layouts. Bit positions count from the first preamble bit, so
 * data fields start at 14 and end at or before 226. The reader remembers a failed read, so one
 * check after the body covers its fields. Nothing is kept between calls.
 */
#include "gnss/sbas/sbas_message.h"

#include <cmath>
#include <cstring>

namespace {

// Reads bit fields most significant bit first and never past its end: a read
// that would cross it returns 0 and leaves the reader failed.
class CSbasBitReader {
public:
    // Keeps the pointer without copying, so the buffer must outlive the reader and really hold
    // uiNumBits bits.
    CSbasBitReader(const uint8_t* pucData, uint32_t uiNumBits) : m_pucData(pucData), m_uiNumBits(uiNumBits) {}

    uint32_t U(uint32_t uiPos, uint32_t uiLen)
    {
        // The position is tested before the subtraction, so m_uiNumBits - uiPos cannot wrap, and a
        // sum of position and length that might overflow is never formed. With 226 bits, a 2-bit
        // read at 224 passes and one at 225 fails.
        if (uiLen == 0 || uiLen > 32 || uiPos > m_uiNumBits || uiLen > m_uiNumBits - uiPos) {
            m_bFailed = true;
            return 0;
        }
        uint32_t v = 0;
        for (uint32_t i = uiPos; i < uiPos + uiLen; ++i) {
            // Bit 14, for example, lies in byte 1 and is shifted down by 7 - 6 = 1.
            v = (v << 1) | ((m_pucData[i >> 3] >> (7 - (i & 7))) & 1u);
        }
        return v;
    }

    // Reads a two's complement field; uiLen must be at least 1, since the sign bit is found at
    // uiLen - 1.
    int32_t S(uint32_t uiPos, uint32_t uiLen)
    {
        uint32_t v = U(uiPos, uiLen);
        // Copies the sign bit into the bits above the field: 12 bits of 0xFFF gain 0xFFFFF000 and
        // become -1. A 32-bit field is already full width, and shifting by 32 would be undefined.
        if (uiLen < 32 && (v & (1u << (uiLen - 1)))) v |= ~((1u << uiLen) - 1u);
        return static_cast<int32_t>(v);
    }

    // Never reset once set, so it can be asked once after many reads.
    bool Failed() const { return m_bFailed; }

private:
    const uint8_t* m_pucData;
    uint32_t m_uiNumBits;
    bool m_bFailed = false;
};

// Copies uiLen mask bits starting at uiPos into pucDst, most significant bit first.
void CopyMask(CSbasBitReader& r, uint32_t uiPos, uint32_t uiLen, uint8_t* pucDst)
{
    // Only ones are written, so pucDst must be zeroed beforehand. The last of 210 PRN bits, j =
    // 209, sets 0x40 in byte 26.
    for (uint32_t j = 0; j < uiLen; ++j) {
        if (r.U(uiPos + j, 1)) pucDst[j / 8] |= static_cast<uint8_t>(0x80u >> (j % 8));
    }
}

// Decodes 106 bits starting at p. The velocity code selects the layout, and fields the chosen
// layout lacks keep the zeros set by the caller.
void DecodeLongTermHalf(CSbasBitReader& r, uint32_t p, StSbasLongTermHalf_t* h)
{
    h->uiVelocityCode = r.U(p, 1);
    // Two satellites of 51 bits each follow the code bit, the second starting at p + 52 and stored
    // in the rate fields. Readers of the record must therefore check uiVelocityCode before using
    // iDxdot to iDaf1.
    if (h->uiVelocityCode == 0) {
        h->uiMaskNo = r.U(p + 1, 6);
        h->uiIode = r.U(p + 7, 8);
        h->iDx = r.S(p + 15, 9);
        h->iDy = r.S(p + 24, 9);
        h->iDz = r.S(p + 33, 9);
        h->iDaf0 = r.S(p + 42, 10);
        h->uiMaskNo2 = r.U(p + 52, 6);
        h->uiIode2 = r.U(p + 58, 8);
        h->iDxdot = r.S(p + 66, 9);
        h->iDydot = r.S(p + 75, 9);
        h->iDzdot = r.S(p + 84, 9);
        h->iDaf1 = r.S(p + 93, 10);
        h->uiIodp = r.U(p + 103, 2);
        h->uiSpare = r.U(p + 105, 1);
    } else {
        h->uiMaskNo = r.U(p + 1, 6);
        h->uiIode = r.U(p + 7, 8);
        h->iDx = r.S(p + 15, 11);
        h->iDy = r.S(p + 26, 11);
        h->iDz = r.S(p + 37, 11);
        h->iDaf0 = r.S(p + 48, 11);
        h->iDxdot = r.S(p + 59, 8);
        h->iDydot = r.S(p + 67, 8);
        h->iDzdot = r.S(p + 75, 8);
        h->iDaf1 = r.S(p + 83, 8);
        h->uiT0 = r.U(p + 91, 13);
        // The IODP sits one bit later here than with code 0, because this layout has no spare bit.
        h->uiIodp = r.U(p + 104, 2);
    }
}

// Returns false only for a type without a layout; reads past the end show up in r.Failed()
// instead. The PRN word is left to the caller.
bool DecodeBody(CSbasBitReader& r, int type, UnSbasRecord_t* u)
{
    switch (type) {
    case 0:
        return true;
    case 1:
        CopyMask(r, 14, 210, u->stMask.aucMask);
        u->stMask.uiIodp = r.U(224, 2);
        return true;
    case 2: case 3: case 4: case 5: {
        StSbasFastCorrMsg_t& m = u->stFast;
        m.uiIodf = r.U(14, 2);
        m.uiIodp = r.U(16, 2);
        // All 13 corrections come first and then all 13 UDREIs: 18 + 13 * 12 = 174, and 174 + 13 *
        // 4 = 226.
        for (int i = 0; i < 13; ++i) {
            m.aiFc[i] = r.S(18 + 12 * i, 12);
            m.auiUdrei[i] = r.U(174 + 4 * i, 4);
        }
        return true;
    }
    case 6: {
        StSbasIntegrityMsg_t& m = u->stIntegrity;
        for (int i = 0; i < 4; ++i) m.auiIodf[i] = r.U(14 + 2 * i, 2);
        for (int i = 0; i < 51; ++i) m.auiUdrei[i] = r.U(22 + 4 * i, 4);
        return true;
    }
    case 7: {
        StSbasDegradationMsg_t& m = u->stDegradation;
        m.uiSystemLatency = r.U(14, 4);
        m.uiIodp = r.U(18, 2);
        m.uiSpare = r.U(20, 2);
        for (int i = 0; i < 51; ++i) m.auiAi[i] = r.U(22 + 4 * i, 4);
        return true;
    }
    case 9: {
        StSbasGeoNavMsg_t& m = u->stGeoNav;
        m.uiIodn = r.U(14, 8);
        m.uiT0 = r.U(22, 13);
        m.uiUra = r.U(35, 4);
        m.dX = r.S(39, 30) * 0.08;
        m.dY = r.S(69, 30) * 0.08;
        m.dZ = r.S(99, 25) * 0.4;
        m.dXdot = r.S(124, 17) * 0.000625;
        m.dYdot = r.S(141, 17) * 0.000625;
        m.dZdot = r.S(158, 18) * 0.004;
        m.dXacc = r.S(176, 10) * 0.0000125;
        m.dYacc = r.S(186, 10) * 0.0000125;
        m.dZacc = r.S(196, 10) * 0.0000625;
        // ldexp scales by a power of two, so the raw count 1 gives exactly 2^-31 s.
        m.dAGf0 = std::ldexp(static_cast<double>(r.S(206, 12)), -31);
        m.dAGf1 = std::ldexp(static_cast<double>(r.S(218, 8)), -40);
        return true;
    }
    case 10: {
        StSbasDegradationParamMsg_t& m = u->stDegradationParam;
        uint32_t p = 14;
        // Reads at a running position, so the order of the calls below is the layout itself:
        // moving one or changing a width shifts every later field.
        auto next = [&](uint32_t uiLen) {
            const uint32_t v = r.U(p, uiLen);
            p += uiLen;
            return v;
        };
        m.uiBrrc = next(10);
        m.uiCltcLsb = next(10);
        m.uiCltcV1 = next(10);
        m.uiIltcV1 = next(9);
        m.uiCltcV0 = next(10);
        m.uiIltcV0 = next(9);
        m.uiCgeoLsb = next(10);
        m.uiCgeoV = next(10);
        m.uiIgeo = next(9);
        m.uiCer = next(6);
        m.uiCionoStep = next(10);
        m.uiIiono = next(9);
        m.uiCionoRamp = next(10);
        m.uiRssUdre = next(1);
        m.uiRssIono = next(1);
        m.uiCcovariance = next(7);
        return true;
    }
    case 12: {
        StSbasTimeOffsetMsg_t& m = u->stTimeOffset;
        m.iA1Snt = r.S(14, 24);
        // Uses the full 32 bits, the one width S returns without sign extension.
        m.iA0Snt = r.S(38, 32);
        m.uiT0t = r.U(70, 8);
        m.uiWnT = r.U(78, 8);
        m.iDtLs = r.S(86, 8);
        m.uiWnLsf = r.U(94, 8);
        m.uiDn = r.U(102, 8);
        m.iDtLsf = r.S(110, 8);
        m.uiUtcStandard = r.U(118, 3);
        m.uiGpsTow = r.U(121, 20);
        m.uiGpsWeek = r.U(141, 10);
        m.uiGlonassIndicator = r.U(151, 1);
        return true;
    }
    case 17: {
        StSbasGeoAlmanacMsg_t& m = u->stGeoAlmanac;
        for (int i = 0; i < 3; ++i) {
            // Each almanac takes 67 bits, so the three start at 14, 81 and 148 and end at 215,
            // where t0 begins.
            const uint32_t p = 14 + 67 * i;
            StSbasGeoAlmanac_t& a = m.astAlm[i];
            a.usDataId = static_cast<uint16_t>(r.U(p, 2));
            a.usPrn = static_cast<uint16_t>(r.U(p + 2, 8));
            a.uiHealth = r.U(p + 10, 8);
            a.iX = r.S(p + 18, 15);
            a.iY = r.S(p + 33, 15);
            a.iZ = r.S(p + 48, 9);
            a.iXdot = r.S(p + 57, 3);
            a.iYdot = r.S(p + 60, 3);
            a.iZdot = r.S(p + 63, 4);
        }
        m.uiT0 = r.U(215, 11);
        return true;
    }
    case 18: {
        StSbasIgpMaskMsg_t& m = u->stIgpMask;
        m.uiNumBands = r.U(14, 4);
        m.uiBand = r.U(18, 4);
        m.uiIodi = r.U(22, 2);
        CopyMask(r, 24, 201, m.aucMask);
        m.uiSpare = r.U(225, 1);
        return true;
    }
    case 24: {
        StSbasMixedCorrMsg_t& m = u->stMixed;
        for (int i = 0; i < 6; ++i) {
            m.aiFc[i] = r.S(14 + 12 * i, 12);
            m.auiUdrei[i] = r.U(86 + 4 * i, 4);
        }
        m.uiIodp = r.U(110, 2);
        m.uiBlockId = r.U(112, 2);
        m.uiIodf = r.U(114, 2);
        m.uiSpare = r.U(116, 4);
        // The long-term half starts at the same bit as the second half of type 25 and ends at 226.
        DecodeLongTermHalf(r, 120, &m.stHalf);
        return true;
    }
    case 25:
        DecodeLongTermHalf(r, 14, &u->stLongTerm.astHalf[0]);
        DecodeLongTermHalf(r, 120, &u->stLongTerm.astHalf[1]);
        return true;
    case 26: {
        StSbasIonoDelayMsg_t& m = u->stIonoDelay;
        m.uiBand = r.U(14, 4);
        m.uiBlock = r.U(18, 4);
        for (int i = 0; i < 15; ++i) {
            // Delay and GIVEI alternate in 13-bit pairs, unlike the separate runs of types 2-5.
            // The last pair starts at 204 and ends at 217, where the IODI follows.
            m.astIgp[i].uiGivd = r.U(22 + 13 * i, 9);
            m.astIgp[i].uiGivei = r.U(31 + 13 * i, 4);
        }
        m.uiIodi = r.U(217, 2);
        m.uiSpare = r.U(219, 7);
        return true;
    }
    case 28: {
        StSbasCovarianceMsg_t& m = u->stCovariance;
        m.uiIodp = r.U(14, 2);
        for (int i = 0; i < 2; ++i) {
            // Blocks are 105 bits long and start at 16 and 121. The four diagonal terms are
            // unsigned, the six off-diagonal ones signed.
            const uint32_t p = 16 + 105 * i;
            StSbasCovarianceBlock_t& b = m.astBlock[i];
            b.usMaskNo = static_cast<uint16_t>(r.U(p, 6));
            b.usScale = static_cast<uint16_t>(r.U(p + 6, 3));
            b.usE11 = static_cast<uint16_t>(r.U(p + 9, 9));
            b.usE22 = static_cast<uint16_t>(r.U(p + 18, 9));
            b.usE33 = static_cast<uint16_t>(r.U(p + 27, 9));
            b.usE44 = static_cast<uint16_t>(r.U(p + 36, 9));
            b.sE12 = static_cast<int16_t>(r.S(p + 45, 10));
            b.sE13 = static_cast<int16_t>(r.S(p + 55, 10));
            b.sE14 = static_cast<int16_t>(r.S(p + 65, 10));
            b.sE23 = static_cast<int16_t>(r.S(p + 75, 10));
            b.sE24 = static_cast<int16_t>(r.S(p + 85, 10));
            b.sE34 = static_cast<int16_t>(r.S(p + 95, 10));
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// Sizes include the PRN word, which is all that type 0 has. The cases must match those of
// DecodeBody, so a new type has to be added to both.
size_t SbasRecordSize(int type)
{
    switch (type) {
    case 0: return 4;
    case 1: return sizeof(StSbasPrnMaskMsg_t);
    case 2: case 3: case 4: case 5: return sizeof(StSbasFastCorrMsg_t);
    case 6: return sizeof(StSbasIntegrityMsg_t);
    case 7: return sizeof(StSbasDegradationMsg_t);
    case 9: return sizeof(StSbasGeoNavMsg_t);
    case 10: return sizeof(StSbasDegradationParamMsg_t);
    case 12: return sizeof(StSbasTimeOffsetMsg_t);
    case 17: return sizeof(StSbasGeoAlmanacMsg_t);
    case 18: return sizeof(StSbasIgpMaskMsg_t);
    case 24: return sizeof(StSbasMixedCorrMsg_t);
    case 25: return sizeof(StSbasLongTermMsg_t);
    case 26: return sizeof(StSbasIonoDelayMsg_t);
    case 28: return sizeof(StSbasCovarianceMsg_t);
    default: return 0;
    }
}

// A null argument leaves the outputs untouched. A short message or bad preamble gives a zeroed
// message and type -1, while an unknown type still reports its number, PRN and time.
int SbasDecodeMessage(const uint8_t* pucBits, uint32_t uiNumBits, uint32_t uiPrn, uint16_t usWeek,
                      uint32_t uiMsOfWeek, StSbasMessage_t* pstOut, int* piType)
{
    if (!pucBits || !pstOut || !piType) return SBAS_DECODE_BAD_ARGUMENT;
    // Needed for correct results, not just tidiness: CopyMask only sets bits, and
    // DecodeLongTermHalf skips the fields its layout lacks.
    std::memset(pstOut, 0, sizeof(*pstOut));
    *piType = -1;
    if (uiNumBits < SBAS_MSG_PAYLOAD_BITS) return SBAS_DECODE_TOO_SHORT;

    CSbasBitReader r(pucBits, uiNumBits);
    const uint32_t preamble = r.U(0, 8);
    if (preamble != 0x53 && preamble != 0x9A && preamble != 0xC6) return SBAS_DECODE_BAD_PREAMBLE;
    const int type = static_cast<int>(r.U(8, 6));
    *piType = type;

    // Word 0 overlays uiPrn, the first member of every record in the union, so it can be set
    // before the type is examined.
    pstOut->unRecord.auiWord[0] = uiPrn;
    pstOut->usWeek = usWeek;
    pstOut->uiMsOfWeek = uiMsOfWeek;
    if (!DecodeBody(r, type, &pstOut->unRecord)) {
        std::memset(&pstOut->unRecord, 0, sizeof(pstOut->unRecord));
        pstOut->unRecord.auiWord[0] = uiPrn;
        return SBAS_DECODE_UNKNOWN_TYPE;
    }
    // Every field lies within the 226 bits checked above; a failed read here
    // would be a layout error of this file, never a property of the input.
    if (r.Failed()) {
        // Clears the whole record, PRN included, so no partly read fields reach the caller; the
        // time and *piType stay set.
        std::memset(&pstOut->unRecord, 0, sizeof(pstOut->unRecord));
        return SBAS_DECODE_TOO_SHORT;
    }
    return SBAS_DECODE_OK;
}
