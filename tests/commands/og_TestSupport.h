#pragma once
// The output-group command tests: every class registered, host frames
// driven through the host parser, answers, saves, uploads and FPGA writes
// recorded in one ordered list, jobs and preset-cycling calls recorded by
// the fakes. The model is the case's own (the context's); each test starts
// from the groups it builds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "commands/device/DeviceCommandRegistration.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "context_TestSupport.h"
#include "commands/base/HostCommand.h"
#include "core/router/FrameParser.h"
#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "protocol/ProtocolRegistration.h"
#include "support/FpgaDriver.h"
#include "support/FakeCoreServices.h"
#include "support/FakeModelServices.h"
#include "support/FakePostChangeServices.h"
#include "support/FakeProtocolServices.h"
#include "support/HostFrameBuilder.h"

namespace ogtest {


inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A layer list: the 24-byte header, then the entries as given.
inline std::vector<uint8_t> layerList(uint8_t group, uint8_t isLayerIdx, uint32_t subblockLen, uint32_t layerCnt,
                                      const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> p(24, 0);
    p[0] = group;
    p[4] = isLayerIdx;
    put32(p, 8, subblockLen);
    put32(p, 20, layerCnt);
    for (const auto& e : entries) p.insert(p.end(), e.begin(), e.end());
    return p;
}

// An entry of `size` bytes naming a layer, with bytes set at offsets.
inline std::vector<uint8_t> entry(size_t size, uint32_t layer, std::vector<std::pair<size_t, uint8_t>> bytes = {}) {
    std::vector<uint8_t> e(size, 0);
    put32(e, 0, layer);
    for (auto [at, v] : bytes) e.at(at) = v;
    return e;
}

// Drives one host frame through the parser: request id 0x1234, target 0.
inline void parseHostCommand(CHtaParser& parser, uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload,
                             uint8_t flags) {
    const std::vector<uint8_t> bytes = testsupport::buildCommandFrame(mainType, sub, payload, flags);
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    wrapper->channelType = FrameChannelType_HTA_LAN;
    parser.parse(wrapper);
}

// A job's links with its frames to `output`, where the router takes them
// with the answers.
template <typename Links>
Links sendingTo(Links links, IFrameOutput& output) {
    links.output = &output;
    return links;
}

class OGCommandTest : public ::testing::Test {
protected:
    OGCommandTest() {
        context.handRecorders(&post, &post);
        context.effects = &modelServices;
        context.core = &core;
        parser.setFrameSetup([this](CBaseFrame& frame) { cmdtest::handFrameParts(frame, core, context, protocol); });
        registerProtocolFrameClasses();
        registerDeviceCommandClasses();
        registerOutputGroupCommandClasses();
        context.output = &core;  // the frames the context sends itself, with the answers
        core.onSendRaw = [this](const FrameWrapperPtr& answer) {
            answers.push_back(std::vector<uint8_t>(answer->data, answer->data + answer->bufferSize));
            post.note("answer");
        };
        reset();
    }
    ~OGCommandTest() override { reset(); }
    // The case's model, the context's.
    CDeviceSimulatorHelper& model() { return context.model(); }
    // No groups, so no open batches (the driver's), no switch running.
    void reset() {
        carryOutModelEffects(modelServices, model().clearOutputGroups());
        testsupport::fpgaDriver().dropAllBatches();
        model().setDeviceWorkStatus(EDeviceWorkStatus_CanvasSwitch, false);
    }

    // Sends one class-0x10 frame (request id 0x1234); the answers it got.
    std::vector<std::vector<uint8_t>> send(uint16_t mainType, uint8_t sub, const std::vector<uint8_t>& payload,
                                           uint8_t flags = 0) {
        answers.clear();
        parseHostCommand(parser, mainType, sub, payload, flags);
        return answers;
    }

    // A group in the list, reset, with the nine default layers.
    COutputGroup* addGroup(uint8_t index, uint8_t canvasType = 0) {
        COutputGroup* g = model().addOutputGroup(index, 1, canvasType);
        g->initDefaultLayout();
        return g;
    }
    // Links two groups as a valid double canvas in the given canvas mode.
    static void pair(COutputGroup& a, COutputGroup& b, uint8_t canvasMode = 0) {
        for (auto [x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            x->ports().setDoubleCanvasValid(1);
            x->ports().setDoubleCanvasMapCanvas(y->identity().getGroupIdx());
            x->ports().setDoubleCanvasMode(canvasMode);
        }
    }
    std::vector<int32_t> layerIds(const COutputGroup& g) const {
        std::vector<int32_t> ids;
        for (const SOGLayerInfo& l : g.layers().getOGLayers()) ids.push_back(int32_t{l.layerId});  // packed: by value
        return ids;
    }
    std::vector<testsupport::FakePostChangeServices::FpgaWrite> writes() const { return post.fpgaWrites(); }
    // Saves, uploads, FPGA writes and answers in their order.
    std::vector<std::string> lines() const { return post.trace(); }
    bool hasLine(const std::string& line) const {
        const std::vector<std::string> all = post.trace();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    // The loop the jobs a case runs are handed: at once, as the context's.
    CInlineLoopDoor jobLoop;
    testsupport::FakeCoreServices core;
    testsupport::FakeModelServices modelServices;
    testsupport::FakePostChangeServices post;
    testsupport::FakeProtocolServices protocol;
    cmdtest::CServiceForwardingContext context;
    CHtaParser parser;
    std::vector<std::vector<uint8_t>> answers;
};

}  // namespace ogtest
