#include "core/router/FrameParser.h"

#include "platform/Log.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/frames/BaseFrameFactory.h"
#include "core/logging/LogBudget.h"
#include "core/loop/LoopHoldMeter.h"
#include "util/HostFrameHeader.h"
#include "platform/Locks.h"

CLogBudget& CAbstractParser::createFailureLog() {
    // A device or a host sending frames of no known class at full speed
    // writes a few lines a second, then one line with the count.
    static CLogBudget budget(CLogBudget::kNoiseLinesPerSecond);
    return budget;
}

BaseFramePtr CAbstractParser::getFrameObject(const FrameWrapperPtr& frame) {
    const std::string name = CBaseFrameFactory::getFrameClassName(frame);
    auto it = m_frames.find(name);
    if (it != m_frames.end()) return it->second;
    BaseFramePtr object = name.empty() ? nullptr : CBaseFrameFactory::createFrame(frame);
    if (!object) {
        logBudgeted(createFailureLog(), logging::Level::error, "Failed to create frame: {}", name);
        return nullptr;
    }
    if (m_setup) m_setup(*object);
    m_frames.emplace(name, object);
    return object;
}

namespace {

// The loop hold meter's name of a frame's class: "host command 0x001C01",
// "FPGA frame 0x2A", else the class name itself.
std::string frameHoldDetail(const std::string& className) {
    if (const std::optional<uint32_t> number = hostCommandNumber(className)) {
        char text[32];
        std::snprintf(text, sizeof text, "host command 0x%06X", static_cast<unsigned>(*number));
        return text;
    }
    static constexpr std::string_view kFpgaPrefix = "CFpgaToArmFrame";
    if (className.compare(0, kFpgaPrefix.size(), kFpgaPrefix) == 0) {
        std::string text = "FPGA frame 0x" + className.substr(kFpgaPrefix.size());
        for (size_t i = 13; i < text.size(); ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        return text;
    }
    return className;
}

}  // namespace

void CAbstractParser::processAndSend(const BaseFramePtr& object) {
    if (loophold::metering()) loophold::noteDetail(frameHoldDetail(object->getClassName()));
    for (const FrameWrapperPtr& answer : object->process()) object->sendFrame(answer);
}

void CAbstractParser::parse(const FrameWrapperPtr& frame) {
    if (!frame) return;
    platform::ScopedClaim claim(m_frameClaim);
    BaseFramePtr object = getFrameObject(frame);
    if (!object) return;
    object->setFrame(frame);
    if (object->isReady() && object->isComplete()) processAndSend(object);
}

void CFtaParser::parse(const FrameWrapperPtr& frame) { CAbstractParser::parse(frame); }

CHtaParser::~CHtaParser() { logging::info("~CHtaParser"); }

void CHtaParser::forgetRoute(const SFrameRoute& key) {
    platform::ScopedClaim claim(m_frameClaim);
    m_slices.removeRoute(key);
}

bool CHtaParser::isEarlyBasicInfoRead(const _stFrameWrapper& frame) {
    if (frame.channelType != FrameChannelType_HTA_LAN || frame.data == nullptr || frame.bufferSize < 10) return false;
    const uint8_t* d = frame.data;
    // The block code follows the header (16 bytes, or 48 with the long
    // header) at payload offset 6; a long header's target bitmap is not it.
    const int64_t headerLen = hostHeaderLength(d[kHostFlagsAt]);
    if (frame.bufferSize <= headerLen + 8) return false;
    return d[0] == 0x01 && d[1] == 0x00 && d[2] == 0x00 && d[headerLen + 6] == 0x60 && d[headerLen + 7] == 0x00;
}

void CHtaParser::parse(const FrameWrapperPtr& frame) {
    if (!frame || frame->data == nullptr) return;
    // Whatever a host frame makes the service log spends its sender's budget:
    // a network host's by its address, a serial line's by its channel.
    const logging::InputScope input(frame->sourceAddress != 0 ? logging::InputSource::address(frame->sourceAddress)
                                                              : logging::InputSource::channel(frame->channelType));
    platform::ScopedClaim claim(m_frameClaim);
    if (frame->bufferSize > static_cast<int64_t>(kHostFlagsAt) && (frame->data[kHostFlagsAt] & kHostFlagSlice)) {
        if (!m_slices.addSlice(frame)) return;
    }
    BaseFramePtr object = getFrameObject(frame);
    if (!object) return;
    object->setFrame(frame);
    if (object->isReady() || isEarlyBasicInfoRead(*frame)) {
        if (object->isComplete()) processAndSend(object);
    }
}
