#include "platform/Log.h"

#include <spdlog/spdlog.h>

namespace logging {

namespace {
spdlog::level::level_enum toSpdlog(Level level) { return static_cast<spdlog::level::level_enum>(level); }

// Many of the device's texts end with a line end of their own ("...\n",
// "...\r\n"); the sinks add theirs, so the text's own is dropped rather
// than written as an empty line.
spdlog::string_view_t withoutLineEnd(const char* data, size_t size) {
    while (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r')) --size;
    return spdlog::string_view_t(data, size);
}
}  // namespace

bool shouldLog(Level level) { return spdlog::default_logger_raw()->should_log(toSpdlog(level)); }

Level level() { return static_cast<Level>(spdlog::get_level()); }

void setLevel(Level level) { spdlog::set_level(toSpdlog(level)); }

void flush() { spdlog::default_logger_raw()->flush(); }

void initialise() { spdlog::default_logger_raw(); }

void write(Level level, std::string_view message) {
    spdlog::default_logger_raw()->log(toSpdlog(level), withoutLineEnd(message.data(), message.size()));
}

void vwrite(Level level, fmt::string_view format, fmt::format_args args) {
    spdlog::logger* logger = spdlog::default_logger_raw();
    if (!logger->should_log(toSpdlog(level))) return;
    fmt::memory_buffer text;
    try {
        fmt::vformat_to(fmt::appender(text), format, args);
    } catch (const std::exception& e) {
        // Formats are checked when compiled; a bad dynamic width or the like
        // still must not end the process from a log line.
        logger->log(toSpdlog(Level::error), spdlog::string_view_t(e.what()));
        return;
    }
    logger->log(toSpdlog(level), withoutLineEnd(text.data(), text.size()));
}

}  // namespace logging

static_assert(static_cast<int>(logging::Level::trace) == spdlog::level::trace);
static_assert(static_cast<int>(logging::Level::error) == spdlog::level::err);
static_assert(static_cast<int>(logging::Level::off) == spdlog::level::off);
