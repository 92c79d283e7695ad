// What picture work leaves the process holding: every pixel, file and
// scaled-picture buffer of a load is mapped on its own and unmapped when it
// is freed, so after 50 loads of mixed sizes, taken in turn by six threads
// that stay alive as pool threads do, nothing of them is held.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Drawing.h"
#include "platform/ImageProcessor.h"
#include "platform/MappedBuffer.h"
#include "support/MixedPictures.h"
#include "support/TempDataRoot.h"

namespace {

constexpr uint64_t kFourKPixelBytes = 3840ull * 2160 * 4;
constexpr uint64_t kIdleBoundBytes = 40ull << 20;

TEST(PictureMemoryTest, FiftyMixedLoadsLeaveNoPictureMemoryHeld) {
    testsupport::TempDataRoot root;
    const std::vector<std::string> files = testsupport::writeMixedPictures(root.path(), false);
    const platform::SMappedBufferCounts before = platform::mappedBufferCounts();
    uint64_t heldBetween = 0;
    const int loaded = testsupport::runMixedPictureLoads(files, 50, 6, 960, 540, [&heldBetween] {
        heldBetween = std::max(heldBetween, platform::mappedBufferCounts().liveBytes);
    });
    const platform::SMappedBufferCounts after = platform::mappedBufferCounts();
    EXPECT_EQ(loaded, 50);
    // Each load mapped at least its pixels.
    EXPECT_GE(after.maps - before.maps, 50u);
    EXPECT_GE(after.peakBytes, kFourKPixelBytes) << "a 4K picture's pixels were mapped";
    // Between loads and after them: no buffer is held once its job has ended.
    EXPECT_LE(heldBetween, before.liveBytes + kIdleBoundBytes);
    EXPECT_EQ(after.liveBytes, before.liveBytes);
}

// A bitmap that grows, shrinks and is reset gives each mapping back.
TEST(PictureMemoryTest, BitmapPixelsAreUnmappedWhenFreed) {
    const uint64_t before = platform::mappedBufferCounts().liveBytes;
    {
        draw::CBitmap bitmap;
        ASSERT_TRUE(bitmap.allocPixels(1920, 1080));
        EXPECT_EQ(platform::mappedBufferCounts().liveBytes, before + 1920ull * 1080 * 4);
        ASSERT_TRUE(bitmap.allocPixels(64, 64));  // 16 KiB: from the heap
        EXPECT_EQ(platform::mappedBufferCounts().liveBytes, before);
        ASSERT_TRUE(bitmap.allocPixels(640, 360));
        EXPECT_EQ(platform::mappedBufferCounts().liveBytes, before + 640ull * 360 * 4);
    }
    EXPECT_EQ(platform::mappedBufferCounts().liveBytes, before);
}

}  // namespace
