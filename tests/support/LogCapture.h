#pragma once
// Captures what is logged through the default logger for the object's life
// (all levels, message text only). Safe while other threads log: the default
// logger is never swapped, captures only join and leave its one sink.
// Several captures may live at once; each sees every line.

#include <memory>
#include <string>
#include <vector>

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
    // The same for the lines a service logging at info level writes (info,
    // warnings, errors).
    size_t countAtInfoOrAbove(const std::string& text) const;
    // The captured lines a service logging at info level writes.
    std::vector<std::string> linesAtInfoOrAbove() const;

    struct Sink;  // the lines of one capture (opaque)

private:
    std::shared_ptr<Sink> m_sink;
};

}  // namespace testsupport
