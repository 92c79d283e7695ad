#pragma once
// The project's logging calls: fmt-style formatting checked at compile time,
// written through the process's default logger (set up in core/logging/LogSetup).
// Only fmt's core header here; the logger itself is reached through one
// out-of-line call, so a file that logs does not pay for the logging library.
//
//   logging::info("group {} has {} layers", group, count);
//   if (logging::shouldLog(logging::Level::debug)) { ...build a costly dump... }
//
// The log budgets itself, so that no host or device can roll the log's
// history out by repeating what provokes a line, nor silence another's:
// every warning, error and critical line goes through a budget of its own
// call site (kept by the site's source location, so a new line is budgeted
// without anyone writing anything for it): a burst of kBurstLines, then one
// line a second; a line written after others of its site were held back is
// followed by "N more like this". Info lines are budgeted while the thread
// handles host input (an InputScope lives, platform/LogInput.h: the host
// frame parser, the monitoring API's requests, and the work they queued,
// which carries the scope: a job, a task posted to the loop, a message on
// the bus, a thread started there), and always in the budgeted form
// logging::infoBudgeted (connections opening and closing); other info lines
// (start-up, saves, board changes) are written as they come.
// Whose the budget is: under an InputScope, the source the scope names: a
// site's budget is per source, each source spends at most its share
// (kSourceBurstLines, kSourceLinesPerSecond) of the pool of host input
// (kHostBurstLines, kHostLinesPerSecond). Outside every input scope the
// lines are the service's own, and spend a pool of their own
// (kServiceBurstLines, kServiceLinesPerSecond) no host can reach. Error and
// critical lines do not need a pool: a host's within its own share (and past
// the pool kSourceErrorBurst, then one a second), the service's within their
// site's budget; so no source's flood drops another's errors.
// A line whose level is known only when it runs goes through logging::log.
// There is no unbudgeted write here: it lives in platform/LogUnbudgeted.h,
// for the logging layer only (scripts/check_layers.py refuses it elsewhere).

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "platform/LogInput.h"

class SteadyClock;  // platform/SteadyClock.h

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

// The budget of one call site (for each source): lines written at once, then
// one a second.
inline constexpr uint64_t kBurstLines = 10;
// The pool of every host's input together: lines at once, then so many a
// second; and each source's share of it.
inline constexpr uint64_t kHostBurstLines = 4000;
inline constexpr uint64_t kHostLinesPerSecond = 40;
inline constexpr uint64_t kSourceBurstLines = 1000;
inline constexpr uint64_t kSourceLinesPerSecond = 10;
// A source's error and critical lines while the pool is spent: at once,
// then one a second (within its share still).
inline constexpr uint64_t kSourceErrorBurst = 10;
// The sources with a budget of their own at once; the sources past them
// share one, as long as none of those is at rest (its share full again).
inline constexpr size_t kSourcesTracked = 64;
// The pool of the service's own lines (no input scope): lines at once, then
// so many a second. A line waiting for a pool is held back at its site,
// counted in its "N more like this".
inline constexpr uint64_t kServiceBurstLines = 2000;
inline constexpr uint64_t kServiceLinesPerSecond = 25;
// The budgets' clock (one for every call site's budget); a default
// SteadyClock: the steady clock. Tests hold time still or move it by hand.
void setBudgetClock(const SteadyClock& clock);
// The lines budgets held back since the process started (all sites).
uint64_t linesHeldBack();
// Every site's budget full again, as in a fresh process (a test runner
// starts each case so).
void refillBudgets();

// A place in the source: the call site whose budget a line spends.
// (std::source_location is not in every toolchain the project builds with;
// two lines on one source line share a budget.)
struct Site {
    const char* file = "";
    unsigned line = 0;
    // Distinct streams of one site (a generic line, one per command): its own budget each.
    const void* stream = nullptr;
};

