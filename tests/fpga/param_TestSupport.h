#pragma once
// The fixture of the parameter-block driver tests: no running loop (the
// driver's loop calls run inline), recorded pauses instead of sleeps, every
// output thread's frames recorded, and a chassis with two net-port boards
// and an input board; on a model of the case's own (ParamLink), or on the
// one a suite hands it (the app suite's, the installed model).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "output_TestSupport.h"
#include "core/mainloop/Libevent.h"
#include "core/loop/LoopDoor.h"
#include "core/output/OutputManager.h"
#include "core/output/Recorder.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/FrameSender.h"
#include "model/ModelServices.h"
#include "model/group_TestSupport.h"
#include "support/OwnModel.h"
#include "support/TempDataRoot.h"

namespace paramtest {

using Bytes = std::vector<uint8_t>;

// The FPGA frame inside a LAN wrapper (after the 32-byte raw header).
inline Bytes fpgaBytes(const FrameWrapperPtr& w) {
    if (!w || w->bufferSize < 32) return {};
    return Bytes(w->data + 32, w->data + w->bufferSize);
}

inline uint16_t batchNumber(const FrameWrapperPtr& w) {
    const Bytes b = fpgaBytes(w);
    return b.size() > 20 ? static_cast<uint16_t>(b[19] | b[20] << 8) : 0xFFFF;
}

inline uint8_t command(const FrameWrapperPtr& w) {
    const Bytes b = fpgaBytes(w);
    return b.size() > 16 ? b[16] : 0xFF;
}

// The fixture on the model it is handed: the driver's model and the
// chassis's tree.
struct ParamLinkFixture : ::testing::Test {
    ParamLinkFixture(CDeviceSimulatorHelper& state, CDeviceSimulator& tree) : model(state), chassis(tree) {}

    CDeviceSimulatorHelper& model;
    testsupport::TempDataRoot root;
    CInlineLoopDoor loop;
    std::mutex pauseMutex;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void()> onPause;  // runs inside a pause (a model change meanwhile)
    // Where the driver's preview lists go: the fake a case hands in `to`
    // (none: the unwired default).
    struct PreviewLists final : IPreviewListSender {
        IPreviewListSender* to = nullptr;
        void sendPreviewList(EPreviewList list) override {
            (to != nullptr ? *to : unwiredPreviewListSender()).sendPreviewList(list);
        }
    } previews;
    // The test's own driver: the fixture's model, the suite's router, the
    // preview lists above, recorded pauses.
    CFpgaParamLink driver{{.model = &model,
                           .reactions = &model,
                           .loop = &loop,
                           .previews = &previews,
                           .output = &fpgatest::router(),
                           .sleeper = [this](std::chrono::milliseconds d) {
                               {
                                   std::lock_guard<std::mutex> lock(pauseMutex);
                                   pauses.push_back(d);
                               }
                               if (onPause) onPause();
                           }}};
    linkstest::WrapperRecorder sent;
    grouptest::Chassis chassis;

    void SetUp() override {
        carryOutModelEffects(unwiredModelServiceDefaults(), model.clearOutputGroups());
        fpgatest::outputManager().setSender([this](const FrameWrapperPtr& f) { sent.add(f); });
        drain();  // what earlier tests left in the output threads
    }
    void TearDown() override {
        fpgatest::restoreLinkSender();
        carryOutModelEffects(unwiredModelServiceDefaults(), model.clearOutputGroups());
    }

    // Everything sent so far: a marker goes out after it on each FPGA path
    // and the frames before the markers are returned in order.
    std::vector<FrameWrapperPtr> drain() {
        for (int32_t channel : {0, kSFrameChannelSpi}) {
            SFrame f;
            std::memset(&f, 0, sizeof(f));
            f.slot = 0x00F0;
            f.boardType = 0xF0;
            f.channel = channel;
            f.controlType = -1;
            f.queueWord = 1;
            f.sendFlag = 1;
            f.payloadLen = 24;
            sendFrameList(fpgatest::router(), {wrapFpgaFrame(f, "marker")});
        }
        {
            SFrame f;
            std::memset(&f, 0, sizeof(f));
            f.slot = 0x00F0;
            f.boardType = 0xF0;
            f.controlType = kSFrameControlVideoMcu;
            f.channel = kSFrameChannelSpi;
            f.queueWord = 1;
            f.sendFlag = 1;
            f.payloadLen = 25;
            sendSFrameWrapper(fpgatest::router(), f, "marker");  // the video microcontroller's line
        }
        std::vector<FrameWrapperPtr> out;
        for (int i = 0; i < 500; ++i) {
            out = sent.frames();
            size_t markers = 0;
            for (const auto& w : out) markers += w->debug == "marker" ? 1 : 0;
            if (markers >= 3) break;
            sent.waitFor(out.size() + 1, 20);
        }
        sent.clear();
        std::erase_if(out, [](const FrameWrapperPtr& w) { return w->debug == "marker"; });
        return out;
    }

    static std::vector<std::string> labels(const std::vector<FrameWrapperPtr>& frames) {
        std::vector<std::string> out;
        for (const auto& w : frames) out.push_back(w->debug);
        return out;
    }
    static size_t countOf(const std::vector<FrameWrapperPtr>& frames, const std::string& label) {
        size_t n = 0;
        for (const auto& w : frames) n += w->debug == label ? 1 : 0;
        return n;
    }
    std::vector<std::chrono::milliseconds> takePauses() {
        std::lock_guard<std::mutex> lock(pauseMutex);
        auto out = pauses;
        pauses.clear();
        return out;
    }
};

// The case's own model, a base so that it is built before the fixture on it
// and goes after it.
struct OwnModelFirst {
    testsupport::OwnModel own;
};

// On a model of the case's own.
struct ParamLink : OwnModelFirst, ParamLinkFixture {
    ParamLink() : ParamLinkFixture(own.state, own.tree) {}
};

}  // namespace paramtest
