/*
 * Turns a port's settings record into the 256 EDID bytes it presents, or copies bytes already
 * stored in the record. buildPortEdid drives the work: fillPortTiming decodes the record into an
 * SPortTiming, buildEdidBaseBlock writes the first 128 bytes, and one extension builder fills the
 * second half if the port has one. The base block must come first, because it puts the preferred
 * timing at byte 54 and its pixel clock into the shared SPortTiming, and the CTA builder reads
 * both. Blanking comes from the record, a fixed row or the CVT formula; CalculateDetailTiming
 * chooses between the last two.
 */
#include "fpga/EdidBuilder.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "model/board/EdidInfo.h"
#include "util/Wire.h"

namespace {

struct TimingRow {
    uint16_t width, hBlank, hFront, hSync, height, vBlank, vFront, vSync, syncFlags;
};

// Rows are found by index, through the id in kTimingChoices, so inserting or reordering a row
// means renumbering those ids. Refresh is not stored; the caller supplies it when the clock is
// computed.
const TimingRow kTimingData[19] = {
    {800, 256, 40, 128, 600, 28, 1, 4, 3},       {1024, 320, 24, 136, 768, 38, 3, 6, 0},
    {1280, 520, 96, 112, 960, 40, 1, 3, 3},      {1280, 408, 48, 112, 1024, 42, 1, 3, 3},
    {1366, 426, 70, 143, 768, 30, 3, 3, 3},      {1400, 464, 88, 144, 1050, 39, 3, 4, 2},
    {1440, 464, 80, 152, 900, 34, 3, 6, 2},      {1600, 200, 24, 80, 900, 100, 1, 3, 3},
    {1680, 560, 104, 176, 1050, 39, 3, 6, 2},    {1920, 280, 88, 44, 1080, 45, 4, 5, 3},
    {1920, 720, 528, 44, 1080, 45, 4, 5, 3},     {1920, 672, 136, 200, 1200, 45, 3, 6, 2},
    {2048, 202, 26, 80, 1152, 48, 1, 3, 3},      {800, 160, 48, 32, 600, 36, 3, 4, 1},
    {2560, 944, 192, 280, 1600, 58, 3, 6, 2},    {3840, 560, 176, 88, 2160, 90, 8, 10, 3},
    {3840, 1440, 1056, 88, 2160, 90, 8, 10, 3},  {4096, 304, 88, 88, 2160, 90, 8, 10, 3},
    {4096, 1184, 968, 88, 2160, 90, 8, 10, 3},
};

struct TimingChoice {
    uint16_t width, height;
    int32_t refresh;
    int32_t id;
};

// Several rates can share a row when only the clock differs: 1920x1080 at 60 and at 30 both use id
// 9, giving 148.5 and 74.25 MHz. The 50 Hz entry needs id 10, whose wider blanking keeps the clock
// at 148.5 MHz.
const TimingChoice kTimingChoices[] = {
    {800, 600, 60, 0},    {1024, 768, 60, 1},   {1280, 960, 60, 2},   {1280, 1024, 60, 3},  {1366, 768, 60, 4},
    {1400, 1050, 60, 5},  {1440, 900, 60, 6},   {1600, 900, 60, 7},   {1680, 1050, 60, 8},  {1920, 1080, 60, 9},
    {1920, 1080, 30, 9},  {1920, 1080, 50, 10}, {1920, 1200, 60, 11}, {2048, 1152, 60, 12}, {800, 600, 120, 13},
    {2560, 1600, 60, 14}, {3840, 2160, 60, 15}, {3840, 2160, 30, 15}, {3840, 2160, 50, 16}, {4096, 2160, 60, 17},
    {4096, 2160, 30, 17}, {4096, 2160, 50, 18},
};

// Saturating conversions: a float outside the target range (or NaN) never
// reaches an integer conversion unchecked.
int64_t toInt(float v) {
    if (!std::isfinite(v)) return 0;
    // The limits sit just inside the int64_t range (about 9.22e18), because casting a float beyond
    // that range is undefined behaviour.
    if (v >= 9.0e18f) return INT64_MAX;
    if (v <= -9.0e18f) return INT64_MIN;
    return static_cast<int64_t>(v);
}
uint16_t toU16(float v) { return static_cast<uint16_t>(std::clamp<int64_t>(toInt(v), 0, 0xFFFF)); }

float sane(float refresh) { return std::isfinite(refresh) && refresh > 0 ? refresh : 60.0f; }

// Clock in Hz is the whole frame, blanking included, times the refresh. For 1920x1080 at 60 Hz
// with blanking 280 and 45: 2200 * 1125 * 60 = 148500000.
uint32_t clockOf(float refresh, uint32_t width, uint32_t hBlank, uint32_t height, uint32_t vBlank) {
    const uint32_t total = (width + hBlank) * (height + vBlank);
    return edidClockFrom(sane(refresh) * static_cast<float>(total));
}

const uint8_t kBaseHead[54] = {
    0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x6A, 0x36, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1B,
    0x01, 0x03, 0x80, 0x00, 0x00, 0x78, 0x0A, 0xC0, 0x01, 0xAF, 0x50, 0x30, 0xB6, 0x23, 0x0D, 0x50, 0x54, 0x20,
    0x00, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
};

// Packs an 18-byte EDID detailed timing. The clock is in 10 kHz units and stops at 0xFFFF. Sizes
// and blankings have 12 bits, the low eight in their own byte and the high four sharing a nibble
// pair: width 1920 (0x780) and hBlank 280 (0x118) give 0x80, 0x18 and 0x71.
void putDetailedTiming(uint8_t* d, uint16_t width, uint16_t height, const SDetailTiming& t) {
    wire::store16(d, static_cast<uint16_t>(std::min<uint32_t>(t.pixelClock / 10000, 0xFFFF)));
    d[2] = static_cast<uint8_t>(width);
    d[3] = static_cast<uint8_t>(t.hBlank);
    d[4] = static_cast<uint8_t>(((width >> 8) & 0x0F) << 4 | ((t.hBlank >> 8) & 0x0F));
    d[5] = static_cast<uint8_t>(height);
    d[6] = static_cast<uint8_t>(t.vBlank);
    d[7] = static_cast<uint8_t>(((height >> 8) & 0x0F) << 4 | ((t.vBlank >> 8) & 0x0F));
    d[8] = static_cast<uint8_t>(t.hFrontPorch);
    d[9] = static_cast<uint8_t>(t.hSync);
    d[10] = static_cast<uint8_t>((t.vFrontPorch & 0x0F) << 4 | (t.vSync & 0x0F));
    // Collects the high two bits of all four porch and sync values, so the horizontal ones are
    // limited to 10 bits and the vertical ones to 6.
    d[11] = static_cast<uint8_t>(((t.hFrontPorch >> 8) & 3) << 6 | ((t.hSync >> 8) & 3) << 4 |
                                 ((t.vFrontPorch >> 4) & 3) << 2 | ((t.vSync >> 4) & 3));
    std::memset(d + 12, 0, 5);
    d[17] = static_cast<uint8_t>(0x18 | (t.syncFlags & 3) << 1);
}

// Copies exactly 13 bytes whatever they hold, so the caller must pass at least that many; a
// shorter string would be read past its end.
void putDescriptor(uint8_t* d, uint8_t tag, const char* text) {
    const uint8_t head[5] = {0, 0, 0, tag, 0};
    std::memcpy(d, head, 5);
    std::memcpy(d + 5, text, 13);
}

}  // namespace

