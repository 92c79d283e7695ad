// What work frees goes back to the system by itself: after a burst of
// request-sized work on several threads (bodies of some 990 KB, each made
// into 90,000 values, as a JSON body near the HTTP bounds makes), the freed
// pages the allocator still keeps are counted from its own statistics and
// fall within the idle bound without any further work. The previous
// allocator settings kept most of them in the C library's heaps for good.
// A sanitizer brings an allocator of its own: there the case is skipped.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Allocator.h"
#include "support/Waits.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MEMORY_RETURN_SANITIZED 1
#endif
#endif

namespace memoryreturn {

// What an idle process keeps of pages it freed (docs/architecture.md,
// "Memory an idle service keeps").
constexpr uint64_t kIdleFreedBound = 4u << 20;

// One request's worth: a body, the values it makes, freed at its end; a
// small allocation outlives it (a log line, a model change), as in a
// service that goes on.
void requestWork(std::vector<std::unique_ptr<char[]>>& survivors) {
    std::string body(990 * 1024, 'x');
    std::vector<std::string> values;
    values.reserve(90000);
    for (int i = 0; i < 90000; ++i) values.emplace_back(32, static_cast<char>('a' + i % 26));
    survivors.push_back(std::make_unique<char[]>(64));
    body[values.size() % body.size()] = values.back()[0];
}

TEST(MemoryReturn, PagesFreedByRequestsGoBackToTheSystemOnceIdle) {
#ifdef MEMORY_RETURN_SANITIZED
    GTEST_SKIP() << "a sanitizer's allocator serves this build";
#else
    platform::configureAllocator();
    ASSERT_TRUE(platform::allocatorHeld().known);
    constexpr int kThreads = 4;
    constexpr int kRequests = 12;
    std::vector<std::vector<std::unique_ptr<char[]>>> survivors(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&survivors, t] {
                for (int r = 0; r < kRequests; ++r) {
                    requestWork(survivors[t]);
                    // The end of a request, as the HTTP workers and the pool end theirs.
                    platform::returnFreedMemory();
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    platform::SAllocatorHeld held;
    EXPECT_TRUE(testsupport::waitUntil([&held] {
        held = platform::allocatorHeld();
        return held.freeBytes <= kIdleFreedBound;
    })) << held.freeBytes << " bytes freed and still held (" << (held.jemalloc ? "jemalloc" : "the C library's")
        << " allocator), of " << held.systemBytes << " taken from the system";
#endif
}

}  // namespace memoryreturn
