#pragma once
// The one way the core's long-lived threads are made (loop threads, the
// worker pool, timer threads, the UDP server): as platform::Thread does, it
// throws std::system_error when the system has no thread to spare, and its
// callers catch that and give up or retry that one piece of work. Tests make
// launches fail on purpose. Thread-safe.

#include <functional>
#include <string>
#include "platform/Thread.h"

namespace threadlaunch {

platform::Thread launch(std::function<void()> body);
// The same for a thread with a name: in development mode, a launch whose
// name is the value of TAMRIK_FAIL_THREAD_LAUNCH fails as if no thread
// could be made (service scenarios make one thread fail this way).
platform::Thread launch(const std::string& name, std::function<void()> body);
// Tests: the next `count` launches fail as if no thread could be made.
void failNext(int count);

}  // namespace threadlaunch
