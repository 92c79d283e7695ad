/*
 * Checks the AES class against known plaintext and ciphertext pairs, then its handling of block
 * bounds, refused lengths and use from two threads. The calls work in place on the caller's
 * buffer, so a test encrypts, compares and decrypts the same bytes. No test passes a key; the
 * expected values hold only for the one named below.
 */
#include "util/Aes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> fromHex(const char* hex) {
    std::vector<uint8_t> out;
    // Stops at the terminator or at a lone last digit, so "abc" yields the single byte 0xab.
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        unsigned v = 0;
        std::sscanf(hex + i, "%2x", &v);
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// Reference values: AES-128-ECB under the key "9053917260481935" as computed
// by an independent implementation.
struct Vector {
    const char* plain;
    const char* cipher;
};
const Vector kVectors[] = {
    {"00112233445566778899aabbccddeeff", "1201e71b20a02d32437e5baa62a9a853"},
    {"48656c6c6f2c2054616d72696b212121", "45907c91b089aa035bc3bee019ecfa0e"},  // "Hello, Tamrik!!!"
    // Two blocks in one call: a block of zeros, then 00..0f.
    {"00000000000000000000000000000000000102030405060708090a0b0c0d0e0f",
     "c7e0e8afd0aa4a3b73db81e1f68db043f71ced94c9cdc85877d119bf2bb0c6b2"},
    {"ffffffffffffffffffffffffffffffff", "fc6b1b83d86a29ab319fc4a75e24e58d"},
};

}  // namespace

TEST(Aes, MatchesReferenceBothDirections) {
    CAES aes;
    for (const auto& v : kVectors) {
        auto buf = fromHex(v.plain);
        aes.Aes(buf.data(), static_cast<int>(buf.size()));
        EXPECT_EQ(buf, fromHex(v.cipher)) << v.plain;
        // Decrypts the output of the call above, so a wrong ciphertext usually fails both checks.
        aes.DeAes(buf.data(), static_cast<int>(buf.size()));
        EXPECT_EQ(buf, fromHex(v.plain));
    }
}

TEST(Aes, EcbBlocksIndependentAndBoundsKept) {
    CAES aes;
    // Two equal blocks, then a guard block that must never be touched.
    std::vector<uint8_t> buf(48);
    // The largest value is 15 * 7 = 105, which fits a byte, so the comparison after decryption
    // needs no wrapping.
    for (int i = 0; i < 16; ++i) buf[i] = buf[16 + i] = static_cast<uint8_t>(i * 7);
    std::memset(buf.data() + 32, 0xA5, 16);
    aes.Aes(buf.data(), 32);
    // Without chaining between blocks, equal plaintext blocks must give equal ciphertext.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 16, buf.begin() + 16));
    for (int i = 32; i < 48; ++i) EXPECT_EQ(buf[i], 0xA5);
    aes.DeAes(buf.data(), 32);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], i * 7);
}

TEST(Aes, BadLengthsLeaveBufferAndPrintNotice) {
    CAES aes;
    // 0 and -16 are multiples of 16 and must still be refused; 17 shows that a whole block
    // followed by a spare byte is not partly processed.
    for (int len : {0, 8, 17, -16}) {
        std::array<uint8_t, 32> buf{};
        buf.fill(0x5A);
        testing::internal::CaptureStdout();
        aes.Aes(buf.data(), len);
        aes.DeAes(buf.data(), len);
        const std::string out = testing::internal::GetCapturedStdout();
        for (uint8_t b : buf) EXPECT_EQ(b, 0x5A) << len;
        // Both notices land in one capture and neither ends in a newline, so the expected text is
        // the two run together.
        const std::string want = "The length of the plaintext character must be a multiple of 16,now len = " +
                                 std::to_string(len) +
                                 "The length of the ciphertext character must be a multiple of 16,now len = " +
                                 std::to_string(len);
        EXPECT_EQ(out, want);
    }
}

TEST(Aes, ConcurrentUseOfOneObject) {
    // Being const, the shared object allows only const calls, so Aes must remain a const method.
    const CAES aes;
    auto work = [&aes](bool* ok) {
        for (int n = 0; n < 200; ++n) {
            auto buf = fromHex(kVectors[0].plain);
            aes.Aes(buf.data(), 16);
            if (buf != fromHex(kVectors[0].cipher)) *ok = false;
        }
    };
    // One flag per thread, read only after both joins, keeps the test itself free of data races.
    bool ok1 = true, ok2 = true;
    std::thread t1(work, &ok1), t2(work, &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1 && ok2);
}
