#include "core/loop/LoopThread.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Log.h"
#include "platform/LoopThreadMark.h"
#include "platform/Thread.h"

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
std::atomic<platform::ThreadId> g_loopThread{platform::ThreadId()};

// The path that broke the rule, on standard error (a sanitizer build only).
void printCallerStack() {
#ifdef TAMRIK_LOOP_STACK
    __sanitizer_print_stack_trace();
#endif
}
}  // namespace

namespace loopthread {

void bindCurrent() {
    g_loopThread.store(platform::currentThreadId(), std::memory_order_release);
    // The platform layer's long work checks the same thread.
    platform::markLoopThread(platform::currentThreadId());
}

bool onLoopOrUnbound() {
    const platform::ThreadId bound = g_loopThread.load(std::memory_order_acquire);
    return bound == platform::ThreadId() || bound == platform::currentThreadId();
}

bool onBoundLoop() {
    const platform::ThreadId bound = g_loopThread.load(std::memory_order_acquire);
    return bound != platform::ThreadId() && bound == platform::currentThreadId();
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
