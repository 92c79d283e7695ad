// The front panel's font and logo upgraders and the BMP reader behind the
// logo, with the panel's chip played by FlashChipPlayer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "FlashChipTestSupport.h"
#include "model/board/FrontPanelSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/UpgradeFileManager.h"
#include "support/TempDataRoot.h"
#include "support/HandedLinks.h"
#include "upgrade/FrontPanelFlashUpgrade.h"
#include "upgrade/LogoBmp.h"
#include "support/OwnModel.h"

namespace frontpaneltest {

using upgradetest::FlashChipPlayer;
using upgradetest::SPlayedChip;
using upgradetest::SPlayedOp;

// Runs the front panel's font and logo upgraders against a played chip and feeds the BMP decoder
// files built in memory. The fixture writes a file, run() connects the upgrader to the model and
// the player's core, and the test compares the recorded operations, the flash contents and the
// status. The player lives as long as the test, so tests that run several upgrades remember the
// log's size and look at what was added. The logo tests go through the decoder, whose supported
// and refused forms are then tested directly.
const SPlayedChip kFpAreaChip{0xF8, 0xF8, 2, 0};
using FpRgb = std::array<uint8_t, 3>;

// A BMP file: 14-byte file head, 40-byte information head, then the masks
// (bit fields), the palette and the pixel bytes as given.
std::vector<uint8_t> fpBmp(int32_t width, int32_t height, uint16_t bpp, uint32_t compression,
                           const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& palette = {},
                           const std::vector<uint32_t>& masks = {}) {
    // The buffer starts as heads, masks and palette without pixels, so its size at this point is
    // the pixel offset stored at byte 10. The pixels are appended last.
    std::vector<uint8_t> f(54 + masks.size() * 4 + palette.size(), 0);
    f[0] = 'B';
    f[1] = 'M';
    wire::store32(&f[2], static_cast<uint32_t>(f.size() + pixels.size()));
    wire::store32(&f[10], static_cast<uint32_t>(f.size()));
    wire::store32(&f[14], 40);
    wire::store32(&f[18], static_cast<uint32_t>(width));
    // A negative height keeps its two's complement bits; the reader takes it as a picture stored
    // from the top row down.
    wire::store32(&f[22], static_cast<uint32_t>(height));
    wire::store16(&f[26], 1);
    wire::store16(&f[28], bpp);
    wire::store32(&f[30], compression);
    for (size_t i = 0; i < masks.size(); ++i) wire::store32(&f[54 + i * 4], masks[i]);
    std::copy(palette.begin(), palette.end(), f.begin() + 54 + static_cast<long>(masks.size() * 4));
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

// 24-bit rows in file order, each padded to 4 bytes.
std::vector<uint8_t> fpRows24(int w, int rows, const std::function<FpRgb(int x, int fileRow)>& colour) {
    // Rows are rounded up to 4 bytes: 2 pixels take 6 bytes and fill 8, while 100 pixels take
    // exactly 300.
    const int stride = (w * 3 + 3) / 4 * 4;
    std::vector<uint8_t> out(static_cast<size_t>(stride) * rows, 0);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < w; ++x) {
            const FpRgb c = colour(x, y);
            uint8_t* p = &out[static_cast<size_t>(y) * stride + x * 3];
            // BMP stores blue, green, red, so the colour is turned round here.
            p[0] = c[2];
            p[1] = c[1];
            p[2] = c[0];
        }
    }
    return out;
}

// Font and logo results are stored under a default key, as no board chip is named. When there is
// no entry the function returns 0xFFFFFFFF, which matches none of the expected values, so a
// missing result fails the comparison.
uint32_t fpStatusIn(const CDeviceSimulatorHelper& model) {
    const auto all = model.getUpgradeFileManager().getChipUpgradeStatus();
    const auto it = all.find(UpgradeChipKey{});
    return it != all.end() ? it->second : 0xFFFFFFFF;
}

class FrontPanelUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        own.state.getUpgradeFileManager().clearUpgradeStatus();
        own.tree.getFrontPanel(false)->update(0xF8, 0xF8, 3, 1);
        chips.framedMcu = false;
        chips.play(kFpAreaChip);
        FlashChipPlayer::setChipRecord(own.tree, kFpAreaChip, 0);
    }

    uint32_t fpStatus() const { return fpStatusIn(own.state); }

    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = root.at("/data/local/" + name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Truncating matters where a test writes the same name twice, as the logo test does for
        // its two row orders.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // As the manager hands it the model and the send side before the pool
    // runs it (the player answers what is sent).
    void run(CFwUpgradeBase& u) {
        // Uploads are not set here. A test that expects flash operations has to call setUploads
        // first, while one whose run ends before the erase can do without.
        u.setModel(&own.state);
        u.setOutput(&chips.core);
        CUpgradeWorker().process(std::shared_ptr<CBaseEvent>(&u, [](CBaseEvent*) {}));
    }

    testsupport::OwnModel own;  // first: the player and the upgraders refer to it
    testsupport::TempDataRoot root;
    FlashChipPlayer chips{own.tree};
};

TEST_F(FrontPanelUpgrade, FontGoesToItsAreaAndEndsByThePanelsAnswer) {
    std::vector<uint8_t> font(300);
    for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i * 13 + 1);
    const uint32_t crc = static_cast<uint32_t>(::crc32(0L, font.data(), 300));
    const std::string path = file("font.bin", font);
    struct Case {
        bool answers;
        uint32_t entry;
    };
    // Unlike the board upgrader, which stops after an unanswered erase, the font run sends its
    // pages and the check all the same. Both cases therefore expect the same operations and differ
    // in the final entry alone.
    for (const Case c : {Case{true, 100}, Case{false, (2u << 16) | 100}}) {
        SCOPED_TRACE(c.answers);
        chips.answerErase = chips.answerCheck = c.answers;
        const size_t before = chips.ops().size();
        CFrontPanelFontUpgrade u(path, 3, SFrameRoute{}, nullptr);
        u.setUploads(&chips.model);
        u.setModel(&own.state);
        // The lock flag is already set before the upgrader runs, not when its first frame goes
        // out.
        EXPECT_TRUE(u.isFrontPanelLocked());
        run(u);

        const std::vector<SPlayedOp> all = chips.ops();
        const std::vector<SPlayedOp> ops(all.begin() + static_cast<long>(before), all.end());
        // Lock, erase, two pages, check, unlock. 300 bytes need a second page, which holds the
        // last 44 bytes and 212 zeros.
        ASSERT_EQ(ops.size(), 6u);
        EXPECT_EQ(ops.front().line + std::to_string(ops.front().lockFlag), "lock1");
        EXPECT_EQ(ops.back().line + std::to_string(ops.back().lockFlag), "lock0");
        const std::vector<uint8_t> head{0xF8, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x02, 0x00};
        struct Op {
            uint8_t op;
            uint32_t address, length;
        };
        // The font area starts at 1 MiB, and one 64 KiB block is erased for 300 bytes. The pages
        // are full 256-byte writes, but the check covers just the 300 bytes of the file.
        const Op expected[] = {{36, 1048576, 65536}, {133, 1048576, 256}, {133, 1048832, 256}, {4, 1048576, 300}};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(ops[i + 1].channel, 19);
            EXPECT_EQ(ops[i + 1].head, head);
            EXPECT_EQ(ops[i + 1].op, expected[i].op);
            EXPECT_EQ(ops[i + 1].address, expected[i].address);
            EXPECT_EQ(ops[i + 1].length, expected[i].length);
        }
        EXPECT_EQ(ops[4].crc, crc);
        // The font lies bare at the start of its area, with no length word or CRC around it.
        EXPECT_EQ(chips.flash(1048576, 300), font);
        EXPECT_EQ(chips.flash(1048876, 212), std::vector<uint8_t>(212, 0));
        EXPECT_EQ(fpStatus(), c.entry);
    }
}

