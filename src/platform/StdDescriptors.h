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

}  // namespace platform
