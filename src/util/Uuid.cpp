#include "util/Uuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace {

// xoshiro256**: a fast generator, seeded once per thread from libuuid's
// random source. Every frame carrier takes a fresh identifier, so this is
// on the path of every command; a system call per identifier was the cost.
class CFastRandom {
public:
    CFastRandom() {
        static_assert(sizeof(m_state) == 2 * sizeof(uuid_t), "two random UUIDs seed the state");
        uuid_t seed[2];
        uuid_generate_random(seed[0]);
        uuid_generate_random(seed[1]);
        std::memcpy(m_state, seed, sizeof(m_state));
        bool allZero = true;
        for (uint64_t word : m_state) allZero = allZero && word == 0;
        if (allZero) m_state[0] = 0x9E3779B97F4A7C15ULL;  // the one state the generator cannot leave
    }

    uint64_t next() {
        const uint64_t result = rotl(m_state[1] * 5, 7) * 9;
        const uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotl(m_state[3], 45);
        return result;
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t m_state[4];
};

}  // namespace

UuidValue generateUuid() {
    thread_local CFastRandom random;
    UuidValue value{};
    const uint64_t high = random.next();
    const uint64_t low = random.next();
    std::memcpy(value.data(), &high, sizeof(high));
    std::memcpy(value.data() + sizeof(high), &low, sizeof(low));
    // A random (version 4, RFC 4122 variant) UUID, as libuuid makes them.
    value[6] = static_cast<uint8_t>((value[6] & 0x0F) | 0x40);
    value[8] = static_cast<uint8_t>((value[8] & 0x3F) | 0x80);
    return value;
}

std::string uuidToString(const UuidValue& uuid, const std::string& separator, int upperCase) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    const char* digits = (upperCase & 1) ? kUpper : kLower;
    std::string text;
    text.reserve(32 + 4 * separator.size());
    for (size_t i = 0; i < uuid.size(); ++i) {
        text.push_back(digits[uuid[i] >> 4]);
        text.push_back(digits[uuid[i] & 0x0F]);
        if (i == 3 || i == 5 || i == 7 || i == 9) text += separator;
    }
    return text;
}
