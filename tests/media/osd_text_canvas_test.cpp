// The OSD item to renderer set-up: font size in pixels, canvas and spacing
// (measured by a stand-in renderer with fixed measures), the 65500 cap,
// the thumbnail scale; and a golden drawing of a fixed text to PNG and to
// a mask, compared with references in tests/media/golden.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "media/GraphicProcessor.h"
#include "media/OsdTextCanvas.h"
#include "platform/Drawing.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "textRenderer_TestSupport.h"

namespace {

// Every character measures canvasCharWidth across and canvasCharHeight
// down, ends included.
class CFixedMeasureRenderer : public CSkia {
public:
    // Characters are counted rather than bytes, so an expected size is a plain product: "abcde" is
    // 5 x 120 = 600 across and 5 x 50 = 250 down.
    float measureTextWidth() override { return charWidth * static_cast<float>(countUtf8Chars(text())); }
    float measureTextHeight() override { return charHeight * static_cast<float>(countUtf8Chars(text())); }
    float charWidth = 120;
    float charHeight = 50;
};

// The font size of 10 is a percentage of the display, not pixels. Callers overwrite fields of the
// returned copy where a case needs other values.
SOGOsdInfo canvasTextItem(const std::string& text, uint16_t layout, uint16_t width, uint16_t height) {
    SOGOsdInfo item;
    item.type = EOGOsdType_Subtitle;
    item.textParam.content = text;
    item.textParam.textPictureEffectFlag = layout;
    item.textParam.fontSize = 10;
    item.displayWidth = width;
    item.displayHeight = height;
    return item;
}

// The alignment value sits above the two lowest bits of the layout flags, hence the shift before
// it is combined with the other flags.
constexpr uint16_t kSpreadLayout = osd::kAlignSpread << 2;

}  // namespace

TEST(OsdTextCanvas, FontPixelSizeIsThreeQuartersOfThePercentage) {
    struct Case {
        uint16_t layout, width, height, size;
        int32_t pixels;
    };
    // Pixels are side x percentage x 0.75, rounded to the nearest: 1080 x 0.10 x 0.75 = 81, and
    // 65535 x 0.75 = 49151.25 gives 49151. The side is the height, or the width for vertical text.
    const Case cases[] = {
        {0, 1920, 1080, 10, 81},  // 1080 at 10 %
        {osd::kLayoutVertical, 200, 1080, 50, 75},  // vertical: 200 wide at 50 %
        {0, 100, 0, 50, 0},
        {0, 100, 65535, 100, 49151},
        {0, 100, 3, 33, 1},  // 0.7425 rounds up
    };
    for (const Case& c : cases) {
        SOGOsdInfo item = canvasTextItem("x", c.layout, c.width, c.height);
        item.textParam.fontSize = c.size;
        EXPECT_EQ(osd::fontPixelSize(item), c.pixels) << c.width << "x" << c.height << " @" << c.size;
    }
}

