#pragma once
// The project's logging calls: fmt-style formatting checked at compile time,
// written through the process's default logger (set up in core/logging/LogSetup).
// Only fmt's core header here; the logger itself is reached through one
// out-of-line call, so a file that logs does not pay for the logging library.
//
//   logging::info("group {} has {} layers", group, count);
//   if (logging::shouldLog(logging::Level::debug)) { ...build a costly dump... }

#include <fmt/core.h>

#include <string_view>

namespace logging {

// Same order and values as the logger's levels.
enum class Level { trace, debug, info, warn, error, critical, off };

bool shouldLog(Level level);
Level level();
void setLevel(Level level);
// Writes what the logger holds queued to its sinks.
void flush();
// Builds the logger registry now, so that statics built afterwards are
// destroyed before it (threads stopped at exit still log).
void initialise();

// A message without arguments is written as it stands (it is not a format
// string); with arguments, the format is checked when compiled.
void write(Level level, std::string_view message);
void vwrite(Level level, fmt::string_view format, fmt::format_args args);

#define TAMRIK_LOG_LEVEL_CALLS(name)                                                    \
    inline void name(std::string_view message) { write(Level::name, message); }         \
    template <typename Arg, typename... Args>                                           \
    void name(fmt::format_string<Arg, Args...> format, Arg&& arg, Args&&... args) {     \
        vwrite(Level::name, format, fmt::make_format_args(arg, args...));               \
    }
TAMRIK_LOG_LEVEL_CALLS(trace)
TAMRIK_LOG_LEVEL_CALLS(debug)
TAMRIK_LOG_LEVEL_CALLS(info)
TAMRIK_LOG_LEVEL_CALLS(warn)
TAMRIK_LOG_LEVEL_CALLS(error)
TAMRIK_LOG_LEVEL_CALLS(critical)
#undef TAMRIK_LOG_LEVEL_CALLS

}  // namespace logging