// Stored values are hundredths of a hertz, so 5000 gives 50 Hz. The two NTSC rates are given as
// 60/1.001 and 30/1.001, which 59.94 and 29.97 only approximate. A stored 0 becomes 60 Hz.
float edidRecordRefresh(uint16_t stored) {
    if (stored == 5994) return 59.94006f;
    if (stored == 2997) return 29.97003f;
    return sane(static_cast<float>(stored) / 100.0f);
}

uint32_t edidClockFrom(float hz) { return static_cast<uint32_t>(std::clamp<int64_t>(toInt(hz), 0, UINT32_MAX)); }

uint8_t edidChecksum(const uint8_t* bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    // The cast drops the ninth bit, so a sum of 0 yields 0 and not 0x100.
    return static_cast<uint8_t>(0x100 - sum);
}

bool buildPortEdid(uint8_t videoType, uint8_t portIndex, uint8_t interfaceCode, const SEdidInfo* record,
                   uint8_t* out, uint8_t customProductType) {
    if (record == nullptr || out == nullptr) return false;
    // Bits 12-13 of the flag select the source: 2 copies the stored bytes unchanged, checksums
    // included, 1 uses the record's custom timing, and the other values generate one. out must
    // hold 256 bytes in either path.
    if (((record->OGEDIDInfo_flag >> 12) & 3) == 2) {
        std::memcpy(out, record->OGEDIDInfo_data, kEdidSize);
        return true;
    }
    // Clearing first matters when no extension is written: bytes 128-255 then stay zero.
    std::memset(out, 0, kEdidSize);
    SPortTiming timing;
    fillPortTiming(34, videoType, portIndex, interfaceCode, *record, timing);
    buildEdidBaseBlock(timing, fillMonitorName(timing.interface, customProductType), out);
    if (timing.extensionPresent) {
        // Past 4095 a size no longer fits a 12-bit detailed timing field. DisplayPort then gets a
        // DisplayID block, whose size fields are 16 bits wide; DVI and HDMI stay with CTA.
        if (timing.interface == EEdidInterface_DisplayPort && (timing.width > 4095 || timing.height >= 4096))
            buildDisplayIdExtension(timing.width, timing.height, timing.timingStandard, timing.refresh, out);
        else
            buildCtaExtension(timing, out);
    }
    return true;
}