TEST(OsdTextCanvas, CanvasAndSpacingFollowTheTextAndTheDisplay) {
    struct Case {
        const char* name;
        std::string text;
        uint16_t layout;
        uint16_t spacing;
        int32_t canvasWidth, canvasHeight, bitmapWidth, bitmapHeight;
        float space;
    };
    // Spread shares the room left among the gaps: 1000 - 5 x 120 = 400 over 4 gaps is 100, and one
    // character has no gap. Otherwise the spacing widens the text: 2 x 120 + 4 = 244. At 584 x 120
    // = 70080 the canvas keeps its full width while the bitmap stops at 65500.
    const uint16_t custom = osd::kLayoutCustomDisplaySize;
    const uint16_t vertical = osd::kLayoutVertical;
    // Display 1000 x 100, font 10 % of the height: 7.5 -> 8 px (spacing 50 % = 4 px).
    const Case cases[] = {
        {"spread, 5 of 120 over 1000", "abcde", kSpreadLayout | custom, 0, 1000, 100, 1000, 100, 100.0f},
        {"spread, one character", "a", kSpreadLayout | custom, 0, 1000, 100, 1000, 100, 0.0f},
        {"spread without the custom size follows the text", "abcde", kSpreadLayout, 0, 600, 100, 600, 100, 0.0f},
        {"short text, custom size", "ab", custom, 50, 1000, 100, 1000, 100, 4.0f},
        {"short text follows the text", "ab", 0, 50, 244, 100, 244, 100, 4.0f},
        {"long text passes the display", "abcdefghijk", custom, 0, 1320, 100, 1320, 100, 0.0f},
        {"a 70,000 px text caps the bitmap", std::string(584, 'w'), 0, 0, 70080, 100, 65500, 100, 0.0f},
        {"vertical, custom size", "abc", vertical | custom, 0, 1000, 150, 1000, 150, 0.0f},
        {"vertical spread over a short column", "abc", vertical | kSpreadLayout, 0, 1000, 150, 1000, 150, 0.0f},
        {"vertical spacing", "abc", vertical, 100, 1000, 300, 1000, 300, 75.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SOGOsdInfo item = canvasTextItem(c.text, c.layout, 1000, 100);
        item.textParam.spacing = c.spacing;
        // A height of 150 is exactly three characters of 50, so vertical spread has nothing to
        // share out. Vertical spacing is 100 % of the 75 px font taken from the width of 1000, and
        // two gaps make the column 150 + 2 x 75 = 300.
        if ((c.layout & vertical) != 0) item.displayHeight = 150;
        CFixedMeasureRenderer renderer;
        renderer.setUtf8Text(c.text);
        renderer.setFontSize(osd::fontPixelSize(item));
        osd::setCanvasSizeAndSpacing(item, renderer);
        int32_t w = 0, h = 0;
        renderer.getCanvasSize(w, h);
        EXPECT_EQ(w, c.canvasWidth);
        EXPECT_EQ(h, c.canvasHeight);
        renderer.getBitmapSize(w, h);
        EXPECT_EQ(w, c.bitmapWidth);
        EXPECT_EQ(h, c.bitmapHeight);
        EXPECT_FLOAT_EQ(renderer.textSpace(), c.space);
    }
}

TEST(OsdTextCanvas, DrawingLimitIsTestedIn64Bits) {
    struct Case {
        int64_t w, h;
        bool ok;
    };
    // Either side may reach 65500, and the area is bounded as well: 10000 x 1000 passes, 10001 x
    // 1000 does not. 65500 x 65500 is 4,290,250,000, which would wrap to a negative number in
    // signed 32 bits and slip under an upper bound. Zero is accepted, a negative side is not.
    const Case cases[] = {{1920, 1080, true},  {65500, 152, true},   {65501, 1, false}, {1, 65501, false},
                          {4000, 3000, false}, {65500, 65500, false}, {0, 0, true},      {-1, 5, false},
                          {10000, 1000, true}, {10001, 1000, false}};
    for (const Case& c : cases) EXPECT_EQ(osd::bitmapWithinLimit(c.w, c.h), c.ok) << c.w << "x" << c.h;
}

TEST(OsdTextCanvas, PictureItemsTakeTheirDisplaySizeUnmeasured) {
    SOGOsdInfo item;
    item.type = EOGOsdType_Logo;
    item.displayWidth = 320;
    item.displayHeight = 90;
    item.thumbnailPath = "/x/logo.png";
    CFixedMeasureRenderer renderer;
    // The item carries no text, so a measured size would be 0 across; 320 x 90 can come only from
    // the display size.
    osd::configSkiaByOsdInfo(item, &renderer);
    osd::configSkiaByOsdInfo(item, nullptr);  // no renderer: nothing happens
    int32_t w = 0, h = 0;
    renderer.getBitmapSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 90);
    renderer.getCanvasSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 90);
    EXPECT_EQ(renderer.text(), "");
}

