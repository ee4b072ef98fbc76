// AES-256 in CBC mode without padding, the cipher of the enciphered
// solution log and of the provisioned dynamic key, through libcrypto.
#ifndef ZOL_COMMON_UTIL_AES256CBC_H
#define ZOL_COMMON_UTIL_AES256CBC_H

#include <cstddef>
#include <cstdint>

// Enciphers (bEncrypt) or deciphers `length` bytes (a multiple of 16) of
// `in` into `out` with the 32-byte key and the 16-byte starting vector.
// Returns 0, or 2 when libcrypto cannot be loaded or refuses (out is then
// cleared).
int ZolAes256Cbc(bool bEncrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, int length, uint8_t* out);

// Clears memory that held a key or a plain text (a write the compiler keeps).
void ZolCleanse(void* p, size_t n);

#endif // ZOL_COMMON_UTIL_AES256CBC_H
