// What a picture's decode may cost beyond its pixels: a PNG's text chunks
// are never inflated (nor is its header read past IHDR for a size), a PNG
// whose data cannot hold the pixels it declares takes no pixel memory, a
// JPEG past the scan or buffer bound is refused, one larger than its target
// decodes at a reduced scale, and a decode gives up between rows once the
// service stops.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ImageProcessor.h"
#include "platform/WorkStop.h"
#include "support/JpegBytes.h"
#include "support/SolidPng.h"
#include "support/TempDataRoot.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICTURE_BOUNDS_COUNT_ALLOCATIONS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace picturebounds {

// What zlib's inflate wrote on the counting thread while a counter lived:
// libpng's calls reach this definition before zlib's own.
thread_local uint64_t* t_inflatedBytes = nullptr;

struct InflateCount {
    uint64_t bytes = 0;
    InflateCount() { t_inflatedBytes = &bytes; }
    ~InflateCount() { t_inflatedBytes = nullptr; }
};

// The largest number of bytes held at once while a counter lived (every
// thread's allocations; the sanitizer's hooks see each one).
std::atomic<int64_t> g_heldBytes{0};
std::atomic<int64_t> g_peakBytes{0};
std::atomic<bool> g_countingAllocations{false};

#ifdef PICTURE_BOUNDS_COUNT_ALLOCATIONS
void onPictureMalloc(const volatile void*, size_t size) {
    if (!g_countingAllocations.load(std::memory_order_relaxed)) return;
    const int64_t held = g_heldBytes.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = g_peakBytes.load();
    while (held > peak && !g_peakBytes.compare_exchange_weak(peak, held)) {
    }
}
void onPictureFree(const volatile void* p) {
    if (!g_countingAllocations.load(std::memory_order_relaxed) || p == nullptr) return;
    g_heldBytes.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}
#endif

// Peak bytes held during work beyond what was held before; -1 where the
// allocations cannot be seen (no sanitizer).
template <typename Work>
int64_t peakAllocation(Work&& work) {
#ifdef PICTURE_BOUNDS_COUNT_ALLOCATIONS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onPictureMalloc, onPictureFree) != 0;
    if (!installed) return -1;
    g_heldBytes = 0;
    g_peakBytes = 0;
    g_countingAllocations = true;
    work();
    g_countingAllocations = false;
    return g_peakBytes.load();
#else
    work();
    return -1;
#endif
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// 64 x 64 RGB grey behind `texts` zTXt chunks, each 1 MB of zeros packed to
// about 1 KB: the 7.7 MB picture of 1000 chunks of 7.9 MB each, scaled down.
testsupport::PngBytes chunkHeavyPng(int texts) {
    testsupport::PngBytes png;
    png.header(64, 64);
    std::vector<uint8_t> text = {'k', 0, 0};
    const std::vector<uint8_t> packed = testsupport::PngBytes::deflated(std::vector<uint8_t>(1000000, 0), 9);
    text.insert(text.end(), packed.begin(), packed.end());
    for (int i = 0; i < texts; ++i) png.chunk("zTXt", text);
    png.zeroRows(64, 64 * 3);
    png.chunk("IEND", {});
    return png;
}

}  // namespace picturebounds

// The interposed inflate: counts, then runs zlib's own.
extern "C" int inflate(z_streamp stream, int flush) {
    using Inflate = int (*)(z_streamp, int);
    static const auto zlibInflate = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    const uLong before = stream->total_out;
    const int status = zlibInflate(stream, flush);
    if (picturebounds::t_inflatedBytes != nullptr) *picturebounds::t_inflatedBytes += stream->total_out - before;
    return status;
}

using namespace picturebounds;

TEST(PictureBounds, APngsTextChunksAreNeverInflatedForItsSizeOrItsPixels) {
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/texts.png";
    ASSERT_TRUE(chunkHeavyPng(8).write(path));

    InflateCount probe;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(CImageProcessorBase::probeImageSize(path, width, height));
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(probe.bytes, 0u) << "the size comes from IHDR alone";

    auto picture = CSkiaImageProcessor::create();
    uint64_t inflated = 0;
    {
        InflateCount load;
        ASSERT_EQ(picture->loadPicture(path), EPictureLoad::Loaded);
        inflated = load.bytes;
    }
    EXPECT_GE(inflated, 64u * (64 * 3 + 1)) << "the image data is inflated (and counted)";
    EXPECT_LT(inflated, 64u * 1024) << "8 MB of text would be inflated before the image data";
    EXPECT_EQ(picture->getPicPixel(63, 63), 0u);
}

