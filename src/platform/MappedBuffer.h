#pragma once
// Memory that goes back to the system when it is freed. Pictures, decode
// buffers and drawing bitmaps are large (an 8K picture is 133 MB of pixel
// words) and short-lived; left to the C library's allocator, a freed one
// stays in the heap of the worker thread's arena, where the allocator raises
// its own mapping threshold after the first large free. MappedAllocator maps
// every buffer of kMappedFromBytes or more on its own and unmaps it when it
// is freed, whatever the allocator's state; smaller ones come from the heap
// (what comes back of those: platform/Allocator.h). Thread-safe.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace platform {

// A buffer this large or larger is mapped on its own.
inline constexpr size_t kMappedFromBytes = 128 * 1024;
// Maps bytes of zeroed memory; throws std::bad_alloc when it cannot.
void* mapBuffer(size_t bytes);
void unmapBuffer(void* data, size_t bytes);

// What mapBuffer holds now, the most it held, and how many buffers it
// mapped in all (tests and benchmarks read them).
struct SMappedBufferCounts {
    uint64_t liveBytes = 0;
    uint64_t peakBytes = 0;
    uint64_t maps = 0;
};
SMappedBufferCounts mappedBufferCounts();

template <typename T>
struct MappedAllocator {
    using value_type = T;
    MappedAllocator() = default;
    template <typename U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        if (bytes >= kMappedFromBytes) return static_cast<T*>(mapBuffer(bytes));
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes >= kMappedFromBytes) unmapBuffer(p, bytes);
        else ::operator delete(p);
    }
    friend bool operator==(const MappedAllocator&, const MappedAllocator&) { return true; }
};

// A vector whose storage comes from MappedAllocator.
template <typename T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace platform
