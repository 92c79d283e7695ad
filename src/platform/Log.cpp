#include "platform/Log.h"

#include "platform/LogUnbudgeted.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include "platform/Locks.h"
#include "platform/SteadyClock.h"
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
constexpr int64_t kSecond = 1'000'000'000;

// Tokens for `burst` lines, `perSecond` more each second.
struct SBucket {
    uint64_t tokens = 0;
    int64_t refilledAt = 0;  // the budget clock's time the tokens were last counted up to
    bool started = false;

    void refill(int64_t now, uint64_t burst, uint64_t perSecond) {
        if (!started || now < refilledAt) {
            // A first line, or a clock set back (a test's): full, counted from now.
            if (!started) tokens = burst;
            started = true;
            refilledAt = now;
            return;
        }
        const int64_t perLine = kSecond / static_cast<int64_t>(perSecond);
        const int64_t lines = (now - refilledAt) / perLine;
        if (lines <= 0) return;
        tokens = std::min<uint64_t>(burst, tokens + static_cast<uint64_t>(lines));
        refilledAt += lines * perLine;
    }
};

// One call site's budget (of one source): kBurstLines, one more each second.
struct SSiteBudget {
    SBucket tokens;
    uint64_t held = 0;  // lines not written since the site's last written line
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

// A source's budgets: its sites' (the program's own call sites, so bounded
// by the code), its share of the host pool (for the service: its own pool),
// its errors past the pool.
struct SSourceBudget {
    std::unordered_map<SSiteKey, SSiteBudget, SSiteKeyHash> sites;
    SBucket share;
    SBucket errors;
    uint64_t held = 0;  // lines of its sites held back and not told yet
};

struct SBudgets {
    platform::Mutex mutex;  // guards everything below
    SteadyClock clock;
    SSourceBudget service;
    // At most kSourcesTracked sources: the table is bounded whatever
    // addresses a flood forges.
    std::unordered_map<uint64_t, SSourceBudget> hosts;
    // The sources past the table, while none of it is at rest.
    SSourceBudget others;
    SBucket hostPool;
};

SBudgets& budgets() {
    // Never destroyed: threads stopped late at exit still log.
    static SBudgets* all = new SBudgets;
    return *all;
}

std::atomic<uint64_t> g_heldBack{0};
thread_local bool t_input = false;
thread_local uint64_t t_source = 0;

// Under the budgets' mutex: nanoseconds of their clock.
int64_t budgetNow(const SBudgets& all) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(all.clock.now().time_since_epoch()).count();
}

// The budget of the host source `key`: its own, a rested source's place, or
// the one the sources past the table share.
SSourceBudget& hostBudget(SBudgets& all, uint64_t key, int64_t now) {
    auto found = all.hosts.find(key);
    if (found != all.hosts.end()) return found->second;
    if (all.hosts.size() >= kSourcesTracked) {
        // A source at rest (its share full again, nothing of it held back)
        // loses nothing by being forgotten.
        auto rested = all.hosts.end();
        for (auto it = all.hosts.begin(); it != all.hosts.end(); ++it) {
            it->second.share.refill(now, kSourceBurstLines, kSourceLinesPerSecond);
            if (it->second.held == 0 && it->second.share.tokens >= kSourceBurstLines) {
                rested = it;
                break;
            }
        }
        if (rested == all.hosts.end()) return all.others;
        all.hosts.erase(rested);
    }
    return all.hosts[key];
}

