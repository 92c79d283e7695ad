/*
 * Assembles one FPGA frame, keeping slot, board type and chip index both in the descriptor and in
 * the payload header. The setters return the builder for chaining and may come in any order after
 * construction. appendTo and sendTo call finish themselves, so a frame is handed on only once its
 * lengths are set.
 */
#include "fpga/FpgaFrameBuilder.h"

#include "platform/Log.h"

#include <cstring>

CFpgaFrameBuilder::CFpgaFrameBuilder(uint16_t slot, uint8_t boardType, uint8_t command) {
    // Clearing comes first, so bytes a caller never writes go out as zero.
    std::memset(&m_frame, 0, sizeof(m_frame));
    m_frame.slot = slot;
    m_frame.boardType = boardType;
    m_frame.queueWord = 1;
    m_frame.controlType = -1;
    m_frame.sendFlag = 1;
    m_writer = wire::ByteWriter(m_frame.payload, sizeof(m_frame.payload));
    m_writer.put8(0, kFpgaFrameLead);
    m_writer.put16(1, slot);
    m_writer.put8(6, boardType);
    m_writer.put8(kFpgaCommandOffset, command);
}

CFpgaFrameBuilder& CFpgaFrameBuilder::group(uint8_t groupIdx) {
    m_writer.put8(4, 1);
    m_writer.put8(5, groupIdx);
    return *this;
}

CFpgaFrameBuilder& CFpgaFrameBuilder::chip(uint8_t chipIdx) {
    m_frame.chipIdx = chipIdx;
    m_writer.put8(7, chipIdx);
    return *this;
}

CFpgaFrameBuilder& CFpgaFrameBuilder::interval(int32_t ms, bool inHeader) {
    m_frame.interval = ms;
    if (inHeader) m_writer.put8(3, static_cast<uint8_t>(ms));
    return *this;
}

CFpgaFrameBuilder& CFpgaFrameBuilder::spi() {
    m_frame.channel = kSFrameChannelSpi;
    return *this;
}

CFpgaFrameBuilder& CFpgaFrameBuilder::videoMcu() {
    m_frame.controlType = kSFrameControlVideoMcu;
    return *this;
}

bool CFpgaFrameBuilder::finish(size_t frameLength) {
    // Lengths that end before the command byte are refused, as is a frame in which an earlier
    // write failed; the writer keeps that failure, so callers need not test each write. A refused
    // frame is left with length 0.
    if (frameLength < kFpgaCommandOffset + 1 || frameLength > sizeof(m_frame.payload) || !m_writer.ok()) {
        m_frame.payloadLen = 0;
        return false;
    }
    m_frame.payloadLen = static_cast<uint16_t>(frameLength);
    m_writer.put16(14, static_cast<uint16_t>(frameLength - kFpgaFrameHeaderSize));
    return true;
}

bool CFpgaFrameBuilder::appendTo(std::list<FrameWrapperPtr>& frames, size_t frameLength, const char* name) {
    if (!finish(frameLength)) {
        logging::error("{}: frame does not fit", name);
        return false;
    }
    frames.push_back(wrapFpgaFrame(m_frame, name));
    return true;
}

bool CFpgaFrameBuilder::sendTo(IFrameOutput& output, size_t frameLength, const char* name) {
    if (!finish(frameLength)) {
        logging::error("{}: frame does not fit", name);
        return false;
    }
    sendSFrameWrapper(output, m_frame, name);
    return true;
}
