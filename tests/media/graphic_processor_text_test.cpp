// The text renderer: the mask and colour exports, measuring with the gaps
// between characters, the character walk, font files and the typeface
// cache, the fallback for characters a font lacks, picture export, and a
// golden drawing. Texts use the DejaVu and CJK fonts the build machine
// installs (scripts/install-deps.sh).

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/GraphicProcessor.h"
#include "platform/Drawing.h"
#include "support/TempDataRoot.h"
#include "textRenderer_TestSupport.h"

using textrender::kDejaVu;
using textrender::readBytes;

namespace {

// Owns one exported mask. A null pointer with length 0 stands for an export that wrote nothing.
struct SRendererMask {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
};

// Draws and exports in one call. The renderer allocates the array and leaves it to the caller, so
// the raw pointer goes straight into the unique_ptr. It starts as null because an empty bitmap
// leaves it untouched.
SRendererMask rendererMask(CSkia& renderer) {
    uint8_t* raw = nullptr;
    SRendererMask mask;
    renderer.drawToMonoBitmap(&raw, &mask.length);
    mask.bytes.reset(raw);
    return mask;
}

// Counts the set bits of whole bytes, the unused bits at the end of a row included, so a count of
// 0 also says that the padding is clear.
int maskOnes(const SRendererMask& mask) {
    int ones = 0;
    for (uint32_t i = 0; i < mask.length; ++i) ones += __builtin_popcount(mask.bytes[i]);
    return ones;
}

// Splits the font's path because setFontFile takes the directory and the file name apart.
// configPaint comes last, once file and size are set; the tests read chosenTypeface only after it.
// A fractional size is cut to a whole number.
void useDejaVu(CSkia& renderer, float size) {
    renderer.setFontFile(std::filesystem::path(kDejaVu).parent_path().string(),
                         std::filesystem::path(kDejaVu).filename().string());
    renderer.setFontSize(static_cast<int32_t>(size));
    renderer.configPaint();
}

}  // namespace

