#include "core/loop/LoopThread.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Log.h"
#include "platform/LoopThreadMark.h"

namespace {
std::atomic<std::thread::id> g_loopThread{std::thread::id()};
}

namespace loopthread {

void bindCurrent() {
    g_loopThread.store(std::this_thread::get_id(), std::memory_order_release);
    // The platform layer's long work checks the same thread.
    platform::markLoopThread(std::this_thread::get_id());
}

bool onLoopOrUnbound() {
    const std::thread::id bound = g_loopThread.load(std::memory_order_acquire);
    return bound == std::thread::id() || bound == std::this_thread::get_id();
}

bool onBoundLoop() {
    const std::thread::id bound = g_loopThread.load(std::memory_order_acquire);
    return bound != std::thread::id() && bound == std::this_thread::get_id();
}

void failOnLoop(const char* where) {
    logging::critical("{}: a wait on the main loop's thread", where);
    logging::flush();
    std::fprintf(stderr, "%s: a wait on the main loop's thread\n", where);
    std::abort();
}

void failOffLoop(const char* where) {
    logging::critical("{}: the device model used off the main loop's thread", where);
    logging::flush();
    // The log may go to a file only: say it where a crash report looks too.
    std::fprintf(stderr, "%s: the device model used off the main loop's thread\n", where);
    std::abort();
}

}  // namespace loopthread