TEST_F(FrontPanelUpgrade, LogoBecomesScreenOrderedRgb565) {
    // Screen row 0: white, red, blue; screen row 1 starts green; the rest black.
    const auto screen = [](int x, int y) -> FpRgb {
        if (y == 0 && x == 0) return {255, 255, 255};
        if (y == 0 && x == 1) return {255, 0, 0};
        if (y == 0 && x == 2) return {0, 0, 255};
        if (y == 1 && x == 0) return {0, 255, 0};
        return {0, 0, 0};
    };
    struct Case {
        const char* name;
        int32_t height;
    };
    // Both files show the same picture and must give the same flash image, so the row order has to
    // be resolved before writing.
    for (const Case c : {Case{"bottom-up", 50}, Case{"top-down", -50}}) {
        SCOPED_TRACE(c.name);
        const bool bottomUp = c.height > 0;
        // In a bottom-up file the first row is the lowest on screen: file row 0 takes screen row
        // 49 and file row 49 takes screen row 0.
        const auto rows = fpRows24(100, 50, [&](int x, int fileRow) { return screen(x, bottomUp ? 49 - fileRow : fileRow); });
        const std::string path = file("logo.bmp", fpBmp(100, c.height, 24, 0, rows));
        const size_t before = chips.ops().size();
        CFrontPanelLogoUpgrade u(path, 0, SFrameRoute{}, nullptr);
        u.setUploads(&chips.model);
        u.setModel(&own.state);
        run(u);

        const std::vector<SPlayedOp> all = chips.ops();
        const std::vector<SPlayedOp> ops(all.begin() + static_cast<long>(before), all.end());
        ASSERT_EQ(ops.size(), 44u);  // lock, erase, 40 pages, check, unlock
        EXPECT_EQ(ops[1].op, 36);
        // The logo area starts at 3 MiB, directly behind the font's 2 MiB, which begins at 1 MiB.
        EXPECT_EQ(ops[1].address, 3145728u);
        EXPECT_EQ(ops[42].op, 4);
        // 16 head bytes and 100 x 50 pixels of 2 bytes make 10016 bytes, a little over 39 pages,
        // hence the 40 writes.
        EXPECT_EQ(ops[42].length, 10016u);
        const std::vector<uint8_t> image = chips.flash(3145728, 10016);
        // Width 100 and height 50 stand low byte first at bytes 4 and 6. The height is positive
        // for the top-down file too.
        EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 16),
                  (std::vector<uint8_t>{0, 0, 0, 0, 0x64, 0x00, 0x32, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
        // Pixels go high byte first, the reverse of the head: red is F8 00 and blue 00 1F.
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + 16, image.begin() + 24),
                  (std::vector<uint8_t>{0xFF, 0xFF, 0xF8, 0x00, 0x00, 0x1F, 0x00, 0x00}));
        // Screen row 1 starts 100 pixels or 200 bytes behind row 0, and its first pixel is green,
        // 07 E0.
        EXPECT_EQ(image[16 + 200], 0x07);
        EXPECT_EQ(image[16 + 201], 0xE0);
        EXPECT_EQ(ops[42].crc, static_cast<uint32_t>(::crc32(0L, image.data(), 10016)));
        EXPECT_EQ(fpStatus(), 100u);
    }
}

