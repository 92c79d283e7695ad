// Memory that runs short inside a codec is told apart from a damaged
// picture: the load ends as too large (failure 12 to a host), never as
// unreadable (10), and the next load, with memory back, succeeds.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/ImageProcessor.h"
#include "support/JpegBytes.h"
#include "support/TempDataRoot.h"

namespace codecmemory {

TEST(CodecMemory, AJpegDecoderOutOfMemoryIsTooLargeNotUnreadable) {
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/picture.jpg";
    for (const testsupport::JpegProgression progression :
         {testsupport::JpegProgression::Baseline, testsupport::JpegProgression::Simple}) {
        SCOPED_TRACE(progression == testsupport::JpegProgression::Baseline ? "baseline" : "progressive");
        testsupport::JpegSpec spec;
        spec.progression = progression;
        const std::vector<uint8_t> bytes = testsupport::solidJpeg(64, 48, spec);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        {
            const CSkiaImageProcessor::ScopedCodecAllocationFailure failing;
            EXPECT_EQ(CSkiaImageProcessor::create()->loadPicture(path), EPictureLoad::TooLarge);
        }
        EXPECT_EQ(CSkiaImageProcessor::create()->loadPicture(path), EPictureLoad::Loaded);
    }
}

}  // namespace codecmemory
