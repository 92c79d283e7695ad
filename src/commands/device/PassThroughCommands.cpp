#include "commands/device/PassThroughCommands.h"
#include "commands/device/DeviceTables.h"

#include <vector>

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "core/frames/FrameChecksum.h"
#include "core/frames/PassThroughGate.h"
#include "fpga/FpgaFrameLimits.h"
#include "util/HostFrameHeader.h"

namespace {

constexpr size_t kPassOnDataLen = 11;
constexpr size_t kPanelHeadLen = 4;
constexpr size_t kPanelEntryLen = 8;
constexpr size_t kPanelTailLen = 4;
constexpr size_t kDebugSkip = 16;
constexpr size_t kRcvHeadLen = 6;

// A device frame of the 0x00A9 kind: 8-byte header (type, sub-type, total
// length, checksum with bit 7 set) and the body unchanged.
std::vector<uint8_t> passOnFrame(uint8_t subType, const uint8_t* body, size_t bodyLength) {
    std::vector<uint8_t> frame(sizeof(SArmToHostHeader) + bodyLength, 0);
    const SArmToHostHeader head{.type = 0x00A9,
                                .subType = subType,
                                .length = static_cast<uint16_t>(frame.size()),
                                .zero = 0,
                                .checksum = 0};
    wire::ByteWriter w(frame.data(), frame.size());
    w.putRecord(0, head);
    w.putBytes(sizeof(head), body, bodyLength);
    frame[kArmToHostChecksumAt] =
        static_cast<uint8_t>(calcChecksum(frame.data(), 0, static_cast<int>(frame.size())) | 0x80);
    return frame;
}

void passOnToObject10(CCommandCall& c) {
    const std::vector<uint8_t> frame = passOnFrame(1, c.p.data(), kPassOnDataLen);
    if (!c.context.sendToCommunicationObject(kPassOnObject, frame.data(), frame.size(), "localProcess")) {
        logging::warn("{}: no connection is communication object {}", c.name(), kPassOnObject);
    }
}

void passOnToFrontPanel(CCommandCall& c) {
    // The head, its entries and the tail, as the row's list read holds them.
    const std::vector<uint8_t> frame = passOnFrame(3, c.p.data(), c.p.size());
    c.context.sendToFrontPanel(frame.data(), frame.size(), "localProcess");
}

void sendFpgaDebugBytes(CCommandCall& c) {
    if (c.p.size() <= kDebugSkip) return;
    const size_t length = c.p.size() - kDebugSkip;
    if (length > kFpgaPayloadMax) {
        logging::error("{}: debug command of {} bytes, at most {} fit one FPGA frame", c.name(), length,
                       kFpgaPayloadMax);
        return;
    }
    c.context.sendFpgaDebug(c.p.data() + kDebugSkip, length);
}

void passToReceivingCards(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    if (c.p.size() < kRcvHeadLen) {
        logging::error("{}: {} payload bytes, a pass-through needs {}", c.name(), c.p.size(), kRcvHeadLen);
        return;
    }
    const uint16_t portIdx = r.get16(0);
    const uint8_t option = r.get8(2);
    const uint16_t dataLen = r.get16(4);
    const size_t carried = c.p.size() - kRcvHeadLen;
    if (dataLen > carried || dataLen > kRcvMaxData) {
        logging::error("{}: dataLen {} refused, the frame carries {} and a card frame holds {}", c.name(), dataLen,
                       carried, kRcvMaxData);
        return;
    }
    // The cards' answers name no request: one request is with them at a
    // time, and their answers go back to its sender. A request behind
    // another waits its turn (the command's context sends it when it goes
    // out) or, when its host's share of the wait is full, is refused.
    const SFrameRoute route = c.request().route;
    std::vector<uint8_t> data(c.p.begin() + kRcvHeadLen, c.p.begin() + kRcvHeadLen + dataLen);
    ICommandContext* const handed = &c.context;
    auto send = [handed, route, portIdx, option, data = std::move(data)] {
        ICommandContext& context = *handed;
        if (!context.isCommunicationObject(route, kMonitoringObject)) {
            context.pauseReceiverCapture(kRcvCapturePauseMs);
        }
        context.sendToReceivingCards(portIdx, option, data.data(), data.size());
    };
    const SReplyTarget owner = SReplyTarget::of(c.request(), c.requestId());
    c.modelView().rcvCardGate().submit(owner, std::move(send));
}

}  // namespace

// Row 0x00a901: 11 bytes in a 19-byte frame to the connection registered as
// communication object 10 (nothing when there is none).
// Row 0x00a903: a head of 4 bytes (byte 1: n), n entries of 8 bytes and 4
// more, in a frame of 16 + 8n bytes to the front-panel microcontroller.
// Row 0x00cb00: the bytes after the first 16 of the payload as one FPGA
// frame (nothing for none, refused beyond the FPGA payload area).
// Row 0x00cd00: port, option and dataLen bytes for the receiving cards, one
// request at a time (core/frames/PassThroughGate.h): the requester owns the
// route of their answers, and the receiving-card capture pauses when it goes
// out unless the requester is the monitoring peer. A frame under
// 6 payload bytes, or a dataLen beyond the frame or above one receiving-card
// frame, is refused before anything happens.
std::span<const SCommandRow> passThroughRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x00a901, .payloadLen = kPassOnDataLen, .handler = passOnToObject10, .dump = EDump::None},
        {.number = 0x00a903, .payloadLen = kPanelHeadLen, .handler = passOnToFrontPanel, .dump = EDump::None,
         .list = {.countAt = 1, .countBytes = 1, .itemSize = kPanelEntryLen, .tail = kPanelTailLen}},
        {.number = 0x00cb00, .payloadLen = kWholePayload, .handler = sendFpgaDebugBytes, .dump = EDump::None},
        {.number = 0x00cd00, .payloadLen = kWholePayload, .handler = passToReceivingCards, .dump = EDump::None},
    };
    return kRows;
}
