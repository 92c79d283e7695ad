#include "protocol/HostToArmBaseFrame.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"

#include "core/frames/FrameChecksum.h"
#include "protocol/AnswerSink.h"
#include "protocol/ArmToHost.h"
#include "protocol/ProtocolServices.h"
#include "protocol/HostCipher.h"
#include "util/Aes.h"
#include "util/HostFrameHeader.h"
#include "util/Wire.h"

namespace {

// The data-block read: always answered.
constexpr uint16_t kBlockReadType = 0x0001;

bool passesWithoutChecksum(uint16_t mainType) {
    return mainType == 0x9999 || mainType == 0x0001 || mainType == 0x0082 || mainType == 0x00EB;
}

}  // namespace

void CHostToArmBaseFrame::setFrame(const FrameWrapperPtr& frame) {
    CBaseFrame::setFrame(frame);
    m_local = m_forward = false;
    m_headerLen = 0;
    m_requestId = 0;
    m_subCmdNum = 0;
    m_mainType = 0;
    m_immediateAnswer = m_largeAnswer = false;
    m_checksumOk = m_cipherOk = false;

    // Every check below reads the bytes actually received: a frame shorter
    // than its header, or whose length field names other bytes than those
    // held, fails before any checksum, decipher or forwarding touches it.
    if (!frame || frame->data == nullptr || frame->bufferSize < 5) return;
    uint8_t* d = frame->data;
    wire::ByteReader in(d, static_cast<size_t>(frame->bufferSize));
    m_mainType = in.get16(offsetof(SHostFrameHeader, mainType));
    m_subCmdNum = in.get8(offsetof(SHostFrameHeader, subCmdNum));
    const uint16_t length = in.get16(kHostLengthAt);
    if (frame->bufferSize < kShortHostHeaderLen) {
        // The bare heartbeat 99 99 00 08 .. (as sent over UDP) has no room
        // for the rest of a header: it is for this device and answered.
        if (m_mainType == 0x9999 && length == frame->bufferSize && frame->bufferSize >= 8) {
            m_local = true;
            m_headerLen = static_cast<uint16_t>(frame->bufferSize);
            m_checksumOk = m_cipherOk = true;
        }
        return;
    }
    SHostFrameHeader head{};
    in.getRecord(0, head);
    const uint16_t headerLen = hostHeaderLength(head.flags);
    if (frame->bufferSize < headerLen || length != frame->bufferSize) return;

    applyTargetRule(head, d);
    m_headerLen = headerLen;
    m_requestId = head.requestId;
    m_checksumOk = checkChecksum(d, length);
    m_immediateAnswer = (head.flags & kHostFlagImmediateAnswer) != 0;
    m_largeAnswer = (head.flags & kHostFlagLargeAnswer) != 0;
    // Nothing is deciphered in a frame that already failed its checksum.
    m_cipherOk = m_checksumOk && checkCipher(d, length);
}

void CHostToArmBaseFrame::applyTargetRule(const SHostFrameHeader& head, const uint8_t* d) {
    const uint16_t cascadeIndex = head.cascadeIndex;
    const uint16_t targetIndex = head.targetIndex;
    // Device search marks its target fields 55 EE CC: every device answers.
    if (m_mainType == 0x00EB && cascadeIndex == 0xEE55 && (targetIndex & 0xFF) == 0xCC) {
        m_local = true;
    } else if (head.flags & kHostFlagLongHeader) {
        m_local = cascadeIndex < 256 && (d[kHostTargetBitmapAt + cascadeIndex / 8] >> (cascadeIndex % 8)) & 1;
        m_forward = true;
    } else if (targetIndex == 0xFFFF) {
        m_local = m_forward = true;
    } else if (targetIndex == cascadeIndex) {
        m_local = true;
    } else {
        m_forward = true;
    }
    if (channelKind(m_frame->channelType) == EChannelKind::HostLineIn) m_forward = false;
}

bool CHostToArmBaseFrame::checkChecksum(const uint8_t* d, int length) {
    const uint8_t field = d[kHostChecksumAt];
    if (!(field & 0x80)) {
        if (passesWithoutChecksum(m_mainType)) return true;
        logging::error("{}: mainType = 0x{:04x}, subCmdNum = 0x{:02x}, no checksum (byte 11 = 0x{:02x}): dropped",
                       "updateValidationSuccess", m_mainType, m_subCmdNum, field);
        return false;
    }
    const uint8_t calc = static_cast<uint8_t>((calcChecksum(d, 0, length) - field) & 0x7F);
    const uint8_t rcv = field & 0x7F;
    if (calc == rcv) return true;
    logging::error("{}: mainType = 0x{:04x}, subCmdNum = 0x{:02x}, rcvChecksum = {}, calcChecksum = {}",
                  "updateValidationSuccess", m_mainType, m_subCmdNum, rcv, calc);
    return false;
}

bool CHostToArmBaseFrame::decipherAndCheck(uint8_t* begin, int count) {
    // The cipher works on whole 16-byte blocks and leaves anything else as
    // it is: such bytes were never enciphered, whatever their sum says.
    if (count < 16 || count % 16 != 0) {
        logging::error("DealAESCmd ciphertext length {} is not a positive multiple of 16", count);
        return false;
    }
    CAES aes;
    aes.DeAes(begin, count);
    const uint8_t calc = calcChecksum(begin, 0, count - 1);
    const uint8_t rcv = begin[count - 1];
    logging::info("DealAESCmd crcSum = {},crcSumCal = {}", rcv, calc);
    return rcv == calc;
}

