#include "core/logging/LogSetup.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include "platform/Locks.h"

#include <cstdio>
#include <cstring>

#include <spdlog/async.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/logging/ConsoleSink.h"

#include "core/threads/ThreadName.h"
#include "platform/Log.h"
#include "platform/RotatingFile.h"

namespace {

// How long a log file that cannot be opened or rotated waits before the next try.
constexpr std::chrono::milliseconds kLogFileRetry = std::chrono::seconds(30);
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

// The rotating log file. Unlike the library's own sink it never throws and
// never truncates: a file that cannot be opened leaves the other sinks
// writing and is tried again later, a rotation the folder refuses leaves
// the file growing and is tried again later. What goes wrong with the file
// is written into the file itself once it can be, and to standard error.
class CServiceFileSink final : public spdlog::sinks::base_sink<platform::Mutex> {
public:
    CServiceFileSink(const std::string& path, size_t fileBytes, size_t files, std::chrono::milliseconds retryAfter)
        : m_file(path, fileBytes, files, retryAfter) {}
    bool open() {
        platform::LockGuard lock(mutex_);
        const bool opened = m_file.open();
        m_file.takeNotice();  // the caller reports a failed first open
        return opened;
    }
    int lastError() {
        platform::LockGuard lock(mutex_);
        return m_file.lastError();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t text;
        formatter_->format(msg, text);
        m_file.write(std::string_view(text.data(), text.size()));
        reportNotice(msg);
    }
    void flush_() override {
        m_file.flush();
        const spdlog::details::log_msg now("TamrikService", spdlog::level::warn, spdlog::string_view_t{});
        reportNotice(now);
    }

private:
    void reportNotice(const spdlog::details::log_msg& about) {
        const std::string notice = m_file.takeNotice();
        if (notice.empty()) return;
        // Not through the logger: this runs on its writer, inside the sink.
        std::fprintf(stderr, "TamrikService log file: %s\n", notice.c_str());
        spdlog::details::log_msg line(about.time, spdlog::source_loc{}, about.logger_name, spdlog::level::warn,
                                      spdlog::string_view_t(notice));
        spdlog::memory_buf_t text;
        formatter_->format(line, text);
        m_file.write(std::string_view(text.data(), text.size()));
        m_file.takeNotice();
    }

    platform::CRotatingFile m_file;
};

}  // namespace

std::shared_ptr<spdlog::sinks::sink> makeServiceFileSink(const std::string& path, size_t fileBytes, size_t files,
                                                         std::chrono::milliseconds retryAfter, int* openError) {
    auto sink = std::make_shared<CServiceFileSink>(path, fileBytes, files, retryAfter);
    const bool opened = sink->open();
    if (openError != nullptr) *openError = opened ? 0 : sink->lastError();
    return sink;
}

void setUpServiceLogging(const std::string& logDir, size_t fileBytes, size_t files, size_t queuedLines) {
    if (queuedLines < 2) queuedLines = 2;
    spdlog::init_thread_pool(queuedLines, 1, [] {
        setThreadName("LogWriter");
        g_writerThread = pthread_self();
        g_writerKnown.store(true);
    });
    // The console is bounded like one log file when it is a file, and is
    // never waited for when it is a pipe nobody reads.
    auto console = std::make_shared<CConsoleSink>(1, fileBytes);
    console->set_level(spdlog::level::info);
    // The few critical lines (saves failing among them) go to standard error
    // as well: the log file may sit on the very disk that is failing.
    auto alerts = std::make_shared<CConsoleSink>(2, fileBytes);
    alerts->set_level(spdlog::level::critical);
    int openError = 0;
    auto file = makeServiceFileSink(logDir + "/rotating.log", fileBytes, files, kLogFileRetry, &openError);
    file->set_level(spdlog::level::info);
    const spdlog::sinks_init_list sinks{console, alerts, file};
    // A full queue loses the line, counted, rather than make the thread that
    // logs (the main loop) wait for the writer.
    auto logger = std::make_shared<CQueuedLogger>("TamrikService", sinks, spdlog::thread_pool(), queuedLines,
                                                  std::vector<std::shared_ptr<CConsoleSink>>{console, alerts});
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
    if (openError != 0) {
        logging::critical("logging: the log folder {} cannot be written ({}): logging to the console and standard "
                          "error only, the file is tried again every {} s",
                          logDir, std::strerror(openError),
                          std::chrono::duration_cast<std::chrono::seconds>(kLogFileRetry).count());
    }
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
