#include "core/threads/ThreadLaunch.h"

#include <atomic>
#include <system_error>

namespace threadlaunch {

namespace {
std::atomic<int> g_failuresToCome{0};
}  // namespace

std::thread launch(std::function<void()> body) {
    int left = g_failuresToCome.load();
    while (left > 0 && !g_failuresToCome.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
}

void failNext(int count) { g_failuresToCome.store(count > 0 ? count : 0); }

}  // namespace threadlaunch
