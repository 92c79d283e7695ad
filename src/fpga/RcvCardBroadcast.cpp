/*
 * Wraps payloads for the receiving cards in 0xCC frames. sendToRcv turns a port index into the
 * address the frame carries, has makeRcvCardFrameWrapper build it and posts it;
 * makeRcvCardBroadcastFrame uses the same builder but leaves the sending to its caller.
 */
#include "fpga/RcvCardBroadcast.h"

#include <cstring>

#include "platform/Log.h"

#include "core/FrameOutput.h"
#include "core/frames/FrameTypes.h"
#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputPortSimulator.h"

namespace {

constexpr uint8_t kRcvCommand = 0xCC;
constexpr size_t kDataAt = 23;
constexpr uint16_t kNetportIndexLimit = 40;

}  // namespace

FrameWrapperPtr makeRcvCardFrameWrapper(uint16_t portAddress, uint8_t value, const uint8_t* data, size_t length,
                                        uint8_t transferMode, uint8_t headerFlag, const char* name) {
    // A null pointer is accepted with length 0 and gives a frame with no payload; sendToRcv is
    // stricter and refuses null at any length.
    if ((data == nullptr && length != 0) || length > kRcvMaxData) return nullptr;
    CFpgaFrameBuilder b(kRcvCommand);
    b.interval(transferMode, true);
    b.w().put8(4, headerFlag);
    b.w().put8(5, value);
    b.w().put16(17, portAddress);
    b.w().put16(21, static_cast<uint16_t>(length));
    if (length > 0) b.w().putBytes(kDataAt, data, length);
    // The length follows the payload: the 132-byte broadcast makes a frame of 155 bytes.
    if (!b.finish(kDataAt + length)) {
        logging::error("{}: frame does not fit", "makeRcvCardFrameWrapper");
        return nullptr;
    }
    FrameWrapperPtr w = wrapFpgaFrame(b.frame(), name);
    w->controlType = FrameControlType_TRANSPARENT_RCV;
    return w;
}

void sendToRcv(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t portIdx, uint8_t value,
               const uint8_t* data, size_t length, uint8_t transferMode) {
    if (data == nullptr || length > kRcvMaxData) return;
    uint16_t address = 0;
    if (portIdx < kNetportIndexLimit) {
        COutputPortSimulator* port = tree.findNetportById(portIdx, false);
        // The backup ports are searched only when no net port has this index, so a net port wins
        // over a backup with the same index.
        if (port == nullptr) port = tree.findBackupNetportById(portIdx, false);
        if (port == nullptr) {
            logging::error("{}: can't find portIdx-{}!", "sendToRcv", portIdx);
            return;
        }
        if (port->getBoard() == nullptr) return;
        // The index only finds the port; the frame carries the port's ordinal, which is a separate
        // number.
        address = port->getPortOrdinal();
    } else if (portIdx == kRcvAllPorts) {
        address = kRcvAllPorts;
    } else {
        // Indices from 40 to 0xFFFE are dropped without a log entry.
        return;
    }
    FrameWrapperPtr w = makeRcvCardFrameWrapper(address, value, data, length, transferMode, 1, "sendToRcv");
    if (w) output.sendRawFrame(w);
}

std::list<FrameWrapperPtr> makeRcvCardBroadcastFrame() {
    // The bytes after the twelve listed are zero, and all 132 are sent.
    uint8_t data[132] = {0x06, 0x00, 0x00, 0xFF, 0xFF, 0x77, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01};
    FrameWrapperPtr w = makeRcvCardFrameWrapper(kRcvAllPorts, 0, data, sizeof(data), 2, 0, "makeRcvCardBroadcastFrame");
    if (!w) return {};
    return {w};
}

void readGammaFromRcv(const void*) {}
