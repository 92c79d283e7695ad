#pragma once
// The EDID an input port presents: an E-EDID 1.3 base block with the port's
// preferred detailed timing (a standard table row or VESA CVT), followed by
// one CTA-861 or DisplayID extension block. Built from the port's 266-byte
// EDID settings record, or copied from it in raw mode. Pure computation on
// the caller's buffers; any thread.

#include <array>
#include <cstddef>
#include <cstdint>

struct SEdidInfo;

constexpr size_t kEdidSize = 256;
constexpr size_t kEdidBlockSize = 128;

struct SDetailTiming {
    uint16_t hBlank = 0;
    uint16_t hFrontPorch = 0;
    uint16_t hSync = 0;
    uint16_t vBlank = 0;
    uint8_t vFrontPorch = 0;
    uint8_t vSync = 0;
    uint32_t pixelClock = 0;  // Hz
    uint8_t syncFlags = 0;    // bit 0 horizontal positive, bit 1 vertical positive
};

enum ETimingStandard : int32_t {
    ETimingStandard_Cvt = 0,
    ETimingStandard_CvtReduced = 1,
    ETimingStandard_Custom = 2,
    ETimingStandard_Table = 3,
};

enum EEdidInterface : int32_t {
    EEdidInterface_Dvi = 1,
    EEdidInterface_Hdmi = 2,
    EEdidInterface_DisplayPort = 3,
};

struct SPortTiming {
    uint16_t width = 0;
    uint16_t height = 0;
    float refresh = 0;
    int32_t timingStandard = 0;
    int32_t interface = 0;
    int32_t colorDepth = 0;  // 0, 1 or 2
    uint8_t featureBits = 0;
    uint8_t productCode = 0;
    uint8_t portIndex = 0;
    uint8_t audioCapable = 0;
    uint8_t extensionPresent = 0;
    uint8_t extensionSubCode = 0;  // 0, 1, 2
    // Custom timing of the record (and, after the base block is built, the
    // pixel clock of the preferred timing).
    uint16_t customHBlank = 0;
    uint16_t customHFrontPorch = 0;
    uint16_t customHSync = 0;
    uint16_t customVBlank = 0;
    uint8_t customVFrontPorch = 0;
    uint8_t customVSync = 0;
    uint16_t customWidth = 0;
    uint16_t customHeight = 0;
    float customRefresh = 0;
    uint32_t pixelClock = 0;
    uint8_t syncFlags = 0;
};

using MonitorName = std::array<uint8_t, 13>;

// The refresh a record's stored value means: 5994 and 2997 are the NTSC
// rates; a value that is not a positive finite rate is taken as 60 Hz.
float edidRecordRefresh(uint16_t stored);
// Saturating float-to-integer conversion: non-finite gives 0.
uint32_t edidClockFrom(float hz);

// false only for a null pointer.
bool buildPortEdid(uint8_t videoType, uint8_t portIndex, uint8_t interfaceCode, const SEdidInfo* record,
                   uint8_t* out, uint8_t customProductType);
bool fillPortTiming(uint8_t productCode, uint8_t videoType, uint8_t portIndex, uint8_t interfaceCode,
                    const SEdidInfo& record, SPortTiming& out);
MonitorName fillMonitorName(int32_t interface, uint8_t customProductType);
// Writes the 128-byte base block; stores the preferred timing's pixel clock
// in timing.pixelClock for the extension's data blocks.
void buildEdidBaseBlock(SPortTiming& timing, const MonitorName& name, uint8_t* out);
void CalculateDetailTiming(uint16_t width, uint16_t height, int32_t standard, float refresh, SDetailTiming& out);
void findStandardTimingId(uint16_t width, uint16_t height, int32_t refresh, int32_t& id);
uint32_t calcCvtTiming(uint16_t width, uint16_t height, bool reducedBlanking, float refresh, SDetailTiming& out);

// Extension blocks (bytes 128-255 of the EDID).
void buildCtaExtension(const SPortTiming& timing, uint8_t* edid);
size_t buildVideoDataBlock(uint16_t width, uint16_t height, uint32_t pixelClock, uint8_t subCode,
                           uint8_t featureBits, float refresh, uint8_t* out);
void buildDisplayIdExtension(uint16_t width, uint16_t height, int32_t standard, float refresh, uint8_t* edid);

// The 8-bit checksum byte that makes a block sum to 0.
uint8_t edidChecksum(const uint8_t* bytes, size_t count);