bool fillPortTiming(uint8_t productCode, uint8_t videoType, uint8_t portIndex, uint8_t interfaceCode,
                    const SEdidInfo& record, SPortTiming& out) {
    out = SPortTiming{};
    const uint16_t mode = record.OGEDIDInfo_flag;
    if (videoType == 0x10)
        out.interface = EEdidInterface_Dvi;
    else if (videoType == 0x11 || videoType == 0x20 || videoType == 0x23)
        out.interface = EEdidInterface_Hdmi;
    else
        out.interface = EEdidInterface_DisplayPort;
    const uint8_t depth = mode & 3;
    // A depth field of 3 is folded to 0, so the extension builder sees just 0, 1 or 2.
    out.colorDepth = depth == 1 || depth == 2 ? depth : 0;
    switch (interfaceCode) {
        case 3: case 5: case 6: out.extensionSubCode = 1; break;
        case 4: out.extensionSubCode = 2; break;
        default: out.extensionSubCode = 0; break;
    }
    // Bit 11 of the flag suppresses the extension. Interface code 2 gets one with sub code 0,
    // while codes outside 2 to 6 get none.
    out.extensionPresent = interfaceCode >= 2 && interfaceCode <= 6 && (mode & 0x0800) == 0 ? 1 : 0;
    out.width = record.OGEDIDInfo_width;
    out.height = record.OGEDIDInfo_height;
    out.refresh = edidRecordRefresh(record.OGEDIDInfo_freq);
    if (((mode >> 12) & 3) == 1) {
        out.timingStandard = ETimingStandard_Custom;
    } else {
        const int selector = (mode >> 8) & 7;
        out.timingStandard = selector == 1   ? ETimingStandard_CvtReduced
                             : selector == 2 ? ETimingStandard_Table
                                             : ETimingStandard_Cvt;
    }
    out.featureBits = 15;
    out.productCode = productCode;
    out.portIndex = portIndex & 0x0F;
    out.audioCapable = videoType != 0x10 && videoType != 0x20 ? 1 : 0;

    // In custom mode the record's data area holds 16-bit porches and syncs, with the two polarity
    // bytes at 8 and 9 between the sync and back porch values. Blanking is not stored but summed:
    // front 88, sync 44 and back 148 give 280.
    const uint8_t* c = record.OGEDIDInfo_data;
    const uint16_t hFront = wire::load16(c + 0), vFront = wire::load16(c + 2);
    const uint16_t hSync = wire::load16(c + 4), vSync = wire::load16(c + 6);
    const uint16_t hBack = wire::load16(c + 10), vBack = wire::load16(c + 12);
    out.customHBlank = static_cast<uint16_t>(hFront + hSync + hBack);
    out.customVBlank = static_cast<uint16_t>(vFront + vSync + vBack);
    out.customHFrontPorch = hFront;
    out.customHSync = hSync;
    out.customVFrontPorch = static_cast<uint8_t>(vFront);
    out.customVSync = static_cast<uint8_t>(vSync);
    out.customWidth = out.width;
    out.customHeight = out.height;
    out.customRefresh = out.refresh;
    // Holds for custom timing only; for the other standards buildEdidBaseBlock replaces it with
    // the calculated clock.
    out.pixelClock = clockOf(out.refresh, out.width, out.customHBlank, out.height, out.customVBlank);
    out.syncFlags = static_cast<uint8_t>((c[8] & 1) | (c[9] & 1) << 1);
    return true;
}

