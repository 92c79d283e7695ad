#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fpga/EdidBuilder.h"
#include "model/board/BoardTypes.h"
#include "model/board/EdidInfo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Record: refresh x100, size, timing selector (bits 8-10), depth, flags.
SEdidInfo record(uint16_t freq, uint16_t w, uint16_t h, uint16_t mode) {
    SEdidInfo r;
    r.OGEDIDInfo_freq = freq;
    r.OGEDIDInfo_width = w;
    r.OGEDIDInfo_height = h;
    r.OGEDIDInfo_flag = mode;
    return r;
}

Bytes edidOf(uint8_t videoType, const SEdidInfo& r, uint8_t custom = 0) {
    Bytes out(kEdidSize, 0xEE);
    EXPECT_TRUE(buildPortEdid(videoType, 1, getEdidInterfaceType(videoType), &r, out.data(), custom));
    return out;
}

Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

uint8_t sum(const uint8_t* p, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
    return s;
}

// Finds a byte run inside the CTA block's data blocks.
bool ctaHas(const Bytes& edid, const Bytes& run) {
    const size_t end = 128 + edid[130];
    for (size_t i = 132; i + run.size() <= end; ++i)
        if (std::memcmp(&edid[i], run.data(), run.size()) == 0) return true;
    return false;
}

