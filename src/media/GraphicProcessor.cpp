/*
 * Draws one text into a bitmap and exports it as a picture file, a 1-bit mask or 24-bit colour.
 * Counting, measuring and drawing share one walk over the UTF-8 text, so they agree on where a
 * character ends. drawCanvas sets up the font, replaces the bitmap, fills the background and then
 * places the characters; the exporters read that bitmap and the background colour it left behind.
 * The measuring methods use the font as configPaint set it, so a caller that measures without
 * drawing must call configPaint first. The typeface cache and its mutex are shared by the whole
 * process, while the other state belongs to one renderer.
 */
#include "media/GraphicProcessor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include "platform/Locks.h"

#include "platform/ImageProcessor.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "util/Charset.h"
#include "util/FileUtils.h"

#ifndef TAMRIK_FALLBACK_FONT
// Used only when the build defines no path of its own.
#define TAMRIK_FALLBACK_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

namespace {

constexpr const char* kDeviceDefaultFont = "/system/web/jetty/webapps/ROOT/assets/fonts/SourceHanSerifSC-Regular.otf";
// Both gaps are fractions of the font size: at size 100 they are 8.5 and 17 pixels. The narrow one
// is also the margin at both ends of a horizontal line; vertical text uses the wide one
// throughout.
constexpr float kNarrowGap = 0.085f;
constexpr float kWideGap = 0.17f;

// One character of the text at offset i: copied into a zero-terminated
// buffer of 5 bytes; the walk goes on after it.
struct SRendererChar {
    // At most 3 bytes are copied in, so a zero always follows them and the drawing code can use
    // strlen.
    char bytes[5] = {};
    size_t length = 0;
};

// The clamp to the bytes left keeps a cut-off last character inside the text, and a length of at
// least 1 keeps the walk moving. The character passed to visit lives for that call only, so a
// visitor that needs it later must copy it.
template <typename Visit>
void forEachRendererChar(const std::string& text, Visit&& visit) {
    size_t i = 0;
    while (i < text.size()) {
        SRendererChar c;
        c.length = std::min(utf8CharBytes(static_cast<uint8_t>(text[i])), text.size() - i);
        std::memcpy(c.bytes, text.data() + i, c.length);
        visit(c);
        i += c.length;
    }
}

// The byte length decides the gap: at size 40 a one-byte letter is followed by 3.4 pixels, a
// three-byte character by 6.8.
float gapAfter(const SRendererChar& c, float size) { return (c.length == 1 ? kNarrowGap : kWideGap) * size; }

// Names that stay inside the font directory.
bool isSafeFaceName(const std::string& name) {
    if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char ch) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as control
        // characters without this cast.
        const auto b = static_cast<unsigned char>(ch);
        return ch == '/' || ch == '\\' || b < 0x20 || b == 0x7F;
    });
}

platform::Mutex& typefaceCacheMutex() {
    static platform::Mutex mutex;
    return mutex;
}

// Use the map only while typefaceCacheMutex is held.
std::map<std::string, std::shared_ptr<draw::CTypeface>>& typefaceCache() {
    static std::map<std::string, std::shared_ptr<draw::CTypeface>> cache;
    return cache;
}

}  // namespace

// Lead bytes 0xC0 to 0xDF give 2 and those above 0xDF give 3. Bytes below 0xC0 give 1,
// continuation bytes met out of place among them, so the result is never 0.
size_t utf8CharBytes(uint8_t b) {
    if ((b & 0xE0) == 0) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if (b > 0xDF) return 3;
    return 1;
}

int32_t countUtf8Chars(const std::string& text) {
    int32_t count = 0;
    forEachRendererChar(text, [&](const SRendererChar&) { ++count; });
    return count;
}

std::shared_ptr<draw::CTypeface> defaultTypeface() {
    // Runs once for the process, and its outcome is kept even when it is null: a default font
    // installed later is not picked up until the process restarts.
    static const std::shared_ptr<draw::CTypeface> typeface = [] {
        std::shared_ptr<draw::CTypeface> loaded = draw::CTypeface::makeFromFile(platform::resolvePath(kDeviceDefaultFont));
        if (!loaded) loaded = draw::CTypeface::makeFromFile(TAMRIK_FALLBACK_FONT);
        if (!loaded) logging::warn("{}: no default typeface loads; texts without a font draw nothing", "defaultTypeface");
        return loaded;
    }();
    return typeface;
}