MonitorName fillMonitorName(int32_t interface, uint8_t customProductType) {
    MonitorName name;
    // EDID text ends with a newline and is padded with spaces, so the fill must precede the copy.
    name.fill(' ');
    std::string text = customProductType ? "" : "Quil ";
    text += interface == EEdidInterface_Dvi ? "DVI" : interface == EEdidInterface_Hdmi ? "HDMI" : "DP";
    text += '\n';
    std::memcpy(name.data(), text.data(), std::min(text.size(), name.size()));
    return name;
}

void buildEdidBaseBlock(SPortTiming& timing, const MonitorName& name, uint8_t* out) {
    uint16_t width = timing.width, height = timing.height;
    float refresh = timing.refresh;
    // A size beyond 12 bits cannot be written here, so the block offers 3840x2160 at 60 Hz
    // instead. Only the locals change: timing keeps the real size for the extension.
    if (width > 4095 || height > 4095) {
        width = 3840;
        height = 2160;
        refresh = 60.0f;
    }
    std::memcpy(out, kBaseHead, sizeof(kBaseHead));
    SDetailTiming t;
    if (timing.timingStandard == ETimingStandard_Custom) {
        t.hBlank = timing.customHBlank;
        t.hFrontPorch = timing.customHFrontPorch;
        t.hSync = timing.customHSync;
        t.vBlank = timing.customVBlank;
        t.vFrontPorch = timing.customVFrontPorch;
        t.vSync = timing.customVSync;
        t.pixelClock = timing.pixelClock;
        t.syncFlags = timing.syncFlags;
    } else {
        CalculateDetailTiming(width, height, timing.timingStandard, refresh, t);
        timing.pixelClock = t.pixelClock;
    }
    putDetailedTiming(out + 54, width, height, t);
    putDescriptor(out + 72, 0xFF, "000\n         ");
    putDescriptor(out + 90, 0xFC, reinterpret_cast<const char*>(name.data()));
    const uint8_t limits[13] = {0x17, 0x78, 0x1E, 0xFF, static_cast<uint8_t>(timing.extensionSubCode != 0 ? 0x3C : 0x11),
                                0x00, 0x0A, ' ', ' ', ' ', ' ', ' ', ' '};
    putDescriptor(out + 108, 0xFD, reinterpret_cast<const char*>(limits));
    // The extension count is covered by the checksum, so it has to be set before byte 127 is
    // computed.
    out[126] = timing.extensionPresent ? 1 : 0;
    out[127] = edidChecksum(out, 127);
}

// Leaves id untouched when nothing matches, so the caller must preset it; CalculateDetailTiming
// uses -1.
void findStandardTimingId(uint16_t width, uint16_t height, int32_t refresh, int32_t& id) {
    for (const auto& c : kTimingChoices) {
        if (c.width == width && c.height == height && c.refresh == refresh) {
            id = c.id;
            return;
        }
    }
}

void CalculateDetailTiming(uint16_t width, uint16_t height, int32_t standard, float refresh, SDetailTiming& out) {
    refresh = sane(refresh);
    int32_t id = -1;
    // The rate is truncated to a whole number for the lookup, so 59.94 is searched as 59 and finds
    // no row. A table request without a row falls back to reduced-blanking CVT below.
    if (standard == ETimingStandard_Table)
        findStandardTimingId(width, height, static_cast<int32_t>(std::clamp(refresh, 0.0f, 100000.0f)), id);
    if (id >= 0) {
        const TimingRow& r = kTimingData[id];
        out.hBlank = r.hBlank;
        out.hFrontPorch = r.hFront;
        out.hSync = r.hSync;
        out.vBlank = r.vBlank;
        out.vFrontPorch = static_cast<uint8_t>(r.vFront);
        out.vSync = static_cast<uint8_t>(r.vSync);
        out.syncFlags = static_cast<uint8_t>(r.syncFlags);
        out.pixelClock = clockOf(refresh, width, r.hBlank, height, r.vBlank);
    } else {
        calcCvtTiming(width, height,
                      standard == ETimingStandard_CvtReduced || standard == ETimingStandard_Table, refresh, out);
    }
    logging::debug("{}: h_pixels={}, v_lines={}, freq={}, standard={}, timingId={}", "CalculateDetailTiming", width,
                  height, refresh, standard, id);
    logging::debug("{}: hBlank={}, hFrontPorch={}, hSync={}, vBlank={}, vFrontPorch={}, vSync={}",
                  "CalculateDetailTiming", out.hBlank, out.hFrontPorch, out.hSync, out.vBlank, out.vFrontPorch,
                  out.vSync);
    logging::debug("{}: vsynPositivePol={}, hsyncPositivePol={}, pixelClk={}", "CalculateDetailTiming",
                  (out.syncFlags & 2) ? 1 : 0, (out.syncFlags & 1) ? 1 : 0, out.pixelClock);
}

