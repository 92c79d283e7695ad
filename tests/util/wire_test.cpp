/*
 * Checks the byte writer and reader on small buffers, along with whole-record copies and the host
 * header length. Both sides offer sequential calls that move a position and calls that take an
 * offset. An access that does not fit sets an overflow flag, and the tests also look at the buffer
 * or the returned value.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "util/HostFrameHeader.h"
#include "util/Wire.h"

using Bytes = std::vector<uint8_t>;

TEST(Wire, SequentialWritesAreLittleEndianAndAdvance) {
    Bytes buf(18, 0xEE);
    wire::ByteWriter w(buf);
    // The pieces take 1 + 2 + 4 + 8 + 2 + 1 = 18 bytes, so the last one ends exactly at the edge
    // without overflow.
    w.u8(0x01).u16(0x0302).u32(0x07060504).u64(0x0F0E0D0C0B0A0908ull).zeros(2).u8(0x10);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.pos(), 18u);
    EXPECT_EQ(buf, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0x10}));
}

TEST(Wire, AWriteThatDoesNotFitWritesNothingAndSetsOverflow) {
    struct Case {
        const char* what;
        std::function<void(wire::ByteWriter&)> write;
    };
    // Offsets are chosen around a six-byte buffer. For put64, SIZE_MAX - 2 plus 8 wraps to 5,
    // which a check by plain addition would accept. For putText the field width 3 counts, though
    // "ab" alone would fit at 4.
    const Case cases[] = {
        {"u32 at the end", [](wire::ByteWriter& w) { w.seek(3); w.u32(0xFFFFFFFF); }},
        {"put16 across the end", [](wire::ByteWriter& w) { w.put16(5, 0xFFFF); }},
        {"put64 at a huge offset", [](wire::ByteWriter& w) { w.put64(SIZE_MAX - 2, ~0ull); }},
        {"bytes longer than the buffer", [](wire::ByteWriter& w) { const Bytes b(7, 0xFF); w.bytes(b.data(), b.size()); }},
        {"fill past the end", [](wire::ByteWriter& w) { w.fill(3, 0xFF, 4); }},
        {"text wider than the room", [](wire::ByteWriter& w) { w.putText(4, "ab", 3); }},
        {"seek past the end", [](wire::ByteWriter& w) { w.seek(7); }},
        {"null source", [](wire::ByteWriter& w) { w.putBytes(0, nullptr, 1); }},
    };
    for (const Case& c : cases) {
        Bytes buf(6, 0);
        wire::ByteWriter w(buf);
        c.write(w);
        EXPECT_TRUE(w.overflow()) << c.what;
        EXPECT_EQ(buf, Bytes(6, 0)) << c.what;
    }
    // A write that fits after one that did not still happens; the flag stays.
    Bytes buf(4, 0);
    wire::ByteWriter w(buf);
    // Needs bytes 1 to 4 of a buffer that ends at 3.
    w.put32(1, 1);
    w.put8(0, 9);
    EXPECT_TRUE(w.overflow());
    EXPECT_EQ(buf[0], 9);
    // No buffer at all.
    wire::ByteWriter none(nullptr, 10);
    // A null buffer counts as empty whatever size was claimed.
    EXPECT_EQ(none.capacity(), 0u);
    none.u8(1);
    EXPECT_TRUE(none.overflow());
}

TEST(Wire, TextIsCutAndZeroPadded) {
    Bytes buf(8, 0xEE);
    wire::ByteWriter w(buf);
    w.text("abcdef", 4).text("xy", 4);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(buf, (Bytes{'a', 'b', 'c', 'd', 'x', 'y', 0, 0}));
}

TEST(Wire, ReaderReadsLittleEndianAndYieldsZeroPastTheEnd) {
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    wire::ByteReader r(bytes);
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16(), 0x0302);
    EXPECT_EQ(r.u32(), 0x07060504u);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 2u);
    EXPECT_EQ(r.u32(), 0u);  // only two bytes left
    EXPECT_TRUE(r.overflow());
    // The failed read uses up the two bytes that were left.
    EXPECT_EQ(r.remaining(), 0u);

    wire::ByteReader p(bytes);
    EXPECT_EQ(p.get64(1), 0x0908070605040302ull);
    // Byte 8 exists but byte 9 does not, and the half value is not returned.
    EXPECT_EQ(p.get16(8), 0u);
    EXPECT_TRUE(p.overflow());
    wire::ByteReader q(bytes);
    // SIZE_MAX - 1 plus 4 wraps to 2, so the bounds check must survive overflow.
    EXPECT_EQ(q.get32(SIZE_MAX - 1), 0u);
    EXPECT_TRUE(q.overflow());
    EXPECT_TRUE(q.sub(8, 2).empty());
    EXPECT_EQ(wire::ByteReader(bytes).sub(7, 2).size(), 2u);
}

TEST(Wire, PaddedReadsCountMissingBytesAsZero) {
    const Bytes bytes{0x11, 0x22, 0x33};
    wire::ByteReader r(bytes);
    EXPECT_EQ(r.padded16(1), 0x3322);
    EXPECT_EQ(r.padded16(2), 0x0033);
    EXPECT_EQ(r.padded32(0), 0x00332211u);
    EXPECT_EQ(r.padded32(SIZE_MAX), 0u);
    EXPECT_EQ(r.padded8(3), 0);
    // Unlike the get calls, padded reads past the end do not set overflow.
    EXPECT_TRUE(r.ok());
}

TEST(Wire, RecordsNeedTheirWholeSize) {
    SArmToHostHeader head{};
    head.type = 0x00F1;
    head.length = 0x0123;
    Bytes buf(8, 0);
    EXPECT_TRUE(wire::storeRecord(std::span<uint8_t>(buf), 0, head));
    EXPECT_EQ(buf, (Bytes{0xF1, 0x00, 0x00, 0x23, 0x01, 0, 0, 0}));
    // Eight bytes from offset 1 would need a ninth.
    EXPECT_FALSE(wire::storeRecord(std::span<uint8_t>(buf), 1, head));

    SArmToHostHeader back{};
    EXPECT_TRUE(wire::loadRecord(std::span<const uint8_t>(buf), 0, back));
    EXPECT_EQ(static_cast<uint16_t>(back.length), 0x0123);
    const Bytes shortBuf(7, 0xFF);
    SArmToHostHeader cut{};
    cut.type = 5;
    EXPECT_FALSE(wire::loadRecord(std::span<const uint8_t>(shortBuf), 0, cut));
    EXPECT_EQ(static_cast<uint16_t>(cut.type), 0);  // zeroed, not half-read
}

TEST(Wire, HostHeaderLengthFollowsTheFlag) {
    EXPECT_EQ(hostHeaderLength(0x00), 16);
    EXPECT_EQ(hostHeaderLength(kHostFlagLongHeader | kHostFlagSlice), 48);
}