std::shared_ptr<draw::CTypeface> cachedTypeface(const std::string& path) {
    if (path.empty()) return defaultTypeface();
    {
        // The lock is held across the load, so two threads asking for the same new path load it
        // once. Only a successful load is stored.
        platform::LockGuard lock(typefaceCacheMutex());
        auto& cache = typefaceCache();
        auto found = cache.find(path);
        if (found != cache.end()) return found->second;
        if (auto loaded = draw::CTypeface::makeFromFile(path)) {
            cache.emplace(path, loaded);
            return loaded;
        }
    }
    return defaultTypeface();
}

// ---- settings ----

void CGraphicProcessor::setGgkText(const std::string& gbk) {
    m_text = gbkToUtf8(gbk);
    logging::debug("{}: utf8={}", "setGgkText", m_text);
}

bool CGraphicProcessor::setFontFile(const std::string& directory, const std::string& faceNameGbk) {
    const std::string name = gbkToUtf8(faceNameGbk);
    if (!isSafeFaceName(name)) {
        // An empty path makes cachedTypeface choose the default, so the font of an earlier call
        // does not linger.
        m_fontFile.clear();
        return false;
    }
    m_fontFile = appendPath(directory, name);
    // The path is kept even when this is false; configPaint then tries it and falls back to the
    // default typeface if it does not load.
    return isRegularFile(m_fontFile);
}

float CGraphicProcessor::getTextsWidthWithSpace() {
    if (m_text.empty()) return 0;
    // Four characters have three gaps, so a text space of 2 adds 6 pixels. The log prints this
    // number of gaps as its "char cnt".
    const int32_t gaps = countUtf8Chars(m_text) - 1;
    logging::debug("{}: canvas text len = {} char cnt={}, textSpace={}", "getTextsWidthWithSpace", m_text.size(), gaps,
                   m_textSpace);
    return measureTextWidth() + m_textSpace * static_cast<float>(gaps);
}

float CGraphicProcessor::getTextsHeightWithSpace() {
    if (m_text.empty()) return 0;
    const int32_t gaps = countUtf8Chars(m_text) - 1;
    logging::debug("{}: canvas text len = {} char cnt={}, textSpace={}", "getTextsHeightWithSpace", m_text.size(),
                   gaps, m_textSpace);
    return measureTextHeight() + m_textSpace * static_cast<float>(gaps);
}

bool CGraphicProcessor::saveBitmapAsPicture(const draw::CBitmap& bitmap, const std::string& path) {
    // A drawing that got no pixels ends here, so drawToPicture returns false for it.
    if (bitmap.width() < 1 || bitmap.height() < 1) return false;
    // Both settings are needed for PNG. With transparency alone the picture becomes a JPEG, which
    // has no alpha channel.
    if (m_transparent != 0 && m_pngOutput != 0) {
        if (!draw::encodePngFile(bitmap, path)) {
            logging::error("save to file failed, {}:{}", "saveBitmapAsPicture", 1269);
            return false;
        }
    } else if (!draw::encodeJpegFile(bitmap, path, 100)) {
        logging::error("save to file failed, {}:{}", "saveBitmapAsPicture", 1278);
        return false;
    }
    logging::info("{}: subtite save {} success", "saveBitmapAsPicture", path);
    return true;
}

// ---- CSkia ----

CSkia::CSkia() = default;
CSkia::~CSkia() = default;

void CSkia::configPaint() {
    m_paint.antiAlias = true;
    m_paint.color = m_fontColor;
    // The stroke is 8 percent of the font size: 4 pixels at size 50. The underlines are drawn with
    // it, so size 0 still gets a width of 1.
    m_strokeWidth = m_fontSize * 0.08f;
    if (m_strokeWidth == 0) m_strokeWidth = 1.0f;
    m_paint.strokeWidth = m_strokeWidth;
    m_font.setSize(m_fontSize);
    m_defaultTypeface = defaultTypeface();
    m_font.setTypeface(cachedTypeface(m_fontFile));
    m_font.setSize(m_fontSize);
    // Bold and italic are made from the chosen typeface by thickening and slanting it; no separate
    // bold or italic font file is looked up.
    m_font.setEmbolden(m_bold != 0);
    m_font.setSkewX(m_italic != 0 ? -0.25f : 0.0f);
    logging::info("{}: finish", "configPaint");
}

