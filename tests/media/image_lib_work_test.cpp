#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "media/MediaWorkers.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "media/ImageLibOpHandle.h"

// The thumbnail job, not attached to the image library yet, releases the
// image it was given so the library is never left locked.
TEST(ImageLibWork, ThumbnailJobReleasesItsImage) {
    SImageLibInfo& library = getDeviceSimulatorHelper()->getDeviceParam().getImageLibInfo();
    library.clear();
    std::array<uint8_t, 12> bytes{};
    bytes[8] = 7;
    auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kReadFile, bytes, 5, RouteHead{}, 1);
    EXPECT_EQ(job->imageId(), 7u);
    library.setImageInUse(1, 7);
    CImageLibWork worker;
    ASSERT_TRUE(worker.canHandle(job));
    worker.process(job);
    EXPECT_FALSE(library.isImageInUse(7));
}
