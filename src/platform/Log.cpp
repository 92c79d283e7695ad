#include "platform/Log.h"

#include "platform/LogUnbudgeted.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include "platform/Locks.h"
#include <string>
#include <unordered_map>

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
// One call site's budget: tokens for kBurstLines lines, one more each second.
struct SSiteBudget {
    uint64_t tokens = kBurstLines;
    int64_t refilledAt = 0;  // the budget clock's time the tokens were last counted up to
    uint64_t held = 0;       // lines not written since the site's last written line
};

struct SSiteKey {
    const char* file;
    unsigned line;
    const void* stream;
    bool operator==(const SSiteKey&) const = default;
};

struct SSiteKeyHash {
    size_t operator()(const SSiteKey& key) const {
        return std::hash<const void*>()(key.file) ^ (static_cast<size_t>(key.line) << 12) ^ std::hash<const void*>()(key.stream);
    }
};

// The sites are the program's own call sites: the table's size is bounded by
// the code, never by input.
struct SBudgets {
    platform::Mutex mutex;
    std::unordered_map<SSiteKey, SSiteBudget, SSiteKeyHash> sites;
    // Every site's lines together: many sites reached at once (a flood of
    // every command number) still cannot roll the files out within hours.
    uint64_t allTokens = kAllSitesBurstLines;
    int64_t allRefilledAt = 0;
    bool allStarted = false;
};

SBudgets& budgets() {
    // Never destroyed: threads stopped late at exit still log.
    static SBudgets* all = new SBudgets;
    return *all;
}

std::atomic<BudgetClock> g_clock{nullptr};
std::atomic<uint64_t> g_heldBack{0};
thread_local int t_inputDepth = 0;

int64_t budgetNow() {
    const BudgetClock clock = g_clock.load(std::memory_order_acquire);
    if (clock != nullptr) return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a line of the site may be written now; when it may, *told gets the
// lines of the site held back since its last written one.
bool admit(const Site& where, uint64_t* told) {
    constexpr int64_t kSecond = 1'000'000'000;
    const int64_t now = budgetNow();
    SBudgets& all = budgets();
    platform::LockGuard lock(all.mutex);
    auto [it, added] = all.sites.try_emplace(SSiteKey{where.file, where.line, where.stream});
    SSiteBudget& site = it->second;
    if (added || now < site.refilledAt) {
        // A first line, or a clock set back (a test's): counted from now.
        site.refilledAt = now;
    } else {
        const int64_t seconds = (now - site.refilledAt) / kSecond;
        if (seconds > 0) {
            site.tokens = std::min<uint64_t>(kBurstLines, site.tokens + static_cast<uint64_t>(seconds));
            site.refilledAt += seconds * kSecond;
        }
    }
    if (!all.allStarted || now < all.allRefilledAt) {
        all.allStarted = true;
        all.allRefilledAt = now;
    } else {
        const int64_t perLine = kSecond / static_cast<int64_t>(kAllSitesLinesPerSecond);
        const int64_t lines = (now - all.allRefilledAt) / perLine;
        if (lines > 0) {
            all.allTokens = std::min<uint64_t>(kAllSitesBurstLines, all.allTokens + static_cast<uint64_t>(lines));
            all.allRefilledAt += lines * perLine;
        }
    }
    if (site.tokens == 0 || all.allTokens == 0) {
        ++site.held;
        g_heldBack.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    --site.tokens;
    --all.allTokens;
    *told = site.held;
    site.held = 0;
    return true;
}

void tellHeld(spdlog::logger* logger, Level level, uint64_t held) {
    if (held == 0) return;
    const std::string text = fmt::format("{} more like this", held);
    logger->log(toSpdlog(level), spdlog::string_view_t(text.data(), text.size()));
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

void setBudgetClock(BudgetClock clock) { g_clock.store(clock, std::memory_order_release); }

uint64_t linesHeldBack() { return g_heldBack.load(std::memory_order_relaxed); }

void refillBudgets() {
    SBudgets& all = budgets();
    platform::LockGuard lock(all.mutex);
    all.sites.clear();
    all.allTokens = kAllSitesBurstLines;
    all.allStarted = false;
}

void writeBudgeted(Level level, const Site& where, std::string_view message) {
    spdlog::logger* logger = spdlog::default_logger_raw();
    if (!logger->should_log(toSpdlog(level))) return;
    uint64_t held = 0;
    if (!admit(where, &held)) return;
    logger->log(toSpdlog(level), withoutLineEnd(message.data(), message.size()));
    tellHeld(logger, level, held);
}

void vwriteBudgeted(Level level, const Site& where, fmt::string_view format, fmt::format_args args) {
    spdlog::logger* logger = spdlog::default_logger_raw();
    if (!logger->should_log(toSpdlog(level))) return;
    uint64_t held = 0;
    if (!admit(where, &held)) return;
    vwrite(level, format, args);
    tellHeld(logger, level, held);
}

void writeInfo(const Site& where, std::string_view message) {
    if (t_inputDepth > 0) {
        writeBudgeted(Level::info, where, message);
    } else {
        write(Level::info, message);
    }
}

void vwriteInfo(const Site& where, fmt::string_view format, fmt::format_args args) {
    if (t_inputDepth > 0) {
        vwriteBudgeted(Level::info, where, format, args);
    } else {
        vwrite(Level::info, format, args);
    }
}

// Debug and trace lines: the service (level info) writes them nowhere; a
// test or a developer's debug run gets every one.
bool budgetedAt(Level level) { return level >= Level::warn || (level == Level::info && t_inputDepth > 0); }

void writeAt(Level level, const Site& where, std::string_view message) {
    if (budgetedAt(level)) {
        writeBudgeted(level, where, message);
    } else {
        write(level, message);
    }
}

void vwriteAt(Level level, const Site& where, fmt::string_view format, fmt::format_args args) {
    if (budgetedAt(level)) {
        vwriteBudgeted(level, where, format, args);
    } else {
        vwrite(level, format, args);
    }
}

InputScope::InputScope() { ++t_inputDepth; }
InputScope::~InputScope() { --t_inputDepth; }

bool inInputScope() { return t_inputDepth > 0; }

}  // namespace logging

static_assert(static_cast<int>(logging::Level::trace) == spdlog::level::trace);
static_assert(static_cast<int>(logging::Level::error) == spdlog::level::err);
static_assert(static_cast<int>(logging::Level::off) == spdlog::level::off);