TEST_F(FrontPanelUpgrade, UnusableFilesEndWithTwoBeforeAnyErase) {
    // 1200 x 800 at 24 bits: 54 bytes over the file limit.
    const std::vector<uint8_t> big = fpBmp(1200, 800, 24, 0, std::vector<uint8_t>(1200 * 800 * 3, 0x11));
    ASSERT_EQ(big.size(), 2880054u);
    // 1200 x 1200 at 1 bit fits the file limit, not the panel's image.
    const std::vector<uint8_t> wide = fpBmp(1200, 1200, 1, 0, std::vector<uint8_t>(152 * 1200, 0), std::vector<uint8_t>(8, 0));
    std::vector<uint8_t> cut = fpBmp(100, 50, 24, 0, std::vector<uint8_t>(300 * 50, 0));
    // A row is 300 bytes, so the loss of 400 cannot be explained by missing padding; real pixels
    // are gone.
    cut.resize(cut.size() - 400);
    struct Case {
        const char* name;
        bool logo;
        std::string path;
    };
    // The oversized font is one byte more than the 2 MiB between the font and logo areas.
    const Case cases[] = {
        {"no path", false, ""},
        {"missing font", false, root.at("/data/local/none.bin")},
        {"empty font", false, file("empty.bin", {})},
        {"font over its area", false, file("huge.bin", std::vector<uint8_t>(2097153, 0x5A))},
        {"missing logo", true, root.at("/data/local/none.bmp")},
        {"logo file too large", true, file("big.bmp", big)},
        {"logo image too large", true, file("wide.bmp", wide)},
        {"not a BMP", true, file("text.bmp", std::vector<uint8_t>(100, 'a'))},
        {"rows cut short", true, file("cut.bmp", cut)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = chips.ops().size();
        std::unique_ptr<CFwUpgradeBase> u;
        if (c.logo) u = std::make_unique<CFrontPanelLogoUpgrade>(c.path, 0, SFrameRoute{}, nullptr);
        else u = std::make_unique<CFrontPanelFontUpgrade>(c.path, 0, SFrameRoute{}, nullptr);
        run(*u);
        const std::vector<SPlayedOp> all = chips.ops();
        // Lock and unlock are still sent, so the panel is released even when the file is refused.
        // Nothing comes between them, and the flash keeps its contents.
        ASSERT_EQ(all.size() - before, 2u);
        EXPECT_EQ(all[before].lockFlag, 1);
        EXPECT_EQ(all[before + 1].lockFlag, 0);
        // Code 2 with 0 percent tells a refused file from a failed write, which ends with code 2
        // and 100.
        EXPECT_EQ(fpStatus(), 2u << 16);
    }
}

// ---- the BMP reader ----

struct FpPixel {
    uint32_t x, y;  // file row order
    std::array<uint8_t, 4> rgba;
};

TEST(LogoBmp, DecodesEachSupportedForm) {
    // Palette entries are 4 bytes in the order blue, green, red, unused. The red of index 1 is
    // therefore byte 4 * 1 + 2.
    const std::vector<uint8_t> mono{0, 0, 0, 0, 255, 255, 255, 0};  // black, white
    std::vector<uint8_t> pal16(64, 0);
    pal16[4 * 1 + 2] = 200;  // index 1 red 200
    pal16[4 * 2 + 1] = 100;  // index 2 green 100
    pal16[4 * 3 + 0] = 50;   // index 3 blue 50
    std::vector<uint8_t> pal256(1024, 0);
    pal256[4 * 7 + 2] = 77;
    pal256[4 * 9 + 0] = 99;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t width, height;
        // Just the listed pixels are compared. In the RLE8 case those that no run or literal
        // touched must read 0, 0, 0, 0, fully transparent, while painted palette pixels get alpha
        // 255.
        std::vector<FpPixel> pixels;
    };
    // Packed pixels start at the high bits: 0x81 0x80 sets pixels 0, 7 and 8, and 0x12 0x30 gives
    // indexes 1, 2, 3. Five-bit channels are stretched, so 31 becomes 255. The 32-bit forms keep
    // the file's alpha, and a zero alpha mask gives 255. In the RLE8 data the move leads to x = 2
    // of row 2, where a run of 5 is cut to the 2 pixels left in a width of 4.
    const Case cases[] = {
        {"1 bit", fpBmp(9, 1, 1, 0, {0x81, 0x80, 0, 0}, mono), 9, 1,
         {{0, 0, {255, 255, 255, 255}}, {1, 0, {0, 0, 0, 255}}, {8, 0, {255, 255, 255, 255}}}},
        {"4 bit", fpBmp(3, 1, 4, 0, {0x12, 0x30, 0, 0}, pal16), 3, 1,
         {{0, 0, {200, 0, 0, 255}}, {1, 0, {0, 100, 0, 255}}, {2, 0, {0, 0, 50, 255}}}},
        {"16 bit 5-5-5", fpBmp(2, 1, 16, 0, {0xFF, 0x7F, 0x00, 0x7C}), 2, 1,
         {{0, 0, {255, 255, 255, 255}}, {1, 0, {255, 0, 0, 255}}}},
        {"16 bit fields 5-6-5", fpBmp(2, 1, 16, 3, {0x00, 0xF8, 0xE0, 0x07}, {}, {0xF800, 0x07E0, 0x001F, 0}), 2, 1,
         {{0, 0, {255, 0, 0, 255}}, {1, 0, {0, 255, 0, 255}}}},
        {"32 bit", fpBmp(1, 1, 32, 0, {1, 2, 3, 4}), 1, 1, {{0, 0, {3, 2, 1, 4}}}},
        {"32 bit fields", fpBmp(1, 1, 32, 3, {0x00, 0x80, 0xFF, 0x11}, {}, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}),
         1, 1, {{0, 0, {0xFF, 0x80, 0x00, 0x11}}}},
        // RLE8: a run, end of row; a literal of three (padded), end of row;
        // a move by (2, 0); a run past the width; end of picture.
        {"RLE8",
         fpBmp(4, 3, 8, 1, {2, 7, 0, 0, 0, 3, 9, 7, 9, 0, 0, 0, 0, 2, 2, 0, 5, 9, 0, 1}, pal256), 4, 3,
         {{0, 0, {77, 0, 0, 255}}, {1, 0, {77, 0, 0, 255}}, {2, 0, {0, 0, 0, 0}}, {0, 1, {0, 0, 99, 255}},
          {1, 1, {77, 0, 0, 255}}, {2, 1, {0, 0, 99, 255}}, {3, 1, {0, 0, 0, 0}}, {0, 2, {0, 0, 0, 0}},
          {1, 2, {0, 0, 0, 0}}, {2, 2, {0, 0, 99, 255}}, {3, 2, {0, 0, 99, 255}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SBmpPicture picture;
        std::string why;
        ASSERT_TRUE(decodeBmp(c.file.data(), c.file.size(), picture, why)) << why;
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        for (const FpPixel& p : c.pixels) {
            // Rows stay in file order after decoding, even for a positive height, so y counts from
            // the first row in the file. Putting them in screen order is left to the logo
            // upgrader.
            const uint8_t* got = &picture.rgba[(p.y * picture.width + p.x) * 4];
            EXPECT_EQ((std::array<uint8_t, 4>{got[0], got[1], got[2], got[3]}), p.rgba) << p.x << "," << p.y;
        }
    }
}

TEST(LogoBmp, RefusesWhatItCannotReadWithinTheFile) {
    std::vector<uint8_t> rleOutside = fpBmp(4, 4, 8, 1, {2, 7, 0, 1}, std::vector<uint8_t>(1024, 0));
    // The pixel offset is moved to 5000 in a file of 1082 bytes, so the decoder has to compare it
    // with the size before it reads any run.
    wire::store32(&rleOutside[10], 5000);
    std::vector<uint8_t> coreHeader = fpBmp(2, 2, 24, 0, std::vector<uint8_t>(16, 0));
    wire::store32(&coreHeader[14], 12);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // Several cases sit right at a limit or leave one reason to refuse: 4 x 4 pixels at 24 bits
    // need 48 bytes and get 47, the oversized image has more pixel bytes than its rows need, and
    // 70000 does not fit 16 bits. INT32_MIN has no positive counterpart in 32 bits, so the height
    // cannot simply be negated.
    const Case cases[] = {
        {"no signature", std::vector<uint8_t>(60, 0)},
        {"header cut short", std::vector<uint8_t>{'B', 'M', 0, 0}},
        {"RLE4", fpBmp(2, 2, 4, 2, {0, 1}, std::vector<uint8_t>(64, 0))},
        {"bit fields at 24 bits", fpBmp(2, 2, 24, 3, std::vector<uint8_t>(16, 0))},
        {"12-byte header", coreHeader},
        {"no width", fpBmp(0, 2, 24, 0, {})},
        {"width over 16 bits", fpBmp(70000, 1, 1, 0, std::vector<uint8_t>(8752, 0), std::vector<uint8_t>(8, 0))},
        {"image over the limit", fpBmp(1200, -1200, 1, 0, std::vector<uint8_t>(160 * 1200, 0), std::vector<uint8_t>(8, 0))},
        {"rows past the end", fpBmp(4, 4, 24, 0, std::vector<uint8_t>(47, 0))},
        {"run data outside the file", rleOutside},
        {"most negative height", fpBmp(2, INT32_MIN, 24, 0, std::vector<uint8_t>(16, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SBmpPicture picture;
        std::string why;
        EXPECT_FALSE(decodeBmp(c.file.data(), c.file.size(), picture, why));
        EXPECT_FALSE(why.empty());
        // A refused file must give a reason and leave no pixels, so a caller cannot take a
        // half-decoded picture for a result.
        EXPECT_TRUE(picture.rgba.empty());
    }
    // A palette that runs past the end of the file reads as black.
    const std::vector<uint8_t> shortPalette = fpBmp(1, 1, 8, 0, {}, {});
    std::vector<uint8_t> f = shortPalette;
    // The file is now 55 bytes long with its pixel offset at 54. One byte is enough for the row
    // although padding would make it 4, and the reader goes by the length it is given, not by the
    // size field, which still says 54.
    f.push_back(0);  // the one pixel, index 0, where the palette would be
    SBmpPicture picture;
    std::string why;
    ASSERT_TRUE(decodeBmp(f.data(), f.size(), picture, why)) << why;
    // Black here is opaque, with alpha 255, unlike the transparent zeros of pixels skipped in
    // run-length data.
    EXPECT_EQ(picture.rgba, (std::vector<uint8_t>{0, 0, 0, 255}));
}

}  // namespace frontpaneltest
