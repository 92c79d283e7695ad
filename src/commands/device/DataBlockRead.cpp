/*
 * Answers a host's request for one data block. isReady() holds the read back until the parameters
 * are ready or a grace period is over. localProcess() then has the block built into a buffer and
 * wraps the bytes in one frame or in several fragments, sent along the route the request came by.
 * Both forms copy the block into frames of their own, so the buffer can go when the call ends.
 */
#include "commands/device/DataBlockRead.h"

#include <cstring>

#include "platform/Log.h"

#include "commands/base/HostCommand.h"
#include "model/DeviceModel.h"
#include "protocol/ArmToHost.h"
#include "util/HostFrameHeader.h"
#include "util/Wire.h"

// m_clock is declared before m_createdAt and so is already built when now() is called.
CHostToArmFrame000100::CHostToArmFrame000100(std::string className)
    : THostCommand(std::move(className)), m_createdAt(m_clock.now()) {}

void CHostToArmFrame000100::setClock(SteadyClock clock) {
    m_clock = std::move(clock);
    // Taken again because times from two different clocks cannot be compared.
    m_createdAt = m_clock.now();
}

bool CHostToArmFrame000100::isReady() {
    const bool ready = handedContext().modelView().paramsReady();
    if (!ready) logging::warn("Class:  {}  {} :false", getClassName(), "isReady");
    // The grace is one nanosecond short of 23 s, so with this strict comparison a read passes at
    // exactly 23 s, ready or not.
    return ready || (m_clock.now() - m_createdAt) > kReadyGrace;
}

std::vector<FrameWrapperPtr> CHostToArmFrame000100::localProcess() {
    std::vector<FrameWrapperPtr> answers;
    if (!m_frame || m_frame->data == nullptr || m_headerLen == 0) return answers;
    const uint32_t capacity = allowsLargeAnswer() ? kDataBlockLargeCapacity : kDataBlockReadCapacity;
    std::vector<uint8_t> buffer(capacity, 0);
    const CBlockRequest request = blockRequest();
    const uint16_t code = request.code();
    const std::string name = CArmToHostAnswer::getDataBlockName(code);
    // Looked up before building, so an unknown code gets a warning and no answer frame.
    if (CArmToHostAnswer::getDataBlockHandler(code) == nullptr) {
        logging::warn("Class: {} Code: {:04x} matched function not found ", getClassName(), code);
        return answers;
    }
    const uint32_t length = CArmToHostAnswer::buildDataBlock(request, buffer.data(), capacity);
    logging::debug("Class: {} Code: {:04x} Desc: {} blockAnswerLen: {} route: {}", getClassName(), code, name, length,
                  frameRouteToString(m_frame->route));
    // A builder that yields no bytes leaves the list empty, and no frame is sent.
    if (length != 0) {
        if (allowsLargeAnswer()) {
            answerBlockFragments(answers, buffer.data(), length, name);
        } else {
            answerBlock(answers, buffer.data(), length, name);
        }
    }
    return answers;
}

CBlockRequest CHostToArmFrame000100::blockRequest() const {
    if (!m_frame || m_frame->data == nullptr || m_headerLen == 0) return {};
    std::vector<uint8_t> payload(m_frame->data + m_headerLen, m_frame->data + m_headerLen + payloadLength());
    // The code must be read before the next statement moves the payload into the request.
    const uint16_t code = wire::ByteReader(payload).padded16(kCodeAt);
    CBlockRequest request(code, std::move(payload), SReplyTarget::of(*m_frame, CHostToArmBaseFrame::getRequestId()));
    request.setModel(handedContext().modelView().protocolView());
    request.setProtocol(protocol());
    return request;
}

// 3000 bytes give 1400, 1400 and 200; 2800 give two full pieces and no empty third. Length 0 gives
// a single piece of 0.
std::vector<uint16_t> CHostToArmFrame000100::getFragmentLengths(uint32_t length) {
    std::vector<uint16_t> lengths(length / kFragmentLen, kFragmentLen);
    if (length % kFragmentLen != 0 || length == 0) lengths.push_back(static_cast<uint16_t>(length % kFragmentLen));
    return lengths;
}

void CHostToArmFrame000100::answerBlock(std::vector<FrameWrapperPtr>& answers, const uint8_t* block, uint32_t length,
                                        const std::string& name) const {
    // The plain read buffer (1536 bytes) always fits one frame.
    const size_t frameLen = static_cast<size_t>(length) + sizeof(SArmToHostHeader);
    std::vector<uint8_t> frame(frameLen, 0);
    wire::ByteWriter(frame).putBytes(sizeof(SArmToHostHeader), block, length);
    finishArmToHostFrame(frame.data(), frame.size(), 0x00F1, 0);
    answers.push_back(makeAnswerOnRoute(*m_frame, frame.data(), frame.size(), name));
}

void CHostToArmFrame000100::answerBlockFragments(std::vector<FrameWrapperPtr>& answers, const uint8_t* block,
                                                 uint32_t length, const std::string& name) const {
    const std::vector<uint16_t> lengths = getFragmentLengths(length);
    const uint16_t count = static_cast<uint16_t>(lengths.size());
    // Counts the header of each fragment too: 3000 bytes in 3 fragments make 3000 + 3 * 26 = 3078.
    const uint32_t total = length + static_cast<uint32_t>(kFragmentHeaderLen * lengths.size());
    const uint16_t requestId = getRequestId();
    uint32_t offset = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t chunk = lengths[i];
        std::vector<uint8_t> frame(kFragmentHeaderLen + chunk, 0);
        wire::ByteWriter w(frame);
        w.put32(8, total);
        w.put16(12, count);
        // Counted from 0, so the last fragment carries count - 1. The total, count and request id
        // are the same in all fragments of an answer.
        w.put16(14, i);
        w.put16(16, requestId);
        w.putBytes(kFragmentHeaderLen, block + offset, chunk);
        // Called last, once the fields and the block bytes are in place.
        finishArmToHostFrame(frame.data(), frame.size(), 0x00F9, 1);
        answers.push_back(makeAnswerOnRoute(*m_frame, frame.data(), frame.size(), name));
        offset += chunk;
    }
}