bool CHostToArmBaseFrame::checkCipher(uint8_t* d, int length) {
    const SHostCipherRule rule = hostCipherRule(m_mainType);
    if (!rule.enciphered) return true;
    if ((d[kHostFlagsAt] & kHostFlagEnciphered) == 0) return rule.plainTaken;
    // At least one enciphered byte must follow the plain part.
    const int payload = length - m_headerLen;
    if (payload <= rule.plainHead) return false;
    return decipherAndCheck(d + m_headerLen + rule.plainHead, payload - rule.plainHead);
}

std::vector<FrameWrapperPtr> CHostToArmBaseFrame::process() {
    std::vector<FrameWrapperPtr> answers;
    if (!m_checksumOk || !m_cipherOk) return answers;
    if (m_forward) {
        for (FrameWrapperPtr& copy : NotLocalProcess()) answers.push_back(std::move(copy));
    }
    if (m_local) {
        for (FrameWrapperPtr& answer : localProcess()) answers.push_back(std::move(answer));
    }
    return answers;
}

IProtocolServices& CHostToArmBaseFrame::protocol() const {
    return m_protocol != nullptr ? *m_protocol : unwiredProtocolServiceDefaults();
}

std::vector<FrameWrapperPtr> CHostToArmBaseFrame::NotLocalProcess() {
    if (!protocol().hasCascadeLink()) {
        logging::error("{} No cascading devices.", "NotLocalProcess");
        return {};
    }
    auto copy = std::make_shared<_stFrameWrapper>(true);
    copy->setData(m_frame->data, m_frame->bufferSize);
    copy->channelType = FrameChannelType_ATMMC_UART;
    // The copy leaves on the cascade line: the output side fills in the line's
    // descriptor for fd 0, while the requester's descriptor (a UDP socket)
    // would name no line and the copy would be dropped. The requester's route
    // is kept as the reply target below.
    copy->route = m_frame->route.withDescriptor(0);
    copy->debug = "NotLocalProcess";
    // The frame really goes on to the cascade (it passed every check): the
    // cascade's answers return along its route. They name no request, so a
    // request that awaits an answer (an immediate answer asked for, or a
    // block read) holds the cascade route until answered or its wait is
    // out, and another host's request waits its turn or is refused busy.
    // Anything else (writes, broadcasts that ask nothing back) is passed on
    // at once and only claims the route while no request holds it: holding
    // each of those would keep a host's stream of writes behind a 6 s wait.
    const SReplyTarget target = SReplyTarget::of(*m_frame, m_requestId);
    if (!m_immediateAnswer && m_mainType != kBlockReadType) {
        protocol().recordCascadeReplyTarget(target);
        return {copy};
    }
    const CPassThroughGate::ESubmit turn =
        protocol().requestCascadeTurn(target, [output = &answers(), copy] { sendAnswerFrame(*output, copy); });
    if (turn == CPassThroughGate::ESubmit::Sent) return {copy};
    return {};
}

void CHostToArmBaseFrame::sendFrame(const FrameWrapperPtr& answer) {
    if (answer) sendAnswerFrame(answers(), answer);
}

int CHostToArmBaseFrame::payloadLength() const {
    if (!m_frame || m_headerLen == 0) return 0;
    return static_cast<int>(std::max<int64_t>(0, m_frame->bufferSize - m_headerLen));
}

std::vector<uint8_t> CHostToArmBaseFrame::getPayload(int size, int offset) const {
    std::vector<uint8_t> out(static_cast<size_t>(std::max(size, 0)), 0);
    const int available = payloadLength() - offset;
    const int count = std::min(size, available);
    if (count > 0 && offset >= 0) std::memcpy(out.data(), m_frame->data + m_headerLen + offset, static_cast<size_t>(count));
    return out;
}

uint8_t* CHostToArmBaseFrame::getPayloadBuffer(int size, int offset, int limit) const {
    const size_t n = static_cast<size_t>(std::max(size, 0));
    auto* out = new uint8_t[n == 0 ? 1 : n]();
    const int available = payloadLength() - offset;
    const int count = std::min({size, available, limit});
    if (count > 0 && offset >= 0) std::memcpy(out, m_frame->data + m_headerLen + offset, static_cast<size_t>(count));
    return out;
}

FrameWrapperPtr CHostToArmBaseFrame::host_answer_immediately(int32_t status, int32_t value, const uint8_t* data,
                                                             int length) const {
    if (!m_immediateAnswer || !m_frame) return nullptr;
    uint8_t answer[36] = {};
    wire::ByteWriter w(answer, sizeof(answer));
    w.put16(8, m_requestId);
    w.put16(10, m_mainType);
    w.put8(12, m_subCmdNum);
    w.put16(20, static_cast<uint16_t>(status));
    w.put16(22, static_cast<uint16_t>(value));
    if (data != nullptr && length > 0) w.putBytes(24, data, static_cast<size_t>(std::min(length, 12)));
    finishArmToHostFrame(answer, sizeof(answer), 0x00EF, 0);
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(answer, sizeof(answer));
    wrapper->route = m_frame->route;
    wrapper->channelType = m_frame->channelType;
    wrapper->debug = "host_answer_immediately";
    return wrapper;
}
