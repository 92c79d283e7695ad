#pragma once
// The one FPGA frame builder: zeroes a descriptor, fills the send fields
// every builder shares (queue word 1, control type -1, send flag 1, LAN),
// writes the frame header and the command code, and gives a checked writer
// over the frame whose offsets are frame offsets (command code at 16, its
// data from 17). finish() sets the frame length and the header's data
// length. Built on the caller's stack; not shared across threads.

#include <cstdint>

#include "fpga/FrameSender.h"
#include "platform/FpgaFrameHeader.h"
#include "util/Wire.h"

class CFpgaFrameBuilder {
public:
    // slot 0x00F0 and board type 0xF0 address the main board's FPGA.
    CFpgaFrameBuilder(uint16_t slot, uint8_t boardType, uint8_t command);
    // The common case: a main-board frame.
    explicit CFpgaFrameBuilder(uint8_t command) : CFpgaFrameBuilder(0x00F0, 0xF0, command) {}

    // Header byte 4 = 1 and byte 5 = group.
    CFpgaFrameBuilder& group(uint8_t groupIdx);
    // Header byte 7 and the descriptor's chip index.
    CFpgaFrameBuilder& chip(uint8_t chipIdx);
    // The descriptor's pacing; inHeader repeats it at header byte 3.
    CFpgaFrameBuilder& interval(int32_t ms, bool inHeader = false);
    // SPI instead of LAN (only board detection uses it).
    CFpgaFrameBuilder& spi();
    // Routes the frame to the main-board video microcontroller.
    CFpgaFrameBuilder& videoMcu();

    // Writer over the whole frame (payload area of the descriptor).
    wire::ByteWriter& w() { return m_writer; }
    // Sets the frame length (header included) and the header's data length;
    // false (logged by the caller) when the writer overflowed or the length
    // does not fit the payload area.
    bool finish(size_t frameLength);
    // finish(frameLength), then the frame appended to frames or sent on
    // output; one that does not fit is logged under name and left out
    // (false).
    bool appendTo(std::list<FrameWrapperPtr>& frames, size_t frameLength, const char* name);
    bool sendTo(IFrameOutput& output, size_t frameLength, const char* name);
    bool ok() const { return m_writer.ok(); }

    SFrame& frame() { return m_frame; }
    const SFrame& frame() const { return m_frame; }

private:
    SFrame m_frame;
    wire::ByteWriter m_writer;
};
