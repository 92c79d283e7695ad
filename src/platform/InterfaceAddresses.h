#pragma once
// The IPv4 addresses this machine holds, per interface, as the kernel lists
// them now (getifaddrs): what a datagram's source is judged against. Thread-safe.

#include <cstdint>
#include <vector>

namespace platform {

struct SIpv4Interface {
    unsigned index = 0;      // interface index, as IP_PKTINFO names it
    uint32_t address = 0;    // network byte order
    uint32_t broadcast = 0;  // network byte order; 0 when the interface has none
    bool loopback = false;
};

// Every IPv4 address of every interface; empty when the list cannot be read.
std::vector<SIpv4Interface> ipv4Interfaces();

}  // namespace platform
