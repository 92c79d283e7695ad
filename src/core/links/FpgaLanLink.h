#pragma once
// The raw-Ethernet link to the FPGA on "eth2": the 32-byte header of the
// frames between the ARM (40:22:33:44:55:66) and the FPGA
// (30:22:33:44:55:66), what a received packet must look like to be taken,
// and the link itself (CFpgaLanLink), owned by the main loop. The socket is
// the platform's (platform/RawEthernet.h); this is the FPGA protocol on top
// of it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/frames/FrameWrapper.h"
#include "platform/Locks.h"

class IFrameInput;

namespace platform {
class IRawEthernetLink;
class SimulatedFpga;
}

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

// The open link, its lock and its counters. The main loop thread opens it,
// reads it (readCallback) and closes it at teardown; the FPGA LAN output
// thread writes to it (send). A sender keeps its own reference to the
// socket while it writes, so a close never pulls it from under a write; a
// send after the close fails and is counted. The counters may be read by
// any thread. Thread-safe.
class CFpgaLanLink {
public:
    CFpgaLanLink() = default;
    CFpgaLanLink(const CFpgaLanLink&) = delete;
    CFpgaLanLink& operator=(const CFpgaLanLink&) = delete;

    // Opens the link on the interface and holds it; its descriptor, or -1
    // (no link held then). Main loop thread.
    // In development mode the link is the LAN side of standIn, the owner's
    // simulated FPGA, which outlives the link. What it reads goes to input,
    // which outlives the link too (the owner's router).
    int open(const std::string& interfaceName, platform::SimulatedFpga& standIn, IFrameInput& input);
    // Closes the held link. Main loop thread, at teardown.
    void close();
    // Writes one raw-Ethernet frame (channel type ATF_LAN), counted. The
    // FPGA LAN output thread.
    void send(const std::shared_ptr<_stFrameWrapper>& frame);
    // The socket's read event callback (argument: the CFpgaLanLink): reads
    // one packet and routes it. Main loop thread.
    static void readCallback(int fd, short what, void* arg);

    const SRawLinkCounters& counters() const { return m_counters; }

private:
    void read(int fd);
    std::shared_ptr<platform::IRawEthernetLink> current();

    platform::Mutex m_mutex;
    std::shared_ptr<platform::IRawEthernetLink> m_link GUARDED_BY(m_mutex);
    SRawLinkCounters m_counters;
    IFrameInput* m_input = nullptr;  // set and read on the main loop thread
};
