/*
 * Draws text, lines and scaled images into 32-bit premultiplied bitmaps and measures text, with
 * FreeType turning outlines into coverage spans. Text is decoded one UTF-8 character at a time;
 * each character is looked up in the font's typeface, then in its fallback, and its outline is
 * rendered straight into the bitmap. Lines take the same path as four-point outlines. Each
 * typeface owns a FreeType library, a face and a cache of measures behind one mutex, and the size
 * must be set under that mutex before a glyph is loaded or measured. FreeType's y axis points up
 * and the bitmap's down, so y is negated on the way in and back.
 */
#include "platform/Drawing.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <cmath>
#include "platform/Locks.h"
#include <unordered_map>

namespace draw {

namespace {

// Fonts with the CJK characters that development machines install, in the
// order they are tried.
constexpr const char* kPackagedFallbackFonts[] = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
};

// Font sizes in pixels the layer draws; a size outside is refused.
constexpr float kMinFontSize = 0.01f;
constexpr float kMaxFontSize = 16384.0f;

// FreeType's 26.6 fixed point counts 64ths of a pixel: 1.5 becomes 96. Rounding to nearest keeps
// the smallest font size above zero, as 0.01 gives 0.64 and so 1.
FT_Pos toF26Dot6(float v) { return static_cast<FT_Pos>(std::lround(static_cast<double>(v) * 64.0)); }

// One library per thread for the outlines that are not glyphs (lines).
struct SThreadLibrary {
    FT_Library library = nullptr;
    SThreadLibrary() {
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~SThreadLibrary() {
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

// A library of its own for each thread needs no lock and is released when the thread ends. Null
// when FreeType could not start; renderOutline then draws nothing.
FT_Library threadLibrary() {
    thread_local SThreadLibrary holder;
    return holder.library;
}

// Product of two values of 0-255 taken as fractions of 255, rounded to nearest: 255 with b gives b
// exactly, 128 with 128 gives 64. Larger arguments would not fit the returned byte.
uint8_t mulDiv255(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// Premultiplied source word over the destination word, with coverage 0-255.
uint32_t blendOver(uint32_t src, uint32_t dst, uint32_t coverage) {
    if (coverage == 0) return dst;
    if (coverage != 255) {
        src = static_cast<uint32_t>(mulDiv255(src >> 24, coverage)) << 24 |
              static_cast<uint32_t>(mulDiv255((src >> 16) & 0xFF, coverage)) << 16 |
              static_cast<uint32_t>(mulDiv255((src >> 8) & 0xFF, coverage)) << 8 | mulDiv255(src & 0xFF, coverage);
    }
    // The destination keeps the share the source's alpha leaves. For 0x80800000 over white,
    // inverse is 127: alpha and red become 128 + 127 = 255, green and blue 127, so the result is
    // 0xFFFF7F7F.
    const uint32_t inverse = 255 - (src >> 24);
    if (inverse == 0) return src;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF;
        const uint32_t d = (dst >> shift) & 0xFF;
        // The limit matters only for a source channel larger than its own alpha; without it the
        // sum would carry into the next channel.
        out |= std::min<uint32_t>(255, s + mulDiv255(d, inverse)) << shift;
    }
    return out;
}

// Where rendered spans go: outline y is upwards with row 0 just below y = 0.
struct SSpanTarget {
    CBitmap* bitmap;
    uint32_t color;  // premultiplied
};

// FreeType calls this with the spans of one scan line. Line -1 is row 0 and line -height the last
// row; rows and columns outside the bitmap are dropped here too, so no write leaves the pixel
// buffer.
void blendSpans(int y, int count, const FT_Span* spans, void* user) {
    auto* target = static_cast<SSpanTarget*>(user);
    const int32_t row = -y - 1;
    if (row < 0 || row >= target->bitmap->height()) return;
    uint32_t* line = target->bitmap->pixels().data() + static_cast<size_t>(row) * target->bitmap->width();
    for (int i = 0; i < count; ++i) {
        const int32_t x0 = std::max<int32_t>(0, spans[i].x);
        const int32_t x1 = std::min<int32_t>(target->bitmap->width(), spans[i].x + spans[i].len);
        if (x0 >= x1) continue;
        // One coverage for the whole span: the source is scaled once.
        const uint32_t src = blendOver(target->color, 0, spans[i].coverage);
        // Alpha is 255 here only for an opaque colour at full coverage. Nothing below shows
        // through, so the pixels are filled without being read.
        if ((src >> 24) == 255) {
            std::fill(line + x0, line + x1, src);
            continue;
        }
        for (int32_t x = x0; x < x1; ++x) line[x] = blendOver(src, line[x], 255);
    }
}

// Renders an outline already placed in bitmap space (y negated) over the bitmap.
void renderOutline(FT_Library library, FT_Outline* outline, CBitmap& bitmap, uint32_t argb) {
    if (library == nullptr || bitmap.empty()) return;
    SSpanTarget target{&bitmap, premultiply(argb)};
    FT_Raster_Params params{};
    params.source = outline;
    // In direct mode FreeType hands the spans to blendSpans instead of filling a bitmap of its
    // own, and it heeds clip_box only with the clip flag. The box is in whole pixels, from -height
    // up to 0 because y is negated.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = blendSpans;
    params.user = &target;
    params.clip_box.xMin = 0;
    params.clip_box.yMin = -static_cast<FT_Pos>(bitmap.height());
    params.clip_box.xMax = bitmap.width();
    params.clip_box.yMax = 0;
    FT_Outline_Render(library, outline, &params);
}

// Decodes one UTF-8 character at text[i]; advances i (at least by 1).
uint32_t nextCodePoint(const char* text, size_t length, size_t& i) {
    // The caller must pass i below length. The lead byte gives the number of bytes and the top
    // bits, and each further byte adds six: E4 BD A0 starts as 4, becomes 0x13D and ends as
    // 0x4F60.
    const auto b = static_cast<uint8_t>(text[i]);
    size_t n = 1;
    uint32_t cp = b;
    if (b >= 0xF0 && b < 0xF8) {
        n = 4;
        cp = b & 0x07;
    } else if (b >= 0xE0) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xC0) {
        n = 2;
        cp = b & 0x1F;
    }
    if (n > 1) {
        // A character cut off by the end of the text consumes what is left, so the callers' loops
        // end. It yields 0, which countMissingGlyphs skips as a control character.
        if (i + n > length) {
            i = length;
            return 0;
        }
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    }
    i += n;
    return cp;
}

}  // namespace

// An empty rectangle on either side adds nothing; its coordinates would otherwise stretch the
// union to a place where nothing is drawn.
void SRect::join(const SRect& other) {
    if (other.isEmpty()) return;
    if (isEmpty()) {
        *this = other;
        return;
    }
    left = std::min(left, other.left);
    top = std::min(top, other.top);
    right = std::max(right, other.right);
    bottom = std::max(bottom, other.bottom);
}

// Scales the colour channels by alpha, the form blendOver expects: 0x80FF0000 becomes 0x80800000.
// Alpha 0 gives 0 whatever the colour.
uint32_t premultiply(uint32_t argb) {
    const uint32_t a = argb >> 24;
    if (a == 255) return argb;
    return a << 24 | static_cast<uint32_t>(mulDiv255((argb >> 16) & 0xFF, a)) << 16 |
           static_cast<uint32_t>(mulDiv255((argb >> 8) & 0xFF, a)) << 8 | mulDiv255(argb & 0xFF, a);
}

// The old pixels go first, so a refused size leaves the bitmap empty. The count is taken in 64
// bits: 65536 by 65536 would wrap to 0 in 32 bits and pass the limit. New pixels are 0, fully
// transparent.
bool CBitmap::allocPixels(int32_t width, int32_t height) {
    reset();
    if (width <= 0 || height <= 0) return false;
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (count > kMaxPixels) return false;
    m_pixels.assign(static_cast<size_t>(count), 0);
    m_width = width;
    m_height = height;
    return true;
}

void CBitmap::reset() {
    m_width = 0;
    m_height = 0;
    m_pixels.clear();
    // clear alone keeps the capacity; this asks for the buffer itself to be given up.
    m_pixels.shrink_to_fit();
}

// ---- typefaces and glyphs ----

struct CTypeface::SImpl {
    // Not shared between typefaces: the one mutex below then covers the library, the face and its
    // glyph slot, and different typefaces can be used by different threads at once.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    platform::Mutex mutex;
    // The size the face is set to; -1 when none is, which no accepted size equals.
    float size = -1;