// The bounds are those of the ink, relative to the drawing origin on the baseline. That is why the
// callers subtract left and top to put the ink itself at a given point.
draw::SRect CSkia::measureBounds(const char* text, size_t length) const {
    draw::SRect bounds;
    m_font.measureText(text, length, &bounds);
    return bounds;
}

// Adds a margin at both ends, the ink widths and the gaps between characters, without the text
// space. At size 100, two letters with ink 60 and 50 wide give 8.5 + 60 + 8.5 + 50 + 8.5 = 135.5.
float CSkia::measureTextWidth() {
    const float size = m_fontSize;
    float width = kNarrowGap * size;
    // The closing gap follows a last character; an empty text has none.
    if (m_text.empty()) return width;
    const SRendererChar* previous = nullptr;
    // Holds a copy because the visited character is gone by the next step, when the gap after it
    // is added.
    SRendererChar last;
    forEachRendererChar(m_text, [&](const SRendererChar& c) {
        if (previous != nullptr) width += gapAfter(*previous, size);
        width += measureBounds(c.bytes, c.length).width();
        last = c;
        previous = &last;
    });
    return width + kNarrowGap * size;
}

// A wide gap stands above each character and one below the last: at size 100, two characters 70
// high give 17 + 70 + 17 + 70 + 17 = 191.
float CSkia::measureTextHeight() {
    const float size = m_fontSize;
    float height = 0;
    forEachRendererChar(m_text, [&](const SRendererChar& c) {
        height += kWideGap * size + measureBounds(c.bytes, c.length).height();
    });
    return height + kWideGap * size;
}

void CSkia::drawCanvas() {
    // Must come before the drawing, because computing the origin already measures with this font.
    configPaint();
    // Dropping the old bitmap first means that a zero size or a failed allocation cannot export
    // the previous drawing.
    m_bitmap.reset();
    if (m_bitmapWidth == 0 || m_bitmapHeight == 0) return;
    if (!m_bitmap.allocPixels(m_bitmapWidth, m_bitmapHeight)) {
        logging::error("{}: bitmap {}x{} cannot be allocated", "drawCanvas", m_bitmapWidth, m_bitmapHeight);
        return;
    }
    draw::CCanvas canvas(m_bitmap);
    drawBackground(canvas);
    drawTextToCanvas(canvas);
}

void CSkia::drawBackground(draw::CCanvas& canvas) {
    // The adjusted colour is stored back because exportMonoBitmap compares pixels with it:
    // 0xFF102030 becomes 0x00102030 when transparent. The canvas is replaced rather than blended,
    // so that alpha 0 really reaches the pixels.
    m_backColor = m_transparent != 0 ? (m_backColor & 0xFFFFFF) : (m_backColor | 0xFF000000u);
    canvas.drawColorReplace(m_backColor);
}

void CSkia::drawTextToCanvas(draw::CCanvas& canvas) {
    computeTextOrigin();
    if (m_vertical != 0) {
        drawVerticalText(canvas);
    } else {
        drawHorizontalText(canvas);
    }
    if (m_underline != 0) {
        if (m_vertical != 0) {
            drawVerticalUnderline(canvas);
        } else {
            drawHorizontalUnderline(canvas);
        }
    }
    logging::info("{}: draw text finish", "drawTextToCanvas");
}

