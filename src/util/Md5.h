#pragma once
// MD5 message digest (RFC 1321) over data fed in pieces. One object serves
// one digest: update() any number of times, then toHexString() once.
// Not thread-safe; use one object per thread.

#include <cstdint>
#include <string>

class CMd5 {
public:
    CMd5();
    ~CMd5();
    CMd5(const CMd5&) = delete;
    CMd5& operator=(const CMd5&) = delete;

    void update(const uint8_t* data, uint32_t length);
    void update(const void* data, uint32_t length) { update(static_cast<const uint8_t*>(data), length); }

    // Pads the live context and returns 32 lower-case hex digits. Feeding
    // more afterwards no longer gives the digest of the earlier data.
    std::string toHexString();

private:
    struct Context {
        uint32_t countLow = 0;
        uint32_t countHigh = 0;
        uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
        uint8_t block[64] = {};
    };

    static void transform(uint32_t state[4], const uint8_t block[64]);

    Context* m_context;
};