// Whether a line of the site may be written now; when it may, *told gets the
// lines of the site (for this source) held back since its last written one.
bool admit(Level level, const Site& where, uint64_t* told) {
    SBudgets& all = budgets();
    platform::LockGuard lock(all.mutex);
    const int64_t now = budgetNow(all);
    const bool input = t_input;
    SSourceBudget& source = input ? hostBudget(all, t_source, now) : all.service;
    SSiteBudget& site = source.sites[SSiteKey{where.file, where.line, where.stream}];
    site.tokens.refill(now, kBurstLines, 1);
    const bool severe = level >= Level::error;
    bool admitted = false;
    if (input) {
        source.share.refill(now, kSourceBurstLines, kSourceLinesPerSecond);
        source.errors.refill(now, kSourceErrorBurst, 1);
        all.hostPool.refill(now, kHostBurstLines, kHostLinesPerSecond);
        // An error or critical line needs no pool, only its source's own share.
        admitted = site.tokens.tokens > 0 && source.share.tokens > 0 &&
                   (all.hostPool.tokens > 0 || (severe && source.errors.tokens > 0));
        if (admitted) {
            --source.share.tokens;
            if (all.hostPool.tokens > 0) {
                --all.hostPool.tokens;
            } else {
                --source.errors.tokens;
            }
        }
    } else {
        source.share.refill(now, kServiceBurstLines, kServiceLinesPerSecond);
        admitted = site.tokens.tokens > 0 && (source.share.tokens > 0 || severe);
        if (admitted && source.share.tokens > 0) --source.share.tokens;
    }
    if (!admitted) {
        ++site.held;
        ++source.held;
        g_heldBack.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    --site.tokens.tokens;
    *told = site.held;
    source.held -= site.held;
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

void setBudgetClock(const SteadyClock& clock) {
    SBudgets& all = budgets();
    platform::LockGuard lock(all.mutex);
    all.clock = clock;
}

uint64_t linesHeldBack() { return g_heldBack.load(std::memory_order_relaxed); }

void refillBudgets() {
    SBudgets& all = budgets();
    platform::LockGuard lock(all.mutex);
    all.service = SSourceBudget{};
    all.hosts.clear();
    all.others = SSourceBudget{};
    all.hostPool = SBucket{};
}

void writeBudgeted(Level level, const Site& where, std::string_view message) {
    spdlog::logger* logger = spdlog::default_logger_raw();
    if (!logger->should_log(toSpdlog(level))) return;
    uint64_t held = 0;
    if (!admit(level, where, &held)) return;
    logger->log(toSpdlog(level), withoutLineEnd(message.data(), message.size()));
    tellHeld(logger, level, held);
}

void vwriteBudgeted(Level level, const Site& where, fmt::string_view format, fmt::format_args args) {
    spdlog::logger* logger = spdlog::default_logger_raw();
    if (!logger->should_log(toSpdlog(level))) return;
    uint64_t held = 0;
    if (!admit(level, where, &held)) return;
    vwrite(level, format, args);
    tellHeld(logger, level, held);
}

void writeInfo(const Site& where, std::string_view message) {
    if (t_input) {
        writeBudgeted(Level::info, where, message);
    } else {
        write(Level::info, message);
    }
}

void vwriteInfo(const Site& where, fmt::string_view format, fmt::format_args args) {
    if (t_input) {
        vwriteBudgeted(Level::info, where, format, args);
    } else {
        vwrite(Level::info, format, args);
    }
}

// Debug and trace lines: the service (level info) writes them nowhere; a
// test or a developer's debug run gets every one.
bool budgetedAt(Level level) { return level >= Level::warn || (level == Level::info && t_input); }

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

InputScope::InputScope(InputSource source) : m_wasInput(t_input), m_wasSource(t_source) {
    t_input = true;
    t_source = source.key();
}

InputScope::~InputScope() {
    t_input = m_wasInput;
    t_source = m_wasSource;
}

bool inInputScope() { return t_input; }

CarriedInput::CarriedInput() : m_fromInput(t_input), m_source(t_input ? InputSource::fromKey(t_source) : InputSource()) {}

ResumedInput::ResumedInput(const CarriedInput& carried) : m_wasInput(t_input), m_wasSource(t_source) {
    t_input = carried.fromInput();
    t_source = carried.source().key();
}

ResumedInput::~ResumedInput() {
    t_input = m_wasInput;
    t_source = m_wasSource;
}

}  // namespace logging

static_assert(static_cast<int>(logging::Level::trace) == spdlog::level::trace);
static_assert(static_cast<int>(logging::Level::error) == spdlog::level::err);
static_assert(static_cast<int>(logging::Level::off) == spdlog::level::off);
