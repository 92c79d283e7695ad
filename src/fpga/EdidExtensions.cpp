// The extension block of a generated port EDID: CTA-861 (revision 3) with
// its video, audio, format-preference, HDMI and HDMI Forum blocks, or a
// DisplayID 1.3 section for DisplayPort formats past 4095 pixels.

#include <cmath>
#include <cstring>
#include <vector>

#include "fpga/EdidBuilder.h"
#include "util/Wire.h"

namespace {

struct Format {
    uint16_t width, height;
    float refresh;
    uint8_t vic;
};

// Formats for sub code 0. The larger tables start with a copy of this one, so a row added here
// becomes available to them as well.
const std::vector<Format> kTableA = {
    {1920, 1080, 60, 16}, {640, 480, 60, 1}, {720, 480, 60, 2}, {1280, 720, 60, 4},
    {720, 576, 50, 18},   {1280, 720, 50, 19}, {1920, 1080, 50, 31},
};

// Built on the first call and kept for the life of the program; C++ makes the initialization of a
// local static thread-safe.
const std::vector<Format>& tableB() {
    static const std::vector<Format> table = [] {
    std::vector<Format> t = kTableA;
    const std::vector<Format> more = {
        {1280, 720, 100, 41},  {1280, 720, 120, 47},  {1920, 1080, 100, 64}, {1920, 1080, 120, 63},
        {2560, 1080, 50, 89},  {2560, 1080, 60, 90},  {2560, 1080, 100, 91}, {2560, 1080, 120, 92},
        {3840, 2160, 30, 95},  {3840, 2160, 50, 96},  {3840, 2160, 60, 97},  {4096, 2160, 30, 100},
        {4096, 2160, 50, 101}, {4096, 2160, 60, 102},
    };
    t.insert(t.end(), more.begin(), more.end());
    return t;
    }();
    return table;
}

const std::vector<Format>& table420() {
    static const std::vector<Format> table = [] {
    std::vector<Format> t = tableB();
    const std::vector<Format> more = {
        {3840, 2160, 120, 120}, {4096, 2160, 120, 219}, {5120, 2160, 30, 123},  {5120, 2160, 50, 125},
        {5120, 2160, 60, 126},  {5120, 2160, 120, 193}, {7680, 4320, 30, 196}, {10240, 4320, 30, 212},
    };
    t.insert(t.end(), more.begin(), more.end());
    return t;
    }();
    return table;
}

struct LargeFormat {
    uint16_t width, height;
    float refresh;
    uint32_t clockMhz;
    uint8_t vic;
};

// Fixed clocks for formats too large for the base block. buildCtaExtension prefers them to a
// calculated CVT clock and also takes the VIC for the format preference block from here.
const LargeFormat kLargeFormats[] = {
    {4096, 2160, 60, 594, 102},   {4096, 2160, 50, 594, 101},   {4096, 2160, 30, 297, 100},
    {4096, 2160, 120, 1188, 219}, {5120, 2160, 30, 396, 123},   {5120, 2160, 50, 743, 125},
    {5120, 2160, 60, 743, 126},   {5120, 2160, 120, 1485, 193}, {7680, 4320, 60, 2970, 199},
    {7680, 4320, 50, 2376, 198},  {7680, 4320, 30, 1188, 196},  {10240, 4320, 60, 2970, 215},
    {10240, 4320, 50, 2970, 214}, {10240, 4320, 30, 1485, 212},
};

const uint8_t kListA[] = {16, 1, 2, 4, 18, 19, 31};
const uint8_t kListB[] = {16, 1, 2, 4, 18, 19, 31, 68, 69, 76, 41, 47, 63, 64, 70,
                          71, 77, 78, 89, 90, 91, 92, 95, 96, 97, 100, 101, 102, 106, 107};

constexpr uint32_t kHighClock = 600000001;

// The tolerance absorbs float rounding yet keeps NTSC rates apart: 59.94006 does not match 60.
bool near(float a, float b) { return std::fabs(a - b) < 0.001f; }

const Format* findFormat(const std::vector<Format>& table, uint16_t w, uint16_t h, float refresh) {
    for (const auto& f : table)
        if (f.width == w && f.height == h && near(f.refresh, refresh)) return &f;
    return nullptr;
}

const LargeFormat* findLarge(uint16_t w, uint16_t h, float refresh) {
    for (const auto& f : kLargeFormats)
        if (f.width == w && f.height == h && near(f.refresh, refresh)) return &f;
    return nullptr;
}

// Used for formats table420 does not list, such as 7680x4320 at 60 Hz, which gives 199. An unknown
// format falls back to 198.
uint8_t only420Vic(uint16_t w, uint16_t h, float refresh) {
    if (w == 7680 && h == 4320 && refresh == 50.0f) return 198;
    if (w == 7680 && h == 4320 && refresh == 60.0f) return 199;
    if (w == 10240 && h == 4320 && refresh == 50.0f) return 214;
    if (w == 10240 && h == 4320 && refresh == 60.0f) return 215;
    return 198;
}

void put(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

}  // namespace

// Writes the video data block, native format first, and returns its length. With a 4:2:0 block
// added it reaches at most 38 bytes (1 + 31 + 6), which out must be able to hold.
size_t buildVideoDataBlock(uint16_t width, uint16_t height, uint32_t pixelClock, uint8_t subCode,
                           uint8_t featureBits, float refresh, uint8_t* out) {
    const bool a = subCode == 0;
    const uint8_t* list = a ? kListA : kListB;
    const size_t listSize = a ? sizeof(kListA) : sizeof(kListB);
    const bool high = pixelClock >= kHighClock;
    const Format* row = (featureBits & 7) != 0 && high ? findFormat(table420(), width, height, refresh)
                                                         : findFormat(a ? kTableA : tableB(), width, height, refresh);
    const bool from420 = row != nullptr && (featureBits & 7) != 0 && high;
    // Without a matching row the first list entry, VIC 16, is presented as native.
    const uint8_t native = row != nullptr ? row->vic : list[0];

    std::vector<uint8_t> b{0};
    // Only VICs 1 to 64 can carry the native flag in bit 7, so 16 becomes 0x90; higher codes use
    // all eight bits for the number and go in unchanged.
    b.push_back(native >= 1 && native <= 64 ? static_cast<uint8_t>(native | 0x80) : native);
    for (size_t i = 0; i < listSize; ++i)
        if (list[i] != native) b.push_back(list[i]);
    // The low five bits hold the length, so 31 entries is the limit. kListB has 30, and a native
    // VIC outside it makes exactly 31 (0x5F); another list entry could spill into the tag bits.
    // This must run before the 4:2:0 block is appended, as that has its own header.
    b[0] = static_cast<uint8_t>(0x40 | (b.size() - 1));
    if ((featureBits & 8) != 0 && high && subCode == 2) {
        // A format found in the table is already in the video block, so a capability map marks it
        // through its first bit, which stands for the first entry. This relies on native being
        // placed first. Otherwise a 4:2:0 video block names the VIC itself.
        if (from420)
            put(b, {0xE5, 0x0F, 0x01, 0x00, 0x00, 0x00});
        else
            put(b, {0xE2, 0x0E, only420Vic(width, height, refresh)});
    }
    std::memcpy(out, b.data(), b.size());
    return b.size();
}

void buildCtaExtension(const SPortTiming& t, uint8_t* edid) {
    uint8_t* x = edid + kEdidBlockSize;
    std::memset(x, 0, kEdidBlockSize);
    const bool large = t.width > 4095 || t.height >= 4096;
    const LargeFormat* lf = findLarge(t.width, t.height, t.refresh);
    uint32_t clock = t.pixelClock;
    // For these sizes the base block may have substituted 3840x2160, so timing.pixelClock can
    // belong to that format. The clock is therefore taken from the fixed row, or from
    // reduced-blanking CVT.
    if (large) {
        SDetailTiming cvt;
        clock = lf != nullptr ? lf->clockMhz * 1000000u : calcCvtTiming(t.width, t.height, true, t.refresh, cvt);
    }
    x[0] = 0x02;
    x[1] = 0x03;
    // With audio and all feature bits set this is 0xF1; without audio it is 0xB1. The low nibble
    // counts the one detailed timing that follows the data blocks.
    x[3] = static_cast<uint8_t>(0x80 | (t.audioCapable ? 0x40 : 0) | ((t.featureBits & 2) ? 0x20 : 0) |
                                ((t.featureBits & 4) ? 0x10 : 0) | 0x01);
    std::vector<uint8_t> b(64);
    b.resize(buildVideoDataBlock(t.width, t.height, clock, t.extensionSubCode, t.featureBits, t.refresh, b.data()));
    if (t.audioCapable) put(b, {0x23, 0x09, 0x06, 0x01});
    if (lf != nullptr) put(b, {0xE2, 0x0D, lf->vic});
    // The port number becomes the first digit of the HDMI physical address: port 2 gives 0x20,
    // that is 2.0.0.0. fillPortTiming limits it to four bits, so the shift loses nothing.
    const uint8_t physical = static_cast<uint8_t>(t.portIndex << 4);
    const bool deep = t.colorDepth == 1 || t.colorDepth == 2;
    const uint8_t deepColour = static_cast<uint8_t>((t.colorDepth == 2 ? 0x30 : t.colorDepth == 1 ? 0x10 : 0) |
                                                    (deep && (t.featureBits & 2) ? 0x08 : 0));
    if (t.extensionSubCode != 0) {
        // In each block's first byte the low five bits count the bytes after it, here 0x0D for 13.
        // Adding or removing a byte means changing that header too, or a reader loses its place in
        // the blocks that follow.
        put(b, {0x6D, 0x03, 0x0C, 0x00, physical, 0x00, deepColour, 0x78, 0x20, 0x00, 0x60, 0x01, 0x02, 0x03});
        const uint8_t d = t.colorDepth == 2 && (t.featureBits & 8) ? 3 : 0;
        if (t.extensionSubCode == 2 && clock >= kHighClock)
            put(b, {0x6A, 0xD8, 0x5D, 0xC4, 0x01, 0x78, 0xC8, static_cast<uint8_t>(0x60 | d), 0x00, 0x18, 0x78});
        else
            put(b, {0x67, 0xD8, 0x5D, 0xC4, 0x01, 0x78, 0xC8, d});
        put(b, {0xE3, 0x06, 0x0F, 0x01, 0xE3, 0x05, 0xFF, 0x80});
    } else {
        put(b, {0x6A, 0x03, 0x0C, 0x00, physical, 0x00, deepColour, static_cast<uint8_t>(deep ? 0x21 : 0), 0x00,
                0x00, 0x00});
    }
    // The blocks end well before the descriptor must: at most about 80 bytes.
    std::memcpy(x + 4, b.data(), b.size());
    const size_t dtd = 4 + b.size();
    // Tells the reader where the data blocks end and the detailed timing starts. For 1920x1080 at
    // 60 Hz with audio and sub code 0 the blocks take 8 + 4 + 11 bytes, so it is 27.
    x[2] = static_cast<uint8_t>(dtd);
    static const uint8_t kFixed[18] = {0x28, 0x3C, 0x80, 0xA0, 0x70, 0xB0, 0x23, 0x40, 0x30,
                                       0x20, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A};
    // A nonzero sub code repeats the preferred timing from the base block, which must already be
    // in edid.
    std::memcpy(x + dtd, t.extensionSubCode == 0 ? kFixed : edid + 54, 18);
    x[127] = edidChecksum(x, 127);
}

void buildDisplayIdExtension(uint16_t width, uint16_t height, int32_t standard, float refresh, uint8_t* edid) {
    uint8_t* x = edid + kEdidBlockSize;
    std::memset(x, 0, kEdidBlockSize);
    SDetailTiming t;
    CalculateDetailTiming(width, height, standard, refresh, t);
    const uint32_t total = (uint32_t(width) + t.hBlank) * (uint32_t(height) + t.vBlank);
    const uint32_t clock = edidClockFrom((std::isfinite(refresh) && refresh > 0 ? refresh : 60.0f) * float(total));
    static const uint8_t kHead[45] = {
        0x70, 0x13, 0x44, 0x03, 0x00,                                                  // header
        0x81, 0x00, 0x04, 0x23, 0x09, 0x06, 0x01,                                      // CTA data block
        0x01, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0xA8, 0x78, 0x4E, 0x77,              // display parameters
        0x09, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x9F, 0xF0, 0x00, 0x01, 0xFF, 0x01, 0x00,  // range limits
        0x01, 0xFF, 0x01, 0x00, 0x60,
    };
    std::memcpy(x, kHead, sizeof(kHead));
    // Fills in the native size inside the display parameters block, which kHead leaves at zero.
    wire::store16(x + 19, width);
    wire::store16(x + 21, height);
    uint8_t* d = x + 45;
    d[0] = 0x03;
    d[1] = 0x00;
    d[2] = 0x14;
    // The clock is stored in 10 kHz units, less one, over three bytes. 4096x2160 at 60 Hz from the
    // table is 594 MHz, so 59399 (0xE807) is written as 0x07, 0xE8, 0x00.
    const uint32_t units = (clock / 10000 - 1) & 0xFFFFFF;
    d[3] = static_cast<uint8_t>(units);
    d[4] = static_cast<uint8_t>(units >> 8);
    d[5] = static_cast<uint8_t>(units >> 16);
    d[6] = 0x80;
    auto minus1 = [](uint32_t v) { return static_cast<uint16_t>(v - 1); };
    wire::store16(d + 7, minus1(width));
    wire::store16(d + 9, minus1(t.hBlank));
    // Sizes and porches are also stored less one, which leaves bit 15 free for the sync polarity.
    // It is set here for reduced CVT and on the vertical porch for plain CVT, the same polarities
    // calcCvtTiming reports.
    wire::store16(d + 11, static_cast<uint16_t>(minus1(t.hFrontPorch) | (standard == 1 ? 0x8000 : 0)));
    wire::store16(d + 13, minus1(t.hSync));
    wire::store16(d + 15, minus1(height));
    wire::store16(d + 17, minus1(t.vBlank));
    wire::store16(d + 19, static_cast<uint16_t>(minus1(t.vFrontPorch) | (standard == 0 ? 0x8000 : 0)));
    wire::store16(d + 21, minus1(t.vSync));
    // Makes bytes 1 to 68 sum to 0, so it must follow every write to the section.
    x[68] = edidChecksum(x + 1, 67);
    // This can be a constant because the section already sums to 0 and the rest is zero padding:
    // only the leading 0x70 remains, and 0x70 + 0x90 = 0x100.
    x[127] = 0x90;
}