TEST(PictureBounds, APngWhoseDataCannotHoldItsPixelsTakesNoPixelMemory) {
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/short.png";
    // 7680 x 4320 declared, 10 rows of data: a few hundred bytes.
    testsupport::PngBytes png;
    png.header(7680, 4320).zeroRows(10, 7680 * 3).chunk("IEND", {});
    ASSERT_LT(png.bytes().size(), 1000u);
    ASSERT_TRUE(png.write(path));
    auto picture = CSkiaImageProcessor::create();
    EPictureLoad loaded = EPictureLoad::Loaded;
    const int64_t peak = peakAllocation([&] { loaded = picture->loadPicture(path); });
    EXPECT_EQ(loaded, EPictureLoad::Unreadable);
    if (peak >= 0) {
        EXPECT_LT(peak, 8 << 20) << "the 133 MB of pixels were taken before the data ran out";
    }
}

TEST(PictureBounds, AJpegPastTheScanOrBufferBoundIsRefusedBeforeItsCost) {
    testsupport::TempDataRoot root;
    std::vector<uint8_t> huge = testsupport::flatGreyJpeg(16, 16, testsupport::JpegProgression::Simple);
    // An 8K 4:4:4 progressive picture needs 199 MB of coefficients.
    ASSERT_TRUE(testsupport::setJpegDeclaredSize(huge, 7680, 4320));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        EPictureLoad expected;
    };
    const Case cases[] = {
        {"simple progression, 10 scans", testsupport::flatGreyJpeg(64, 64, testsupport::JpegProgression::Simple),
         EPictureLoad::Loaded},
        {"longest progression, 2112 scans", testsupport::flatGreyJpeg(64, 64, testsupport::JpegProgression::Longest),
         EPictureLoad::TooLarge},
        {"8K 4:4:4 progressive", huge, EPictureLoad::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root.path() + "/picture.jpg";
        ASSERT_TRUE(writeBytes(path, c.bytes));
        auto picture = CSkiaImageProcessor::create();
        EPictureLoad loaded = EPictureLoad::Loaded;
        const int64_t peak = peakAllocation([&] { loaded = picture->loadPicture(path); });
        EXPECT_EQ(loaded, c.expected);
        if (peak >= 0) {
            EXPECT_LT(peak, 16 << 20);
        }
    }
}

TEST(PictureBounds, AJpegLargerThanItsTargetDecodesAtAReducedScale) {
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/wide.jpg";
    ASSERT_TRUE(writeBytes(path, testsupport::flatGreyJpeg(1280, 720, testsupport::JpegProgression::Baseline)));
    struct Case {
        uint32_t targetWidth, targetHeight, width, height;
    };
    // The smallest n/8 that still covers the target; none past the picture.
    for (const Case c : {Case{320, 180, 320, 180}, Case{321, 100, 480, 270}, Case{1920, 1080, 1280, 720},
                         Case{0, 0, 1280, 720}}) {
        auto picture = CSkiaImageProcessor::create();
        EPictureLoad loaded = EPictureLoad::Unreadable;
        const int64_t peak = peakAllocation([&] { loaded = picture->loadPicture(path, c.targetWidth, c.targetHeight); });
        ASSERT_EQ(loaded, EPictureLoad::Loaded);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(picture->getImageSize(w, h));
        EXPECT_EQ(w, c.width) << "target " << c.targetWidth;
        EXPECT_EQ(h, c.height);
        if (peak >= 0 && c.width == 320) {
            EXPECT_LT(peak, 1280 * 720 * 4) << "only the reduced pixels are held";
        }
    }
}

TEST(PictureBounds, ADecodeGivesUpBetweenRowsOnceTheServiceStops) {
    testsupport::TempDataRoot root;
    const std::string png = root.path() + "/picture.png";
    const std::string jpg = root.path() + "/picture.jpg";
    testsupport::PngBytes noise;
    ASSERT_TRUE(noise.header(640, 480).noiseRows(640, 480).chunk("IEND", {}).write(png));
    ASSERT_TRUE(writeBytes(jpg, testsupport::flatGreyJpeg(640, 480, testsupport::JpegProgression::Simple)));
    for (const std::string& path : {png, jpg}) {
        SCOPED_TRACE(path);
        auto picture = CSkiaImageProcessor::create();
        ASSERT_EQ(picture->loadPicture(path), EPictureLoad::Loaded) << "loads without a stop";
        // The stop comes once the header is read, as the rows begin.
        std::unique_ptr<platform::ScopedWorkStop> stop;
        CSkiaImageProcessor::ScopedDecodeHook hook(
            [&stop](uint32_t, uint32_t) { stop = std::make_unique<platform::ScopedWorkStop>(); });
        auto stopped = CSkiaImageProcessor::create();
        EXPECT_EQ(stopped->loadPicture(path), EPictureLoad::Stopped);
        uint32_t w = 0, h = 0;
        EXPECT_FALSE(stopped->getImageSize(w, h));
    }
    EXPECT_FALSE(platform::workStopRequested());
}
