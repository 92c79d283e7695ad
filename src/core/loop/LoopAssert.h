#pragma once
// The loop-thread assertions alone, cheap enough for any model header: the
// model's setters defined in class bodies begin with them too. The binding
// and the rule are core/loop/LoopThread.h's.

namespace loopthread {

// True on the bound thread, or when none is bound.
bool onLoopOrUnbound();
// True only on the bound loop thread (false before a loop is bound).
bool onBoundLoop();
// Logs who broke the rule and aborts (debug builds only reach it).
[[noreturn]] void failOffLoop(const char* where);
// Logs what would have held the loop and aborts (debug builds only reach it).
[[noreturn]] void failOnLoop(const char* where);

}  // namespace loopthread

// One atomic load and a compare; compiled out in release builds.
#ifdef NDEBUG
#define TAMRIK_ASSERT_LOOP_THREAD() ((void)0)
#else
#define TAMRIK_ASSERT_LOOP_THREAD()                                         \
    do {                                                                    \
        if (!loopthread::onLoopOrUnbound()) loopthread::failOffLoop(__func__); \
    } while (0)
#endif

// Work that waits (a pause the device needs, a file load) never runs on the
// main loop: checked where such waits are made. Compiled out in release builds.
#ifdef NDEBUG
#define TAMRIK_ASSERT_NOT_LOOP_THREAD() ((void)0)
#else
#define TAMRIK_ASSERT_NOT_LOOP_THREAD()                                 \
    do {                                                                \
        if (loopthread::onBoundLoop()) loopthread::failOnLoop(__func__); \
    } while (0)
#endif
