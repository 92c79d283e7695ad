#pragma once
// Process start-up hygiene (call ensureStandardDescriptors once at the
// start of main, before any thread or socket exists) and the room left in
// the descriptor table (thread-safe).

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no socket or file can later become one of them. True when all three are open.
bool ensureStandardDescriptors();

// The soft limit on open descriptors (RLIMIT_NOFILE); INT_MAX when unlimited
// or unreadable.
int openDescriptorLimit();
// True when `count` more descriptors can be opened right now (they are
// opened and closed again to see). Another thread may take them meanwhile:
// ask for a margin beyond what the next step needs.
bool descriptorsAvailable(int count);

// Descriptors kept free for the rest of the service (threads' event bases,
// files, saves, the host link) by every server that accepts connections: a
// connection accepted with fewer left is closed at once, so that no peer
// can fill the table. At most a quarter of the limit.
constexpr int kDescriptorHeadroom = 32;
int descriptorHeadroom(int limit);
// Whether an accepted descriptor leaves the headroom under the limit
// (descriptors are handed out lowest first: every one below it is taken);
// `times` headrooms for a server that must leave another's edge free too.
bool leavesDescriptorHeadroom(int fd, int limit, int times = 1);

}  // namespace platform
