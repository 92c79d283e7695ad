#include "platform/LoopThreadMark.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/Log.h"

namespace {
std::atomic<std::thread::id> g_markedLoopThread{std::thread::id()};
}

namespace platform {

void markLoopThread(std::thread::id thread) { g_markedLoopThread.store(thread, std::memory_order_release); }

bool onMarkedLoopThread() {
    const std::thread::id marked = g_markedLoopThread.load(std::memory_order_acquire);
    return marked != std::thread::id() && marked == std::this_thread::get_id();
}

void failOnLoopThread(const char* what) {
    logging::critical("{}: long work run on the main loop's thread", what);
    logging::flush();
    // The log may go to a file only: say it where a crash report looks too.
    std::fprintf(stderr, "%s: long work run on the main loop's thread\n", what);
    std::abort();
}

}  // namespace platform
