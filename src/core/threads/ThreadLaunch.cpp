#include "core/threads/ThreadLaunch.h"

#include "platform/Platform.h"

#include <atomic>
#include <cstdlib>
#include <system_error>
#include "platform/Thread.h"

namespace threadlaunch {

namespace {
// Launches tests make fail: only this door's, so that a test aims at the
// core's threads and not at every thread the process starts meanwhile.
std::atomic<int> g_failuresToCome{0};
}  // namespace

platform::Thread launch(std::function<void()> body) {
    int left = g_failuresToCome.load();
    while (left > 0 && !g_failuresToCome.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return platform::Thread(std::move(body));
}

platform::Thread launch(const std::string& name, std::function<void()> body) {
    // Read once: the environment does not change under a running service.
    static const std::string failing = [] {
        const char* value = platform::isDevelopmentMode() ? std::getenv("TAMRIK_FAIL_THREAD_LAUNCH") : nullptr;
        return std::string(value != nullptr ? value : "");
    }();
    if (!failing.empty() && name == failing)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return launch(std::move(body));
}

void failNext(int count) { g_failuresToCome.store(count > 0 ? count : 0); }

}  // namespace threadlaunch
