#pragma once
// The main loop's thread as the platform layer knows it: the loop marks its
// thread when it binds it (core/loop/LoopThread.h). Long work of this layer
// (a picture decode) asserts in debug builds that it runs elsewhere, so that
// a new way for the loop to reach it fails at once in the tests instead of
// holding every host for seconds on a device. Thread-safe.

#include <thread>

namespace platform {

void markLoopThread(std::thread::id thread);
// True on the marked thread only (false while none is marked).
bool onMarkedLoopThread();
// Logs who broke the rule and aborts (debug builds only reach it).
[[noreturn]] void failOnLoopThread(const char* what);

}  // namespace platform

// One atomic load and a compare; compiled out in release builds.
#ifdef NDEBUG
#define TAMRIK_ASSERT_OFF_LOOP_THREAD(what) ((void)0)
#else
#define TAMRIK_ASSERT_OFF_LOOP_THREAD(what)                               \
    do {                                                                   \
        if (platform::onMarkedLoopThread()) platform::failOnLoopThread(what); \
    } while (0)
#endif
