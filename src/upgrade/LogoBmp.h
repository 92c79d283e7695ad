#pragma once
// The BMP reader of the front-panel logo and the 16-bit image the panel's
// flash keeps: a 16-byte little-endian head (bytes 4-5 width, 6-7 height,
// the rest 0), then width x height RGB565 pixels, high byte first, rows top
// to bottom as they appear on screen. Pure functions over bytes; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A decoded picture: red, green, blue, alpha per pixel, rows in the file's
// order (bottom-up files start with the bottom row).
struct SBmpPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    bool bottomUp = true;
    std::vector<uint8_t> rgba;  // width * height * 4
};

// The largest logo image the panel's area takes, and so the largest file.
constexpr size_t kLogoMaxBytes = 2880000;
constexpr size_t kLogoHeadBytes = 16;

// Decodes an uncompressed 1, 4, 8, 16 (5-5-5), 24 or 32-bit picture, an
// RLE8 picture or a bit-field 16 or 32-bit one. False, with `why` filled, for
// anything else: no signature, an unsupported form, a palette or pixel rows
// the file does not hold, or a picture whose logo image would pass
// kLogoMaxBytes. Run-length data outside the picture is clipped.
bool decodeBmp(const uint8_t* data, size_t size, SBmpPicture& out, std::string& why);

// The logo image of a picture, rows turned to screen order.
std::vector<uint8_t> buildLogoImage(const SBmpPicture& picture);

// One pixel in the panel's colour form: byte 0 red 7-3 and green 7-5,
// byte 1 green 4-2 and blue 7-3.
inline void toRgb565(uint8_t r, uint8_t g, uint8_t b, uint8_t* out) {
    out[0] = static_cast<uint8_t>((r & 0xF8) | (g >> 5));
    out[1] = static_cast<uint8_t>(((g << 3) & 0xE0) | (b >> 3));
}
