/*
 * Decodes a BMP held in memory to RGBA pixels and builds the front panel's RGB565 image from such
 * a picture. decodeBmp checks signature, header, form and size before it takes memory for the
 * pixels, then loads a BmpDecoder with palette and masks and runs its RLE8 or its plain reader.
 * Both readers write through put, which drops pixels outside the picture. Rows stay in file order
 * until buildLogoImage turns them. A failed decode leaves an empty picture and a reason.
 */
#include "upgrade/LogoBmp.h"

#include <bit>
#include <cstdlib>

#include "util/Wire.h"

namespace {

constexpr size_t kFileHead = 14;
constexpr size_t kInfoHeadMin = 40;
constexpr uint32_t kPlain = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kMaxSide = 0xFFFF;  // the image head keeps 16 bits

// Reads that fall outside the file give 0.
struct BmpBytes {
    const uint8_t* d;
    size_t n;
    uint8_t at8(uint64_t at) const { return at < n ? d[at] : 0; }
    // Positions are 32-bit file fields added up in 64 bits, so at + 2 does not wrap.
    uint16_t at16(uint64_t at) const { return at + 2 <= n ? wire::load16(d + at) : 0; }
    uint32_t at32(uint64_t at) const { return at + 4 <= n ? wire::load32(d + at) : 0; }
};

// A channel under a bit-field mask, scaled to 8 bits.
uint8_t maskedChannel(uint32_t value, uint32_t mask, uint8_t whenNoMask) {
    // A zero mask has to leave here: the shift would be 32 and the divisor 0.
    if (mask == 0) return whenNoMask;
    const int shift = std::countr_zero(mask);
    const uint64_t top = mask >> shift;
    // Full scale maps to 255: under mask 0x7C00 the value 0x4000 becomes 16 of 31, so 16 * 255 /
    // 31 = 131. The product needs 64 bits, as a mask may be up to 32 bits wide.
    return static_cast<uint8_t>(static_cast<uint64_t>((value & mask) >> shift) * 255 / top);
}

// State of one decode. The file bytes are only borrowed, and out must have its size and pixel
// buffer set before a reader runs.
struct BmpDecoder {
    BmpBytes f;
    SBmpPicture& out;
    uint32_t bpp = 0;
    uint8_t palette[256][3] = {};  // red, green, blue
    uint32_t masks[4] = {};        // red, green, blue, alpha

    void put(uint64_t x, uint64_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        if (x >= out.width || y >= out.height) return;
        uint8_t* p = &out.rgba[(y * out.width + x) * 4];
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
    void putIndex(uint64_t x, uint64_t y, uint8_t index) {
        put(x, y, palette[index][0], palette[index][1], palette[index][2], 255);
    }

    void readPalette(uint64_t at, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            // An entry is four bytes: blue, green, red and one that is not used.
            const uint64_t e = at + i * 4ull;
            palette[i][0] = f.at8(e + 2);
            palette[i][1] = f.at8(e + 1);
            palette[i][2] = f.at8(e);
        }
    }

