#include "support/LogCapture.h"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace testsupport {

// The lines of one capture.
struct LogCapture::Sink {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<bool> infoOrAbove;  // one per line
};

namespace {

// The default logger's one sink for the whole process: it hands each line to
// the captures alive at that moment, or to the logger's original sinks while
// there is none. Captures come and go under its mutex, so a service thread
// that logs while a test ends its capture never meets a logger that is being
// replaced or freed (the default logger itself is set once, before main).
class CaptureHub : public spdlog::sinks::sink {
public:
    CaptureHub(std::vector<spdlog::sink_ptr> original, spdlog::level::level_enum originalLevel)
        : m_original(std::move(original)), m_originalLevel(originalLevel) {}

    void log(const spdlog::details::log_msg& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_captures.empty()) {
            for (const auto& sink : m_original) {
                if (msg.level >= m_originalLevel && sink->should_log(msg.level)) sink->log(msg);
            }
            return;
        }
        for (const auto& capture : m_captures) {
            std::lock_guard<std::mutex> lines(capture->mutex);
            capture->lines.emplace_back(msg.payload.data(), msg.payload.size());
            capture->infoOrAbove.push_back(msg.level >= spdlog::level::info);
        }
    }
    void flush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& sink : m_original) sink->flush();
    }
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    // Captures take every level; without one the original level holds again.
    void add(const std::shared_ptr<LogCapture::Sink>& capture, spdlog::logger& logger) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_captures.push_back(capture);
        logger.set_level(spdlog::level::trace);
    }
    void remove(const std::shared_ptr<LogCapture::Sink>& capture, spdlog::logger& logger) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::erase(m_captures, capture);
        if (m_captures.empty()) logger.set_level(m_originalLevel);
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<LogCapture::Sink>> m_captures;
    const std::vector<spdlog::sink_ptr> m_original;
    const spdlog::level::level_enum m_originalLevel;
};

struct Hub {
    std::shared_ptr<CaptureHub> sink;
    std::shared_ptr<spdlog::logger> logger;
};

Hub& hub() {
    static Hub installed = [] {
        const auto previous = spdlog::default_logger();
        Hub h;
        h.sink = std::make_shared<CaptureHub>(previous->sinks(), previous->level());
        h.logger = std::make_shared<spdlog::logger>("capture", h.sink);
        h.logger->set_level(previous->level());
        spdlog::set_default_logger(h.logger);
        return h;
    }();
    return installed;
}

// Installed before main, so before any test starts a thread that logs.
[[maybe_unused]] const bool g_hubInstalled = (hub(), true);

}  // namespace

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()) { hub().sink->add(m_sink, *hub().logger); }

LogCapture::~LogCapture() { hub().sink->remove(m_sink, *hub().logger); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(m_sink->mutex);
    return m_sink->lines;
}

bool LogCapture::contains(const std::string& text) const {
    for (const auto& line : lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

size_t LogCapture::count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : lines()) {
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
}

std::vector<std::string> LogCapture::linesAtInfoOrAbove() const {
    std::lock_guard<std::mutex> lock(m_sink->mutex);
    std::vector<std::string> out;
    for (size_t i = 0; i < m_sink->lines.size(); ++i) {
        if (m_sink->infoOrAbove[i]) out.push_back(m_sink->lines[i]);
    }
    return out;
}

size_t LogCapture::countAtInfoOrAbove(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_sink->mutex);
    size_t n = 0;
    for (size_t i = 0; i < m_sink->lines.size(); ++i) {
        if (m_sink->infoOrAbove[i] && m_sink->lines[i].find(text) != std::string::npos) ++n;
    }
    return n;
}

}  // namespace testsupport
