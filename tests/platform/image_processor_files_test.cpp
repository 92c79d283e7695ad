// Picture files as hosts, peers and tools really leave them: a FIFO, a link
// or a directory where a picture should be is refused at once (never waited
// on, never followed); CMYK and YCCK JPEGs, as print and camera tools write
// them, and a JPEG that lacks only its end marker decode to their colours,
// while one that lacks more is still refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ImageProcessor.h"
#include "support/JpegBytes.h"
#include "support/SolidPng.h"
#include "support/TempDataRoot.h"

namespace picturefiles {

using Bytes = std::vector<uint8_t>;

void writePictureBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace picturefiles

using namespace picturefiles;

TEST(PictureFiles, AFifoALinkOrADirectoryIsRefusedAtOnce) {
    testsupport::TempDataRoot root;
    const std::string good = root.at("/good.png");
    ASSERT_TRUE(testsupport::writeSolidPng(good, 4, 2, 10, 20, 30));
    const std::string fifo = root.at("/fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = root.at("/link.png");
    std::filesystem::create_symlink(good, link);
    const std::string dir = root.at("/dir.png");
    std::filesystem::create_directories(dir);
    // A FIFO with no writer would hold a blocking open for ever.
    for (const std::string& path : {fifo, link, dir}) {
        auto picture = CSkiaImageProcessor::create();
        EXPECT_EQ(picture->loadPicture(path), EPictureLoad::Unreadable) << path;
        uint32_t w = 0, h = 0;
        EXPECT_FALSE(CImageProcessorBase::probeImageSize(path, w, h)) << path;
    }
    EXPECT_EQ(CSkiaImageProcessor::create()->loadPicture(good), EPictureLoad::Loaded);
}

TEST(PictureFiles, CmykYcckAndEndlessJpegsDecodeAndAShortOneIsRefused) {
    testsupport::TempDataRoot root;
    testsupport::JpegSpec spec;
    spec.r = 200;
    spec.g = 100;
    spec.b = 50;
    spec.quality = 100;
    const Bytes baseline = testsupport::solidJpeg(320, 200, spec);
    ASSERT_EQ(baseline[baseline.size() - 2], 0xFF);
    ASSERT_EQ(baseline[baseline.size() - 1], 0xD9);
    struct Case {
        const char* name;
        Bytes bytes;
        EPictureLoad expected;
    };
    // The four-component pictures keep libjpeg's sampling for them.
    const auto inks = [spec](testsupport::JpegComponents components) {
        testsupport::JpegSpec ink = spec;
        ink.components = components;
        ink.fullChroma = false;
        return testsupport::solidJpeg(320, 200, ink);
    };
    const std::vector<Case> cases = {
        {"cmyk.jpg", inks(testsupport::JpegComponents::Cmyk), EPictureLoad::Loaded},
        {"ycck.jpg", inks(testsupport::JpegComponents::Ycck), EPictureLoad::Loaded},
        {"no-end-marker.jpg", Bytes(baseline.begin(), baseline.end() - 2), EPictureLoad::Loaded},
        // Rows of the picture are missing: never shown grey.
        {"half.jpg", Bytes(baseline.begin(), baseline.begin() + static_cast<long>(baseline.size() / 2)),
         EPictureLoad::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePictureBytes(root.at(std::string("/") + c.name), c.bytes);
        auto picture = CSkiaImageProcessor::create();
        ASSERT_EQ(picture->loadPicture(root.at(std::string("/") + c.name)), c.expected);
        if (c.expected != EPictureLoad::Loaded) continue;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(picture->getImageSize(w, h));
        EXPECT_EQ(w, 320u);
        EXPECT_EQ(h, 200u);
        for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{0, 0}, {319, 199}}) {
            const uint32_t rgb = picture->getPicPixel(x, y);
            EXPECT_NEAR(static_cast<int>(rgb & 0xFF), 200, 4);
            EXPECT_NEAR(static_cast<int>((rgb >> 8) & 0xFF), 100, 4);
            EXPECT_NEAR(static_cast<int>((rgb >> 16) & 0xFF), 50, 4);
        }
    }
}
