#pragma once
// Which host commands carry enciphered payload bytes (flag bit 3), from which
// payload byte on, and whether the same command is taken in plain. The frame
// check applies it and the command reference is written from it, so that
// the two cannot say different things.

#include <cstdint>

struct SHostCipherRule {
    bool enciphered = false;    // flag bit 3 deciphers the payload from plainHead on
    uint16_t plainHead = 0;     // payload bytes before the enciphered part, never enciphered
    bool plainTaken = true;     // without flag bit 3 the frame is still handled
};

// By frame bytes 0-1 (class << 8 | command): the login flag and the clock
// decipher the whole payload, the account commands the bytes after the
// 32-byte account name; the verification and the clock are dropped in plain.
constexpr SHostCipherRule hostCipherRule(uint16_t mainType) {
    switch (mainType) {
        case 0x0012: return {true, 0, true};
        case 0x0013: return {true, 32, true};
        case 0x0014: return {true, 32, false};
        case 0x0016: return {true, 0, false};
        default: return {};
    }
}
