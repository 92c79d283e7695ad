#pragma once
// MD5 message digest (RFC 1321) over data fed in pieces, computed by
// OpenSSL. One object serves one digest: update() any number of times, then
// toHexString() once. Not thread-safe; use one object per thread.

#include <cstdint>
#include <string>

struct evp_md_ctx_st;

class CMd5 {
public:
    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    // A null pointer or a zero length adds nothing.
    void update(const uint8_t* data, uint32_t length);
    void update(const void* data, uint32_t length) { update(static_cast<const uint8_t*>(data), length); }

    // Ends the digest and returns 32 lower-case hex digits. Feeding more
    // afterwards starts a new digest, no longer that of the earlier data.
    std::string toHexString();

private:
    void start();

    evp_md_ctx_st* m_context;
};