void CSkia::computeTextOrigin() {
    const float width = getTextsWidthWithSpace();
    const float height = getTextsHeightWithSpace();
    const float size = m_fontSize;
    if (m_vertical != 0) {
        m_originX = static_cast<float>(m_bitmapWidth) * 0.5f - size * 0.5f;
        // The measured height is cut to whole pixels: a bitmap 100 high with text of 60.7 leaves
        // 40, so centred text starts at 20. Text longer than the bitmap makes this negative, and
        // centred text then overhangs both ends.
        const float free = static_cast<float>(m_bitmapHeight - static_cast<int32_t>(height));
        m_originY = m_align == 0 ? free * 0.5f : (m_align == 2 ? free : 0.0f);
    } else {
        // For horizontal text this is the upper edge of the ink, not the baseline: a bitmap 101
        // high at size 40 gives 50 - 18 = 32.
        m_originY = static_cast<float>(m_bitmapHeight / 2) + size * -0.9f * 0.5f;
        const float free = static_cast<float>(m_bitmapWidth - static_cast<int32_t>(width));
        m_originX = m_align == 0 ? free * 0.5f : (m_align == 2 ? free : 0.0f);
    }
}

void CSkia::drawHorizontalText(draw::CCanvas& canvas) {
    const float size = m_fontSize;
    float x = m_originX + kNarrowGap * size;
    // The top of the whole text's ink sets one baseline for the line. With origin 32 and top -30
    // the baseline is 62.
    const float baseline = m_originY - measureBounds(m_text.data(), m_text.size()).top;
    forEachRendererChar(m_text, [&](const SRendererChar& c) {
        const draw::SRect ink = measureBounds(c.bytes, c.length);
        x -= ink.left;
        canvas.drawSimpleText(c.bytes, std::strlen(c.bytes), x, baseline, m_font, m_paint);
        // Adding left back undoes the shift made for drawing. From x 10 with left 2, width 20,
        // space 1 and gap 3.4, the character is drawn at 8 and the next starts at 34.4.
        x = x + ink.left + ink.width() + m_textSpace + gapAfter(c, size);
    });
}

void CSkia::drawVerticalText(draw::CCanvas& canvas) {
    const float size = m_fontSize;
    float y = m_originY + kWideGap * size;
    forEachRendererChar(m_text, [&](const SRendererChar& c) {
        const draw::SRect ink = measureBounds(c.bytes, c.length);
        // Unlike horizontal text, each character gets its own baseline, so that its ink starts
        // exactly at y.
        const float baseline = y - ink.top;
        float x = m_originX + (size - ink.width()) * 0.5f - ink.left;
        // The underline of vertical text runs down the column's left edge, so the characters move
        // aside by one stroke.
        if (m_underline != 0) x += m_strokeWidth;
        canvas.drawSimpleText(c.bytes, std::strlen(c.bytes), x, baseline, m_font, m_paint);
        y += ink.height() + m_textSpace + kWideGap * size;
    });
}

void CSkia::drawHorizontalUnderline(draw::CCanvas& canvas) {
    const draw::SRect ink = measureBounds(m_text.data(), m_text.size());
    const float bottom = m_originY + ink.height();
    // The line goes one stroke below the ink if that is still inside the bitmap: with height 64
    // and bottom 60, a stroke of 3.2 gives 63.2, while a stroke of 4 reaches 64 and falls back to
    // 60.
    const float lineY = bottom + m_strokeWidth < static_cast<float>(m_bitmapHeight) ? bottom + m_strokeWidth : bottom;
    logging::info("{}: height={}, textBottomY={}, strokeWidth={}, underlineY={}", "drawHorizontalUnderline",
                  m_bitmapHeight, bottom, m_strokeWidth, lineY);
    const float endX = m_originX + getTextsWidthWithSpace();
    logging::info("{}: subtitle underline startx={} starty={}, endx={}, endy={}", "drawHorizontalUnderline", m_originX,
                  lineY, endX, lineY);
    canvas.drawLine(m_originX, lineY, endX, lineY, m_paint);
}

void CSkia::drawVerticalUnderline(draw::CCanvas& canvas) {
    const float endY = m_originY + getTextsHeightWithSpace();
    logging::info("{}: subtitle underline startx={} starty={}, endx={}, endy={}", "drawVerticalUnderline", m_originX,
                  m_originY, m_originX, endY);
    canvas.drawLine(m_originX, m_originY, m_originX, endY, m_paint);
}

bool CSkia::drawToPicture(const std::string& path) {
    drawCanvas();
    return saveBitmapAsPicture(m_bitmap, path);
}

void CSkia::drawToMonoBitmap(uint8_t** out, uint32_t* length) {
    drawCanvas();
    exportMonoBitmap(out, length);
}