TEST(TextRenderer, MaskRowsStartOnAByteLeastSignificantBitFirst) {
    struct Case {
        int32_t width, height, x, y;
        uint32_t length;
        size_t byte;
        uint8_t bit;
    };
    // The length is the row width rounded up to whole bytes, times the height: 9x2 gives 2 * 2 = 4
    // and 17x3 gives 3 * 3 = 9. Pixel (16, 2) of the last case lies in byte 2 * 3 + 16 / 8 = 8,
    // bit 16 % 8 = 0.
    const Case cases[] = {
        {9, 2, 8, 0, 4, 1, 0x01},   // the ninth pixel: bit 0 of the row's second byte
        {9, 2, 0, 1, 4, 2, 0x01},   // a new row starts on a new byte
        {8, 1, 7, 0, 1, 0, 0x80},   // last pixel of a full byte
        {17, 3, 16, 2, 9, 8, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        CSkia renderer;
        renderer.setBitmapSize(c.width, c.height);
        // The first export draws the blank bitmap. The pixel is set after it and read back with
        // exportMonoBitmap, which exports what is there; drawing again could paint over the pixel.
        SRendererMask blank = rendererMask(renderer);
        ASSERT_EQ(blank.length, c.length);
        EXPECT_EQ(maskOnes(blank), 0);
        // One 32-bit value per pixel, rows joined without padding: (0, 1) of a bitmap 9 wide is
        // element 9. The mask pads its rows, the bitmap does not.
        renderer.bitmap().pixels()[static_cast<size_t>(c.y) * c.width + c.x] = 0xFFFFFFFF;
        uint8_t* raw = nullptr;
        uint32_t length = 0;
        renderer.exportMonoBitmap(&raw, &length);
        const std::unique_ptr<uint8_t[]> mask(raw);
        ASSERT_EQ(length, c.length);
        // Compares each byte, not just the expected one, so a bit that lands in a second place
        // fails too.
        for (uint32_t i = 0; i < length; ++i) EXPECT_EQ(mask[i], i == c.byte ? c.bit : 0) << "byte " << i;
    }
}

TEST(TextRenderer, ExportsOfAnEmptyBitmapLeaveTheOutputsAlone) {
    CSkia renderer;
    renderer.setUtf8Text("A");
    // The output points at a local byte, so comparing addresses shows whether an export replaced
    // it. It must not be put into a unique_ptr as in the other tests.
    uint8_t sentinel = 7;
    uint8_t* out = &sentinel;
    uint32_t length = 99;
    renderer.drawToMonoBitmap(&out, &length);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(length, 99u);
    renderer.drawToRgbBitmap(&out, &length);
    EXPECT_EQ(out, &sentinel);
    // With a size set there is something to export, so the missing buffer pointer is the one
    // reason left for the length to stay 99.
    renderer.setBitmapSize(2, 1);
    renderer.drawToMonoBitmap(nullptr, &length);  // no buffer pointer: nothing happens
    EXPECT_EQ(length, 99u);
}

// A transparent background: the mask follows alpha, so text in the
// background colour still shows; an opaque one follows colour.
TEST(TextRenderer, TransparentMasksFollowAlphaOpaqueOnesColour) {
    struct Case {
        float transparent;
        bool textShows;
    };
    // Text and background share one colour, so colour alone can't tell them apart. More than 20
    // set bits counts as visible text.
    for (const Case& c : {Case{1.0f, true}, Case{0.0f, false}}) {
        SCOPED_TRACE(c.transparent);
        CSkia renderer;
        renderer.setUtf8Text("HI");
        renderer.setBitmapSize(80, 40);
        renderer.setFontColor(10, 20, 30);
        renderer.setBackColor(10, 20, 30);
        renderer.setTransparent(c.transparent);
        useDejaVu(renderer, 30);
        const SRendererMask mask = rendererMask(renderer);
        EXPECT_EQ(maskOnes(mask) > 20, c.textShows) << maskOnes(mask);
    }
}

TEST(TextRenderer, RgbExportIsBlueGreenRedPerPixel) {
    CSkia renderer;
    renderer.setBitmapSize(3, 2);
    renderer.setBackColor(0x11, 0x22, 0x33);
    uint8_t* raw = nullptr;
    uint32_t length = 0;
    renderer.drawToRgbBitmap(&raw, &length);
    const std::unique_ptr<uint8_t[]> rgb(raw);
    // 3 x 2 pixels of 3 bytes make 18, so the rows carry no padding; rows rounded up to 4 bytes
    // would give 24.
    ASSERT_EQ(length, 18u);
    for (uint32_t i = 0; i < length; i += 3) {
        EXPECT_EQ(rgb[i], 0x33);
        EXPECT_EQ(rgb[i + 1], 0x22);
        EXPECT_EQ(rgb[i + 2], 0x11);
    }
}

TEST(TextRenderer, MeasuresAddTheGapAfterEachCharacterByItsLength) {
    CSkia renderer;
    useDejaVu(renderer, 100);
    // Measures one character in a renderer of its own and takes off the two end gaps, 2 * 0.085 *
    // 100 = 17, so the text set in the outer renderer stays as it is.
    const auto ink = [&](const std::string& text) {
        CSkia probe;
        useDejaVu(probe, 100);
        probe.setUtf8Text(text);
        return probe.measureTextWidth() - 2 * 8.5f;  // one character: its ink alone
    };
    // "AB" has 0.17 for the ends and 0.085 after A, so 0.255. With the two-byte character first it
    // is 0.17 + 0.17 = 0.34, and with that character last 0.255 again, since the last character
    // has just the end gap after it.
    struct Case {
        const char* text;
        float gaps;  // in font sizes, ends included
    };
    // 0.085 at each end; 0.085 after a 1-byte character, 0.17 after a longer one.
    const Case cases[] = {{"AB", 0.255f}, {"\xC3\xA9" "A", 0.34f}, {"A\xC3\xA9", 0.255f}, {"ABC", 0.34f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        renderer.setUtf8Text(c.text);
        float inks = 0;
        // Steps by the length the lead byte gives, so a two-byte character is measured whole: the
        // second text is cut into pieces of 2 and 1 bytes.
        for (size_t i = 0; c.text[i] != 0;) {
            const size_t n = utf8CharBytes(static_cast<uint8_t>(c.text[i]));
            inks += ink(std::string(c.text + i, n));
            i += n;
        }
        EXPECT_NEAR(renderer.measureTextWidth() - inks, c.gaps * 100, 0.01);
    }
    // Empty text: the measures alone give the end gaps, with spacing 0.
    renderer.setUtf8Text("");
    // A spacing of 40 is set on purpose: none of it may show up in the results for empty text. At
    // size 100 the width is one 0.085 gap, 8.5, and the height 0.17, so 17.
    renderer.setTextSpace(40);
    EXPECT_NEAR(renderer.measureTextWidth(), 8.5, 1e-4);
    EXPECT_NEAR(renderer.measureTextHeight(), 17, 1e-4);
    EXPECT_EQ(renderer.getTextsWidthWithSpace(), 0);
    EXPECT_EQ(renderer.getTextsHeightWithSpace(), 0);
    // Spacing goes between characters only.
    renderer.setUtf8Text("ABC");
    renderer.setTextSpace(0);
    const float bare = renderer.getTextsWidthWithSpace();
    renderer.setTextSpace(40);
    // Three characters have two places between them, so the spacing adds 2 * 40 = 80; adding it
    // after the last one too would give 120.
    EXPECT_NEAR(renderer.getTextsWidthWithSpace() - bare, 80, 1e-3);
}

TEST(TextRenderer, CharactersWalkByLeadByteAndATruncatedOneKeepsItsBytes) {
    struct Case {
        std::string text;
        int32_t count;
    };
    // A lead byte announces the length, and a text that ends too early still counts the cut
    // character once: in the fifth text the lead byte asks for three bytes and two are there,
    // which gives 1 + 1 = 2.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xE4\xB8\xAD\xE6\x96\x87", 2},
        {"a\xC3\xA9", 2},
        {"a\xE4\xB8", 2},  // cut inside its last character
        {"\xE4", 1},
        {"\x80\x80", 2},  // continuation bytes alone count one each
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countUtf8Chars(c.text), c.count) << c.text.size();
        // Measuring and drawing read only the bytes there are.
        CSkia renderer;
        renderer.setUtf8Text(c.text);
        renderer.setBitmapSize(64, 32);
        useDejaVu(renderer, 20);
        // The results are dropped. What matters is that measuring and drawing get through each
        // text, the empty and the cut ones included.
        renderer.measureTextWidth();
        rendererMask(renderer);
    }
}

