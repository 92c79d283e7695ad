#include "core/threads/ThreadLaunch.h"

#include <atomic>
#include <system_error>
#include "platform/Thread.h"

namespace threadlaunch {

namespace {
std::atomic<int> g_failuresToCome{0};
}  // namespace

platform::Thread launch(std::function<void()> body) {
    int left = g_failuresToCome.load();
    while (left > 0 && !g_failuresToCome.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return platform::Thread(std::move(body));
}

void failNext(int count) { g_failuresToCome.store(count > 0 ? count : 0); }

}  // namespace threadlaunch
