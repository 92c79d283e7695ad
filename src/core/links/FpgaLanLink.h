#pragma once
// The raw-Ethernet link to the FPGA on "eth2": the 32-byte header of the
// frames between the ARM (40:22:33:44:55:66) and the FPGA
// (30:22:33:44:55:66), what a received packet must look like to be taken,
// and the link's counters. The link itself is opened and read by CLibevent
// on the main loop thread and written by the FPGA LAN output thread. The
// socket itself is the platform's (platform/RawEthernet.h); this is the FPGA
// protocol on top of it. Thread-safe.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/frames/FrameWrapper.h"

constexpr size_t kRawHeaderSize = 32;
constexpr size_t kRawReceiveSize = 3456;

// Copies the header template of outbound raw frames (32 bytes).
void fillRawEthernetHeader(uint8_t* header);

// A received packet is taken when it is longer than the 32-byte header and
// addressed to the ARM; the wrapper (channel type 6, the bytes after the
// header) or null. Pure apart from the wrapper; never reads past size.
FrameWrapperPtr rawPacketToWrapper(const uint8_t* packet, int64_t size, int fd);

struct SRawLinkCounters {
    std::atomic<uint64_t> received{0};     // packets taken and routed
    std::atomic<uint64_t> ignored{0};      // too short or not addressed to the ARM
    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> sendFailures{0};
    std::atomic<uint64_t> notSent{0};      // refused: disabled or out of range
};
SRawLinkCounters& rawLinkCounters();

// The raw socket's read callback (argument: the CLibevent). Main loop thread.
void rawReadCallback(int fd, short what, void* arg);

// Opens the link on the interface and holds it; its descriptor, or -1 (no
// link held then). The loop's owner opens it and reads it (main loop thread).
int openFpgaRawLink(const std::string& interfaceName);
// Closes the held link (main loop thread, at teardown).
void closeFpgaRawLink();
// Writes a frame to the FPGA by its channel type: raw Ethernet (counted) or
// SPI. The FPGA LAN output thread.
void sendFrameToFpga(const std::shared_ptr<_stFrameWrapper>& frame);
