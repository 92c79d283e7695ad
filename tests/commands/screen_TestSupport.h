#pragma once
// The screen-state, split-line, OSD, subtitle and background-image command
// tests: every class registered, frames driven through the host parser, and
// every effect one line in order (cmdtest::CRecordingContext; answers are
// noted where they leave). Text is measured by a stand-in renderer: each
// character a square of the font's pixel size, the canvas as high as the
// display, the bitmap capped at 65500 a side.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "commands/device/DeviceCommandRegistration.h"
#include "commands/output_group/OutputGroupCommandRegistration.h"
#include "commands/output_group/OutputGroupTables.h"
#include "context_TestSupport.h"
#include "og_TestSupport.h"
#include "commands/base/HostCommand.h"
#include "core/router/FrameParser.h"
#include "core/loop/LoopDoor.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"
#include "protocol/ProtocolRegistration.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "protocol/datablocks/BlockRequest.h"
#include "support/FakeCoreServices.h"
#include "support/FakeProtocolServices.h"
#include "support/HostFrameBuilder.h"

namespace screentest {

// The effects of one frame, in order.
using EffectLines = std::vector<std::string>;

// The busy kinds these commands read and the jobs raise, and an upgrade,
// which gates none of them.
constexpr int32_t kBusyKinds[] = {EDeviceWorkStatus_SubtitleOsd, EDeviceWorkStatus_BkgImage,
                                  EDeviceWorkStatus_PictureOsd, EDeviceWorkStatus_LogoOsd,
                                  EDeviceWorkStatus_FwUpgrade};

inline void clearBusyKinds(CDeviceSimulatorHelper& model) {
    for (int32_t kind : kBusyKinds) model.setDeviceWorkStatus(kind, false);
}

class MeasuringContext : public cmdtest::CRecordingContext {
public:
    SOsdTextSize measureOsdText(const SOGOsdInfo& item) override {
        measured.push_back(item);
        const bool vertical = (item.textParam.textPictureEffectFlag & 1) != 0;
        const uint32_t side = vertical ? item.displayWidth : item.displayHeight;
        const auto pixels = static_cast<uint32_t>(side * item.textParam.fontSize / 100 * 3 / 4);
        const auto along = static_cast<uint32_t>(item.textParam.content.size()) * pixels;
        SOsdTextSize size;
        size.canvasWidth = vertical ? item.displayWidth : along;
        size.canvasHeight = vertical ? along : item.displayHeight;
        size.bitmapWidth = std::min<uint32_t>(size.canvasWidth, 65500);
        size.bitmapHeight = std::min<uint32_t>(size.canvasHeight, 65500);
        return size;
    }
    void writeFpgaParams(const SFpgaParamWrite& write) override {
        if (onFpgaWrite) onFpgaWrite();
        CRecordingContext::writeFpgaParams(write);
    }
    std::vector<SOGOsdInfo> measured;
    std::function<void()> onFpgaWrite;  // called as each write goes out
};

class ScreenCommandTest : public ::testing::Test {
protected:
    ScreenCommandTest() {
        parser.setFrameSetup([this](CBaseFrame& frame) { cmdtest::handFrameParts(frame, core, context, protocol); });
        registerProtocolFrameClasses();
        registerDeviceCommandClasses();
        registerOutputGroupCommandClasses();
        core.onSendRaw = [this](const FrameWrapperPtr& answer) {
            answers.push_back(std::vector<uint8_t>(answer->data, answer->data + answer->bufferSize));
            context.lines.push_back("answer " + std::to_string(statusOf(answers.back())));
        };
        reset();
    }
    ~ScreenCommandTest() override { reset(); }

    // The case's model, the context's.
    CDeviceSimulatorHelper& model() { return context.model(); }

    void reset() {
        carryOutModelEffects(unwiredModelServiceDefaults(), model().clearOutputGroups());
        clearBusyKinds(model());
        model().resetMeasuringColorSpace();
        model().outputGroupIds().reset();
        model().getDeviceParam().setDeviceMode(0);
    }

    // Groups 0 and 1 as the two canvases of one screen, as on a fresh device.
    void doubleCanvas() { model().initDoubleCanvasGroups(); }
    COutputGroup& group(uint8_t index) { return *model().getOutputGroup(index); }

    // Sends one frame (request id 0x1234); the answers it got. Flag 0x04
    // asks for the immediate answer.
    std::vector<std::vector<uint8_t>> send(uint32_t number, const std::vector<uint8_t>& payload, uint8_t flags = 0x04) {
        answers.clear();
        context.lines.clear();
        ogtest::parseHostCommand(parser, static_cast<uint16_t>(number >> 8), static_cast<uint8_t>(number), payload,
                                 flags);
        return answers;
    }
    // The effects of the last frame, in order.
    const std::vector<std::string>& lines() const { return context.lines; }

    static int statusOf(const std::vector<uint8_t>& answer) {
        return answer.size() >= 22 ? answer[20] | answer[21] << 8 : -1;
    }

    // One group's entry of a data block built now, from `from` of the
    // entry on.
    std::vector<uint8_t> groupEntry(uint16_t code, uint8_t groupIdx, size_t length) {
        std::vector<uint8_t> request(18, 0);
        request.push_back(1);
        request.push_back(groupIdx);
        std::vector<uint8_t> block(16384, 0);
        const uint32_t n = CArmToHostAnswer::buildDataBlock(cmdtest::blockRequestOf(model(), code, request),
                                                            block.data(), static_cast<uint32_t>(block.size()));
        if (n < 32 + length) return {};
        return std::vector<uint8_t>(block.begin() + 32, block.begin() + 32 + static_cast<long>(length));
    }

    // One image's entry of the group's image block.
    std::vector<uint8_t> imageEntry(uint8_t groupIdx, uint8_t id) {
        std::vector<uint8_t> request(26, 0);
        request[18] = groupIdx;
        request[22] = 1;
        request[24] = id;
        std::vector<uint8_t> block(4096, 0);
        const uint32_t n = CArmToHostAnswer::buildDataBlock(cmdtest::blockRequestOf(model(), DB_OGImage, request),
                                                            block.data(), static_cast<uint32_t>(block.size()));
        if (n < 32 + 304) return {};
        return std::vector<uint8_t>(block.begin() + 32, block.begin() + n);
    }

    // The loop the jobs a case runs are handed: at once, as the context's.
    CInlineLoopDoor jobLoop;
    testsupport::FakeCoreServices core;
    testsupport::FakeProtocolServices protocol;
    MeasuringContext context;
    CHtaParser parser;
    std::vector<std::vector<uint8_t>> answers;
};

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

}  // namespace screentest
