#pragma once
// Bounds the lines one kind of repeated event writes to the log, so that a
// host flooding the service cannot roll the log's history out: in each
// one-second window the first few events are logged as they come, the rest
// only counted; the first event of a later window hands the count over, to
// be written as one summary line before its own. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include "platform/Locks.h"

#include "platform/Log.h"
#include "platform/LogUnbudgeted.h"
#include "platform/SteadyClock.h"

class CLogBudget {
public:
    using Clock = std::chrono::steady_clock;

    // What one event may write.
    struct SGrant {
        bool log = false;       // its own line
        uint64_t unlogged = 0;  // events of earlier windows not logged: one summary line first
    };

    // The lines a second of a site that a misbehaving device or host can
    // provoke once per frame (a few, so that distinct faults still show).
    static constexpr size_t kNoiseLinesPerSecond = 5;

    explicit CLogBudget(size_t linesPerSecond, SteadyClock clock = SteadyClock());

    // Counts one event.
    SGrant take();
    // Tests move time by hand; the budget of a process-wide call site is
    // built before a test can hand its clock to the constructor.
    void setClock(SteadyClock clock);

private:
    const size_t m_linesPerSecond;
    platform::Mutex m_mutex;
    SteadyClock m_clock;
    Clock::time_point m_windowStart{};
    bool m_windowOpen = false;
    size_t m_loggedInWindow = 0;
    uint64_t m_held = 0;
};

// One budgeted line of a site: the count of the lines its budget held back
// in earlier seconds first (one summary line), then the line itself when
// the budget grants it.
template <typename... Args>
void logBudgeted(CLogBudget& budget, logging::Level level, fmt::format_string<Args...> format, Args&&... args) {
    const CLogBudget::SGrant grant = budget.take();
    if (grant.unlogged > 0) {
        logging::write(level, fmt::format("{} more lines like the next not logged", grant.unlogged));
    }
    if (grant.log) logging::vwrite(level, format, fmt::make_format_args(args...));
}
