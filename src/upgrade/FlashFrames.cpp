/*
 * Builds flash operations as bytes and sends them down one of two paths. One packs an operation
 * into a fixed head with its data, and another step puts a microcontroller frame around such a
 * payload. The three senders for the microcontrollers share one helper that frames the payload and
 * hands it to the output, differing in channel, control type and log name. The FPGA path builds no
 * frame: it reads the same head back and passes the fields on as call arguments, so both sides
 * must agree on the offsets.
 */
#include "upgrade/FlashFrames.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/Log.h"

#include "core/FrameOutput.h"
#include "core/frames/FrameChecksum.h"
#include "core/frames/FrameTypes.h"
#include "core/frames/FrameWrapper.h"
#include "fpga/FlashAudioFrames.h"
#include "util/Wire.h"

namespace {

constexpr uint8_t kFlashCommand = 6;
constexpr size_t kFrameHead = 8;
constexpr size_t kFrameBuffer = 16 * 1024;

void sendFlashFrame(IFrameOutput& output, uint16_t payloadLength, const uint8_t* payload, FrameChannelType channel,
                    FrameControlType control, const char* name) {
    if (payload == nullptr) return;
    const std::vector<uint8_t> frame = buildFlashOpFrame(payload, payloadLength);
    // An empty vector is how the builder refuses a payload, so nothing goes out.
    if (frame.empty()) {
        logging::error("{}: a payload of {} bytes does not fit a frame", name, payloadLength);
        return;
    }
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(frame.data(), static_cast<int64_t>(frame.size()));
    wrapper->channelType = channel;
    wrapper->controlType = control;
    wrapper->debug = name;
    logging::debug("{} operation: {}", name, frameWrapperToString(wrapper));
    output.sendRawFrame(wrapper);
}

}  // namespace

std::vector<uint8_t> buildFlashOpPayload(const SFlashOp& op, const uint8_t* data, size_t dataLength, uint32_t crc) {
    // The mask comes before the cap: a length of 0x10100 gives 256 data bytes, while the head
    // still carries the full value.
    const size_t body = op.operation == SFlashOp::kCheck ? 4 : std::min<size_t>(op.length & 0xFFFF, SFlashOp::kMaxData);
    // Zero-filling matters: head bytes 4, 5 and 8 to 13 are never set below, and data shorter than
    // the body leaves zeros behind it.
    std::vector<uint8_t> p(SFlashOp::kHeadLength + body, 0);
    wire::store16(&p[0], op.slot);
    p[2] = op.boardType;
    p[3] = op.selection;
    p[6] = op.target;
    p[7] = op.chipIdx;
    p[14] = op.operation;
    wire::store32(&p[15], op.address);
    wire::store32(&p[19], op.length);
    if (op.operation == SFlashOp::kCheck) {
        wire::store32(&p[23], crc);
    } else if (data != nullptr) {
        std::memcpy(&p[23], data, std::min(dataLength, body));
    }
    return p;
}

std::vector<uint8_t> buildFlashOpFrame(const uint8_t* payload, uint16_t payloadLength) {
    // The largest payload is 16384 - 8 = 16376 bytes, so the total always fits the 16-bit length
    // field.
    if (payload == nullptr || payloadLength + kFrameHead > kFrameBuffer) return {};
    std::vector<uint8_t> frame(payloadLength + kFrameHead, 0);
    frame[0] = kFlashCommand;
    // Counts the head too: a 279-byte payload gives 287.
    wire::store16(&frame[3], static_cast<uint16_t>(frame.size()));
    std::memcpy(&frame[kFrameHead], payload, payloadLength);
    // Must come last: the sum covers the whole frame, with this byte still zero.
    frame[7] = static_cast<uint8_t>(calcChecksum(frame.data(), 0, static_cast<int>(frame.size())) | 0x80);
    return frame;
}

void OpFrontPanelFlash(IFrameOutput& output, uint16_t payloadLength, const uint8_t* payload) {
    sendFlashFrame(output, payloadLength, payload, FrameChannelType_ATFM_UART, FrameControlType_UPGRADE_ATFA_RS232,
                   "OpFrontPanelFlash");
}

void OpPowerBoardFlash(IFrameOutput& output, uint16_t payloadLength, const uint8_t* payload) {
    sendFlashFrame(output, payloadLength, payload, FrameChannelType_ATPower_UART, FrameControlType_UPGRADE_ATPower_UART,
                   "OpPowerBoardFlash");
}

void OpMainArmBoardFlash(IFrameOutput& output, uint16_t payloadLength, const uint8_t* payload) {
    sendFlashFrame(output, payloadLength, payload, FrameChannelType_ATMMC_UART, FrameControlType_UPGRADE_ATFA_RS232,
                   "OpMainArmBoardFlash");
}

void flashThroughFpga(IFrameOutput& output, const CDeviceSimulator& tree, const uint8_t* payload, size_t length) {
    if (payload == nullptr || length < SFlashOp::kHeadLength) return;
    wire::ByteReader r(payload, length);
    const uint8_t op = r.get8(14);
    uint8_t fpgaOp = 0;
    // The two code sets overlap: 134 is a 1024-byte write in the payload but a 256-byte write for
    // the FPGA.
    switch (op) {
        case SFlashOp::kCheck: fpgaOp = 135; break;
        case SFlashOp::kErase: fpgaOp = 50; break;
        case SFlashOp::kRead256: fpgaOp = 86; break;
        case SFlashOp::kWrite256: fpgaOp = 134; break;
        default: break;
    }
    // The FPGA reads 256 data bytes for a write and 4 for a check: only
    // payloads that carry them are passed on.
    const size_t need = op == SFlashOp::kWrite256 ? 256 : (op == SFlashOp::kCheck ? 4 : 0);
    // A write needs 23 + 256 = 279 bytes, a check 27, others just the head.
    if (length < SFlashOp::kHeadLength + need) {
        logging::error("flashThroughFpga: operation {} with {} bytes, nothing sent", op, length);
        return;
    }
    const uint32_t interval = (op == SFlashOp::kCheck || op == SFlashOp::kWrite256) ? 10 : 0;
    sLowUpgrade(output, tree, r.get16(0), r.get8(2), 1, r.get8(7), fpgaOp, r.get32(15), r.get32(19),
                need != 0 ? payload + SFlashOp::kHeadLength : nullptr, interval);
}