void CSkia::drawToRgbBitmap(uint8_t** out, uint32_t* length) {
    drawCanvas();
    exportRgbBitmap(out, length);
}

void CSkia::exportMonoBitmap(uint8_t** out, uint32_t* length) {
    // Returning here leaves the outputs untouched, after a failed allocation too, so callers
    // should set them to null and 0 beforehand.
    if (out == nullptr || length == nullptr || m_bitmap.empty()) return;
    const int32_t width = m_bitmap.width();
    const int32_t height = m_bitmap.height();
    // Rows are padded to whole bytes: 10 pixels take 2 bytes, so a 10 by 4 bitmap gives 8.
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    const size_t total = rowBytes * static_cast<size_t>(height);
    auto* mask = new uint8_t[total]();
    const bool byAlpha = m_transparent != 0;
    const uint32_t background = m_backColor & 0xFFFFFF;
    const uint32_t* pixels = m_bitmap.pixels().data();
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = mask + static_cast<size_t>(y) * rowBytes;
        const uint32_t* line = pixels + static_cast<size_t>(y) * width;
        // Eight pixels to a byte, the first in bit 0; a pixel counts by its
        // alpha or by its colour against the background's.
        const uint32_t keep = byAlpha ? 0xFF000000u : 0x00FFFFFFu;
        // In the opaque case text of exactly the background colour sets no bits, because only the
        // 24 colour bits are compared.
        const uint32_t against = byAlpha ? 0u : background;
        const int32_t whole = width / 8;
        for (int32_t b = 0; b < whole; ++b) {
            const uint32_t* p = line + static_cast<size_t>(b) * 8;
            uint32_t byte = 0;
            for (int32_t k = 0; k < 8; ++k) byte |= static_cast<uint32_t>((p[k] & keep) != against) << k;
            row[b] = static_cast<uint8_t>(byte);
        }
        uint32_t last = 0;
        // The pixels after the last full byte: at width 10, pixels 8 and 9 go to bits 0 and 1 of
        // the second byte.
        for (int32_t x = whole * 8; x < width; ++x) {
            last |= static_cast<uint32_t>((line[x] & keep) != against) << (x - whole * 8);
        }
        // At a width divisible by 8 there is no such byte, and writing one would run into the next
        // row or past the mask.
        if (whole * 8 < width) row[whole] = static_cast<uint8_t>(last);
    }
    *out = mask;
    *length = static_cast<uint32_t>(total);
}

void CSkia::exportRgbBitmap(uint8_t** out, uint32_t* length) {
    if (out == nullptr || length == nullptr || m_bitmap.empty()) return;
    const size_t count = m_bitmap.pixels().size();
    auto* rgb = new uint8_t[count * 3];
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = m_bitmap.pixels()[i];
        // The lowest byte goes first and alpha is dropped: 0xFF112233 is written as 33, 22, 11.
        // Rows have no padding.
        rgb[3 * i] = static_cast<uint8_t>(p);
        rgb[3 * i + 1] = static_cast<uint8_t>(p >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(p >> 16);
    }
    *out = rgb;
    *length = static_cast<uint32_t>(count * 3);
}

bool CSkia::resizePictureFile(const std::string& source, int32_t width, int32_t height,
                              const std::string& destination) {
    draw::CBitmap picture;
    if (!draw::decodeImageFile(source, picture)) return false;
    draw::CBitmap resized;
    if (!resized.allocPixels(width, height)) return false;
    draw::CCanvas canvas(resized);
    // The picture is stretched over the whole target, so its proportions change unless the
    // caller's size keeps them.
    canvas.drawImageRect(picture, draw::SRect{0, 0, static_cast<float>(width), static_cast<float>(height)});
    return saveBitmapAsPicture(resized, destination);
}

// From the file's header: nothing is decoded for a size.
void CSkia::getPictureSize(const std::string& path, int32_t& width, int32_t& height) {
    uint32_t w = 0;
    uint32_t h = 0;
    // On failure width and height stay as the caller set them, so they need a recognisable value
    // beforehand.
    if (!CImageProcessorBase::probeImageSize(path, w, h) || !CImageProcessorBase::sizeAllowed(w, h)) return;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
}
