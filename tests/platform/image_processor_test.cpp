/*
 * Checks the picture processor on small pictures built in memory, whose every pixel is known:
 * scaling by fitting and tiling, single and row reads, and a JPEG save read back. Results are read
 * through three views with different layouts: the stored words have red in the low byte and alpha
 * on top, getPicPixel gives the same order without alpha, and getPicPixels fills three bytes per
 * pixel with blue first. Failing calls are checked by both their return value and their log text,
 * so rewording a message breaks a test here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ImageProcessor.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"

namespace imageproctest {

constexpr uint32_t kOpaqueRed = 0xFF0000FFu;  // red in bits 0-7, alpha in 24-31
constexpr uint32_t kOpaqueBlue = 0xFFFF0000u;

std::shared_ptr<CSkiaImageProcessor> solid(uint32_t w, uint32_t h, uint32_t word) {
    auto p = CSkiaImageProcessor::create();
    // The width is widened before multiplying, so the pixel count is not computed in 32 bits.
    p->setPixels(w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, word), true);
    return p;
}

// Reads the stored word directly, alpha included, which getPicPixel would drop. Rows are packed
// without padding, so the index is y * w + x. Callers assert the picture first and keep x and y
// inside it.
uint32_t wordAt(const std::shared_ptr<CImageProcessorBase>& p, uint32_t x, uint32_t y) {
    auto* skia = dynamic_cast<CSkiaImageProcessor*>(p.get());
    uint32_t w = 0, h = 0;
    skia->getImageSize(w, h);
    return skia->pixelWords()[static_cast<size_t>(y) * w + x];
}

}  // namespace imageproctest

using namespace imageproctest;

TEST(ImageProcessor, FittingCentresThePictureBetweenZeroBands) {
    // Mode 2 keeps the proportions: 100x50 grows three times to 300x150, leaving 150 rows to
    // share, so rows 0-74 and 225-299 are bands and 75-224 hold the picture.
    auto fitted = solid(100, 50, kOpaqueRed)->scaleImage(300, 300, 2);
    ASSERT_TRUE(fitted);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(fitted->getImageSize(w, h));
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 300u);
    struct Row {
        uint32_t y;
        bool covered;
    };
    for (const Row row : {Row{0, false}, Row{74, false}, Row{75, true}, Row{224, true}, Row{225, false}, Row{299, false}}) {
        // Filled with 0x55 so that a band row passes only if the call really writes zeros.
        std::vector<uint8_t> bytes(300 * 3, 0x55);
        ASSERT_TRUE(fitted->getPicPixels(0, row.y, 300, bytes.data()));
        const std::vector<uint8_t> pixel = row.covered ? std::vector<uint8_t>{0, 0, 255} : std::vector<uint8_t>{0, 0, 0};
        // Visits just x = 0 and x = 299, the two ends of the row.
        for (uint32_t x = 0; x < 300; x += 299)
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3 * x, bytes.begin() + 3 * x + 3), pixel) << "row " << row.y;
    }
    EXPECT_FALSE(fitted->isOpaque()) << "a scaled picture starts transparent";
}

TEST(ImageProcessor, TilesRepeatAtThePictureSizeAndAreCutAtTheEdges) {
    // Left half red, right half blue: each tile shows where it starts.
    auto picture = CSkiaImageProcessor::create();
    std::vector<uint32_t> words(100 * 100);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x) words[y * 100 + x] = x < 50 ? kOpaqueRed : kOpaqueBlue;
    picture->setPixels(100, 100, words, true);
    auto tiled = picture->scaleImage(250, 120, 1);
    ASSERT_TRUE(tiled);
    EXPECT_EQ(wordAt(tiled, 0, 0), kOpaqueRed);
    EXPECT_EQ(wordAt(tiled, 100, 0), kOpaqueRed);
    EXPECT_EQ(wordAt(tiled, 199, 119), kOpaqueBlue);
    EXPECT_EQ(wordAt(tiled, 249, 119), kOpaqueRed) << "the third column of tiles is cut after 50 pixels";
    // Row 100 begins the second row of tiles; x = 149 is column 49 of its tile, the last red one,
    // and x = 150 is column 50, the first blue one.
    EXPECT_EQ(wordAt(tiled, 149, 100), kOpaqueRed);
    EXPECT_EQ(wordAt(tiled, 150, 100), kOpaqueBlue);

    // Nothing loaded: tiling yields a transparent picture of the asked size.
    auto empty = CSkiaImageProcessor::create()->scaleImage(4, 2, 1);
    ASSERT_TRUE(empty);
    EXPECT_EQ(wordAt(empty, 3, 1), 0u);
}

TEST(ImageProcessor, ScalingToNothingOrPastTheLimitFailsWithALogLine) {
    struct Case {
        uint32_t w, h;
    };
    auto picture = solid(2, 2, kOpaqueRed);
    // A zero on either side, one side a single pixel too long, and a square of 2^28 pixels, which
    // is 1 GiB at four bytes each.
    for (const Case c : {Case{0, 10}, Case{10, 0}, Case{CImageProcessorBase::kMaxSide + 1, 1}, Case{16384, 16384}}) {
        testsupport::LogCapture log;
        EXPECT_EQ(picture->scaleImage(c.w, c.h, 0), nullptr) << c.w << "x" << c.h;
        EXPECT_TRUE(log.contains("scaleImage: scaled size")) << c.w << "x" << c.h;
    }
}

TEST(ImageProcessor, SinglePixelsOutsideReadZeroWithTheirLogLine) {
    auto picture = solid(3, 2, 0xFF302010u);
    EXPECT_EQ(picture->getPicPixel(2, 1), 0x302010u);
    testsupport::LogCapture log;
    // With a 3x2 picture, x = 3 and y = 2 are the first coordinates outside.
    EXPECT_EQ(picture->getPicPixel(3, 0), 0u);
    EXPECT_EQ(picture->getPicPixel(0, 2), 0u);
    EXPECT_TRUE(log.contains("getPicPixel:117 Pixel coordinates are out of bounds."));
    // Half-transparent pixels are reported un-premultiplied.
    picture->setPixels(1, 1, {0x80402010u}, false);
    // Each colour is divided by alpha 0x80 (128): 64 * 255 / 128 rounds to 128 (0x80), 32 to 64
    // (0x40) and 16 to 32 (0x20).
    EXPECT_EQ(picture->getPicPixel(0, 0), 0x804020u);
}

TEST(ImageProcessor, AJpegSaveDecodesToThePicture) {
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/saved.jpg";
    auto picture = CSkiaImageProcessor::create();
    std::vector<uint32_t> words(32 * 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 32; ++x) words[y * 32 + x] = x < 16 ? kOpaqueRed : kOpaqueBlue;
    picture->setPixels(32, 16, words, true);
    ASSERT_TRUE(picture->saveToJpegFile(path));

    auto loaded = CSkiaImageProcessor::create();
    ASSERT_TRUE(loaded->loadImage(path));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(loaded->getImageSize(w, h));
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 16u);
    // JPEG is lossy, so each of the three colour bytes may differ by up to 12; the top byte is not
    // compared. The samples at x = 4 and x = 28 stay clear of the colour edge at x = 16, where the
    // loss is greatest.
    const auto near = [](uint32_t got, uint32_t want) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
            if (d > 12 || d < -12) return false;
        }
        return true;
    };
    EXPECT_TRUE(near(loaded->getPicPixel(4, 8), 0x0000FFu)) << std::hex << loaded->getPicPixel(4, 8);
    EXPECT_TRUE(near(loaded->getPicPixel(28, 8), 0xFF0000u)) << std::hex << loaded->getPicPixel(28, 8);

    testsupport::LogCapture log;
    EXPECT_FALSE(CSkiaImageProcessor::create()->saveToJpegFile(root.path() + "/empty.jpg"));
    EXPECT_TRUE(log.contains("peekPixels failed, saveToJpegFile:42"));
    // This picture has pixels, so the save gets past the check that stopped the empty one and
    // fails on the missing folder instead, with its own message.
    EXPECT_FALSE(picture->saveToJpegFile(root.path() + "/no/such/dir/x.jpg"));
    EXPECT_TRUE(log.contains("save to file failed, saveToJpegFile:50"));
}
