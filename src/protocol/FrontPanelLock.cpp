#include "protocol/FrontPanelLock.h"

#include <memory>

#include "platform/Log.h"

#include "core/FrameOutput.h"
#include "core/frames/FrameWrapper.h"

std::array<uint8_t, 9> CArmToFrontFrame0040::buildFrame(bool lock) {
    std::array<uint8_t, 9> frame = {0x40, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(lock ? 1 : 0)};
    unsigned sum = 0;
    for (uint8_t b : frame) sum += b;
    frame[7] = static_cast<uint8_t>((sum & 0xFF) | 0x80);
    return frame;
}

void CArmToFrontFrame0040::lockFrontPanel(IFrameOutput& output, bool lock) {
    const auto bytes = buildFrame(lock);
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The front-panel microcontroller's line: the RS-232 channel type has
    // no transport, so a frame sent there would never reach the panel. The
    // output manager fills in the line's descriptor.
    wrapper->channelType = FrameChannelType_ATFM_UART;
    wrapper->controlType = FrameControlType_UPGRADE_ATFA_RS232;
    wrapper->debug = "lockFrontPanel";
    logging::info("CArmToFrontFrame0040: lock/unlock front panel: {} {}", lock ? 1 : 0, frameWrapperToString(wrapper));
    output.sendRawFrame(wrapper);
}