TEST(OsdTextCanvas, ThumbnailsScaleToA200PixelCanvasNeverBelow60OrUp) {
    struct Case {
        const char* name;
        uint16_t layout;
        uint16_t width, height;
        int32_t groupWidth, groupHeight;
        uint16_t thumbWidth, thumbHeight;
    };
    // The scale is 200 over the group height, raised until the line is 60 high, but at most 1. For
    // 108 on 1080 it gives 20, so 60 / 108 is used instead and 1920 becomes 1066.67, cut to 1066.
    // For a height of 50 the raise would be 1.2, so it stays 1. Vertical uses 400 / 1920: 800 x
    // 1000 becomes 166 x 208.
    const uint16_t custom = osd::kLayoutCustomDisplaySize;
    const Case cases[] = {
        {"a 400 px line on 1000", custom, 1920, 400, 1920, 1000, 384, 80},
        {"a 108 px line on 1080: not below 60", custom, 1920, 108, 1920, 1080, 1066, 60},
        {"a 50 px line is never enlarged", custom, 400, 50, 1920, 1080, 400, 50},
        {"a 4000 px line on 4000", custom, 3840, 4000, 3840, 4000, 192, 200},
        {"a group canvas of 0 scales by 1", custom, 1920, 540, 1920, 0, 1920, 540},
        {"a negative group canvas scales by 1", custom, 1920, 540, 1920, -5, 1920, 540},
        {"vertical: the width against 400", osd::kLayoutVertical | custom, 800, 1000, 1920, 1080, 166, 208},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SOGOsdInfo item = canvasTextItem("Ab", c.layout, c.width, c.height);
        const SOGOsdInfo thumb = osd::scaleOsdInfoForThumbnail(item, c.groupWidth, c.groupHeight);
        EXPECT_EQ(thumb.displayWidth, c.thumbWidth);
        EXPECT_EQ(thumb.displayHeight, c.thumbHeight);
        // The font size is a percentage of the display size, so the text parameters need no
        // scaling of their own.
        EXPECT_EQ(thumb.textParam, item.textParam);
    }
}

// ---- characters and fonts ----

// A Chinese subtitle in the default font (DejaVu here, without CJK glyphs):
// both characters come from the packaged CJK font, each with its own ink.
TEST(OsdTextCanvas, AChineseSubtitleDrawsEveryCharacter) {
    testsupport::TempDataRoot root;
    SOGOsdInfo item = canvasTextItem("\xD6\xD0\xCE\xC4", 0, 400, 200);  // GBK for two characters
    item.textParam.fontSize = 50;
    CSkia renderer;
    osd::configSkiaByOsdInfo(item, &renderer);
    int32_t width = 0, height = 0;
    renderer.getBitmapSize(width, height);
    // Without the custom size flag the canvas follows the text instead of the 400 px display, so
    // each half of the bitmap holds about one character. The 75 px are 200 x 50 % x 0.75.
    ASSERT_GT(width, 2 * 60) << "two wide characters at 75 px";
    uint8_t* raw = nullptr;
    uint32_t length = 0;
    renderer.drawToMonoBitmap(&raw, &length);
    // The drawing call hands over an array the caller must free; the array form of unique_ptr
    // releases it with delete[], even when a later assertion leaves the test early.
    const std::unique_ptr<uint8_t[]> mask(raw);
    // Each row is padded to whole bytes, so a width of 300 takes (300 + 7) / 8 = 38.
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    ASSERT_EQ(length, rowBytes * static_cast<size_t>(height));
    int ink[2] = {0, 0};  // left and right half
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The lowest bit of a byte is its leftmost pixel. 2 * x / width is 0 in the left half
            // and 1 in the right; as x stays below width, the index never reaches 2.
            if ((mask[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8] >> (x % 8)) & 1) ++ink[2 * x / width];
        }
    }
    EXPECT_GT(ink[0], 300);
    EXPECT_GT(ink[1], 300);
}

// Where no font has a character (here: no fallback installed), the text is
// logged once, however often it is configured and drawn again.
TEST(OsdTextCanvas, ATextWithCharactersNoFontHasIsLoggedOnce) {
    testsupport::TempDataRoot root;
    const draw::ScopedFallbackTypeface noFallback(nullptr);
    testsupport::LogCapture log;
    const SOGOsdInfo chinese = canvasTextItem("\xB2\xE2\xCA\xD4OK", 0, 400, 200);  // GBK, then Latin
    const SOGOsdInfo latin = canvasTextItem("OK", 0, 400, 200);
    // Every pass has a new renderer, so the memory of what was logged must outlive a single
    // renderer. The Latin item is the control and must add no line.
    for (const SOGOsdInfo* item : {&chinese, &chinese, &latin}) {
        CSkia renderer;
        osd::configSkiaByOsdInfo(*item, &renderer);
    }
    // The item's text is GBK but the log line shows it in UTF-8, so the expected bytes differ from
    // the input.
    EXPECT_EQ(log.count("2 character(s) of \"\xE6\xB5\x8B\xE8\xAF\x95OK\" have no glyph in"), 1u);
    EXPECT_EQ(log.count("have no glyph in"), 1u);
}

