#include "core/logging/LogSetup.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/threads/ThreadName.h"

namespace {

constexpr size_t kQueuedLines = 8192;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<bool> g_writerKnown{false};
pthread_t g_writerThread;
std::atomic<bool> g_finishing{false};
// Both loggers live until the process ends: a thread that took the default
// logger's address just before the switch may still be using it. Made at
// set-up, so that the crash path allocates nothing.
std::shared_ptr<spdlog::logger>* g_queued = nullptr;
std::shared_ptr<spdlog::logger>* g_direct = nullptr;

void onCrashSignal(int signal) {
    // The disposition is back to the default (SA_RESETHAND): a second fault
    // while writing ends the process at once.
    finishServiceLogging();
    std::raise(signal);
}

void installCrashFlush() {
    struct sigaction action {};
    action.sa_handler = onCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

void setUpServiceLogging(const std::string& logDir, size_t fileBytes, size_t files) {
    spdlog::init_thread_pool(kQueuedLines, 1, [] {
        setThreadName("LogWriter");
        g_writerThread = pthread_self();
        g_writerKnown.store(true);
    });
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    console->set_level(spdlog::level::info);
    // The few critical lines (saves failing among them) go to standard error
    // as well: the log file may sit on the very disk that is failing.
    auto alerts = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
    alerts->set_level(spdlog::level::critical);
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logDir + "/rotating.log", fileBytes, files, false);
    file->set_level(spdlog::level::info);
    const spdlog::sinks_init_list sinks{console, alerts, file};
    // A full queue makes the logging thread wait rather than lose lines.
    auto logger = std::make_shared<spdlog::async_logger>("TamrikService", sinks, spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::block);
    logger->set_level(spdlog::level::info);
    auto direct = std::make_shared<spdlog::logger>("TamrikService", sinks);
    direct->set_level(spdlog::level::info);
    g_queued = new std::shared_ptr<spdlog::logger>(logger);
    g_direct = new std::shared_ptr<spdlog::logger>(direct);
    spdlog::set_default_logger(logger);
    // No flush level: lines reach the file at the latest a second later.
    spdlog::flush_every(std::chrono::seconds(1));
    std::atexit(finishServiceLogging);
    installCrashFlush();
}

void finishServiceLogging() {
    if (g_direct == nullptr || g_finishing.exchange(true)) return;
    // From here on lines go straight to the same sinks (they lock on their own).
    spdlog::set_default_logger(*g_direct);
    // Dropping the pool lets its writer take every queued line, then joins it
    // (not from the writer itself, which would wait for itself).
    const bool onWriter = g_writerKnown.load() && pthread_equal(pthread_self(), g_writerThread);
    if (!onWriter) spdlog::details::registry::instance().set_tp(nullptr);
    (*g_direct)->flush();
}
