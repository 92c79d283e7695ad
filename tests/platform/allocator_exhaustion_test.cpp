// A thread that makes its first allocation once the address space is full
// gets "no memory" (a null pointer, a std::bad_alloc its boundary catches),
// never a crash inside the allocator. A thread's first allocation is where
// the allocator sets up that thread's own state; the HTTP workers and the
// timer thread wait, allocating nothing, until work comes, which may be
// long after memory has run short. Run in a child process under a real
// address-space limit (RLIMIT_AS), its heap filled until the allocator
// refuses; on the allocator the service is linked with (a sanitizer brings
// one of its own: there the case is skipped).

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Allocator.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MEMORY_EXHAUSTION_SANITIZED 1
#endif
#endif

namespace memoryexhaustion {

// The child's exit statuses.
constexpr int kFirstAllocationsEnded = 0;
constexpr int kNotExhausted = 2;
constexpr int kThreadNotStarted = 3;

unsigned long long ownAddressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024ull;
    }
    return 0;
}

// The child: a thread that has allocated nothing yet waits while the heap is
// filled under the limit, then allocates sizes of each kind (small, the
// thread cache's large ones, a mapping of its own).
[[noreturn]] void exhaustThenAllocateOnAFreshThread() {
    std::atomic<bool> go{false};
    std::atomic<int> nulls{0};
    std::thread fresh;
    try {
        fresh = std::thread([&go, &nulls] {
            while (!go.load()) ::usleep(1000);
            for (const size_t size : {16u, 64u, 1024u, 20000u, 300000u}) {
                void* block = std::malloc(size);
                if (block == nullptr) ++nulls;
                std::free(block);
            }
        });
    } catch (...) {
        ::_exit(kThreadNotStarted);
    }
    const unsigned long long held = ownAddressSpaceBytes();
    const rlimit limit{held + (16ull << 20), held + (16ull << 20)};
    if (held == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(kNotExhausted);
    // Kept in a chain through the blocks themselves: holding them needs no
    // allocation of its own.
    void** chain = nullptr;
    for (const size_t size : {1u << 20, 1u << 16, 1u << 12, 256u, 64u, 16u}) {
        for (;;) {
            auto** block = static_cast<void**>(std::malloc(size));
            if (block == nullptr) break;
            *block = chain;
            chain = block;
        }
    }
    if (std::malloc(16) != nullptr) ::_exit(kNotExhausted);
    go = true;
    fresh.join();
    ::_exit(kFirstAllocationsEnded);
}

}  // namespace memoryexhaustion

using namespace memoryexhaustion;

TEST(AllocatorExhaustion, AThreadWhoseFirstAllocationFindsMemoryGoneGetsNoMemoryNotACrash) {
#ifdef MEMORY_EXHAUSTION_SANITIZED
    GTEST_SKIP() << "a sanitizer's allocator serves this build";
#else
    // The service's allocator settings are linked in with this.
    ASSERT_NE(platform::allocatorName(), nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) exhaustThenAllocateOnAFreshThread();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), kFirstAllocationsEnded);
#endif
}
