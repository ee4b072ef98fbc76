/*
 * Builds the PVTSOL message and enciphers it under the provisioned key. WritePvtSol checks the
 * room, fetches the key, assembles a plain image of header and FillBody's output, and has
 * EncipherPvtSol finish it into the output buffer. The key copy is wiped once it has been used.
 * *outLen moves only after the whole message was written.
 */
#include "logs/solution/pvtsol/PvtSolLog.h"


#include <cmath>
#include <cstring>

#include "modules/records/best/BestSolution.h"
#include "logs/solution/convert/SolutionConverters.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "common/util/zol_util.h"
#include "gnss/constants/GnssConstants.h"
#include "common/util/ByteOrder.h"
#include "common/util/Aes256Cbc.h"

namespace {

// Items of the provisioned record: a 32-bit length, then the data.
constexpr size_t kSerialItem = 8 + 132;
// 8 + 2 * 132 = 272. An item takes 132 bytes, of which the first four are the length.
constexpr size_t kUniqueKeyItem = 8 + 2 * 132;
constexpr uint32_t kKeyBytes = 32;
constexpr uint32_t kIvBytes = 16;

// The 208-byte body: the best fields from the best-solution module's record
// (RTK when fixed), the single fields from the first PVT manager's solution.
void FillBody(uint8_t* body)
{
    const StPvtSolutionSet_t* set = LogPrimaryPvtSet();
    const StPositionStatus_t& best = LogBestSolution()->stPos;
    StPositionStatus_t pos;
    StVelocityStatus_t vel;
    StDopRecord_t dop;
    memset(&pos, 0, sizeof pos);
    memset(&vel, 0, sizeof vel);
    memset(&dop, 0, sizeof dop);
    // These are the converters the PSR logs use, so the single-point values here agree with those
    // logs for the same solution set.
    FillPositionRecord(&pos, set);
    FillVelocityRecord(&vel, set);
    FillDopRecord(&dop, set);
    memset(body, 0, ZOL_PVTSOL_BODY_SIZE);
    StoreLe<uint32_t>(body, 0, best.uiPosType);
    StoreLe<float>(body, 4, static_cast<float>(best.dHeight_m));
    StoreLe<double>(body, 8, best.dLat_deg);
    StoreLe<double>(body, 16, best.dLon_deg);
    StoreLe<uint32_t>(body, 24, pos.uiPosType);
    StoreLe<float>(body, 28, static_cast<float>(pos.dHeight_m));
    StoreLe<double>(body, 32, pos.dLat_deg);
    StoreLe<double>(body, 40, pos.dLon_deg);
    StoreLe<float>(body, 48, best.fUndulation_m);
    body[52] = best.ucTracked;
    body[53] = best.ucUsed;
    body[54] = pos.ucTracked;
    body[55] = pos.ucUsed;
    const double dTrack = vel.dTrack_deg * kDegToRadIcd;
    // Splits the horizontal speed by the track angle, sine part first: 10 m/s at 90 degrees gives
    // 10 here and about 0 in the next field. The third component is the vertical speed with its
    // sign turned.
    StoreLe<double>(body, 56, vel.dHorSpeed_mps * std::sin(dTrack));
    StoreLe<double>(body, 64, vel.dHorSpeed_mps * std::cos(dTrack));
    StoreLe<double>(body, 72, -vel.dVertSpeed_mps);
    const float af[6] = {dop.fGdop, dop.fPdop, dop.fHdop, dop.fHtdop, dop.fTdop, dop.fElevCutoff_deg};
    memcpy(body + 100, af, sizeof af);
    const uint32_t n = dop.uiSatCount < PVT_MAX_CHANNELS ? dop.uiSatCount : PVT_MAX_CHANNELS;
    StoreLe<uint16_t>(body, 124, static_cast<uint16_t>(n));
    // 41 two-byte entries from offset 126 end at byte 207, the last of the body; one more would
    // write past it.
    for (uint32_t i = 0; i < n && i < 41; ++i) StoreLe<uint16_t>(body, 126 + 2 * static_cast<int>(i), static_cast<uint16_t>(dop.auiSat[i]));
}

int WritePvtSol(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    if (data == nullptr || length < 0 || port == nullptr || out == nullptr || outLen == nullptr || *outLen < 0 ||
        *outLen > ZOL_LOG_OUT_ROOM - ZOL_PVTSOL_MSG_SIZE)
        return LogResult_BadArg;
    StPvtSolKey_t key;
    // Done before any message is built. On failure the struct holds only zeros, so this early
    // return leaves no key bytes behind.
    if (PvtSolProvisionedKey(&key) != 0) return LogResult_BadArg;
    uint8_t image[ZOL_PVTSOL_IMAGE_SIZE];
    OEM4_BINARY_HEADER h;
    memcpy(&h, LogObsEpochHeader(), sizeof h);
    h.ucHeaderLen = 28;
    h.usMsgId = ZOL_PVTSOL_ID;
    h.ucMsgType = 0;
    h.usMsgLen = ZOL_PVTSOL_BODY_SIZE;
    memcpy(image, &h, sizeof h);
    FillBody(image + 28);
    const int r = EncipherPvtSol(image, &key, port->ucPortAddr, reinterpret_cast<uint8_t*>(out + *outLen));
    // Wiped before the result is tested, so the key leaves the stack on failure as well as on
    // success.
    ZolCleanse(&key, sizeof key);
    if (r != 0) return r;
    *outLen += ZOL_PVTSOL_MSG_SIZE;
    return 0;
}

} // namespace

