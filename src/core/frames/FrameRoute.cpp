/*
 * Gives routes a strict order, a hash and a log text, so that they can key ordered or hashed maps.
 * Order and hash are built from the same five fields that equality compares and leave out the
 * answer credit, so copies differing only in credit find the same map entry.
 */
#include "core/frames/FrameRoute.h"

#include <cstdio>
#include <functional>
#include <tuple>

namespace {

// The pointer is compared as an integer because < on unrelated pointers has no specified result. A
// field added to operator== belongs here and in the hash too.
auto ordered(const SFrameRoute& r) {
    return std::make_tuple(r.fd, reinterpret_cast<uintptr_t>(r.connection), r.serial, r.udpAddress, r.udpPort);
}

}  // namespace

bool SFrameRoute::operator<(const SFrameRoute& other) const { return ordered(*this) < ordered(other); }

size_t SFrameRouteHash::operator()(const SFrameRoute& route) const {
    size_t h = std::hash<int64_t>{}(route.fd);
    const auto mix = [&h](uint64_t v) { h ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(reinterpret_cast<uintptr_t>(route.connection));
    mix(route.serial);
    // The address sits above the 16 port bits, so neither overlaps the other: 0x0100007F and port
    // 0x1234 give 0x0100007F1234.
    mix((static_cast<uint64_t>(route.udpAddress) << 16) | route.udpPort);
    return h;
}

std::string frameRouteToString(const SFrameRoute& route) {
    char buf[128];
    std::snprintf(buf, sizeof(buf), "fd %lld bev %p serial %llu udp %08x:%u", static_cast<long long>(route.fd),
                  static_cast<const void*>(route.connection), static_cast<unsigned long long>(route.serial),
                  static_cast<unsigned>(route.udpAddress), static_cast<unsigned>(route.udpPort));
    return buf;
}