    void plainRow(const uint8_t* row, uint64_t y, bool bitFields) {
        for (uint64_t x = 0; x < out.width; ++x) {
            switch (bpp) {
                // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
                case 1: putIndex(x, y, (row[x / 8] >> (7 - x % 8)) & 1); break;
                // The even pixel is in the high half: x = 5 reads the low half of byte 2.
                case 4: putIndex(x, y, (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F); break;
                case 8: putIndex(x, y, row[x]); break;
                case 16: {
                    const uint16_t v = wire::load16(row + x * 2);
                    if (bitFields) {
                        put(x, y, maskedChannel(v, masks[0], 0), maskedChannel(v, masks[1], 0),
                            maskedChannel(v, masks[2], 0), 255);
                    } else {
                        // Without bit fields a 16-bit pixel is 5-5-5 and its top bit is ignored.
                        put(x, y, maskedChannel(v, 0x7C00, 0), maskedChannel(v, 0x03E0, 0), maskedChannel(v, 0x001F, 0),
                            255);
                    }
                    break;
                }
                case 24: put(x, y, row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255); break;
                default: {  // 32
                    const uint8_t* p = row + x * 4;
                    if (bitFields) {
                        const uint32_t v = wire::load32(p);
                        // A zero alpha mask makes the pixel opaque; a zero colour mask gives 0 for
                        // that colour.
                        put(x, y, maskedChannel(v, masks[0], 0), maskedChannel(v, masks[1], 0),
                            maskedChannel(v, masks[2], 0), maskedChannel(v, masks[3], 255));
                    } else {
                        put(x, y, p[2], p[1], p[0], p[3]);
                    }
                    break;
                }
            }
        }
    }

    bool plain(uint64_t offset, bool bitFields, std::string& why) {
        // Rows are padded to 4 bytes: 5 pixels of 24 bits are 15 bytes of data in a stride of 16.
        // The height is at least 1 here, so height - 1 does not wrap, and the offset is compared
        // first so that f.n - offset does not either.
        const uint64_t rowBytes = (static_cast<uint64_t>(out.width) * bpp + 7) / 8;
        const uint64_t stride = (static_cast<uint64_t>(out.width) * bpp + 31) / 32 * 4;
        // The last row may go without its padding.
        if (offset > f.n || stride * (out.height - 1) + rowBytes > f.n - offset) {
            why = "pixel rows run past the end of the file";
            return false;
        }
        // plainRow reads without bounds checks and relies on the test above.
        for (uint64_t y = 0; y < out.height; ++y) plainRow(f.d + offset + y * stride, y, bitFields);
        return true;
    }

    bool rle8(uint64_t pos, std::string& why) {
        if (pos >= f.n) {
            why = "pixel data starts past the end of the file";
            return false;
        }
        uint64_t x = 0, y = 0;
        // Data comes in byte pairs. 3, 7 writes three pixels of index 7; a first byte of 0 makes
        // the second one a command. Data that ends early is no error: pixels not written keep
        // their zeros.
        while (pos + 2 <= f.n && y < out.height) {
            const uint8_t count = f.d[pos], value = f.d[pos + 1];
            pos += 2;
            if (count > 0) {
                for (unsigned i = 0; i < count && x < out.width; ++i) putIndex(x + i, y, value);
                // x moves by the whole run even where it was clipped, so what follows on this row
                // is dropped until a row end or a move.
                x += count;
            } else if (value == 0) {
                x = 0;
                ++y;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                // A move: the next two bytes go right and on by rows in file order, and the pixels
                // passed over stay zero.
                x += f.at8(pos);
                y += f.at8(pos + 1);
                pos += 2;
            } else {
                // 3 to 255 single indexes follow, filled up to an even position: three at 100 to
                // 102 leave pos at 103, and byte 103 is skipped.
                for (unsigned i = 0; i < value && pos < f.n; ++i, ++pos, ++x) putIndex(x, y, f.d[pos]);
                if (pos % 2 != 0) ++pos;
            }
        }
        return true;
    }
};

}  // namespace

bool decodeBmp(const uint8_t* data, size_t size, SBmpPicture& out, std::string& why) {
    out = SBmpPicture{};
    const BmpBytes f{data, data != nullptr ? size : 0};
    if (f.n < 2 || f.d[0] != 0x42 || f.d[1] != 0x4D) {
        why = "no BMP signature";
        return false;
    }
    if (f.n < kFileHead + kInfoHeadMin) {
        why = "header cut short";
        return false;
    }
    const uint32_t pixelOffset = f.at32(10);
    const uint32_t infoSize = f.at32(14);
    // Read as signed, then widened to 64 bits, so that negating the lowest 32-bit value below does
    // not overflow.
    const int64_t width = static_cast<int32_t>(f.at32(18));
    const int64_t height = static_cast<int32_t>(f.at32(22));
    const uint32_t bpp = f.at16(28);
    const uint32_t compression = f.at32(30);
    if (infoSize < kInfoHeadMin) {
        why = "unsupported information header";
        return false;
    }
    const bool plainDepth = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    const bool supported = (compression == kPlain && plainDepth) || (compression == kRle8 && bpp == 8) ||
                           (compression == kBitFields && (bpp == 16 || bpp == 32));
    if (!supported) {
        why = "unsupported form: " + std::to_string(bpp) + " bits per pixel, compression " + std::to_string(compression);
        return false;
    }
    const uint64_t w = width < 0 ? static_cast<uint64_t>(-width) : static_cast<uint64_t>(width);
    const uint64_t h = height < 0 ? static_cast<uint64_t>(-height) : static_cast<uint64_t>(height);
    if (w == 0 || h == 0) {
        why = "empty picture";
        return false;
    }
    // Bounds the memory taken below. 1600 x 899 passes; 1600 x 900 needs 2880016 bytes with the
    // head and is refused.
    if (w > kMaxSide || h > kMaxSide || w * h * 2 + kLogoHeadBytes > kLogoMaxBytes) {
        why = "picture too large: " + std::to_string(w) + " x " + std::to_string(h);
        return false;
    }
    out.width = static_cast<uint32_t>(w);
    out.height = static_cast<uint32_t>(h);
    // A negative height marks a file whose first row is the top one.
    out.bottomUp = height > 0;
    out.rgba.assign(w * h * 4, 0);

    BmpDecoder dec{f, out};
    dec.bpp = bpp;
    // The palette follows the information header, whose length the file gives; depths above 8 bits
    // read none.
    dec.readPalette(kFileHead + static_cast<uint64_t>(infoSize), bpp == 1 ? 2 : bpp == 4 ? 16 : bpp == 8 ? 256 : 0);
    for (int i = 0; i < 4; ++i) dec.masks[i] = f.at32(54 + i * 4);
    const bool ok = compression == kRle8 ? dec.rle8(pixelOffset, why)
                                         : dec.plain(pixelOffset, compression == kBitFields, why);
    if (!ok) out = SBmpPicture{};
    return ok;
}

std::vector<uint8_t> buildLogoImage(const SBmpPicture& picture) {
    const size_t w = picture.width, h = picture.height;
    std::vector<uint8_t> image(kLogoHeadBytes + w * h * 2, 0);
    wire::store16(&image[4], static_cast<uint16_t>(w));
    wire::store16(&image[6], static_cast<uint16_t>(h));
    // Too few pixels for the stated size give an image with its head and black pixels.
    if (picture.rgba.size() < w * h * 4) return image;
    for (size_t sy = 0; sy < h; ++sy) {
        // In a bottom-up picture of 3 rows, screen row 0 comes from file row 2.
        const size_t fy = picture.bottomUp ? h - 1 - sy : sy;
        for (size_t x = 0; x < w; ++x) {
            const uint8_t* p = &picture.rgba[(fy * w + x) * 4];
            // Alpha is dropped, not blended. Red 255, green 128, blue 0 becomes 0xFC, 0x00.
            toRgb565(p[0], p[1], p[2], &image[kLogoHeadBytes + (sy * w + x) * 2]);
        }
    }
    return image;
}