int PvtSolProvisionedKey(StPvtSolKey_t* key)
{
    if (key == nullptr) return 2;
    // Clears uiEnabled first, so a failing return leaves the key marked unusable and
    // EncipherPvtSol refuses it.
    memset(key, 0, sizeof *key);
    const uint8_t* pucKey = LogProvision() + kUniqueKeyItem;
    const uint8_t* pucIv = LogProvisionTail();
    // Both lengths must match exactly, 32 and 16; a shorter or longer item counts as not
    // provisioned.
    if (LoadLe<uint32_t>(pucKey) != kKeyBytes || LoadLe<uint32_t>(pucIv) != kIvBytes) return 1;
    memcpy(key->aucKey, pucKey + 4, kKeyBytes);
    // The whole item is copied with its length word, which is why the vector starts at byte 4 of
    // aucIvBlock.
    memcpy(key->aucIvBlock, pucIv, sizeof key->aucIvBlock);
    // The device identifier is the first two bytes of the provisioned serial
    // number (0 when none is provisioned).
    const uint8_t* pucSerial = LogProvision() + kSerialItem;
    if (LoadLe<uint32_t>(pucSerial) >= 2) memcpy(&key->usDeviceId, pucSerial + 4, 2);
    key->uiEnabled = 1;
    return 0;
}

int EncipherPvtSol(const uint8_t* image, const StPvtSolKey_t* key, uint8_t portAddr, uint8_t* out)
{
    if (image == nullptr || key == nullptr || out == nullptr || key->uiEnabled == 0) return 2;
    // The work is done in a local buffer, so the caller's image stays unchanged and out receives
    // bytes only after the cipher succeeded.
    uint8_t msg[ZOL_PVTSOL_MSG_SIZE];
    memcpy(msg, image, ZOL_PVTSOL_IMAGE_SIZE);
    memcpy(msg + 10, &key->usDeviceId, 2);
    msg[7] = portAddr;
    // Every message starts the chaining from the provisioned vector.
    uint8_t aucIv[16];
    // A copy is passed to the cipher, so the vector kept in the key struct cannot change.
    memcpy(aucIv, key->aucIvBlock + 4, sizeof aucIv);
    uint8_t aucCipher[ZOL_PVTSOL_IMAGE_SIZE - 12];
    // Bytes 12 to 235 are 224 bytes, exactly 14 AES blocks, so no padding is needed. The first 12
    // bytes, with port address and device identifier, stay readable.
    if (ZolAes256Cbc(true, key->aucKey, aucIv, msg + 12, ZOL_PVTSOL_IMAGE_SIZE - 12, aucCipher) != 0) {
        ZolCleanse(msg, sizeof msg);
        return 2;
    }
    memcpy(msg + 12, aucCipher, ZOL_PVTSOL_IMAGE_SIZE - 12);
    // Computed over the enciphered bytes, so a receiver can check the frame without having the
    // key.
    const uint32_t crc = CalculateCRC32(reinterpret_cast<const char*>(msg), ZOL_PVTSOL_IMAGE_SIZE);
    memcpy(msg + ZOL_PVTSOL_IMAGE_SIZE, &crc, 4);
    memcpy(out, msg, ZOL_PVTSOL_MSG_SIZE);
    return 0;
}

int Log_PVTSOLB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    return WritePvtSol(data, length, port, out, outLen);
}

int Log_PVTSOLA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    // This request gets the same enciphered binary message as Log_PVTSOLB.
    return WritePvtSol(data, length, port, out, outLen);
}