TEST(TextRenderer, FaceNamesThatLeaveTheFontDirectoryGetTheDefaultTypeface) {
    testsupport::TempDataRoot root;
    const std::string dir = root.at("/fonts");
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(kDejaVu, dir + "/good.ttf");
    std::filesystem::create_directories(root.at("/outside"));
    // The file outside is a font that loads, so a refusal has to come from the name and not from a
    // failed load.
    std::filesystem::copy_file(kDejaVu, root.at("/outside/evil.ttf"));
    CSkia renderer;
    // An accepted name comes first, so the first refused name has a font file to clear; without it
    // the check for an empty path would prove nothing.
    EXPECT_TRUE(renderer.setFontFile(dir, "good.ttf"));
    EXPECT_EQ(renderer.fontFile(), dir + "/good.ttf");
    const std::vector<std::string> names = {"../outside/evil.ttf", "..", "a/b.ttf", "a\\b.ttf", "x\x01.ttf",
                                            "/etc/passwd"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(renderer.setFontFile(dir, name));
        EXPECT_EQ(renderer.fontFile(), "");
        renderer.configPaint();
        EXPECT_EQ(renderer.chosenTypeface(), defaultTypeface());
    }
}

// A font that did not load is not remembered: placed later, it is used at
// once.
TEST(TextRenderer, AFontPlacedAfterAFailedLoadIsUsedWithoutARestart) {
    testsupport::TempDataRoot root;
    const std::string dir = root.at("/late-fonts");
    std::filesystem::create_directories(dir);
    CSkia renderer;
    EXPECT_FALSE(renderer.setFontFile(dir, "late.ttf"));
    renderer.configPaint();
    EXPECT_EQ(renderer.chosenTypeface(), defaultTypeface());
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before configPaint tries to load it.
    std::ofstream(dir + "/late.ttf") << "not a font";
    renderer.configPaint();
    EXPECT_EQ(renderer.chosenTypeface(), defaultTypeface());
    // The bad file has to go first, because copy_file without options fails when the target
    // exists.
    std::filesystem::remove(dir + "/late.ttf");
    std::filesystem::copy_file(kDejaVu, dir + "/late.ttf");
    // setFontFile isn't called again. Its false for a file not there yet still kept the chosen
    // path, unlike a refused name, which clears it, and configPaint tries that path anew.
    renderer.configPaint();
    ASSERT_NE(renderer.chosenTypeface(), nullptr);
    EXPECT_EQ(renderer.chosenTypeface()->path(), dir + "/late.ttf");
}

