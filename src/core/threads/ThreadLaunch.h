#pragma once
// The one way the core's long-lived threads are made (loop threads, the
// worker pool, timer threads, the UDP server): as platform::Thread does, it
// throws std::system_error when the system has no thread to spare, and its
// callers catch that and give up or retry that one piece of work. Tests make
// launches fail on purpose. Thread-safe.

#include <functional>
#include "platform/Thread.h"

namespace threadlaunch {

platform::Thread launch(std::function<void()> body);
// Tests: the next `count` launches fail as if no thread could be made.
void failNext(int count);

}  // namespace threadlaunch