    // Measures of the characters at one style: texts are measured several
    // times per drawing, character by character.
    struct SGlyphMeasure {
        bool present = false;
        float advance = 0;
        SRect bounds;
    };
    // Bounds the cache: when it holds this many characters, measure empties it and starts again.
    static constexpr size_t kMaxMeasures = 4096;
    std::unordered_map<uint32_t, SGlyphMeasure> measures;
    float measuredSize = -1;
    bool measuredEmbolden = false;
    float measuredSkew = 0;

    // The face goes before its library: FT_Done_FreeType also releases the library's faces, so the
    // other order would release the face twice.
    ~SImpl() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }

    // Under the mutex: sets the size when it changed; false when refused.
    bool setSize(float pixels) {
        // Written as negated comparisons so that NaN, which fails every comparison, is refused as
        // well.
        if (!(pixels >= kMinFontSize) || !(pixels <= kMaxFontSize)) return false;
        if (pixels == size) return true;
        // At 72 dpi a point is a pixel, and width 0 means the same as the height. After a failure
        // the size is forgotten, so the next call sets it again instead of trusting the face's
        // state.
        if (FT_Set_Char_Size(face, 0, toF26Dot6(pixels), 72, 72) != 0) {
            size = -1;
            return false;
        }
        size = pixels;
        return true;
    }

