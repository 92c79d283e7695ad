#include "util/Md5.h"

#include <cstring>

namespace {

inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Per-round shift amounts and the sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

CMd5::CMd5() : m_context(new Context) {}

CMd5::~CMd5() {
    delete m_context;
    m_context = nullptr;
}

// Fully unrolled so that every shift and constant is an immediate; the
// looped form with table look-ups runs at well under half the speed.
#define TAMRIK_MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t);     \
    (a) = rotl((a), (s)) + (b)

namespace {
inline uint32_t md5F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t md5G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t md5H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t md5I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
}  // namespace

void CMd5::transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = static_cast<uint32_t>(block[i * 4]) | (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) | (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    TAMRIK_MD5_STEP(md5F, a, b, c, d, m[0], kSine[0], kShift[0]);
    TAMRIK_MD5_STEP(md5F, d, a, b, c, m[1], kSine[1], kShift[1]);
    TAMRIK_MD5_STEP(md5F, c, d, a, b, m[2], kSine[2], kShift[2]);
    TAMRIK_MD5_STEP(md5F, b, c, d, a, m[3], kSine[3], kShift[3]);
    TAMRIK_MD5_STEP(md5F, a, b, c, d, m[4], kSine[4], kShift[4]);
    TAMRIK_MD5_STEP(md5F, d, a, b, c, m[5], kSine[5], kShift[5]);
    TAMRIK_MD5_STEP(md5F, c, d, a, b, m[6], kSine[6], kShift[6]);
    TAMRIK_MD5_STEP(md5F, b, c, d, a, m[7], kSine[7], kShift[7]);
    TAMRIK_MD5_STEP(md5F, a, b, c, d, m[8], kSine[8], kShift[8]);
    TAMRIK_MD5_STEP(md5F, d, a, b, c, m[9], kSine[9], kShift[9]);
    TAMRIK_MD5_STEP(md5F, c, d, a, b, m[10], kSine[10], kShift[10]);
    TAMRIK_MD5_STEP(md5F, b, c, d, a, m[11], kSine[11], kShift[11]);
    TAMRIK_MD5_STEP(md5F, a, b, c, d, m[12], kSine[12], kShift[12]);
    TAMRIK_MD5_STEP(md5F, d, a, b, c, m[13], kSine[13], kShift[13]);
    TAMRIK_MD5_STEP(md5F, c, d, a, b, m[14], kSine[14], kShift[14]);
    TAMRIK_MD5_STEP(md5F, b, c, d, a, m[15], kSine[15], kShift[15]);
    TAMRIK_MD5_STEP(md5G, a, b, c, d, m[1], kSine[16], kShift[16]);
    TAMRIK_MD5_STEP(md5G, d, a, b, c, m[6], kSine[17], kShift[17]);
    TAMRIK_MD5_STEP(md5G, c, d, a, b, m[11], kSine[18], kShift[18]);
    TAMRIK_MD5_STEP(md5G, b, c, d, a, m[0], kSine[19], kShift[19]);
    TAMRIK_MD5_STEP(md5G, a, b, c, d, m[5], kSine[20], kShift[20]);
    TAMRIK_MD5_STEP(md5G, d, a, b, c, m[10], kSine[21], kShift[21]);
    TAMRIK_MD5_STEP(md5G, c, d, a, b, m[15], kSine[22], kShift[22]);
    TAMRIK_MD5_STEP(md5G, b, c, d, a, m[4], kSine[23], kShift[23]);
    TAMRIK_MD5_STEP(md5G, a, b, c, d, m[9], kSine[24], kShift[24]);
    TAMRIK_MD5_STEP(md5G, d, a, b, c, m[14], kSine[25], kShift[25]);
    TAMRIK_MD5_STEP(md5G, c, d, a, b, m[3], kSine[26], kShift[26]);
    TAMRIK_MD5_STEP(md5G, b, c, d, a, m[8], kSine[27], kShift[27]);
    TAMRIK_MD5_STEP(md5G, a, b, c, d, m[13], kSine[28], kShift[28]);
    TAMRIK_MD5_STEP(md5G, d, a, b, c, m[2], kSine[29], kShift[29]);
    TAMRIK_MD5_STEP(md5G, c, d, a, b, m[7], kSine[30], kShift[30]);
    TAMRIK_MD5_STEP(md5G, b, c, d, a, m[12], kSine[31], kShift[31]);
    TAMRIK_MD5_STEP(md5H, a, b, c, d, m[5], kSine[32], kShift[32]);
    TAMRIK_MD5_STEP(md5H, d, a, b, c, m[8], kSine[33], kShift[33]);
    TAMRIK_MD5_STEP(md5H, c, d, a, b, m[11], kSine[34], kShift[34]);
    TAMRIK_MD5_STEP(md5H, b, c, d, a, m[14], kSine[35], kShift[35]);
    TAMRIK_MD5_STEP(md5H, a, b, c, d, m[1], kSine[36], kShift[36]);
    TAMRIK_MD5_STEP(md5H, d, a, b, c, m[4], kSine[37], kShift[37]);
    TAMRIK_MD5_STEP(md5H, c, d, a, b, m[7], kSine[38], kShift[38]);
    TAMRIK_MD5_STEP(md5H, b, c, d, a, m[10], kSine[39], kShift[39]);
    TAMRIK_MD5_STEP(md5H, a, b, c, d, m[13], kSine[40], kShift[40]);
    TAMRIK_MD5_STEP(md5H, d, a, b, c, m[0], kSine[41], kShift[41]);
    TAMRIK_MD5_STEP(md5H, c, d, a, b, m[3], kSine[42], kShift[42]);
    TAMRIK_MD5_STEP(md5H, b, c, d, a, m[6], kSine[43], kShift[43]);
    TAMRIK_MD5_STEP(md5H, a, b, c, d, m[9], kSine[44], kShift[44]);
    TAMRIK_MD5_STEP(md5H, d, a, b, c, m[12], kSine[45], kShift[45]);
    TAMRIK_MD5_STEP(md5H, c, d, a, b, m[15], kSine[46], kShift[46]);
    TAMRIK_MD5_STEP(md5H, b, c, d, a, m[2], kSine[47], kShift[47]);
    TAMRIK_MD5_STEP(md5I, a, b, c, d, m[0], kSine[48], kShift[48]);
    TAMRIK_MD5_STEP(md5I, d, a, b, c, m[7], kSine[49], kShift[49]);
    TAMRIK_MD5_STEP(md5I, c, d, a, b, m[14], kSine[50], kShift[50]);
    TAMRIK_MD5_STEP(md5I, b, c, d, a, m[5], kSine[51], kShift[51]);
    TAMRIK_MD5_STEP(md5I, a, b, c, d, m[12], kSine[52], kShift[52]);
    TAMRIK_MD5_STEP(md5I, d, a, b, c, m[3], kSine[53], kShift[53]);
    TAMRIK_MD5_STEP(md5I, c, d, a, b, m[10], kSine[54], kShift[54]);
    TAMRIK_MD5_STEP(md5I, b, c, d, a, m[1], kSine[55], kShift[55]);
    TAMRIK_MD5_STEP(md5I, a, b, c, d, m[8], kSine[56], kShift[56]);
    TAMRIK_MD5_STEP(md5I, d, a, b, c, m[15], kSine[57], kShift[57]);
    TAMRIK_MD5_STEP(md5I, c, d, a, b, m[6], kSine[58], kShift[58]);
    TAMRIK_MD5_STEP(md5I, b, c, d, a, m[13], kSine[59], kShift[59]);
    TAMRIK_MD5_STEP(md5I, a, b, c, d, m[4], kSine[60], kShift[60]);
    TAMRIK_MD5_STEP(md5I, d, a, b, c, m[11], kSine[61], kShift[61]);
    TAMRIK_MD5_STEP(md5I, c, d, a, b, m[2], kSine[62], kShift[62]);
    TAMRIK_MD5_STEP(md5I, b, c, d, a, m[9], kSine[63], kShift[63]);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
#undef TAMRIK_MD5_STEP

void CMd5::update(const uint8_t* data, uint32_t length) {
    if (length == 0 || data == nullptr) return;
    Context& ctx = *m_context;
    uint32_t buffered = (ctx.countLow >> 3) & 0x3F;
    const uint32_t addLow = length << 3;
    ctx.countLow += addLow;
    if (ctx.countLow < addLow) ++ctx.countHigh;
    ctx.countHigh += length >> 29;

    uint32_t offset = 0;
    const uint32_t room = 64 - buffered;
    if (length >= room) {
        std::memcpy(ctx.block + buffered, data, room);
        transform(ctx.state, ctx.block);
        offset = room;
        for (; length - offset >= 64; offset += 64) transform(ctx.state, data + offset);
        buffered = 0;
    }
    std::memcpy(ctx.block + buffered, data + offset, length - offset);
}

std::string CMd5::toHexString() {
    Context& ctx = *m_context;
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<uint8_t>(ctx.countLow >> (8 * i));
        bits[4 + i] = static_cast<uint8_t>(ctx.countHigh >> (8 * i));
    }
    uint8_t padding[64] = {0x80};
    const uint32_t buffered = (ctx.countLow >> 3) & 0x3F;
    const uint32_t padLength = buffered < 56 ? 56 - buffered : 120 - buffered;
    update(padding, padLength);
    update(bits, 8);

    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (uint32_t word : ctx.state) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t byte = static_cast<uint8_t>(word >> (8 * i));
            text.push_back(kDigits[byte >> 4]);
            text.push_back(kDigits[byte & 0x0F]);
        }
    }
    return text;
}
