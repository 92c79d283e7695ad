// A preset-cycling step whose scene brings pictures: the step applies the
// scene on the loop, the cycling thread decodes, scales and cuts the
// pictures, and the loop (a thread of its own here) only sends them.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "app/AppContext.h"
#include "app/AppServices.h"
#include "core/OutputFrame.h"
#include "model/state/PresetCycling.h"
#include "support/FakeCoreServices.h"
#include "support/LibraryPictureScene.h"
#include "support/LoopThreadStandIn.h"
#include "support/PictureDecodes.h"
#include "support/TempDataRoot.h"

// The test's own thread calls the step and so stands in for the cycling thread, while a second
// thread plays the loop.
TEST(CyclingPictures, AStepsPicturesAreCutOffTheLoop) {
    testsupport::TempDataRoot root;
    testsupport::FakeCoreServices core;
    CDeviceSimulatorHelper& model = *getDeviceSimulatorHelper();
    // The model is reached through a global accessor, so groups are cleared here and again at the
    // end to keep tests apart.
    model.clearOutputGroups();
    ASSERT_TRUE(testsupport::addLibraryScenePictures(root.at("/library"), 160, 90));
    COutputGroup* g = model.addOutputGroup(0, 1, 0);
    g->setCanvasSize(64, 32);
    testsupport::captureLibraryScene(*g, 5);
    uint16_t sceneGroup = 0;
    ASSERT_TRUE(g->newSceneGroup(sceneGroup));
    // The 5 matches the scene captured above; change both together.
    g->setSceneGroupPresetList(sceneGroup, {{5, 3}});
    g->setSceneGroupPolling(sceneGroup, 1);

    testsupport::PictureDecodes decodes;
    SCyclingStepResult result;
    {
        testsupport::LoopThreadStandIn loopThread;
        CAppServices services(*getAppContext());
        SCyclingStepRequest request;
        request.groupIdx = 0;
        request.sceneGroupId = sceneGroup;
        result = services.presetCyclingLoad(request);
        // Without this count, an empty list would let the loop below pass unchecked.
        EXPECT_EQ(decodes.threads().size(), 2u) << "the background and the logo";
        for (std::thread::id decoder : decodes.threads()) EXPECT_NE(decoder, loopThread.id()) << "decoded on the loop";
    }
    EXPECT_TRUE(result.loaded);
    EXPECT_TRUE(result.picturesSent);
    // Collected as a set, since only each label's presence matters, not frame order or repeats.
    std::set<std::string> sent;
    for (const auto& out : core.outputFrames)
        for (const auto& f : out->getFrameWrappers()) sent.insert(f->debug);
    EXPECT_TRUE(sent.count("backgroundImageData_ex"));
    EXPECT_TRUE(sent.count("osdLogoData_ex"));
    model.clearOutputGroups();
    testsupport::removeLibraryScenePictures();
}
