// The preset-cycling step on the model and the FPGA. A scene that brings
// pictures: the step applies it on the loop, the cycling thread decodes,
// scales and cuts the pictures, and the loop (a thread of its own here) only
// sends them. Its second half writes the preset's parameter blocks for that
// group alone, and only when a preset was applied.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/output/OutputFrame.h"
#include "fpga/FpgaParamIds.h"
#include "fpga/FpgaParamLink.h"
#include "jobs/PresetCyclingStep.h"
#include "model/DeviceModel.h"
#include "model/state/PresetCycling.h"
#include "support/RunnerLoopDoor.h"
#include "support/SentFrames.h"
#include "support/FakeCoreServices.h"
#include "support/FakeModelServices.h"
#include "support/LibraryPictureScene.h"
#include "support/LoopThreadStandIn.h"
#include "support/OwnModel.h"
#include "support/PictureDecodes.h"
#include "support/TempDataRoot.h"

namespace {

class CyclingStep : public ::testing::Test {
protected:
    void SetUp() override {
        CDeviceSimulatorHelper& model = m_own.state;
        ASSERT_TRUE(testsupport::addLibraryScenePictures(model, m_root.at("/library"), 160, 90));
        COutputGroup* g = model.addOutputGroup(0, 1, 0);
        g->ports().setCanvasSize(64, 32);
        testsupport::captureLibraryScene(*g, 5);
        ASSERT_TRUE(g->presets().newSceneGroup(m_sceneGroup));
        g->presets().setSceneGroupPresetList(m_sceneGroup, {{5, 3}});
        g->presets().setSceneGroupPolling(m_sceneGroup, 1);
        model.addOutputGroup(1, 1, 0);
    }

    // The debug names of every frame sent since the last call.
    std::vector<std::string> takeSent() {
        std::vector<std::string> names;
        for (; m_outputSeen < m_core.outputFrames.size(); ++m_outputSeen)
            for (const auto& f : testsupport::sentWrappers(m_core.outputFrames[m_outputSeen])) names.push_back(f->debug);
        const std::vector<FrameWrapperPtr> raw = m_core.sentRaw();
        for (; m_rawSeen < raw.size(); ++m_rawSeen) names.push_back(raw[m_rawSeen]->debug);
        return names;
    }

    testsupport::TempDataRoot m_root;
    testsupport::OwnModel m_own;
    testsupport::FakeCoreServices m_core;
    // The loop the case's driver builds its frames on (each case names
    // one), and the test's own FPGA driver: the case's model, its frames to
    // the core fake, no pauses.
    ILoopDoor* m_driverLoop = &unwiredLoopDoor();
    testsupport::RunnerLoopDoor m_driverDoor{
        [this](const std::function<void()>& work) { return m_driverLoop->runAndWait(work); }};
    CFpgaParamLink m_driver{{.model = &m_own.state,
                             .loop = &m_driverDoor,
                             .output = &m_core,
                             .sleeper = [](std::chrono::milliseconds) {}}};
    testsupport::FakeModelServices m_services;
    uint16_t m_sceneGroup = 0;
    size_t m_outputSeen = 0;
    size_t m_rawSeen = 0;
};

}  // namespace

TEST_F(CyclingStep, AStepsPicturesAreCutOffTheLoop) {
    testsupport::PictureDecodes decodes;
    SCyclingStepResult result;
    {
        testsupport::LoopThreadStandIn loopThread;
        m_driverLoop = &loopThread;
        CPresetCyclingStep step{m_own.state, loopThread, m_services, m_driver, m_driver.batchNumbers(), m_driver.frameSender()};
        SCyclingStepRequest request;
        request.groupIdx = 0;
        request.sceneGroupId = m_sceneGroup;
        result = step.load(request);
        EXPECT_EQ(decodes.threads().size(), 2u) << "the background and the logo";
        for (std::thread::id decoder : decodes.threads()) EXPECT_NE(decoder, loopThread.id()) << "decoded on the loop";
        m_driverLoop = &unwiredLoopDoor();
    }
    EXPECT_TRUE(result.loaded);
    EXPECT_TRUE(result.picturesSent);
    const std::vector<std::string> names = takeSent();
    const std::set<std::string> sent(names.begin(), names.end());
    EXPECT_TRUE(sent.count("backgroundImageData_ex"));
    EXPECT_TRUE(sent.count("osdLogoData_ex"));
}

TEST_F(CyclingStep, AnAppliedPresetsBlocksGoToItsGroupAloneAndARenewalWritesNone) {
    CInlineLoopDoor loop;
    m_driverLoop = &loop;  // the driver the step writes through builds there too
    CPresetCyclingStep step{m_own.state, loop, m_services, m_driver, m_driver.batchNumbers(), m_driver.frameSender()};
    SCyclingStepRequest request;
    request.groupIdx = 0;
    request.sceneGroupId = m_sceneGroup;
    const SCyclingStepResult first = step.load(request);
    ASSERT_TRUE(first.loaded);
    takeSent();
    step.finish(request, first);
    const std::vector<std::string> written = takeSent();
    m_driver.write(SFpgaParamWrite{getPresetLoadParamIds(first.loadFlag ? 1 : 0), {0}, 0});
    const std::vector<std::string> groupZeroAlone = takeSent();
    EXPECT_FALSE(groupZeroAlone.empty());
    EXPECT_EQ(written, groupZeroAlone);
    EXPECT_EQ(m_services.contentUploads(), std::vector<uint8_t>{0});

    request.curPresetId = first.presetId;
    request.position = first.position;
    const SCyclingStepResult again = step.load(request);
    ASSERT_TRUE(again.found);
    EXPECT_FALSE(again.loaded);
    EXPECT_FALSE(again.picturesSent);
    step.finish(request, again);
    EXPECT_TRUE(takeSent().empty()) << "the same preset again: nothing to the FPGA";
    EXPECT_EQ(m_services.contentUploads(), (std::vector<uint8_t>{0, 0}));
}