uint32_t calcCvtTiming(uint16_t width, uint16_t height, bool reducedBlanking, float refresh, SDetailTiming& out) {
    refresh = sane(refresh);
    const float h = static_cast<float>(height);
    // Rounds the width up to a multiple of 8, so 1366 becomes 1368. It serves the aspect test and
    // the blanking formula; the clock uses the real width.
    const float cells = std::floor((static_cast<float>(width) + 7.0f) / 8.0f) * 8.0f;
    auto aspect = [h](float num, float den) { return std::floor(h * num / den / 8.0f) * 8.0f; };
    // CVT signals the aspect ratio through the vertical sync width: 1080 lines at 16:9 give 1920,
    // so 1920x1080 gets 5. 10 marks a ratio outside the list.
    uint8_t vSync = 10;
    if (cells == aspect(4, 3))
        vSync = 4;
    else if (cells == aspect(16, 9))
        vSync = 5;
    else if (cells == aspect(16, 10))
        vSync = 6;
    else if (cells == aspect(5, 4) || cells == aspect(15, 9))
        vSync = 7;

    uint16_t hBlank, hSync, backPorch, vBlank;
    if (reducedBlanking) {
        // Line period in microseconds after reserving 460 for vertical blanking. 1920x1080 at 60
        // Hz gives about 15.006, so 30 + 1 = 31 blank lines. The floor of vSync + 9 leaves room
        // for the front porch of 3 and a back porch of 6.
        const float period = (1000000.0f / refresh - 460.0f) / h;
        const int64_t vbi = toInt(std::floor(460.0f / period)) + 1;
        vBlank = static_cast<uint16_t>(std::clamp<int64_t>(std::max<int64_t>(vbi, vSync + 9), 0, 0xFFFF));
        hBlank = 160;
        hSync = 32;
        backPorch = 80;
        out.syncFlags = 1;
    } else {
        // Here the period reserves 550 microseconds for sync and back porch. 1920x1080 at 60 Hz
        // gives about 14.88, so 37 lines, plus the front porch of 3 makes 40.
        const float period = (1.0f / refresh - 0.00055f) / (h + 3.0f) * 1000000.0f;
        const int64_t syncAndBack = std::max<int64_t>(toInt(std::floor(550.0f / period)) + 1, vSync + 3);
        vBlank = static_cast<uint16_t>(std::clamp<int64_t>(syncAndBack + 3, 0, 0xFFFF));
        // Share of the line spent blanking, in percent and at least 20. In the same example it is
        // about 25.5, which gives hBlank 656 after rounding down to 16, and hSync 200.
        const float duty = std::max(30.0f - 300.0f * period / 1000.0f, 20.0f);
        hBlank = toU16(std::floor(cells * duty / (100.0f - duty) / 16.0f) * 16.0f);
        hSync = toU16(std::floor((cells + static_cast<float>(hBlank)) * 0.08f / 8.0f) * 8.0f);
        backPorch = static_cast<uint16_t>(hBlank / 2);
        out.syncFlags = 2;
    }
    out.hBlank = hBlank;
    out.hSync = hSync;
    // The front porch is what remains: 656 - 328 - 200 = 128, or 160 - 80 - 32 = 48 with reduced
    // blanking.
    out.hFrontPorch = static_cast<uint16_t>(hBlank - backPorch - hSync);
    out.vBlank = vBlank;
    out.vFrontPorch = 3;
    out.vSync = vSync;
    out.pixelClock = clockOf(refresh, width, hBlank, height, vBlank);
    return out.pixelClock;
}
