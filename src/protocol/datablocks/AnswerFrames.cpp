// Frames the data-block builder sends outside the read command: host-format
// frames to the cascade (the brightness broadcast) and the 0x00FB fragments
// of a quick-file read.

#include <cstring>

#include "core/frames/FrameChecksum.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "protocol/AnswerSink.h"
#include "protocol/datablocks/ArmToHostAnswer.h"
#include "util/HostFrameHeader.h"
#include "util/Wire.h"

namespace {

// Must equal kFragmentHeadLen in the class: fragmentedSize() announces the wire size with that
// constant while fragmentFrame() lays out frames with this one.
constexpr size_t kFragmentHeaderLen = 26;
// The short host header and the 16-bit brightness word that follows it.
constexpr size_t kAutoBrightFrameLen = 18;

}  // namespace

namespace {

// The route names no descriptor: the output manager names the line's.
void sendFrameToLine(IFrameOutput& output, std::vector<uint8_t> bytes, const std::string& debugName,
                     int32_t channelType) {
    // The senders below do no check of their own: a null or zero-length frame arrives here as an
    // empty vector and is dropped before a wrapper is made.
    if (bytes.empty()) return;
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
    wrapper->channelType = channelType;
    wrapper->debug = debugName;
    sendAnswerFrame(output, wrapper);
}

// Null gives an empty vector whatever the length says, which sendFrameToLine() then drops.
std::vector<uint8_t> copyOf(const uint8_t* frame, size_t length) {
    return frame != nullptr ? std::vector<uint8_t>(frame, frame + length) : std::vector<uint8_t>{};
}

}  // namespace

void CArmToHostAnswer::sendHostFrameToCascade(IFrameOutput& output, const uint8_t* frame, size_t length,
                                              const std::string& debugName) {
    std::vector<uint8_t> bytes = copyOf(frame, length);
    // A frame too short to hold the checksum byte goes out unchanged instead of being written past
    // its end.
    if (bytes.size() > kHostChecksumAt) {
        // The sum runs over the whole frame, this byte included, so a value left from before must
        // be cleared first. The top bit is then forced on: a sum of 0x12 is stored as 0x92, and a
        // sum of 0 as 0x80. Only the copy changes, not the caller's frame.
        bytes[kHostChecksumAt] = 0;
        bytes[kHostChecksumAt] =
            static_cast<uint8_t>(calcChecksum(bytes.data(), 0, static_cast<int>(bytes.size())) | 0x80);
    }
    sendFrameToLine(output, std::move(bytes), debugName, FrameChannelType_ATMMC_UART);
}

void CArmToHostAnswer::sendFrameToCascade(IFrameOutput& output, const uint8_t* frame, size_t length,
                                          const std::string& debugName) {
    sendFrameToLine(output, copyOf(frame, length), debugName, FrameChannelType_ATMMC_UART);
}

void CArmToHostAnswer::sendFrameToFrontPanel(IFrameOutput& output, const uint8_t* frame, size_t length,
                                             const std::string& debugName) {
    sendFrameToLine(output, copyOf(frame, length), debugName, FrameChannelType_ATFM_UART);
}

void CArmToHostAnswer::sendAutoBright(IFrameOutput& output, const CDeviceSimulator& tree) {
    // Without a main board there is no brightness to report, so nothing is broadcast.
    const CMainBoardSimulator* main = tree.getMainBoard(true);
    if (main == nullptr) return;
    // A host-format frame 0x0056 to every cascaded device (target 0xFFFF).
    SHostFrameHeader head{};
    head.mainType = 0x0056;
    head.length = static_cast<uint16_t>(kAutoBrightFrameLen);
    head.targetIndex = 0xFFFF;
    uint8_t frame[kAutoBrightFrameLen] = {};
    wire::ByteWriter w(frame, sizeof(frame));
    // The checksum is left at zero here because sendHostFrameToCascade() fills it in once header
    // and word are in place.
    w.putRecord(0, head);
    w.put16(kShortHostHeaderLen, main->getAutoBrightInfo());
    sendHostFrameToCascade(output, frame, sizeof(frame), "sendAutoBright");
}

FrameWrapperPtr CArmToHostAnswer::fragmentFrame(uint8_t subCmd, const uint8_t* chunk, size_t chunkLength,
                                                size_t index, size_t count, uint32_t total, uint16_t requestId,
                                                const SFrameRoute& route) {
    // A full chunk of 1400 bytes makes a frame of 1426. The length field is 16 bits wide, so a
    // chunk may hold at most 65509 bytes.
    const size_t length = chunkLength + kFragmentHeaderLen;
    std::vector<uint8_t> frame(length, 0);
    // The answer header without its checksum (byte 7 stays 0).
    SArmToHostHeader head{};
    head.type = 0x00FB;
    head.subType = subCmd;
    head.length = static_cast<uint16_t>(length);
    wire::ByteWriter w(frame);
    w.putRecord(0, head);
    // The fragment fields follow the answer header: total at 8, count at 12, index at 14, request
    // id at 16. Bytes 18 to 25 keep the zeros the vector was filled with, and the chunk starts at
    // 26.
    w.put32(8, total);
    w.put16(12, static_cast<uint16_t>(count));
    w.put16(14, static_cast<uint16_t>(index));
    w.put16(16, requestId);
    w.putBytes(kFragmentHeaderLen, chunk, chunkLength);
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(frame.data(), static_cast<int64_t>(frame.size()));
    wrapper->route = route;
    wrapper->channelType = FrameChannelType_ATH_LAN;
    wrapper->debug = "framingHeader";
    return wrapper;
}
