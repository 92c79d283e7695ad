#pragma once
// CRC-32 of IEEE 802.3 / zlib (reflected 0x04C11DB7, init and final
// complement 0xFFFFFFFF). A CCrc32 belongs to one user thread; the stream
// functions keep no state.

#include <cstdint>
#include <istream>

class CCrc32 {
public:
    CCrc32() = default;

    // Feeds len bytes (after restarting when reset is set) and returns the CRC
    // of everything fed since the last restart.
    uint32_t update(const void* data, uint32_t len, bool reset);
    // Stores a raw register value (0xFFFFFFFF starts over).
    void setState(uint32_t state) { m_state = state; }

    // The 256-entry table of the reflected polynomial.
    static void makeTable(uint32_t table[256]);

private:
    uint32_t m_state = 0xFFFFFFFF;  // running register, not complemented
};

// CRC-32 of the bytes [from, to) of a stream. When the stream ends before
// `to`, the CRC of what was read is returned, an error is logged and
// *complete (when given) is set to false.
uint32_t calcStreamCrc32(std::istream& in, uint64_t from, uint64_t to, bool* complete = nullptr);

// CRC-32 of a whole stream; with leaveOutTrailer the last 4 bytes (a stored
// CRC) are left out, and a stream shorter than 5 bytes gives 0.
uint32_t calcFileCrc32(std::istream& in, bool leaveOutTrailer, bool* complete = nullptr);