TEST(TextRenderer, RefusedSizesAndMissingGlyphsMeasureEmpty) {
    for (int32_t size : {0, -5, 100000}) {
        CSkia renderer;
        renderer.setUtf8Text("AB");
        useDejaVu(renderer, static_cast<float>(size));
        renderer.setBitmapSize(16, 16);
        // Two characters have three gaps of 0.17 font sizes and no ink: size -5 gives -2.55, size
        // 100000 gives 51000. The measure follows the number as it was set, even where no font of
        // that size is made.
        EXPECT_FLOAT_EQ(renderer.measureTextHeight(), 0.17f * size * 3);
        rendererMask(renderer);
    }
    // Takes the fallback away until the end of the test, so the missing glyph has no ink from
    // elsewhere and the width is the two end gaps, 0.17 * 40 = 6.8.
    const draw::ScopedFallbackTypeface noFallback(nullptr);
    CSkia renderer;
    useDejaVu(renderer, 40);
    renderer.setUtf8Text("\xE4\xB8\xAD");  // no CJK glyph in DejaVu Sans
    EXPECT_NEAR(renderer.measureTextWidth(), 0.17f * 40, 1e-4);
}

// Characters the chosen font lacks come from the packaged CJK font.
TEST(TextRenderer, CharactersTheFontLacksAreDrawnFromTheFallback) {
    ASSERT_NE(draw::packagedFallbackTypeface(), nullptr) << "scripts/install-deps.sh installs a CJK font";
    struct Case {
        const char* name;
        bool fallback;
        bool drawn;
    };
    for (const Case& c : {Case{"packaged fallback", true, true}, Case{"none", false, false}}) {
        SCOPED_TRACE(c.name);
        // The optional lets one case have the override and the other not. It lives to the end of
        // the loop body, so it covers the counting, the drawing and the measuring.
        std::optional<draw::ScopedFallbackTypeface> none;
        if (!c.fallback) none.emplace(nullptr);
        CSkia renderer;
        renderer.setUtf8Text("\xE4\xB8\xAD");
        renderer.setBitmapSize(80, 80);
        useDejaVu(renderer, 60);
        draw::CFont font;
        font.setTypeface(renderer.chosenTypeface());
        // The count takes the fallback into account: the font itself lacks the character in both
        // cases, yet 0 are missing while the fallback has it.
        EXPECT_EQ(font.countMissingGlyphs(renderer.text().data(), renderer.text().size()), c.drawn ? 0u : 1u);
        EXPECT_EQ(maskOnes(rendererMask(renderer)) > 400, c.drawn);
        // Without a glyph the end gaps alone give 0.17 * 60 = 10.2, well under 40.
        EXPECT_EQ(renderer.measureTextWidth() > 40, c.drawn);
    }
}

TEST(TextRenderer, PicturesArePngOnlyForATransparentBackgroundWithPngOutput) {
    testsupport::TempDataRoot root;
    struct Case {
        float transparent;
        bool png;
        bool pngFile;
    };
    // The path ends in .png in all three cases, so the format has to follow from the two settings
    // and not from the name.
    for (const Case& c : {Case{1, true, true}, Case{0, true, false}, Case{1, false, false}}) {
        CSkia renderer;
        renderer.setUtf8Text("Ab");
        renderer.setBitmapSize(60, 30);
        renderer.setTransparent(c.transparent);
        if (c.png) renderer.enablePngOutput();
        useDejaVu(renderer, 20);
        const std::string path = root.at("/thumb.png");
        ASSERT_TRUE(renderer.savePicture(path));
        const std::vector<uint8_t> bytes = readBytes(path);
        ASSERT_GT(bytes.size(), 4u);
        if (c.pngFile) {
            // A PNG file starts with 0x89 and then the letters PNG. A JPEG starts with FF D8 and
            // ends with FF D9, so checking its last two bytes also shows that it was written to
            // the end.
            EXPECT_EQ(bytes[1], 'P');
        } else {
            EXPECT_EQ(bytes[0], 0xFF);
            EXPECT_EQ(bytes[1], 0xD8);
            EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
            EXPECT_EQ(bytes.back(), 0xD9);
        }
        int32_t w = 0, h = 0;
        renderer.getPictureSize(path, w, h);
        EXPECT_EQ(w, 60);
        EXPECT_EQ(h, 30);
    }
    // No size was set, so there is nothing to save, and no empty file may be left behind.
    CSkia empty;
    EXPECT_FALSE(empty.savePicture(root.at("/none.png")));
    EXPECT_FALSE(std::filesystem::exists(root.at("/none.png")));
}

