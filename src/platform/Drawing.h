#pragma once
// The drawing layer the OSD and picture code draws with (the device's
// graphics library is not available here): 32-bit premultiplied bitmaps
// (blue, green, red, alpha in memory, so one pixel word is 0xAARRGGBB),
// a canvas that fills, draws anti-aliased text over the pixels, draws lines
// of a stroke width and scaled pictures; typefaces loaded from font files;
// PNG and JPEG files in and out. FreeType, libpng and libjpeg stay inside
// the .cpp files.
//
// Threads: a bitmap, canvas, font or paint is used by one thread at a time.
// A typeface may be shared between threads (its glyph work is serialised).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MappedBuffer.h"

namespace draw {

// A rectangle in pixels, y downwards; empty when right <= left or bottom <= top.
struct SRect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    float width() const { return right - left; }
    float height() const { return bottom - top; }
    bool isEmpty() const { return !(right > left) || !(bottom > top); }
    void join(const SRect& other);
};

// Premultiplied 0xAARRGGBB of a straight 0xAARRGGBB colour.
uint32_t premultiply(uint32_t argb);

class CBitmap {
public:
    // Bitmaps larger than this are refused (the drawing limit of the callers
    // is far below; this only keeps a wrong size from taking all memory).
    static constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

    // Allocates width x height pixels, all transparent black; false (and an
    // empty bitmap) for a size of 0, a negative side or more than kMaxPixels.
    bool allocPixels(int32_t width, int32_t height);
    void reset();
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    bool empty() const { return m_pixels.empty(); }
    // The premultiplied pixel words, rows top to bottom without gaps.
    // Their memory goes back to the system when the bitmap frees it.
    const platform::MappedVector<uint32_t>& pixels() const { return m_pixels; }
    platform::MappedVector<uint32_t>& pixels() { return m_pixels; }
    uint32_t pixel(int32_t x, int32_t y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    platform::MappedVector<uint32_t> m_pixels;
};

// A font file's first face. Thread-safe.
class CTypeface {
public:
    // Null when the file is missing or is not a font.
    static std::shared_ptr<CTypeface> makeFromFile(const std::string& path);
    ~CTypeface();
    CTypeface(const CTypeface&) = delete;
    CTypeface& operator=(const CTypeface&) = delete;

    const std::string& path() const { return m_path; }
    struct SImpl;

private:
    explicit CTypeface(std::unique_ptr<SImpl> impl, std::string path);
    friend class CFont;
    friend class CCanvas;
    std::unique_ptr<SImpl> m_impl;
    std::string m_path;
};

// A font with the CJK characters, for the characters a chosen font lacks:
// the first of the packaged fonts a development machine installs
// (scripts/install-deps.sh) that loads, once per process. Null where none
// is installed, as on the device, whose own fonts have those characters.
// A ScopedFallbackTypeface's instead while one lives.
std::shared_ptr<CTypeface> packagedFallbackTypeface();

// Tests: fonts made while the guard lives fall back to `typeface` (null:
// to none, as on a machine without the packaged fonts); the previous
// setting comes back after.
class ScopedFallbackTypeface {
public:
    explicit ScopedFallbackTypeface(std::shared_ptr<CTypeface> typeface);
    ~ScopedFallbackTypeface();
    ScopedFallbackTypeface(const ScopedFallbackTypeface&) = delete;
    ScopedFallbackTypeface& operator=(const ScopedFallbackTypeface&) = delete;

private:
    bool m_hadPrevious;
    std::shared_ptr<CTypeface> m_previous;
};

class CFont {
public:
    void setTypeface(std::shared_ptr<CTypeface> typeface) { m_typeface = std::move(typeface); }
    const std::shared_ptr<CTypeface>& typeface() const { return m_typeface; }
    void setSize(float size) { m_size = size; }
    float size() const { return m_size; }
    void setEmbolden(bool on) { m_embolden = on; }
    // Horizontal skew: x moves by skewX x y (y downwards), so -0.25 leans
    // the tops right.
    void setSkewX(float skew) { m_skewX = skew; }

    // The advance of a UTF-8 text, and its ink bounds relative to the
    // origin on the baseline. A font without typeface, a size it refuses or
    // characters without a glyph (in the typeface or the fallback) measure
    // as empty (advance 0).
    float measureText(const char* utf8, size_t length, SRect* bounds) const;
    // Characters of a UTF-8 text that neither the typeface nor the fallback
    // has a glyph for, so that nothing is drawn for them (control
    // characters, which never draw, are not counted).
    size_t countMissingGlyphs(const char* utf8, size_t length) const;

private:
    friend class CCanvas;
    std::shared_ptr<CTypeface> m_typeface;
    // Measures and draws the characters the typeface has no glyph for (null: none).
    std::shared_ptr<CTypeface> m_fallback = packagedFallbackTypeface();
    float m_size = 12;
    bool m_embolden = false;
    float m_skewX = 0;
};

struct SPaint {
    uint32_t color = 0xFF000000;  // straight 0xAARRGGBB
    float strokeWidth = 0;        // 0: a hairline of one pixel
    bool antiAlias = true;
};

// Draws into a bitmap it does not own; the bitmap must outlive it.
class CCanvas {
public:
    explicit CCanvas(CBitmap& bitmap) : m_bitmap(bitmap) {}

    // Every pixel becomes the colour (blend mode "source": replaced, not blended).
    void drawColorReplace(uint32_t argb);
    // A UTF-8 text with its baseline origin at (x, y), blended over the pixels.
    void drawSimpleText(const char* utf8, size_t length, float x, float y, const CFont& font, const SPaint& paint);
    // A straight line as a band of the paint's stroke width (butt ends).
    void drawLine(float x0, float y0, float x1, float y1, const SPaint& paint);
    // The whole picture scaled into the rectangle, blended over the pixels.
    void drawImageRect(const CBitmap& image, const SRect& dst);

private:
    CBitmap& m_bitmap;
};

// Decodes a PNG or JPEG file (sides up to 16384, 64 MiB of file at most);
// false for anything else.
bool decodeImageFile(const std::string& path, CBitmap& out);
// PNG: every filter, zlib level 6, straight (un-premultiplied) alpha.
bool encodePngFile(const CBitmap& bitmap, const std::string& path);
// JPEG: the given quality, 4:2:0, alpha ignored.
bool encodeJpegFile(const CBitmap& bitmap, const std::string& path, int quality);

}  // namespace draw