    // Under the mutex: loads the glyph of a character as an outline in pixel
    // space (y upwards), with bold and skew applied; false for a missing glyph.
    bool loadOutline(uint32_t codePoint, float pixels, bool embolden, float skewX, float& advance) {
        // Expects setSize to have succeeded. The outline stays in the face's single glyph slot
        // until the next load, so the caller must finish with it under the same lock.
        const FT_UInt index = FT_Get_Char_Index(face, codePoint);
        if (index == 0) return false;
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
        FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
        // The unhinted advance in 16.16 fixed point: 0x88000 is 8.5 pixels. Bold and skew below
        // change the outline but not this value.
        advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
        if (embolden) {
            // As the device's library thickens: 1/24 of the size at 9 px down
            // to 1/32 from 36 px on.
            const float t = std::clamp((pixels - 9.0f) / 27.0f, 0.0f, 1.0f);
            // At 9 px t is 0 and the extra is 9/24 = 0.375 px; at 36 px t is 1 and it is 36/32 =
            // 1.125 px. Sizes between blend the two ratios.
            const float extra = pixels * (1.0f / 24.0f + t * (1.0f / 32.0f - 1.0f / 24.0f));
            FT_Outline_EmboldenXY(&slot->outline, toF26Dot6(extra), toF26Dot6(extra));
        }
        if (skewX != 0) {
            // Adds -skewX times the height to x. With skewX -0.25, a point 8 px above the baseline
            // moves 2 px right, so a negative skew leans the text forward.
            FT_Matrix shear{0x10000, static_cast<FT_Fixed>(std::lround(-skewX * 65536.0)), 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &shear);
        }
        return true;
    }

    // Under the mutex: whether the face has a glyph for the character.
    bool hasGlyph(uint32_t codePoint) const { return FT_Get_Char_Index(face, codePoint) != 0; }

