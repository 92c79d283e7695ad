/*
 * Prepares a renderer for an OSD item and works out the sizes its drawing needs.
 * configSkiaByOsdInfo is the centre: a picture item takes its display size as it is, while a
 * subtitle first gets its text, font and style, and is then measured to find its canvas, bitmap
 * and character spacing. Measuring and thumbnail scaling both go through it with a renderer of
 * their own, so they see the sizes a real drawing would. The only state shared between calls is
 * the mutex-guarded set of texts already reported for missing glyphs.
 */
#include "media/OsdTextCanvas.h"

#include <algorithm>
#include <limits>
#include "platform/Locks.h"
#include <set>
#include <string>

#include "platform/Log.h"

#include "media/GraphicProcessor.h"
#include "platform/Drawing.h"
#include "util/Configure.h"
#include "util/FileUtils.h"

namespace osd {

namespace {

// A measured length as a canvas side: truncated, and held inside int32.
int32_t canvasSide(float value) {
    // Written as a negation so that NaN also gives 0; converting NaN to an integer is undefined.
    if (!(value > 0)) return 0;
    // The int32 maximum rounds up to 2147483648 as a float, so >= catches every value the cast
    // below could not hold.
    if (value >= static_cast<float>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

int32_t cappedSide(int32_t side, const char* what) {
    if (side <= kMaxCanvasSide) return side;
    logging::error("{}: {}={} max 65500", "setCanvasSizeAndSpacing", what, side);
    return kMaxCanvasSide;
}

// True the first time a text is reported in its font: an item is drawn
// several times (measured, its thumbnail, its mask, again at each start).
// Remembers the last few hundred.
bool firstGlyphReportOf(const std::string& fontFile, const std::string& text) {
    static platform::Mutex mutex;
    static std::set<std::string> reported;
    constexpr size_t kRemembered = 256;
    platform::LockGuard lock(mutex);
    // The whole set is dropped at 256 entries, so a text reported before may be logged once more.
    if (reported.size() >= kRemembered) reported.clear();
    return reported.insert(fontFile + '\n' + text).second;
}

// A text with characters that neither its font nor the fallback can draw
// shows without them: say so, since the command answered success.
void reportMissingGlyphs(const CGraphicProcessor& renderer) {
    draw::CFont font;
    font.setTypeface(cachedTypeface(renderer.fontFile()));
    const std::string& text = renderer.text();
    const size_t missing = font.countMissingGlyphs(text.data(), text.size());
    // The count is tested first, so texts with no missing glyph take no place in the set.
    if (missing == 0 || !firstGlyphReportOf(renderer.fontFile(), text)) return;
    const std::string fontName = font.typeface() ? font.typeface()->path() : "no font";
    logging::warn("{}: {} character(s) of \"{}\" have no glyph in {} or the fallback font and are not drawn",
                  "configSkiaByOsdInfo", missing, text, fontName);
}

}  // namespace

// The sides are checked before the area, so the product cannot overflow. At a width of 65500, a
// height of 152 passes (9,956,000 pixels) and 153 does not (10,021,500). A side of 0 passes.
bool bitmapWithinLimit(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return false;
    return width <= kMaxCanvasSide && height <= kMaxCanvasSide &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxBitmapPixels;
}

// A display height of 100 with font size 50 gives 37.5, which rounds to 38.
int32_t fontPixelSize(const SOGOsdInfo& item) {
    const bool vertical = (item.textParam.textPictureEffectFlag & kLayoutVertical) != 0;
    const float base = vertical ? item.displayWidth : item.displayHeight;
    const float scaled = base * static_cast<float>(item.textParam.fontSize) / 100.0f * 0.75f;
    return static_cast<int32_t>(static_cast<double>(scaled) + 0.5);
}

// Bits 2 to 4 of the flag: 0x14 gives 5, kAlignSpread.
uint16_t alignmentOf(const SOGOsdInfo& item) { return (item.textParam.textPictureEffectFlag >> 2) & 0x07; }

void configSkiaByOsdInfo(const SOGOsdInfo& item, CGraphicProcessor* renderer) {
    if (renderer == nullptr) return;
    if (item.type != EOGOsdType_Subtitle) {
        renderer->setPicturePath(item.thumbnailPath);
        renderer->setBitmapSize(item.displayWidth, item.displayHeight);
        renderer->setCanvasSize(item.displayWidth, item.displayHeight);
        return;
    }
    const SOGOsdTextParam& text = item.textParam;
    renderer->setGgkText(text.content);
    renderer->setVertical(text.textPictureEffectFlag & kLayoutVertical);
    CConfigure configure;
    const std::string systemFonts = configure.getSystemFontDir();
    // The system directory wins when both hold the face; otherwise the web directory is set
    // without a check that the file is there.
    if (isRegularFile(appendPath(systemFonts, text.faceName))) {
        renderer->setFontFile(systemFonts, text.faceName);
    } else {
        renderer->setFontFile(configure.getWebFontDir(), text.faceName);
    }
    renderer->setBold(text.textEffectFlag & 0x01);
    renderer->setItalic((text.textEffectFlag >> 1) & 0x01);
    renderer->setUnderline((text.textEffectFlag >> 2) & 0x01);
    renderer->setFontColor(text.fontColor.r, text.fontColor.g, text.fontColor.b);
    renderer->setBackColor(text.backColor.r, text.backColor.g, text.backColor.b);
    renderer->setTransparent((text.backColor.flag & 0x02) != 0 ? 1.0f : 0.0f);
    // Spread (5) reaches the renderer as 3; its effect comes from the text space set in
    // setCanvasSizeAndSpacing.
    renderer->setAlign(std::min<uint16_t>(alignmentOf(item), 3));
    renderer->setFontSize(fontPixelSize(item));
    // Measures the text, so it must follow the text, font, style and size settings above.
    setCanvasSizeAndSpacing(item, *renderer);
    reportMissingGlyphs(*renderer);
}

void setCanvasSizeAndSpacing(const SOGOsdInfo& item, CGraphicProcessor& renderer) {
    const int32_t pixels = fontPixelSize(item);
    const auto displayWidth = static_cast<float>(item.displayWidth);
    const auto displayHeight = static_cast<float>(item.displayHeight);
    const bool custom = (item.textParam.textPictureEffectFlag & kLayoutCustomDisplaySize) != 0;
    const bool vertical = (item.textParam.textPictureEffectFlag & kLayoutVertical) != 0;
    const bool spread = alignmentOf(item) == kAlignSpread;

    renderer.configPaint();
    // The first two lengths are taken with no spacing, for spread text; the later two include the
    // item's own.
    renderer.setTextSpace(0);
    const float measuredWidth = renderer.measureTextWidth();
    const float measuredHeight = renderer.measureTextHeight();
    const int32_t count = countUtf8Chars(renderer.text());
    // A percentage of the font size: spacing 10 at 38 px gives 3.8 px.
    const float spacing = static_cast<float>(item.textParam.spacing) * static_cast<float>(pixels) / 100.0f;
    renderer.setTextSpace(spacing);
    const float width = renderer.getTextsWidthWithSpace();
    const float height = renderer.getTextsHeightWithSpace();

    int32_t canvasWidth = item.displayWidth;
    int32_t canvasHeight = item.displayHeight;
    float space = spacing;
    // Shares the room left among the gaps, one fewer than the characters: side 500, measured 300
    // and 5 characters give 50 each. A single character has no gap, and the test avoids dividing
    // by zero.
    const auto spreadSpace = [count](int32_t side, float measured) {
        return count > 1 ? (static_cast<float>(side) - measured) / static_cast<float>(count - 1) : 0.0f;
    };
    if (!vertical) {
        const float along = spread ? measuredWidth : width;
        // A custom display size acts as a minimum: at display width 600, a text of 450 keeps 600
        // and one of 700 widens the canvas to 700. Without the flag the canvas follows the text.
        canvasWidth = canvasSide(along > displayWidth || !custom ? along : displayWidth);
        if (spread) space = spreadSpace(canvasWidth, measuredWidth);
    } else {
        const float along = spread ? measuredHeight : height;
        canvasHeight = canvasSide(along > displayHeight || !custom ? along : displayHeight);
        if (spread) space = spreadSpace(canvasHeight, measuredHeight);
    }
    logging::info("{}: canvas.width={}, canvas.height={}, textSpace={}", "setCanvasSizeAndSpacing", canvasWidth,
                  canvasHeight, space);
    renderer.setTextSpace(space);
    renderer.setCanvasSize(canvasWidth, canvasHeight);
    // Only the bitmap is capped; the canvas keeps its full length, so a caller can compare the two
    // to see that a text was cut.
    renderer.setBitmapSize(cappedSide(canvasWidth, "width"), cappedSide(canvasHeight, "height"));
}

SOsdTextMeasure measureOsdItem(const SOGOsdInfo& item) {
    CSkia renderer;
    configSkiaByOsdInfo(item, &renderer);
    SOsdTextMeasure size;
    renderer.getCanvasSize(size.canvasWidth, size.canvasHeight);
    renderer.getBitmapSize(size.bitmapWidth, size.bitmapHeight);
    return size;
}

SOGOsdInfo scaleOsdInfoForThumbnail(const SOGOsdInfo& item, int32_t canvasWidth, int32_t canvasHeight) {
    CSkia renderer;
    configSkiaByOsdInfo(item, &renderer);
    int32_t bitmapWidth = 0;
    int32_t bitmapHeight = 0;
    renderer.getBitmapSize(bitmapWidth, bitmapHeight);
    SOGOsdInfo copy = item;
    if (item.type != EOGOsdType_Subtitle) return copy;
    const bool vertical = (item.textParam.textPictureEffectFlag & kLayoutVertical) != 0;
    const auto across = static_cast<float>(vertical ? bitmapWidth : bitmapHeight);
    const auto group = static_cast<float>(vertical ? canvasWidth : canvasHeight);
    const float target = vertical ? 400.0f : 200.0f;
    float ratio = 1.0f;
    if (group > 0) {
        // With a group canvas 1080 high, a bitmap 270 high would show at 50, is raised to 60, and
        // gives ratio 4.5. One 40 high would give less than 1, so the ratio stays 1.
        const float shown = std::max(across / group * target, 60.0f);
        ratio = std::max(across / shown, 1.0f);
    }
    // Both sides shrink by one ratio, and the font size follows because fontPixelSize derives it
    // from the display size.
    copy.displayWidth = static_cast<uint16_t>(static_cast<float>(item.displayWidth) / ratio);
    copy.displayHeight = static_cast<uint16_t>(static_cast<float>(item.displayHeight) / ratio);
    return copy;
}

}  // namespace osd
