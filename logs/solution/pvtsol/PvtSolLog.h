// PVTSOL: the best and the single-point solution side by side as a 240-byte
// binary message whose time fields and body are enciphered with AES-256-CBC
// under the key and vector provisioned for the customer's equipment. Nothing
// is sent until both are provisioned.
#ifndef ZOL_LOGS_PVTSOL_PVTSOLLOG_H
#define ZOL_LOGS_PVTSOL_PVTSOLLOG_H

#include <cstdint>

#include "main/base/registry/LogRequestTable.h"

#define ZOL_PVTSOL_ID 1023
#define ZOL_PVTSOL_IMAGE_SIZE 236
#define ZOL_PVTSOL_MSG_SIZE 240
#define ZOL_PVTSOL_BODY_SIZE 208

// The output-encryption key in force, taken from the provisioned record.
struct StPvtSolKey_t {
    uint32_t uiEnabled;   // non-zero once key and vector are provisioned
    uint16_t usDeviceId;
    uint8_t  aucKey[32];
    uint8_t  aucIvBlock[132]; // bytes 4-19: the vector
};

// Reads the provisioned key and vector of the environment: 0 when both are
// there, 1 otherwise (key->uiEnabled is 0 then).
int PvtSolProvisionedKey(StPvtSolKey_t* key);

// Finishes a built 236-byte image (device identifier at 10-11, port address
// at 7), enciphers bytes 12-235 and appends the CRC-32: 240 bytes to out.
// 0, or 2 for a bad argument or a cipher failure.
int EncipherPvtSol(const uint8_t* image, const StPvtSolKey_t* key, uint8_t portAddr, uint8_t* out);

int Log_PVTSOLB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                const StLogTypeEntry_t* entry);
int Log_PVTSOLA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                const StLogTypeEntry_t* entry);

#endif // ZOL_LOGS_PVTSOL_PVTSOLLOG_H
