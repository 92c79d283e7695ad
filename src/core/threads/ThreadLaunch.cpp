#include "core/threads/ThreadLaunch.h"

#include <atomic>
#include <system_error>
#include "platform/Thread.h"

namespace threadlaunch {

platform::Thread launch(std::function<void()> body) { return platform::Thread(std::move(body)); }

void failNext(int count) { platform::failThreadStarts(count); }

}  // namespace threadlaunch
