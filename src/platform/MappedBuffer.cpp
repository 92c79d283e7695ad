#include "platform/MappedBuffer.h"

#include <sys/mman.h>

#include <atomic>

namespace platform {

namespace {

constexpr size_t kHugePageBytes = 2u << 20;
std::atomic<uint64_t> g_liveBytes{0};
std::atomic<uint64_t> g_peakBytes{0};
std::atomic<uint64_t> g_maps{0};

}  // namespace

void* mapBuffer(size_t bytes) {
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    // A picture is written whole right after: in 2 MiB pages where the
    // system has them, a few faults instead of one per 4 KiB.
    if (bytes >= kHugePageBytes) ::madvise(data, bytes, MADV_HUGEPAGE);
    const uint64_t live = g_liveBytes += bytes;
    uint64_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    ++g_maps;
    return data;
}

void unmapBuffer(void* data, size_t bytes) {
    if (data == nullptr) return;
    ::munmap(data, bytes);
    g_liveBytes -= bytes;
}

SMappedBufferCounts mappedBufferCounts() { return {g_liveBytes.load(), g_peakBytes.load(), g_maps.load()}; }

}  // namespace platform