TEST(EdidBuilder, DetailedTimingTable) {
    // 1920 x 1080 at 60.00, selector 2: the table row, 148.5 MHz.
    const Bytes e = edidOf(0x11, record(6000, 1920, 1080, 0x0200));
    EXPECT_EQ(slice(e, 54, 18), (Bytes{0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58, 0x2C, 0x45, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x1E}));
    EXPECT_EQ(slice(e, 0, 8), (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(e[126], 1);
    EXPECT_EQ(e[128], 0x02);
    // Monitor name "Quil HDMI\n   ".
    const char name[] = "Quil HDMI\n   ";
    EXPECT_EQ(0, std::memcmp(&e[95], name, 13));

    struct Case {
        const char* name;
        uint16_t w, h;
        int32_t standard;
        float refresh;
        SDetailTiming expect;
    } cases[] = {
        {"reduced blanking", 1920, 1080, 1, 60.0f, {160, 48, 32, 31, 3, 5, 138652800, 1}},
        {"table row 15", 3840, 2160, 3, 60.0f, {560, 176, 88, 90, 8, 10, 594000000, 3}},
        {"59.94 misses the table", 1920, 1080, 3, 59.94f, {}},
        {"bad refresh taken as 60", 1920, 1080, 1, std::nanf(""), {160, 48, 32, 31, 3, 5, 138652800, 1}},
    };
    for (const auto& c : cases) {
        SDetailTiming t;
        CalculateDetailTiming(c.w, c.h, c.standard, c.refresh, t);
        if (c.expect.pixelClock == 0) {
            SDetailTiming rb;
            calcCvtTiming(c.w, c.h, true, c.refresh, rb);
            EXPECT_EQ(t.hBlank, rb.hBlank) << c.name;
            EXPECT_EQ(t.vBlank, rb.vBlank) << c.name;
            EXPECT_EQ(t.syncFlags, 1) << c.name;
            continue;
        }
        EXPECT_EQ(t.hBlank, c.expect.hBlank) << c.name;
        EXPECT_EQ(t.hFrontPorch, c.expect.hFrontPorch) << c.name;
        EXPECT_EQ(t.hSync, c.expect.hSync) << c.name;
        EXPECT_EQ(t.vBlank, c.expect.vBlank) << c.name;
        EXPECT_EQ(t.vFrontPorch, c.expect.vFrontPorch) << c.name;
        EXPECT_EQ(t.vSync, c.expect.vSync) << c.name;
        EXPECT_EQ(t.pixelClock, c.expect.pixelClock) << c.name;
        EXPECT_EQ(t.syncFlags, c.expect.syncFlags) << c.name;
    }
}

TEST(EdidBuilder, BlocksAndModes) {
    // Width 7680 on HDMI: the preferred timing is 3840 x 2160 at 60 (row 15).
    const Bytes wide = edidOf(0x11, record(6000, 7680, 4320, 0x0200));
    const Bytes uhd = edidOf(0x11, record(6000, 3840, 2160, 0x0200));
    EXPECT_EQ(slice(wide, 54, 18), slice(uhd, 54, 18));
    EXPECT_EQ(wide[128], 0x02);

    // No extension: interface code 1 (DVI) or mode bit 11.
    for (const Bytes& e : {edidOf(0x10, record(6000, 1920, 1080, 0)), edidOf(0x11, record(6000, 1920, 1080, 0x0800))}) {
        EXPECT_EQ(e[126], 0);
        EXPECT_EQ(slice(e, 128, 128), Bytes(128, 0));
        EXPECT_EQ(sum(e.data(), 128), 0);
    }

    // Raw mode copies record bytes 10-265.
    SEdidInfo raw = record(6000, 1, 2, 0x2000);
    for (int i = 0; i < 256; ++i) raw.OGEDIDInfo_data[i] = static_cast<uint8_t>(i * 7);
    const Bytes copied = edidOf(0x11, raw);
    EXPECT_EQ(0, std::memcmp(copied.data(), raw.OGEDIDInfo_data, 256));

    // Custom product type on DisplayPort: "DP\n" and ten spaces.
    const Bytes dp = edidOf(0x21, record(6000, 1920, 1080, 0), 1);
    EXPECT_EQ(0, std::memcmp(&dp[95], "DP\n          ", 13));

    EXPECT_FALSE(buildPortEdid(0x11, 0, 2, nullptr, nullptr, 0));
}

TEST(EdidBuilder, CtaBlocks) {
    // 1920 x 1080 at 60, sub-code 0, audio: the short video list, audio, the
    // short HDMI block, the fixed descriptor and nothing of HDMI 2.
    const Bytes e = edidOf(0x11, record(6000, 1920, 1080, 0x0200));
    EXPECT_EQ(slice(e, 132, 8), (Bytes{0x47, 0x90, 0x01, 0x02, 0x04, 0x12, 0x13, 0x1F}));
    EXPECT_EQ(slice(e, 140, 4), (Bytes{0x23, 0x09, 0x06, 0x01}));
    EXPECT_EQ(slice(e, 144, 11), (Bytes{0x6A, 0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(e[130], 155 - 128);
    EXPECT_EQ(slice(e, 155, 18), (Bytes{0x28, 0x3C, 0x80, 0xA0, 0x70, 0xB0, 0x23, 0x40, 0x30, 0x20, 0x36, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x1A}));
    EXPECT_FALSE(ctaHas(e, {0xC4, 0x01}));
    EXPECT_EQ(e[131], 0xF1);

    // 3840 x 2160 at 60 on a sub-code 2 port (interface code 4): VIC 97, the
    // 8-byte HDMI Forum block.
    SPortTiming t;
    const SEdidInfo uhd = record(6000, 3840, 2160, 0x0200);
    fillPortTiming(34, 0x23, 0, 4, uhd, t);
    Bytes out(256, 0);
    buildEdidBaseBlock(t, fillMonitorName(t.interface, 0), out.data());
    EXPECT_EQ(t.pixelClock, 594000000u);
    buildCtaExtension(t, out.data());
    EXPECT_EQ(out[133], 97);
    EXPECT_TRUE(ctaHas(out, {0x67, 0xD8, 0x5D, 0xC4, 0x01, 0x78, 0xC8, 0x00}));
    EXPECT_EQ(slice(out, 128 + out[130], 18), slice(out, 54, 18));

    // At 120 Hz the clock passes 600 MHz: VIC 120 from the 4:2:0 table and
    // its capability map, the long HDMI Forum block.
    uint8_t vdb[64];
    size_t n = buildVideoDataBlock(3840, 2160, 995328000, 2, 15, 120.0f, vdb);
    EXPECT_EQ(vdb[1], 120);
    EXPECT_EQ(Bytes(vdb + n - 6, vdb + n), (Bytes{0xE5, 0x0F, 0x01, 0x00, 0x00, 0x00}));
    SEdidInfo r120 = record(12000, 3840, 2160, 0x0000);
    fillPortTiming(34, 0x23, 0, 4, r120, t);
    buildEdidBaseBlock(t, fillMonitorName(t.interface, 0), out.data());
    buildCtaExtension(t, out.data());
    EXPECT_TRUE(ctaHas(out, {0x6A, 0xD8, 0x5D, 0xC4}));

    // 7680 x 4320 at 60 on HDMI sub-code 2: the large-format clock, the
    // format preference and the 4:2:0 video block carry 199.
    fillPortTiming(34, 0x23, 0, 4, record(6000, 7680, 4320, 0x0200), t);
    buildEdidBaseBlock(t, fillMonitorName(t.interface, 0), out.data());
    buildCtaExtension(t, out.data());
    EXPECT_TRUE(ctaHas(out, {0xE2, 0x0D, 199}));
    EXPECT_TRUE(ctaHas(out, {0xE2, 0x0E, 199}));

    // An unmatched format gets VIC 16 flagged native.
    n = buildVideoDataBlock(1600, 1200, 162000000, 0, 15, 60.0f, vdb);
    EXPECT_EQ(vdb[1], 0x90);
    EXPECT_EQ(n, 8u);
}

TEST(EdidBuilder, DisplayId) {
    // DisplayPort past 4095: DisplayID; the section and the block sum to 0.
    const Bytes e = edidOf(0x21, record(6000, 7680, 4320, 0x0100));
    EXPECT_EQ(e[128], 0x70);
    EXPECT_EQ(sum(&e[129], 68), 0);
    EXPECT_EQ(e[255], 0x90);
    EXPECT_EQ(sum(&e[128], 128), 0);
    // Reduced blanking: horizontal front porch bit 15 set, vertical clear.
    EXPECT_EQ(e[128 + 45 + 12] & 0x80, 0x80);
    EXPECT_EQ(e[128 + 45 + 20] & 0x80, 0x00);
    const Bytes cvt = edidOf(0x21, record(6000, 7680, 4320, 0x0000));
    EXPECT_EQ(cvt[128 + 45 + 12] & 0x80, 0x00);
    EXPECT_EQ(cvt[128 + 45 + 20] & 0x80, 0x80);
    EXPECT_EQ(cvt[128 + 19] | cvt[128 + 20] << 8, 7680);

    // A 2,000,000,000 Hz clock is stored as 199,999.
    Bytes out(256, 0);
    buildDisplayIdExtension(10000, 1000, 1, 0, out.data());  // bad refresh: 60 Hz
    SDetailTiming t;
    CalculateDetailTiming(10000, 1000, 1, 60.0f, t);
    const uint32_t clock = static_cast<uint32_t>(60.0f * float((10000u + t.hBlank) * (1000u + t.vBlank)));
    const uint32_t units = out[128 + 48] | out[128 + 49] << 8 | out[128 + 50] << 16;
    EXPECT_EQ(units, clock / 10000 - 1);
}

TEST(EdidBuilder, RandomRecordsGiveBlocksThatSumToZero) {
    std::mt19937 rng(1234);
    const uint8_t types[] = {0x10, 0x11, 0x20, 0x21, 0x23, 0x25, 0x26};
    for (int i = 0; i < 2000; ++i) {
        SEdidInfo r;
        auto* bytes = reinterpret_cast<uint8_t*>(&r);
        for (size_t k = 0; k < sizeof(r); ++k) bytes[k] = static_cast<uint8_t>(rng());
        uint16_t mode = r.OGEDIDInfo_flag;
        if (((mode >> 12) & 3) == 2) mode ^= 0x2000;  // not raw
        r.OGEDIDInfo_flag = mode;
        const uint8_t type = types[rng() % sizeof(types)];
        Bytes out(256, 0xEE);
        ASSERT_TRUE(buildPortEdid(type, static_cast<uint8_t>(rng()), getEdidInterfaceType(type), &r, out.data(),
                                  static_cast<uint8_t>(rng() & 1)));
        ASSERT_EQ(sum(out.data(), 128), 0) << i;
        ASSERT_EQ(sum(out.data() + 128, 128), 0) << i;
        if (out[128] == 0x70) {
            ASSERT_EQ(sum(out.data() + 129, 68), 0) << i;
        }
    }
}

}  // namespace