// ---- golden drawing ----

namespace {

std::string goldenDir() {
    const char* source = std::getenv("TAMRIK_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/media/golden";
}

// Set TAMRIK_UPDATE_GOLDEN=1 to rewrite the references from this build.
bool updatingGolden() { return std::getenv("TAMRIK_UPDATE_GOLDEN") != nullptr; }

void configureGoldenText(CSkia& renderer, float transparent) {
    // The letter g is no hex digit, so it ends the \xA9 escape and the two bytes form one UTF-8
    // character.
    renderer.setUtf8Text("Tamrik OSD 42 \xC3\xA9gal");
    renderer.setFontFile(std::filesystem::path(textrender::kDejaVu).parent_path().string(),
                         std::filesystem::path(textrender::kDejaVu).filename().string());
    renderer.setFontSize(28);
    renderer.setFontColor(255, 200, 0);
    renderer.setBackColor(0, 0, 80);
    renderer.setTransparent(transparent);
    renderer.setUnderline(1);
    // A fixed size keeps the references independent of text measuring; the mask length of 38 x 44
    // bytes checked later depends on it.
    renderer.setBitmapSize(300, 44);
    renderer.enablePngOutput();
}

}  // namespace

// The tolerance covers the rasteriser's rounding between FreeType builds:
// at most 1 % of the mask bits and a mean colour difference of 2 levels.
TEST(OsdTextGolden, AFixedTextMatchesItsPngAndMaskReferences) {
    testsupport::TempDataRoot root;
    CSkia renderer;
    configureGoldenText(renderer, 1.0f);
    const std::string png = root.at("/golden.png");
    ASSERT_TRUE(renderer.drawToPicture(png));
    uint8_t* raw = nullptr;
    uint32_t length = 0;
    renderer.exportMonoBitmap(&raw, &length);
    const std::unique_ptr<uint8_t[]> mask(raw);
    ASSERT_EQ(length, 38u * 44u);
    const std::string maskPath = goldenDir() + "/text_mask.bin";
    const std::string pngPath = goldenDir() + "/text.png";
    // The references are rewritten before they are read back, so an updating run compares the
    // drawing with itself.
    if (updatingGolden()) {
        std::filesystem::create_directories(goldenDir());
        std::filesystem::copy_file(png, pngPath, std::filesystem::copy_options::overwrite_existing);
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before readBytes opens it.
        std::ofstream(maskPath, std::ios::binary).write(reinterpret_cast<const char*>(mask.get()), length);
    }
    const std::vector<uint8_t> reference = textrender::readBytes(maskPath);
    // Equal sizes are required before the loop, which indexes both masks with the same i.
    ASSERT_EQ(reference.size(), length) << maskPath;
    int differing = 0;
    int ones = 0;
    for (uint32_t i = 0; i < length; ++i) {
        differing += __builtin_popcount(mask[i] ^ reference[i]);
        ones += __builtin_popcount(reference[i]);
    }
    // A nearly empty reference would let a blank drawing pass the tolerance below, so the
    // reference itself must hold ink.
    EXPECT_GT(ones, 500) << "the reference shows text";
    // 1672 bytes x 8 / 100 allows 133 differing bits.
    EXPECT_LE(differing, static_cast<int>(length * 8 / 100)) << "bits differing from the reference mask";

    draw::CBitmap drawn;
    draw::CBitmap expected;
    ASSERT_TRUE(draw::decodeImageFile(png, drawn));
    ASSERT_TRUE(draw::decodeImageFile(pngPath, expected));
    // Matching dimensions make index i the same pixel in both images and keep it within the
    // expected one.
    ASSERT_EQ(drawn.width(), expected.width());
    ASSERT_EQ(drawn.height(), expected.height());
    double total = 0;
    for (size_t i = 0; i < drawn.pixels().size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            // Both channel values become int before the subtraction; unsigned, 3 - 5 would wrap to
            // a huge number.
            total += std::abs(static_cast<int>((drawn.pixels()[i] >> shift) & 0xFF) -
                              static_cast<int>((expected.pixels()[i] >> shift) & 0xFF));
        }
    }
    // The four 8-bit channels of each pixel all count, so 300 x 44 pixels average over 52,800
    // values.
    EXPECT_LE(total / (drawn.pixels().size() * 4.0), 2.0) << "mean difference per channel";
}
