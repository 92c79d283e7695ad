/*
 * Turns SFrame records into frame wrappers and passes them to the output it is given. The channel
 * type is chosen first, then convert copies the routing fields and lays out the bytes for that
 * channel. Single frames go out raw, while several frames in a list travel as one serial frame.
 * Nothing is kept between calls.
 */
#include "fpga/FrameSender.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"

#include "core/FrameOutput.h"
#include "core/mainloop/Libevent.h"
#include "core/output/OutputFrame.h"
#include "core/links/FpgaLanLink.h"

namespace {

constexpr size_t kLanMinimumFrame = 32;

bool keepsChipIndex(uint8_t boardType) { return boardType == 0xF0 || boardType == 0xF1 || boardType == 0x90; }

// Steps 1 to 5 of the conversion with the channel type already chosen.
FrameWrapperPtr convert(const SFrame& frame, const char* name, int32_t channelType) {
    // A longer payloadLen is cut to kFpgaPayloadMax without a log entry, which also keeps the
    // reads below inside that bound.
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    // The payload area bounds what a builder can hand over.
    const size_t payloadLen = std::min<size_t>(frame.payloadLen, kFpgaPayloadMax);
    wrapper->channelType = channelType;
    wrapper->slot = frame.slot;
    wrapper->boardType = frame.boardType;
    // For other board types the caller's chip index is dropped and 0 is sent.
    wrapper->chipIdx = keepsChipIndex(frame.boardType) ? frame.chipIdx : 0;
    if (channelType == FrameChannelType_ATF_LAN) {
        // The minimum applies to the payload alone, before the header is added: 10 bytes become 32
        // plus kRawHeaderSize, while 100 stay 100 plus the header. The memset makes the padding
        // zero.
        const size_t length = std::max(payloadLen, kLanMinimumFrame) + kRawHeaderSize;
        auto bytes = std::make_unique<uint8_t[]>(length);
        std::memset(bytes.get(), 0, length);
        CLibevent::getRawEthernetHeader(bytes.get());
        std::memcpy(bytes.get() + kRawHeaderSize, frame.payload, payloadLen);
        wrapper->setData(bytes.get(), static_cast<int64_t>(length));
    } else {
        wrapper->setData(frame.payload, static_cast<int64_t>(payloadLen));
    }
    wrapper->interval = static_cast<uint32_t>(frame.interval);
    wrapper->controlType = frame.controlType;
    wrapper->queueMode = frame.queueWord;
    wrapper->debug = name != nullptr ? name : "";
    return wrapper;
}

}  // namespace

void sendSFrameWrapper(IFrameOutput& output, const SFrame& frame, const char* name) {
    int32_t channelType = FrameChannelType_ATF_LAN;
    // A known control type outranks the channel: a VideoMcu frame goes to the UART even if its
    // channel is SPI. LAN remains only for a non-SPI frame with an unknown control type.
    if (frame.channel == kSFrameChannelSpi || frame.controlType != FrameControlType_UNKNOWN) {
        if (frame.controlType == FrameControlType_UNKNOWN) channelType = FrameChannelType_ATF_SPI;
        else if (frame.controlType == kSFrameControlVideoMcu) channelType = FrameChannelType_ATMMV_UART;
        else channelType = FrameChannelType_UNKNOW;
    }
    output.sendRawFrame(convert(frame, name, channelType));
}

// Here the channel alone picks the route; the control type is copied into the wrapper but does not
// change it.
FrameWrapperPtr wrapFpgaFrame(const SFrame& frame, const char* name) {
    const int32_t channelType = frame.channel == kSFrameChannelSpi ? FrameChannelType_ATF_SPI : FrameChannelType_ATF_LAN;
    return convert(frame, name, channelType);
}

void postOutputFrame(IFrameOutput& output, const std::shared_ptr<COutputBaseFrame>& frame) {
    if (frame) output.sendOutputFrame(frame);
}

void sendFrameList(IFrameOutput& output, const std::list<FrameWrapperPtr>& frames) {
    // Null entries are removed before counting, so a list of one frame and one null is sent raw,
    // not as a serial frame.
    std::list<FrameWrapperPtr> present;
    for (const FrameWrapperPtr& frame : frames) {
        if (frame) present.push_back(frame);
    }
    if (present.empty()) return;
    if (present.size() == 1) {
        output.sendRawFrame(present.front());
        return;
    }
    auto serial = std::make_shared<COutputSerialFrame>(present);
    serial->setCompositeId(0);
    postOutputFrame(output, serial);
}

void sendFpgaDebugCmd(IFrameOutput& output, const uint8_t* data, uint16_t length) {
    // Length is checked here because convert would shorten the command instead of refusing it.
    // Null data is refused even with length 0.
    if (data == nullptr || length > kFpgaPayloadMax) {
        logging::error("{}: frame length {} out of range", "sendFpgaDebugCmd", length);
        return;
    }
    SFrame frame;
    // Slot, board type and chip index are not set below, so they stay 0 from this.
    std::memset(&frame, 0, sizeof(frame));
    frame.interval = 2;
    frame.channel = 0;
    frame.queueWord = 1;
    frame.controlType = FrameControlType_UNKNOWN;
    frame.payloadLen = length;
    frame.sendFlag = 1;
    std::memcpy(frame.payload, data, length);
    sendSFrameWrapper(output, frame, "sendFpgaDebugCmd");
}
