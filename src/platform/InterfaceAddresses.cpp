/*
 * Walks the list that getifaddrs allocates and copies each IPv4 address into an entry of its own,
 * then frees the list, so nothing returned points into it.
 */
#include "platform/InterfaceAddresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

std::vector<SIpv4Interface> ipv4Interfaces() {
    std::vector<SIpv4Interface> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr) continue;
        SIpv4Interface entry;
        entry.index = ::if_nametoindex(it->ifa_name);
        entry.address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        // ifa_broadaddr shares its storage with the peer address of a point-to-point link, so the
        // flag must say which one it holds.
        if ((it->ifa_flags & IFF_BROADCAST) != 0 && it->ifa_broadaddr != nullptr &&
            it->ifa_broadaddr->sa_family == AF_INET) {
            entry.broadcast = reinterpret_cast<const sockaddr_in*>(it->ifa_broadaddr)->sin_addr.s_addr;
        }
        out.push_back(entry);
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace platform
