#include "protocol/HostToArmBaseFrame.h"

#include <algorithm>
#include <cstring>

#include <spdlog/spdlog.h>

#include "core/FrameChecksum.h"
#include "protocol/AnswerSink.h"
#include "protocol/ArmToHost.h"
#include "protocol/CascadeRoute.h"
#include "protocol/HostFrameHeader.h"
#include "util/Aes.h"

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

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
    m_mainType = le16(d);
    m_subCmdNum = d[2];
    if (frame->bufferSize < kShortHostHeaderLen) {
        // The bare heartbeat 99 99 00 08 .. (as sent over UDP) has no room
        // for the rest of a header: it is for this device and answered.
        if (m_mainType == 0x9999 && le16(d + 3) == frame->bufferSize && frame->bufferSize >= 8) {
            m_local = true;
            m_headerLen = static_cast<uint16_t>(frame->bufferSize);
            m_checksumOk = m_cipherOk = true;
        }
        return;
    }
    const uint16_t headerLen = (d[9] & kHostFlagLongHeader) ? kLongHostHeaderLen : kShortHostHeaderLen;
    const uint16_t length = le16(d + 3);
    if (frame->bufferSize < headerLen || length != frame->bufferSize) return;

    applyTargetRule(d);
    m_headerLen = headerLen;
    m_requestId = le16(d + 12);
    m_checksumOk = checkChecksum(d, length);
    m_immediateAnswer = (d[9] & kHostFlagImmediateAnswer) != 0;
    m_largeAnswer = (d[9] & kHostFlagLargeAnswer) != 0;
    // Nothing is deciphered in a frame that already failed its checksum.
    m_cipherOk = m_checksumOk && checkCipher(d, length);
}

void CHostToArmBaseFrame::applyTargetRule(const uint8_t* d) {
    const uint16_t cascadeIndex = le16(d + 5);
    const uint16_t targetIndex = le16(d + 7);
    if (m_mainType == 0x00EB && d[5] == 0x55 && d[6] == 0xEE && d[7] == 0xCC) {
        m_local = true;
    } else if (d[9] & kHostFlagLongHeader) {
        m_local = cascadeIndex < 256 && (d[16 + cascadeIndex / 8] >> (cascadeIndex % 8)) & 1;
        m_forward = true;
    } else if (targetIndex == 0xFFFF) {
        m_local = m_forward = true;
    } else if (targetIndex == cascadeIndex) {
        m_local = true;
    } else {
        m_forward = true;
    }
    const int32_t channel = m_frame->channelType;
    if (channel == FrameChannelType_MMCTA_UART || channel == FrameChannelType_FMTA_UART) m_forward = false;
}

bool CHostToArmBaseFrame::checkChecksum(const uint8_t* d, int length) {
    if (!(d[11] & 0x80)) return passesWithoutChecksum(m_mainType);
    const uint8_t calc = static_cast<uint8_t>((calcChecksum(d, 0, length) - d[11]) & 0x7F);
    const uint8_t rcv = d[11] & 0x7F;
    if (calc == rcv) return true;
    spdlog::error("{}: mainType = 0x{:04x}, subCmdNum = 0x{:02x}, rcvChecksum = {}, calcChecksum = {}",
                  "updateValidationSuccess", m_mainType, m_subCmdNum, rcv, calc);
    return false;
}

bool CHostToArmBaseFrame::decipherAndCheck(uint8_t* begin, int count) {
    if (count < 1) return false;
    CAES aes;
    aes.DeAes(begin, count);
    const uint8_t calc = calcChecksum(begin, 0, count - 1);
    const uint8_t rcv = begin[count - 1];
    spdlog::info("DealAESCmd crcSum = {},crcSumCal = {}", rcv, calc);
    return rcv == calc;
}

bool CHostToArmBaseFrame::checkCipher(uint8_t* d, int length) {
    if (m_mainType > 0x00FF) return true;
    const uint8_t command = static_cast<uint8_t>(m_mainType & 0xFF);
    const bool enciphered = (d[9] & kHostFlagEnciphered) != 0;
    const int payload = length - m_headerLen;
    switch (command) {
        case 0x12:
        case 0x16:
            if (!enciphered) return command == 0x12;
            return decipherAndCheck(d + m_headerLen, payload);
        case 0x13:
        case 0x14:
            if (!enciphered) return command == 0x13;
            // The first 32 payload bytes are plain; at least one enciphered
            // byte must follow them.
            if (payload < 33) return false;
            return decipherAndCheck(d + m_headerLen + 32, payload - 32);
        default:
            return true;
    }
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

std::vector<FrameWrapperPtr> CHostToArmBaseFrame::NotLocalProcess() {
    if (!cascade::hasDownstreamLink()) {
        spdlog::error("{} No cascading devices.", "NotLocalProcess");
        return {};
    }
    auto copy = std::make_shared<_stFrameWrapper>(true);
    copy->setData(m_frame->data, m_frame->bufferSize);
    copy->channelType = FrameChannelType_ATMMC_UART;
    copy->fd = m_frame->fd;
    std::memcpy(copy->peer, m_frame->peer, sizeof(copy->peer));
    copy->debug = "NotLocalProcess";
    // The frame really goes on to the cascade (it passed every check): the
    // cascade's answers return along its route.
    SCascadeReplyTarget target;
    target.channelType = m_frame->channelType;
    std::memcpy(target.routeHead.data(), &m_frame->fd, sizeof(m_frame->fd));
    std::memcpy(target.routeHead.data() + sizeof(m_frame->fd), m_frame->peer, sizeof(m_frame->peer));
    target.valid = true;
    cascade::storeReplyTarget(target);
    return {copy};
}

void CHostToArmBaseFrame::sendFrame(const FrameWrapperPtr& answer) {
    if (answer) sendAnswerFrame(answer);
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
    answer[8] = static_cast<uint8_t>(m_requestId & 0xFF);
    answer[9] = static_cast<uint8_t>(m_requestId >> 8);
    answer[10] = static_cast<uint8_t>(m_mainType & 0xFF);
    answer[11] = static_cast<uint8_t>(m_mainType >> 8);
    answer[12] = m_subCmdNum;
    answer[20] = static_cast<uint8_t>(status & 0xFF);
    answer[21] = static_cast<uint8_t>((status >> 8) & 0xFF);
    answer[22] = static_cast<uint8_t>(value & 0xFF);
    answer[23] = static_cast<uint8_t>((value >> 8) & 0xFF);
    if (data != nullptr && length > 0) std::memcpy(answer + 24, data, static_cast<size_t>(std::min(length, 12)));
    finishArmToHostFrame(answer, sizeof(answer), 0x00EF, 0);
    auto wrapper = std::make_shared<_stFrameWrapper>(true);
    wrapper->setData(answer, sizeof(answer));
    wrapper->fd = m_frame->fd;
    std::memcpy(wrapper->peer, m_frame->peer, sizeof(wrapper->peer));
    wrapper->channelType = m_frame->channelType;
    wrapper->debug = "host_answer_immediately";
    return wrapper;
}
