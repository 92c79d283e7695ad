#include "util/Aes.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char kAesKey[] = "9053917260481935";
static_assert(sizeof(kAesKey) == 17, "AES-128 takes a 16-byte key");

using AesCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool aesLengthAccepted(int len, const char* what) {
    if (len > 0 && len % 16 == 0) return true;
    std::printf("The length of the %s character must be a multiple of 16,now len = %d", what, len);
    std::fflush(stdout);
    return false;
}

}  // namespace

CAES::CAES() { std::memcpy(m_key, kAesKey, sizeof(m_key)); }

CAES::~CAES() = default;

// Whole blocks only and no padding: the output is exactly len bytes, written
// back over the input. The result goes through a buffer of its own so that a
// failing cipher leaves the caller's bytes as they were.
bool CAES::run(uint8_t* buf, int len, bool encrypt) const {
    AesCipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, m_key, nullptr, encrypt ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(len)]);
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.get(), &written, buf, len) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.get() + written, &tail) != 1 || written + tail != len)
        return false;
    std::memcpy(buf, out.get(), static_cast<size_t>(len));
    return true;
}

void CAES::Aes(uint8_t* buf, int len) const {
    if (aesLengthAccepted(len, "plaintext")) run(buf, len, true);
}

void CAES::DeAes(uint8_t* buf, int len) const {
    if (aesLengthAccepted(len, "ciphertext")) run(buf, len, false);
}
