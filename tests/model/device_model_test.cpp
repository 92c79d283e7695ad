/*
 * Tests the model as a whole: the link between the board tree and its run-time state, the path of
 * an HDMI status change, and the rule that setters run only on the loop's thread. The HDMI test
 * writes a status file under a temporary root, reads it, hands the reading to the monitoring state
 * and carries out the returned effects on fake services. The thread test exists only in debug
 * builds and runs each setter in a process of its own, since a correct result there is an abort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/loop/LoopThread.h"
#include "core/system/HealthReadings.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "support/TempDataRoot.h"
#include "support/FakeModelServices.h"
#include "support/OwnModel.h"

namespace {

// Each side holds a pointer to the other, and both must lead back to the same pair, or code
// starting from the tree would work on a different state.
TEST(StateModelRoot, OneTreeWithItsRunTimeState) {
    testsupport::OwnModel own;
    CDeviceSimulator* tree = &own.tree;
    EXPECT_EQ(tree->runTimeState(), &own.state);
    EXPECT_EQ(own.state.getDeviceSimulator(), tree);
}

TEST(StateModelRoot, HdmiStateReachesThePreviewBoardPorts) {
    testsupport::TempDataRoot root;
    testsupport::OwnModel own;
    CDeviceSimulator* tree = &own.tree;
    CPreviewBoardSimulator* preview = tree->getPreviewBoard(true);
    ASSERT_NE(preview, nullptr);
    ASSERT_FALSE(preview->getOutputPorts().empty());

    // Declared before the services, whose callback writes into it by reference, so it outlives
    // them.
    std::vector<uint16_t> uploads;
    testsupport::FakeModelServices services;
    services.onUpload = [&](const std::vector<uint16_t>& codes) {
        uploads.insert(uploads.end(), codes.begin(), codes.end());
    };
    CDeviceMonitoringInfo& monitoring = own.state.getDeviceMonitoringInfo();
    // One of the two states is a change.
    CHealthReadings readings;
    for (const char* status : {"connected\n", "disconnected\n"}) {
        root.writeFile("/sys/class/drm/card0-HDMI-A-1/status", status);
        // The reading is taken anew for each status, and the effects are carried out at once, so
        // an upload caused by either step ends up in the list.
        carryOutModelEffects(services, monitoring.detectDeviceInterfaceState(readings.readNow().hdmi));
    }
    // At least one, not exactly one: the first status counts as a change only if it differs from
    // the state the model started with.
    EXPECT_GE(std::count(uploads.begin(), uploads.end(), uint16_t{156}), 1);
    EXPECT_EQ(monitoring.getInterfaces()[0].bytes[0], 0xB0);
    // Shows the last status written, which is disconnected.
    EXPECT_EQ(monitoring.getInterfaces()[0].bytes[2], 0);
}

#ifndef NDEBUG
// The model belongs to the loop: a debug build stops a setter of any of its
// families called on another thread once a loop is bound, before it changes
// anything.
TEST(ModelSettersDeathTest, EachFamilysSetterOffTheLoopAborts) {
    // In this style the child process starts the test program afresh instead of continuing from a
    // fork, which matters because the statement below creates a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made before the loop is bound, as the service makes them.
    struct SParts {
        // Declared first because group is obtained from it in its initialiser. That call to
        // newOutputGroup() is itself one of the guarded setters, so building the parts after the
        // binding would abort too early.
        CDeviceSimulatorHelper model;
        CDeviceSimulator tree;
        COutputGroup* group = model.newOutputGroup(0, 0);
        COutputPortSimulator port{0, 0, 0, nullptr, 0, 0};
        CVideoSource source{0};
    };
    // One entry per family of setters, because a check missing from one of them wouldn't be
    // noticed through the others. A new family needs an entry here to be covered.
    const struct {
        const char* name;
        std::function<void(SParts&)> set;
    } kSetters[] = {
        {"device state", [](SParts& p) { p.model.setDeviceWorkStatus(16, true); }},
        {"parameter record", [](SParts& p) { p.model.getDeviceParam().setBkgImageProgress(0, 1); }},
        {"IPC list", [](SParts& p) { p.model.getDeviceParam().getIpcList().setLastId(1); }},
        {"image library", [](SParts& p) { p.model.getDeviceParam().getImageLibInfo().setLibStatus(1); }},
        {"security", [](SParts& p) { p.model.getSecurityInfo().resetLogin(); }},
        {"board tree", [](SParts& p) { p.tree.removeSubBoard(0, 0); }},
        {"output port", [](SParts& p) { p.port.setBright(10); }},
        {"video source", [](SParts& p) { p.source.setVideoClipEnable(1); }},
        {"output group list", [](SParts& p) { p.model.newOutputGroup(0, 0); }},
        {"group colour", [](SParts& p) { p.group->colour().setFreezeScreen(1); }},
        {"group OSD", [](SParts& p) { p.group->osd().resetOsdInfo(0); }},
        {"group ports", [](SParts& p) { p.group->ports().switchCanvas(1); }},
        {"group layers", [](SParts& p) { p.group->layers().closeOGLayer(1); }},
        {"group presets", [](SParts& p) { p.group->presets().deletePresetScene(1); }},
        // Setters defined in the class bodies of the headers.
        {"start-up progress", [](SParts& p) { p.model.setStartupProgress(5); }},
        {"upgrade files", [](SParts& p) { p.model.getUpgradeFileManager().setUpgrading(true); }},
        {"parameter record's input groups", [](SParts& p) { p.model.getDeviceParam().setInputGroups({}); }},
        {"video source picture", [](SParts& p) { p.source.setHue(5); }},
        {"output port's group", [](SParts& p) { p.port.setOutputGroup(nullptr); }},
        {"group OSD subtitle", [](SParts& p) { p.group->osd().setCurSubtitleId(1); }},
        {"group split line", [](SParts& p) { p.group->ports().clearSplitLine(); }},
    };
    for (const auto& setter : kSetters) {
        // Adds the family's name to a failure message, since the failing line is the same for
        // every entry.
        SCOPED_TRACE(setter.name);
        // The whole block runs in the child, so the binding never reaches the test process and
        // each setter meets a fresh model. The bound thread has already ended, which leaves the
        // calling thread certain to be a different one. A setter that returns normally fails the
        // test, and so does an abort with another message.
        EXPECT_DEATH(
            {
                testsupport::TempDataRoot root;
                auto parts = std::make_unique<SParts>();
                std::thread loop(loopthread::bindCurrent);  // the loop's thread, bound, then gone
                loop.join();
                setter.set(*parts);
            },
            "the device model used off the main loop's thread");
    }
}
#endif

}  // namespace
