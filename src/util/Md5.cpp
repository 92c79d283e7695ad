/*
 * Feeds bytes into one OpenSSL digest context, owned by the object from construction to
 * destruction, and renders the result as hex.
 */
#include "util/Md5.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

CMd5::CMd5() : m_context(EVP_MD_CTX_new()) {
    if (m_context == nullptr) throw std::bad_alloc();
    start();
}

CMd5::~CMd5() { EVP_MD_CTX_free(m_context); }

void CMd5::start() {
    // Only a library built without MD5 refuses it; no digest can be given then.
    if (EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 is not available");
}

void CMd5::update(const uint8_t* data, uint32_t length) {
    if (length == 0 || data == nullptr) return;
    EVP_DigestUpdate(m_context, data, length);
}

std::string CMd5::toHexString() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_context, digest, &size);
    // A finalised context takes no more updates until it is initialised again, so the object is
    // made ready here for a new digest.
    start();
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble first, so byte 0x3A becomes "3a".
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0F]);
    }
    return text;
}
