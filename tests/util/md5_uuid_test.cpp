/*
 * Checks the MD5 class against published digests and against itself, and the UUID helpers for text
 * layout and uniqueness. The two local helpers feed the same bytes to a fresh CMd5, whole or in
 * pieces, so that known digests, padding edges and split updates can be compared. The UUID tests
 * first pin the text form with a fixed value, then look at generated values.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>
#include <string>

#include "util/Md5.h"
#include "util/Uuid.h"

namespace {

std::string md5Of(const std::string& text) {
    CMd5 md5;
    md5.update(text.data(), static_cast<uint32_t>(text.size()));
    return md5.toHexString();
}

// The piece size must be above zero, since the loop advances by it. The last piece is cut to what
// is left: 1000 bytes in pieces of 65 give fifteen full pieces and one of 25.
std::string md5InPieces(const std::string& text, size_t piece) {
    CMd5 md5;
    for (size_t at = 0; at < text.size(); at += piece) {
        const size_t n = std::min(piece, text.size() - at);
        md5.update(text.data() + at, static_cast<uint32_t>(n));
    }
    return md5.toHexString();
}

}  // namespace

TEST(Md5, Rfc1321Suite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : cases) EXPECT_EQ(md5Of(input), digest) << '"' << input << '"';
}

TEST(Md5, PaddingBoundaries) {
    // 55, 56, 63 and 64 bytes put the bit count in the same block or force a second one.
    const std::pair<size_t, std::string> cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
    };
    // One padding byte and eight length bytes follow the text: 55 + 1 + 8 fills a 64-byte block
    // exactly, while 56 + 1 + 8 is 65 and needs another block.
    for (const auto& [length, digest] : cases) EXPECT_EQ(md5Of(std::string(length, 'a')), digest) << length;
}

TEST(Md5, PiecesGiveTheSameDigestAsWhole) {
    std::string text;
    // Steps of 7 pass through all 256 byte values before repeating, so a byte hashed out of place
    // shows in the digest.
    for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>(i * 7 + 3));
    const std::string whole = md5Of(text);
    // Pieces of 64 match the block size, while those of 63 and 65 make updates straddle block
    // edges.
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}}) {
        EXPECT_EQ(md5InPieces(text, piece), whole) << piece;
    }
}

TEST(Md5, ZeroLengthUpdateChangesNothingAndTextIs32Digits) {
    CMd5 md5;
    md5.update(static_cast<const uint8_t*>(nullptr), 0);
    md5.update("abc", 0);
    const std::string digest = md5.toHexString();
    EXPECT_EQ(digest, "d41d8cd98f00b204e9800998ecf8427e");  // leading zero digits kept
    EXPECT_EQ(digest.size(), 32u);
}

// Reading the digest ends the message: were the state kept, the second result would be the digest
// of "message digestabc".
TEST(Md5, DigestAfterTheTextStartsOver) {
    CMd5 md5;
    md5.update("message digest", 14);
    EXPECT_EQ(md5.toHexString(), "f96b697d7cb7938d525a2f31aaf161d0");
    md5.update("abc", 3);
    EXPECT_EQ(md5.toHexString(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Uuid, TextForms) {
    UuidValue uuid{};
    // Byte 0 is 0x0A, which shows that a leading zero digit is printed, and byte 15 is 0x109 cut
    // to 0x09.
    for (size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<uint8_t>(i * 0x11 + 0x0A);
    EXPECT_EQ(uuidToString(uuid, "-", 1), "0A1B2C3D-4E5F-7081-92A3-B4C5D6E7F809");
    EXPECT_EQ(uuidToString(uuid, "-", 0), "0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809");
    EXPECT_EQ(uuidToString(uuid, "-", 2), "0a1b2c3d-4e5f-7081-92a3-b4c5d6e7f809");  // only bit 0 counts
    EXPECT_EQ(uuidToString(uuid, "", 0), "0a1b2c3d4e5f708192a3b4c5d6e7f809");
    // 32 digits and four separators of two characters each.
    EXPECT_EQ(uuidToString(uuid, "::", 0).size(), 40u);
}

TEST(Uuid, GeneratedValuesDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(uuidToString(generateUuid(), "-", 1));
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, GeneratedValuesAreRandomUuidsAndDifferAcrossThreads) {
    // Each thread seeds its own generator: two threads must not repeat each other.
    std::vector<std::string> a, b;
    // Each thread fills only its own vector and both are read after the joins, so no lock is
    // needed.
    std::thread ta([&] { for (int i = 0; i < 1000; ++i) a.push_back(uuidToString(generateUuid(), "-", 1)); });
    std::thread tb([&] { for (int i = 0; i < 1000; ++i) b.push_back(uuidToString(generateUuid(), "-", 1)); });
    ta.join();
    tb.join();
    std::set<std::string> seen(a.begin(), a.end());
    seen.insert(b.begin(), b.end());
    EXPECT_EQ(seen.size(), 2000u);
    for (const std::string& text : seen) {
        // The length must hold before the characters at 14 and 19 are read; they open the third
        // and fourth groups (8 + 1 + 4 + 1 = 14, then 4 + 1 more).
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4') << text;  // version 4
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;  // RFC 4122 variant
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
    }
}
