/*
 * Classifies the IPv4 source of a datagram and decides whether an address can be answered. judge()
 * refreshes its interface list when that is a second old, then passes it to judgeSource(), where
 * the first matching test wins.
 */
#include "core/links/RealSource.h"

#include <arpa/inet.h>

#include <algorithm>

const char* sourceKindName(ESourceKind kind) {
    switch (kind) {
        case ESourceKind::Real: return "real";
        case ESourceKind::Unspecified: return "unspecified";
        case ESourceKind::Broadcast: return "broadcast";
        case ESourceKind::Multicast: return "multicast";
        case ESourceKind::OwnAddress: return "own address from outside";
        case ESourceKind::LoopbackFromOutside: return "loopback from outside";
    }
    return "unknown";
}

namespace {

bool multicast(uint32_t address) { return (ntohl(address) & 0xF0000000u) == 0xE0000000u; }
bool loopbackNet(uint32_t address) { return (ntohl(address) >> 24) == 127u; }

}  // namespace

ESourceKind judgeSource(uint32_t source, bool arrivedOnLoopback, const std::vector<platform::SIpv4Interface>& interfaces) {
    if (source == 0) return ESourceKind::Unspecified;
    if (source == 0xFFFFFFFFu) return ESourceKind::Broadcast;
    if (multicast(source)) return ESourceKind::Multicast;
    for (const auto& i : interfaces) {
        // An interface without a broadcast address holds 0 here and is skipped.
        if (i.broadcast != 0 && i.broadcast == source) return ESourceKind::Broadcast;
    }
    if (arrivedOnLoopback) return ESourceKind::Real;
    if (loopbackNet(source)) return ESourceKind::LoopbackFromOutside;
    for (const auto& i : interfaces) {
        if (i.address == source) return ESourceKind::OwnAddress;
    }
    return ESourceKind::Real;
}

bool answerableAddress(uint32_t address, uint16_t port) {
    return port != 0 && address != 0 && address != 0xFFFFFFFFu && !multicast(address);
}

bool CLocalAddresses::loopbackInterface(unsigned ifindex) const {
    return std::any_of(m_interfaces.begin(), m_interfaces.end(),
                       [ifindex](const auto& i) { return i.index == ifindex && i.loopback; });
}

ESourceKind CLocalAddresses::judge(uint32_t source, unsigned ifindex, Clock::time_point now) {
    // The flag forces the first read, since a steady clock may itself start near m_readAt's
    // initial zero.
    if (!m_everRead || now - m_readAt >= std::chrono::seconds(1)) {
        m_interfaces = m_read();
        m_readAt = now;
        m_everRead = true;
    }
    return judgeSource(source, loopbackInterface(ifindex), m_interfaces);
}
