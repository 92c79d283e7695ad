#pragma once
// The process's allocator: its settings, what comes back at the end of each
// request and job, and what it holds (from its own statistics). The service
// is linked with jemalloc (where it is not built for a sanitizer), whose own
// thread returns freed pages to the system a second after they were freed,
// whatever freed them: an idle service keeps only what is live. Linked
// without it, the C library's allocator is trimmed at the boundary of every
// piece of work that may have allocated much (an HTTP request, a pool job, a
// save or upload turn). Buffers of pictures are mapped on their own
// (platform/MappedBuffer.h) either way. Thread-safe.
//
// TAMRIK_ALLOCATOR=previous selects, on the C library's allocator, the
// settings this replaced (a fixed 128 KiB mapping and trim threshold, two
// arenas, a trim after picture jobs only): bench_memory's reference.

#include <cstddef>
#include <cstdint>

namespace platform {

// Called once at start, before any thread. False when the C library
// refused a setting (a sanitizer's allocator).
bool configureAllocator();
// Which allocator serves the process and how it returns memory (one line
// for the start-up log).
const char* allocatorName();

// At the end of a request or a job: the free pages inside the allocator's
// heaps go back to the system. Cheap when little is free.
void returnFreedMemory();
// After a picture job (what the previous settings trimmed at).
void returnFreedPictureMemory();

// What the allocator holds, from its own statistics (mallinfo2): bytes
// taken from the system for the heaps and big blocks, bytes of them in use,
// and bytes free inside them that the system has not got back.
struct SAllocatorHeld {
    bool known = false;  // false: neither jemalloc nor the C library's (a sanitizer's)
    // jemalloc: freeBytes are the freed pages it still keeps resident
    // (dirty and muzzy), which its thread returns. The C library's: free
    // bytes inside its heaps, including pages a trim returned.
    bool jemalloc = false;
    uint64_t systemBytes = 0;
    uint64_t inUseBytes = 0;
    uint64_t freeBytes = 0;
};
SAllocatorHeld allocatorHeld();

}  // namespace platform
