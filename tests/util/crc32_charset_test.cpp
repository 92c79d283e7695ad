#include "util/Charset.h"
#include "util/Crc32.h"

#include "support/FailingAlloc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

TEST(Crc32, CheckValueWholeAndInPieces) {
    CCrc32 crc;
    EXPECT_EQ(crc.update("123456789", 9, true), 0xCBF43926u);
    EXPECT_EQ(crc.update("1234", 4, true), ::crc32(0, reinterpret_cast<const Bytef*>("1234"), 4));
    EXPECT_EQ(crc.update("56789", 5, false), 0xCBF43926u);
    // A reset forgets what came before.
    crc.update("garbage", 7, true);
    EXPECT_EQ(crc.update("123456789", 9, true), 0xCBF43926u);
    // A saved register continues where it stopped.
    crc.setState(0xFFFFFFFF);
    EXPECT_EQ(crc.update("123456789", 9, false), 0xCBF43926u);
}

TEST(Crc32, TableIsTheStandardReflectedOne) {
    uint32_t table[256];
    CCrc32::makeTable(table);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);
    // Bytewise with the table gives the check value.
    uint32_t c = 0xFFFFFFFF;
    for (char ch : std::string("123456789")) c = table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
    EXPECT_EQ(~c, 0xCBF43926u);
}

TEST(Crc32, StreamAndFileFunctions) {
    std::istringstream in("123456789");
    EXPECT_EQ(calcStreamCrc32(in, 0, 9), 0xCBF43926u);
    EXPECT_EQ(calcFileCrc32(in, false), 0xCBF43926u);

    // The error state of an earlier read is cleared first.
    std::istringstream eofStream("123456789");
    std::string sink;
    eofStream >> sink >> sink;
    ASSERT_TRUE(eofStream.eof());
    EXPECT_EQ(calcFileCrc32(eofStream, false), 0xCBF43926u);

    std::istringstream four("abcd"), five("abcde");
    EXPECT_EQ(calcFileCrc32(four, true), 0u);
    EXPECT_EQ(calcFileCrc32(five, true), ::crc32(0, reinterpret_cast<const Bytef*>("a"), 1));

    // A big stream goes through several buffer fills.
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    std::istringstream bigIn(big);
    EXPECT_EQ(calcStreamCrc32(bigIn, 5, big.size()),
              ::crc32(0, reinterpret_cast<const Bytef*>(big.data() + 5), static_cast<uInt>(big.size() - 5)));
}

TEST(Crc32, StreamEndingEarlyStopsAndReports) {
    std::istringstream in("123456789");
    bool complete = true;
    EXPECT_EQ(calcStreamCrc32(in, 0, 1000, &complete), 0xCBF43926u);
    EXPECT_FALSE(complete);
    std::istringstream in2("123");
    EXPECT_EQ(calcStreamCrc32(in2, 10, 20, &complete), 0u);
    EXPECT_FALSE(complete);
}

TEST(Charset, Gb2312Utf8RoundTrips) {
    const std::string utf8 = "\xe4\xb8\xad\xe6\x96\x87\xe6\xb5\x8b\xe8\xaf\x95";  // 中文测试
    const std::string gb = "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4";
    EXPECT_EQ(utf8ToGb2312(utf8.c_str()), gb);
    EXPECT_EQ(utf8StringToGb2312(utf8), gb);
    EXPECT_EQ(gb2312ToUtf8(gb), utf8);
    const std::string mixed = "abc " + utf8 + " 123";
    EXPECT_EQ(gb2312ToUtf8(utf8StringToGb2312(mixed)), mixed);
    EXPECT_EQ(gb2312ToUtf8("plain ascii"), "plain ascii");
    EXPECT_EQ(gb2312ToUtf8(""), "");
}

// Conversions run on several threads at once (a host's block read, the
// save thread, the OSD): each converts right, however the C library loads
// and unloads its charset modules meanwhile. (The ThreadSanitizer tree runs
// this through the loader's own lock, which its suppressions name.)
TEST(Charset, ConversionsOnSeveralThreadsAtOnceEachConvertRight) {
    const std::string utf8 = "\xe4\xb8\xad\xe6\x96\x87";  // 中文
    const std::string gb = "\xd6\xd0\xce\xc4";
    constexpr int kRounds = 10000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) wrong += utf8StringToGb2312(utf8) == gb ? 0 : 1;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) wrong += gb2312ToUtf8(gb) == utf8 ? 0 : 1;
    });
    threads.emplace_back([&] {
        char out[16];
        for (int i = 0; i < kRounds; ++i) {
            wrong += convertCharset("UTF-8", "GBK", utf8.data(), utf8.size(), out, sizeof(out) - 1) == 0 &&
                             std::string(out) == gb
                         ? 0
                         : 1;
        }
    });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Charset, FailuresGiveEmptyAndZeroByteEndsText) {
    EXPECT_EQ(gb2312ToUtf8("ok\xff\xff"), "");           // not GB2312
    EXPECT_EQ(utf8StringToGb2312("bad \xc3"), "");       // incomplete UTF-8
    EXPECT_EQ(utf8ToGb2312(nullptr), "");
    EXPECT_EQ(gb2312ToUtf8(std::string("ab\0cd", 5)), "ab");
    char out[4];
    EXPECT_EQ(convertCharset("no-such-code", "utf-8", "a", 1, out, 3), -1);
    EXPECT_EQ(convertCharset("utf-8", "gb2312", "abcdef", 6, out, 3), -1);  // output too small
}

// A converter that cannot be opened for want of memory (iconv_open's malloc
// failing) is an allocation failure; a code that has no converter stays a
// refusal.
TEST(Charset, AConverterShortOfMemoryThrowsBadAlloc) {
    if (!testalloc::mallocFailureAvailable()) GTEST_SKIP() << "malloc is not wrapped in this build";
    char out[16];
    ASSERT_EQ(convertCharset("gb2312", "utf-8", "ab", 2, out, 15), 0);
    testalloc::failNthMallocOnThisThread(1);
    EXPECT_THROW(convertCharset("gb2312", "utf-8", "ab", 2, out, 15), std::bad_alloc);
    EXPECT_TRUE(testalloc::disarmMalloc());
    EXPECT_EQ(convertCharset("no-such-code", "utf-8", "a", 1, out, 3), -1);
    EXPECT_EQ(convertCharset("gb2312", "utf-8", "ab", 2, out, 15), 0);
    EXPECT_STREQ(out, "ab");
}
