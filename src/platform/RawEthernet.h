#pragma once
// The raw-Ethernet link to the FPGA at the byte level. The device
// implementation is an AF_PACKET socket in promiscuous mode on an interface;
// in development mode (which must not change the host's network) the
// simulated FPGA's LAN side stands behind the same calls. The descriptor
// is what the main loop watches for reads. Thread-safe: reads come from the
// loop thread, sends from the LAN output thread, each one system call.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class SimulatedFpga;

class IRawEthernetLink {
public:
    virtual ~IRawEthernetLink() = default;

    // The descriptor to watch for reads; -1 when the link is not open.
    virtual int fd() const = 0;
    // Receives one packet; the sender's address (16 bytes) goes to peer.
    virtual ssize_t receive(uint8_t* buffer, size_t capacity, uint8_t peer[16]) = 0;
    // Sends one packet to the FPGA.
    virtual ssize_t send(const uint8_t* data, size_t size) = 0;
};

// Opens the link on the interface: logs and returns a link whose fd() is -1
// when the socket could not be made or bound. In development mode, the LAN
// side of the simulated FPGA the caller owns (it outlives the link).
std::unique_ptr<IRawEthernetLink> openRawEthernetLink(const std::string& interfaceName, SimulatedFpga& standIn);

}  // namespace platform
