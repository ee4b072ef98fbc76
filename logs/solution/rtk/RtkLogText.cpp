/*
 * Turns a filled position body into text and closes RTK logs into the caller's buffer. A log unit
 * hands RtkEmitLog both its body and its text; the header fields are set first, then the form
 * picks which of the two is appended. RtkWholeRecordLog takes neither path: it copies the record
 * behind the *outLen bytes already in out, changes the header inside that copy and adds the
 * checksum itself.
 */
#include "logs/solution/rtk/RtkLogText.h"

#include <cstring>

#include "common/util/zol_util.h"
#include "common/enumtext/zol_enumtext.h"
#include "common/tables/DatumNames.h"

bool RtkPositionText(const StPositionLogBody_t& b, bool abbrev, CLogText& t)
{
    const char* fmt = abbrev ? "<\t%s %s %.11lf %.11lf %.4lf %.4f %s %.4f %.4f %.4f \"%.4s\" %.3f %.3f %d %d %d %d %d "
                               "%02x %02x %02x\r\n"
                             : "%s,%s,%.11lf,%.11lf,%.4lf,%.4f,%s,%.4f,%.4f,%.4f,\"%.4s\",%.3f,%.3f,%d,%d,%d,%d,%d,"
                               "%02x,%02x,%02x";
    return t.Printf(fmt, RtkText(GetSolutionStatus(b.uiSolStatus)), RtkText(GetPostype(b.uiPosType)), b.dLat_deg,
                    b.dLon_deg, b.dHeight_m, b.fUndulation_m, DatumName(b.uiDatum), b.afStd_m[0], b.afStd_m[1],
                    b.afStd_m[2], b.acStationId, b.fDiffAge_s, b.fSolAge_s, b.ucTracked, b.ucInSolution,
                    b.ucSecondCount, b.ucMultiFreq, b.ucReserved, b.ucExtSolStatus, b.ucSignalMaskHigh,
                    b.ucSignalMaskLow);
}

int RtkEmitLog(ERtkLogForm_t form, OEM4_BINARY_HEADER hdr, uint16_t msgId, const void* body, int bodyLen,
               const char* name, CLogText& text, bool trimComma, StLogOutPort_t* port, char* out, int* outLen)
{
    if (outLen == nullptr || port == nullptr) return LogResult_BadArg;
    hdr.ucHeaderLen = 28;
    hdr.usMsgId = msgId;
    hdr.ucMsgType = 0;
    hdr.usMsgLen = static_cast<uint16_t>(bodyLen);
    if (out == nullptr) return LogResult_Sent; // nothing to write into
    // Text that did not fit is refused here, so the log units need not check after printing.
    if (!text.Ok()) return LogResult_BadArg;
    switch (form) {
    case RtkForm_Binary:
        return AppendBinaryLog(out, outLen, port, &hdr, msgId, 0, body, bodyLen, LogFill_KeepLatency);
    case RtkForm_Ascii:
        return AppendAsciiLog(out, outLen, port, &hdr, name, text.Data(), text.Length(), trimComma);
    case RtkForm_Abbrev:
        return AppendAbbrevLog(out, outLen, port, &hdr, name, text.Data(), text.Length());
    }
    return LogResult_BadArg;
}

int RtkWholeRecordLog(const void* data, int length, int recordSize, uint16_t msgId, char* out, int* outLen)
{
    if (data == nullptr || length < 0) return LogResult_Nothing;
    if (length < recordSize) return LogResult_Nothing;
    if (out == nullptr || outLen == nullptr) return LogResult_BadArg;
    // The room is tested by subtraction, so a large *outLen cannot overflow a sum; the 4 bytes are
    // for the checksum.
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM - recordSize - 4) return LogResult_BadArg;
    char* m = out + *outLen;
    memcpy(m, data, static_cast<size_t>(recordSize));
    // m can lie at any byte offset, so the header is edited in an aligned copy.
    OEM4_BINARY_HEADER hdr;
    memcpy(&hdr, m, sizeof hdr);
    hdr.ucHeaderLen = 28;
    hdr.usMsgId = msgId;
    hdr.usMsgLen = static_cast<uint16_t>(recordSize - 28);
    memcpy(m, &hdr, sizeof hdr);
    // Must follow the header changes, since the checksum covers them.
    const uint32_t crc = CalculateCRC32(m, recordSize);
    memcpy(m + recordSize, &crc, 4);
    *outLen += recordSize + 4;
    return LogResult_Sent;
}