    // Under the mutex, with the size set: the measure of one character.
    const SGlyphMeasure& measure(uint32_t codePoint, float pixels, bool embolden, float skewX) {
        // The cache holds one style at a time, as its key is the character alone. Clearing it ends
        // the references returned earlier, so a caller must copy the measure before it gives up
        // the lock.
        if (pixels != measuredSize || embolden != measuredEmbolden || skewX != measuredSkew ||
            measures.size() >= kMaxMeasures) {
            measures.clear();
            measuredSize = pixels;
            measuredEmbolden = embolden;
            measuredSkew = skewX;
        }
        auto found = measures.find(codePoint);
        if (found != measures.end()) return found->second;
        SGlyphMeasure m;
        if (loadOutline(codePoint, pixels, embolden, skewX, m.advance)) {
            m.present = true;
            FT_BBox box{};
            FT_Outline_Get_BBox(&face->glyph->outline, &box);
            // A blank such as a space keeps empty bounds but is still present, so its advance
            // counts.
            if (box.xMax > box.xMin && box.yMax > box.yMin) {
                // Bounds are in pixels with y downwards from the baseline: a glyph from 0 to 640
                // units high gets top -10 and bottom 0.
                m.bounds = SRect{box.xMin / 64.0f, -box.yMax / 64.0f, box.xMax / 64.0f, -box.yMin / 64.0f};
            }
        }
        // Missing characters are stored too, with present false, so the face is not searched for
        // them again while the style lasts.
        return measures.emplace(codePoint, m).first->second;
    }
};

CTypeface::CTypeface(std::unique_ptr<SImpl> impl, std::string path) : m_impl(std::move(impl)), m_path(std::move(path)) {}
CTypeface::~CTypeface() = default;

// Null for an empty path, a file FreeType cannot open or a font without outlines. Handles that
// failed to open are set to null, so SImpl's destructor releases just what was opened.
std::shared_ptr<CTypeface> CTypeface::makeFromFile(const std::string& path) {
    if (path.empty()) return nullptr;
    auto impl = std::make_unique<SImpl>();
    if (FT_Init_FreeType(&impl->library) != 0) {
        impl->library = nullptr;
        return nullptr;
    }
    if (FT_New_Face(impl->library, path.c_str(), 0, &impl->face) != 0) {
        impl->face = nullptr;
        return nullptr;
    }
    if ((impl->face->face_flags & FT_FACE_FLAG_SCALABLE) == 0) return nullptr;
    FT_Select_Charmap(impl->face, FT_ENCODING_UNICODE);
    return std::shared_ptr<CTypeface>(new CTypeface(std::move(impl), path));
}

namespace {

// A test's fallback in place of the packaged one, while its guard lives.
struct SFallbackOverride {
    platform::Mutex mutex;
    bool active = false;
    std::shared_ptr<CTypeface> typeface;
};

SFallbackOverride& fallbackOverride() {
    static SFallbackOverride instance;
    return instance;
}

}  // namespace

std::shared_ptr<CTypeface> packagedFallbackTypeface() {
    {
        // The override has its own active flag because its typeface may be null, which stands for
        // having no fallback at all. The lock ends with this block, before any font file is
        // loaded.
        SFallbackOverride& o = fallbackOverride();
        platform::LockGuard lock(o.mutex);
        if (o.active) return o.typeface;
    }
    // Loaded once, by the first caller that gets here, and kept. Finding no font is remembered as
    // well: the files are not tried again.
    static const std::shared_ptr<CTypeface> typeface = [] {
        for (const char* path : kPackagedFallbackFonts) {
            if (auto loaded = CTypeface::makeFromFile(path)) return loaded;
        }
        return std::shared_ptr<CTypeface>();
    }();
    return typeface;
}

// Saves the override it replaces, so guards can nest. They must end in the reverse order, or an
// earlier state is put back while a later guard still lives.
ScopedFallbackTypeface::ScopedFallbackTypeface(std::shared_ptr<CTypeface> typeface) {
    SFallbackOverride& o = fallbackOverride();
    platform::LockGuard lock(o.mutex);
    m_hadPrevious = o.active;
    m_previous = std::move(o.typeface);
    o.active = true;
    o.typeface = std::move(typeface);
}

ScopedFallbackTypeface::~ScopedFallbackTypeface() {
    SFallbackOverride& o = fallbackOverride();
    platform::LockGuard lock(o.mutex);
    o.active = m_hadPrevious;
    o.typeface = std::move(m_previous);
}

namespace {

using SGlyphMeasure = CTypeface::SImpl::SGlyphMeasure;

// One character measured in one typeface, under that typeface's lock only:
// a font never holds two typefaces' locks at once, so fonts that pair the
// same typefaces the other way round cannot deadlock. Not present when the
// typeface lacks it or refuses the size.
SGlyphMeasure measureGlyphIn(CTypeface::SImpl& face, uint32_t codePoint, float size, bool embolden, float skewX) {
    // The result is a copy made under the lock; a reference into the cache could be invalidated by
    // another thread as soon as the lock is gone.
    platform::LockGuard lock(face.mutex);
    if (!face.setSize(size)) return {};
    return face.measure(codePoint, size, embolden, skewX);
}

// Needs no setSize, since the character map does not depend on the size. No typeface counts as
// lacking the character.
bool hasGlyphIn(CTypeface::SImpl* face, uint32_t codePoint) {
    if (face == nullptr) return false;
    platform::LockGuard lock(face->mutex);
    return face->hasGlyph(codePoint);
}

}  // namespace

// Returns the sum of the advances; bounds get the joined boxes of the inked glyphs, each moved by
// the pen. Two glyphs with advance 10 and ink from 1 to 9 return 20 with bounds from 1 to 19.
// Without a typeface or text the bounds are empty.
float CFont::measureText(const char* utf8, size_t length, SRect* bounds) const {
    if (bounds != nullptr) *bounds = SRect{};
    if (!m_typeface || utf8 == nullptr || length == 0) return 0;
    float pen = 0;
    SRect all;
    for (size_t i = 0; i < length;) {
        const uint32_t cp = nextCodePoint(utf8, length, i);
        SGlyphMeasure m = measureGlyphIn(*m_typeface->m_impl, cp, m_size, m_embolden, m_skewX);
        if (!m.present && m_fallback) {
            m = measureGlyphIn(*m_fallback->m_impl, cp, m_size, m_embolden, m_skewX);
        }
        // A character neither typeface has takes no room. drawSimpleText leaves its pen in place
        // likewise, so measured and drawn widths agree.
        if (!m.present) continue;
        if (!m.bounds.isEmpty()) {
            all.join(SRect{pen + m.bounds.left, m.bounds.top, pen + m.bounds.right, m.bounds.bottom});
        }
        pen += m.advance;
    }
    if (bounds != nullptr) *bounds = all;
    return pen;
}

size_t CFont::countMissingGlyphs(const char* utf8, size_t length) const {
    if (utf8 == nullptr) return 0;
    CTypeface::SImpl* primary = m_typeface ? m_typeface->m_impl.get() : nullptr;
    CTypeface::SImpl* fallback = m_fallback ? m_fallback->m_impl.get() : nullptr;
    size_t missing = 0;
    for (size_t i = 0; i < length;) {
        const uint32_t cp = nextCodePoint(utf8, length, i);
        // Control characters are not expected to have a glyph and are not counted.
        if (cp < 0x20 || cp == 0x7F) continue;
        if (!hasGlyphIn(primary, cp) && !hasGlyphIn(fallback, cp)) ++missing;
    }
    return missing;
}

// ---- canvas ----

void CCanvas::drawColorReplace(uint32_t argb) {
    // Overwrites instead of blending, alpha included, so a colour of 0 makes the bitmap
    // transparent.
    std::fill(m_bitmap.pixels().begin(), m_bitmap.pixels().end(), premultiply(argb));
}

void CCanvas::drawSimpleText(const char* utf8, size_t length, float x, float y, const CFont& font,
                             const SPaint& paint) {
    if (!font.m_typeface || utf8 == nullptr || length == 0 || m_bitmap.empty()) return;
    // One character in one typeface, its origin at (pen, y); false when the
    // typeface lacks it or refuses the size.
    const auto drawGlyph = [&](CTypeface::SImpl& face, uint32_t cp, float pen, float& advance) {
        // Held until the glyph is rendered: the outline lies in the face's slot, which another
        // thread's load would replace.
        platform::LockGuard lock(face.mutex);
        if (!face.setSize(font.m_size)) return false;
        if (!face.loadOutline(cp, font.m_size, font.m_embolden, font.m_skewX, advance)) return false;
        FT_Outline* outline = &face.face->glyph->outline;
        // Into bitmap space: y negated by the span rows.
        FT_Outline_Translate(outline, toF26Dot6(pen), -toF26Dot6(y));
        renderOutline(face.library, outline, m_bitmap, paint.color);
        return true;
    };
    float pen = x;
    for (size_t i = 0; i < length;) {
        const uint32_t cp = nextCodePoint(utf8, length, i);
        float advance = 0;
        // The fallback is tried only when the first typeface fails, and advance then comes from
        // the typeface that drew the glyph.
        const bool drawn = drawGlyph(*font.m_typeface->m_impl, cp, pen, advance) ||
                           (font.m_fallback && drawGlyph(*font.m_fallback->m_impl, cp, pen, advance));
        if (drawn) pen += advance;
    }
}

void CCanvas::drawLine(float x0, float y0, float x1, float y1, const SPaint& paint) {
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction to set the width against, and NaN or infinite ends
    // are refused by the same test.
    if (!(length > 0) || !std::isfinite(length)) return;
    const float half = (paint.strokeWidth > 0 ? paint.strokeWidth : 1.0f) * 0.5f;
    // The offset is half the width at right angles to the line. From (0, 10) to (100, 10) with
    // width 4 it is (0, 2), so the rectangle spans y 8 to 12 and ends flush with the end points.
    const float nx = -dy / length * half;
    const float ny = dx / length * half;
    FT_Vector points[4] = {{toF26Dot6(x0 + nx), -toF26Dot6(y0 + ny)},
                           {toF26Dot6(x1 + nx), -toF26Dot6(y1 + ny)},
                           {toF26Dot6(x1 - nx), -toF26Dot6(y1 - ny)},
                           {toF26Dot6(x0 - nx), -toF26Dot6(y0 - ny)}};
    char tags[4] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
    // FreeType ends a contour by the index of its last point: 3 for these four.
    short contours[1] = {3};
    FT_Outline outline{};
    outline.n_contours = 1;
    outline.n_points = 4;
    outline.points = points;
    outline.tags = tags;
    outline.contours = contours;
    outline.flags = FT_OUTLINE_NONE;
    renderOutline(threadLibrary(), &outline, m_bitmap, paint.color);
}

// Each target pixel takes the source pixel under its centre, without smoothing. An image 4 px wide
// drawn 8 wide has sx 0.5, so column 3 reads 3.5 * 0.5 = 1.75, source column 1.
void CCanvas::drawImageRect(const CBitmap& image, const SRect& dst) {
    if (image.empty() || m_bitmap.empty() || dst.isEmpty()) return;
    // Rounded outwards to take in every pixel the rectangle touches, then cut to the bitmap.
    const int32_t x0 = std::max<int32_t>(0, static_cast<int32_t>(std::floor(dst.left)));
    const int32_t y0 = std::max<int32_t>(0, static_cast<int32_t>(std::floor(dst.top)));
    const int32_t x1 = std::min<int32_t>(m_bitmap.width(), static_cast<int32_t>(std::ceil(dst.right)));
    const int32_t y1 = std::min<int32_t>(m_bitmap.height(), static_cast<int32_t>(std::ceil(dst.bottom)));
    const double sx = image.width() / static_cast<double>(dst.width());
    const double sy = image.height() / static_cast<double>(dst.height());
    for (int32_t y = y0; y < y1; ++y) {
        // A border pixel's centre may lie just outside dst and would read before or past the
        // image; the clamp gives it the edge row.
        const auto srcY = std::clamp<int64_t>(static_cast<int64_t>((y + 0.5 - dst.top) * sy), 0, image.height() - 1);
        uint32_t* line = m_bitmap.pixels().data() + static_cast<size_t>(y) * m_bitmap.width();
        for (int32_t x = x0; x < x1; ++x) {
            const auto srcX =
                std::clamp<int64_t>(static_cast<int64_t>((x + 0.5 - dst.left) * sx), 0, image.width() - 1);
            // Image pixels are taken as already premultiplied and blend by their own alpha.
            line[x] = blendOver(image.pixel(static_cast<int32_t>(srcX), static_cast<int32_t>(srcY)), line[x], 255);
        }
    }
}

}  // namespace draw