// The same as write and vwrite, through the budget of the site `where`.
void writeBudgeted(Level level, const Site& where, std::string_view message);
void vwriteBudgeted(Level level, const Site& where, fmt::string_view format, fmt::format_args args);
// An info line: budgeted while an InputScope lives on this thread.
void writeInfo(const Site& where, std::string_view message);
void vwriteInfo(const Site& where, fmt::string_view format, fmt::format_args args);
// A line at any level: warnings and above always budgeted, info while an
// InputScope lives on this thread; debug and trace never (the service logs
// at info: it writes them nowhere).
void writeAt(Level level, const Site& where, std::string_view message);
void vwriteAt(Level level, const Site& where, fmt::string_view format, fmt::format_args args);

// A compile-time checked format together with the place it is written at:
// the call site whose budget the line spends.
template <typename... Args>
struct SiteFormat {
    fmt::format_string<Args...> format;
    Site where;
    template <typename S>
    consteval SiteFormat(const S& text, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
        : format(text), where{file, line} {}
    // fmt::runtime(text): checked when written.
    SiteFormat(decltype(fmt::runtime(fmt::string_view())) text, const char* file = __builtin_FILE(),
               unsigned line = __builtin_LINE())
        : format(text), where{file, line} {}
};
template <typename... Args>
using SiteFormatFor = SiteFormat<std::type_identity_t<Args>...>;

// A text written as it stands, together with the place it is written at.
// (One parameter, so that no argument of a call is ever taken for the place.)
struct SiteText {
    std::string_view text;
    Site where;
    template <typename T, std::enable_if_t<std::is_convertible_v<const T&, std::string_view>, int> = 0>
    SiteText(const T& message, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
        : text(message), where{file, line} {}
};

#define TAMRIK_LOG_LEVEL_CALLS(name)                                                             \
    inline void name(SiteText message) { writeAt(Level::name, message.where, message.text); }     \
    template <typename Arg, typename... Args>                                                    \
    void name(SiteFormatFor<Arg, Args...> format, Arg&& arg, Args&&... args) {                   \
        vwriteAt(Level::name, format.where, format.format, fmt::make_format_args(arg, args...)); \
    }
TAMRIK_LOG_LEVEL_CALLS(trace)
TAMRIK_LOG_LEVEL_CALLS(debug)
#undef TAMRIK_LOG_LEVEL_CALLS

// A line whose level is chosen when it runs.
inline void log(Level level, SiteText message) { writeAt(level, message.where, message.text); }
template <typename Arg, typename... Args>
void log(Level level, SiteFormatFor<Arg, Args...> format, Arg&& arg, Args&&... args) {
    vwriteAt(level, format.where, format.format, fmt::make_format_args(arg, args...));
}

inline void info(SiteText message) { writeInfo(message.where, message.text); }
template <typename Arg, typename... Args>
void info(SiteFormatFor<Arg, Args...> format, Arg&& arg, Args&&... args) {
    vwriteInfo(format.where, format.format, fmt::make_format_args(arg, args...));
}

#define TAMRIK_LOG_BUDGETED_CALLS(name, level)                                                          \
    inline void name(SiteText message) { writeBudgeted(level, message.where, message.text); }         \
                                                                                                       \
    template <typename Arg, typename... Args>                                                           \
    void name(SiteFormatFor<Arg, Args...> format, Arg&& arg, Args&&... args) {                          \
        vwriteBudgeted(level, format.where, format.format, fmt::make_format_args(arg, args...));        \
    }
TAMRIK_LOG_BUDGETED_CALLS(infoBudgeted, Level::info)
TAMRIK_LOG_BUDGETED_CALLS(warn, Level::warn)
TAMRIK_LOG_BUDGETED_CALLS(error, Level::error)
TAMRIK_LOG_BUDGETED_CALLS(critical, Level::critical)
#undef TAMRIK_LOG_BUDGETED_CALLS

}  // namespace logging
