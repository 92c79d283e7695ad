#include "core/loop/LoopThread.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Log.h"
#include "platform/LoopThreadMark.h"

// A sanitizer build can print the caller's stack: the function name alone
// does not say which job walked the model.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAMRIK_LOOP_STACK 1
#endif
#endif
#if !defined(TAMRIK_LOOP_STACK) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define TAMRIK_LOOP_STACK 1
#endif
#ifdef TAMRIK_LOOP_STACK
#include <sanitizer/common_interface_defs.h>
#endif

namespace {
std::atomic<std::thread::id> g_loopThread{std::thread::id()};

// The path that broke the rule, on standard error (a sanitizer build only).
void printCallerStack() {
#ifdef TAMRIK_LOOP_STACK
    __sanitizer_print_stack_trace();
#endif
}
}  // namespace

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
    std::fflush(stderr);
    printCallerStack();
    std::abort();
}

}  // namespace loopthread
