// libcrypto is loaded the first time a message is enciphered or deciphered,
// not at the start of every program that links the code able to: most runs
// never cipher anything, and loading and relocating libcrypto costs a
// program's start about as much as all its other libraries together.
#include "common/util/Aes256Cbc.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstring>

namespace {

struct Crypto {
    decltype(&EVP_CIPHER_CTX_new) ctxNew = nullptr;
    decltype(&EVP_CIPHER_CTX_free) ctxFree = nullptr;
    decltype(&EVP_CIPHER_CTX_set_padding) setPadding = nullptr;
    decltype(&EVP_aes_256_cbc) aes256Cbc = nullptr;
    decltype(&EVP_CipherInit_ex) init = nullptr;
    decltype(&EVP_CipherUpdate) update = nullptr;
    decltype(&EVP_CipherFinal_ex) final = nullptr;
    bool ok = false;
};

template <typename F>
bool Bind(void* lib, const char* name, F* f)
{
    *f = reinterpret_cast<F>(dlsym(lib, name));
    return *f != nullptr;
}

// Loaded once (thread-safe by the static's initialisation); never unloaded.
const Crypto& Lib()
{
    static const Crypto c = [] {
        Crypto x;
        void* lib = dlopen(ZOL_LIBCRYPTO_NAME, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return x;
        x.ok = Bind(lib, "EVP_CIPHER_CTX_new", &x.ctxNew) && Bind(lib, "EVP_CIPHER_CTX_free", &x.ctxFree) &&
               Bind(lib, "EVP_CIPHER_CTX_set_padding", &x.setPadding) && Bind(lib, "EVP_aes_256_cbc", &x.aes256Cbc) &&
               Bind(lib, "EVP_CipherInit_ex", &x.init) && Bind(lib, "EVP_CipherUpdate", &x.update) &&
               Bind(lib, "EVP_CipherFinal_ex", &x.final);
        return x;
    }();
    return c;
}

} // namespace

int ZolAes256Cbc(bool bEncrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, int length, uint8_t* out)
{
    if (key == nullptr || iv == nullptr || in == nullptr || out == nullptr || length <= 0 || length % 16 != 0) return 2;
    const Crypto& c = Lib();
    if (!c.ok) {
        std::memset(out, 0, static_cast<size_t>(length));
        return 2;
    }
    int iOut = 0, iFinal = 0;
    EVP_CIPHER_CTX* ctx = c.ctxNew();
    const bool bOk = ctx != nullptr && c.init(ctx, c.aes256Cbc(), nullptr, key, iv, bEncrypt ? 1 : 0) == 1 &&
                     c.setPadding(ctx, 0) == 1 && c.update(ctx, out, &iOut, in, length) == 1 &&
                     c.final(ctx, out + iOut, &iFinal) == 1 && iOut + iFinal == length;
    if (ctx != nullptr) c.ctxFree(ctx);
    if (!bOk) std::memset(out, 0, static_cast<size_t>(length));
    return bOk ? 0 : 2;
}

void ZolCleanse(void* p, size_t n)
{
    if (p != nullptr && n > 0) explicit_bzero(p, n);
}
