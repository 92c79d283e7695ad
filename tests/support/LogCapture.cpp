#include "support/LogCapture.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace testsupport {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    std::mutex linesMutex;

    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()), m_previous(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    // A thread that took the capturing logger's address just before the
    // switch (the library hands out a raw pointer) may still be writing to
    // it: the logger stays alive for the process, its lines do not.
    static auto* retired = new std::vector<std::shared_ptr<spdlog::logger>>();
    static std::mutex retiredMutex;
    {
        std::lock_guard<std::mutex> lock(retiredMutex);
        retired->push_back(spdlog::default_logger());
    }
    spdlog::set_default_logger(m_previous);
    std::lock_guard<std::mutex> lock(m_sink->linesMutex);
    m_sink->lines.clear();
    m_sink->lines.shrink_to_fit();
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(m_sink->linesMutex);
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

}  // namespace testsupport
