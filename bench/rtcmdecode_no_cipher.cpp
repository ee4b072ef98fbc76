// The cipher of the statically linked rtcmdecode: none. A static program
// that loads libcrypto at run time needs the shared libraries of the very C
// library it was linked with (the linker warns of it), and rtcmdecode
// enciphers nothing: every request gets the answer of a host without
// libcrypto (2, the output cleared).
#include <cstring>

#include "common/util/Aes256Cbc.h"

int ZolAes256Cbc(bool, const uint8_t* key, const uint8_t* iv, const uint8_t* in, int length, uint8_t* out)
{
    if (key == nullptr || iv == nullptr || in == nullptr || out == nullptr || length <= 0 || length % 16 != 0) return 2;
    std::memset(out, 0, static_cast<size_t>(length));
    return 2;
}

void ZolCleanse(void* p, size_t n)
{
    if (p != nullptr && n > 0) explicit_bzero(p, n);
}
