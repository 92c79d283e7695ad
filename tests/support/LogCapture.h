#pragma once
// Captures what is logged through the default logger for the object's life
// (all levels, message text only) and restores the previous logger after.

#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace testsupport {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;
    // Number of captured lines holding the text.
    size_t count(const std::string& text) const;

private:
    struct Sink;
    std::shared_ptr<Sink> m_sink;
    std::shared_ptr<spdlog::logger> m_previous;
};

}  // namespace testsupport
