#pragma once
// Which datagram sources are real hosts. A datagram from 0.0.0.0, a
// broadcast or multicast address, one of this device's own addresses, or a
// loopback address is dropped unless it came in on the loopback interface
// (where the device's own processes, tests and benchmarks send from any of
// 127.0.0.0/8): an answer to such a source would go to the device itself or
// to everyone, never to the host that sent it. No answer is ever sent to an
// address that could not be a source.
//
// CLocalAddresses belongs to the thread that receives datagrams.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/InterfaceAddresses.h"

enum class ESourceKind : uint8_t { Real, Unspecified, Broadcast, Multicast, OwnAddress, LoopbackFromOutside };

// Names of the kinds for the log ("unspecified", "broadcast", ...).
const char* sourceKindName(ESourceKind kind);

// The kind of a datagram's source (network byte order), given whether it
// arrived on the loopback interface and the device's interfaces.
ESourceKind judgeSource(uint32_t source, bool arrivedOnLoopback, const std::vector<platform::SIpv4Interface>& interfaces);

// Whether an answer may go to this address and port (network byte order):
// never to 0.0.0.0, a broadcast or multicast address, or port 0.
bool answerableAddress(uint32_t address, uint16_t port);

// The device's interfaces, read again once a second (addresses come and go
// with DHCP and cables); an interface not listed yet is not the loopback.
class CLocalAddresses {
public:
    using Clock = std::chrono::steady_clock;
    using ReadFn = std::function<std::vector<platform::SIpv4Interface>()>;

    explicit CLocalAddresses(ReadFn read = platform::ipv4Interfaces) : m_read(std::move(read)) {}

    // The kind of a source that arrived on interface ifindex.
    ESourceKind judge(uint32_t source, unsigned ifindex, Clock::time_point now = Clock::now());

private:
    bool loopbackInterface(unsigned ifindex) const;

    ReadFn m_read;
    std::vector<platform::SIpv4Interface> m_interfaces;
    Clock::time_point m_readAt{};
    bool m_everRead = false;
};
