#pragma once
// Process start-up hygiene. Call once at the start of main, before any
// thread or socket exists.

namespace platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no socket or file can later become one of them. True when all three are open.
bool ensureStandardDescriptors();

}  // namespace platform
