#pragma once
// AES-128 in ECB mode over whole 16-byte blocks, in place, with the fixed key
// of the host payload cipher. Objects are cheap and made per use; each call
// sets up its own cipher context, so one object may be used from several
// threads at once (no member is written after construction).

#include <cstdint>

class CAES {
public:
    CAES();
    ~CAES();

    // Encrypts / decrypts len bytes in place. A length that is not a positive
    // multiple of 16 prints a notice to standard output and leaves the buffer
    // unchanged.
    void Aes(uint8_t* buf, int len) const;
    void DeAes(uint8_t* buf, int len) const;

private:
    bool run(uint8_t* buf, int len, bool encrypt) const;

    uint8_t m_key[16];
};