TEST(TextRenderer, ResizesAPictureFileAndKeepsSizesOfUnreadableOnes) {
    testsupport::TempDataRoot root;
    CSkia source;
    source.setBitmapSize(40, 20);
    source.setBackColor(200, 0, 0);
    ASSERT_TRUE(source.savePicture(root.at("/src.jpg")));
    CSkia renderer;
    // The source is 2:1 and the target 10 x 6 isn't, so the result has to take the size asked for;
    // keeping the proportions would give 10 x 5.
    ASSERT_TRUE(renderer.resizePictureFile(root.at("/src.jpg"), 10, 6, root.at("/small.jpg")));
    int32_t w = -1, h = -1;
    renderer.getPictureSize(root.at("/small.jpg"), w, h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 6);
    // The first four bytes are those of a PNG and the rest is not, so the reader can't refuse it
    // by its first bytes alone.
    root.writeFile("/broken.png", "\x89PNG broken");
    w = h = -1;
    renderer.getPictureSize(root.at("/broken.png"), w, h);
    renderer.getPictureSize(root.at("/missing.png"), w, h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_FALSE(renderer.resizePictureFile(root.at("/missing.png"), 10, 6, root.at("/x.jpg")));
}

TEST(TextRenderer, GbkTextIsDrawnAsUtf8) {
    CSkia renderer;
    // The literal is split because A is a hex digit and would be read as part of the escape before
    // it. Two bytes per Chinese character become three in UTF-8, so the result has 7 bytes and 3
    // characters.
    renderer.setGgkText("\xD6\xD0\xCE\xC4" "A");  // two Chinese characters, then A
    EXPECT_EQ(renderer.text(), "\xE4\xB8\xAD\xE6\x96\x87" "A");
    EXPECT_EQ(countUtf8Chars(renderer.text()), 3);
}

// Italic leans the tops right; bold thickens the strokes.
TEST(TextRenderer, ItalicLeansRightAndBoldThickens) {
    // Returns the lean and the ink. The lean is the mean x of the text pixels in the upper half
    // minus that in the lower half: means of 33 and 28 would give 5. The ink is the number of text
    // pixels.
    const auto drawI = [](uint8_t italic, uint8_t bold) {
        CSkia renderer;
        renderer.setUtf8Text("I");
        renderer.setBitmapSize(60, 80);
        renderer.setItalic(italic);
        renderer.setBold(bold);
        useDejaVu(renderer, 60);
        rendererMask(renderer);
        const draw::CBitmap& b = renderer.bitmap();
        double topX = 0, topN = 0, bottomX = 0, bottomN = 0, ink = 0;
        for (int32_t y = 0; y < b.height(); ++y) {
            for (int32_t x = 0; x < b.width(); ++x) {
                // The corner pixel serves as the background colour, so the text must not reach it.
                if (b.pixel(x, y) == b.pixel(0, 0)) continue;
                ++ink;
                (y < b.height() / 2 ? topX : bottomX) += x;
                (y < b.height() / 2 ? topN : bottomN) += 1;
            }
        }
        // A half without ink has no mean; the lean is then 0 instead of a division by zero.
        return std::make_pair(topN > 0 && bottomN > 0 ? topX / topN - bottomX / bottomN : 0.0, ink);
    };
    const auto plain = drawI(0, 0);
    const auto italic = drawI(1, 0);
    const auto bold = drawI(0, 1);
    EXPECT_NEAR(plain.first, 0, 0.5);
    EXPECT_GT(italic.first, 3.0);
    EXPECT_GT(bold.second, plain.second * 1.15);
}
