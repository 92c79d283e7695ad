/*
 * Folds each timed entry of an event loop into two sets of figures, one for the whole run and one
 * for the current period, and turns them into log lines. The outermost CScope on a thread calls
 * enter(), reads its clocks, and on destruction hands wall and CPU time to leave(), which adds
 * them to both sets. Nested scopes only supply a detail, found through thread-local state that
 * needs no lock; the meter's own fields are shared and stay under m_mutex.
 */
#include "core/loop/LoopHoldMeter.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include "platform/Locks.h"

namespace {

// A scope reads this only when it is the outermost, so binding or unbinding inside an entry leaves
// that entry's meter unchanged.
thread_local CLoopHoldMeter* t_meter = nullptr;
// Scopes open on this thread: only the outermost one records.
thread_local int t_depth = 0;
// The meter the outermost open scope records to (null: none).
thread_local CLoopHoldMeter* t_openMeter = nullptr;
// The open entry already has a detail (a nested scope does not replace it).
thread_local bool t_detailNoted = false;

std::string milliseconds(std::chrono::nanoseconds held) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(held.count()) / 1e6);
    return text;
}

// A detail is a short name; a longer one is cut rather than grown.
constexpr size_t kDetailChars = 80;

}  // namespace

std::string CLoopHoldMeter::entryName(const char* what, const std::string& detail) {
    std::string name = what != nullptr ? what : "callback";
    if (!detail.empty()) name += ": " + detail;
    return name;
}

void CLoopHoldMeter::add(SFigures& figures, const SHold& hold) {
    const char* what = hold.what != nullptr ? hold.what : "callback";
    SKind* kind = nullptr;
    for (SKind& k : figures.kinds) {
        // Compares text, not pointers, so equal names from different literals share one kind.
        if (k.what == what) {
            kind = &k;
            break;
        }
    }
    if (kind == nullptr) {
        figures.kinds.push_back(SKind{what});
        kind = &figures.kinds.back();
    }
    // Strictly over: exactly 5 ms is not overLong, while 60 ms of wall time with 3 ms of CPU
    // raises overLong and overVeryLong but not overVeryLongCpu.
    const uint64_t overLong = hold.wall > kLongHold ? 1 : 0;
    const uint64_t overVeryLong = hold.wall > kVeryLongHold ? 1 : 0;
    const uint64_t overVeryLongCpu = hold.cpu > kVeryLongHold ? 1 : 0;
    ++figures.callbacks;
    ++kind->callbacks;
    figures.overLong += overLong;
    kind->overLong += overLong;
    figures.overVeryLong += overVeryLong;
    kind->overVeryLong += overVeryLong;
    figures.overVeryLongCpu += overVeryLongCpu;
    kind->overVeryLongCpu += overVeryLongCpu;
    if (hold.wall > kind->longest) kind->longest = hold.wall;
    if (hold.cpu > kind->longestCpu) kind->longestCpu = hold.cpu;
    // A tie keeps the earlier entry's name, and a hold of zero length sets none, which is why
    // describe() tests for an empty name.
    if (hold.wall > figures.longest) {
        figures.longest = hold.wall;
        figures.longestWhat = entryName(what, hold.detail);
    }
    if (hold.cpu > figures.longestCpu) {
        figures.longestCpu = hold.cpu;
        figures.longestCpuWhat = entryName(what, hold.detail);
    }
}

void CLoopHoldMeter::record(const SHold& hold) {
    platform::LockGuard lock(m_mutex);
    add(m_total, hold);
    add(m_period, hold);
}

CLoopHoldMeter::SFigures CLoopHoldMeter::total() const {
    platform::LockGuard lock(m_mutex);
    return m_total;
}

std::string CLoopHoldMeter::describe(const SFigures& figures) {
    std::string text = std::to_string(figures.callbacks) + " callbacks, longest " + milliseconds(figures.longest);
    if (!figures.longestWhat.empty()) text += " (" + figures.longestWhat + ")";
    const auto counts = [&figures](uint64_t SKind::*pick) {
        std::string list;
        for (const SKind& kind : figures.kinds) {
            if (kind.*pick == 0) continue;
            list += (list.empty() ? "" : ", ") + kind.what + " " + std::to_string(kind.*pick);
        }
        return list.empty() ? std::string("none") : list;
    };
    text += "; over 5 ms: " + counts(&SKind::overLong);
    text += "; over 50 ms: " + counts(&SKind::overVeryLong);
    text += "; longest CPU " + milliseconds(figures.longestCpu);
    if (!figures.longestCpuWhat.empty()) text += " (" + figures.longestCpuWhat + ")";
    text += "; over 50 ms of CPU: " + counts(&SKind::overVeryLongCpu);
    return text;
}

CLoopHoldMeter::SPeriodLine CLoopHoldMeter::takePeriodLine() {
    SFigures period;
    {
        platform::LockGuard lock(m_mutex);
        // The swap leaves m_period with zeroed figures but with this reserved room, so the same
        // kinds seen again need no regrowth of the vector. The text is built after the lock is
        // released, so leave() does not wait for formatting.
        period.kinds.reserve(m_period.kinds.size());
        std::swap(period, m_period);
    }
    if (period.overLong == 0) return {};
    return SPeriodLine{"loop holds in the last minute: " + describe(period), period.overVeryLongCpu > 0};
}

std::string CLoopHoldMeter::totalLine() const {
    const SFigures figures = total();
    std::string kinds;
    for (const SKind& kind : figures.kinds) {
        kinds += (kinds.empty() ? "" : ", ") + kind.what + " " + std::to_string(kind.callbacks) + " (longest " +
                 milliseconds(kind.longest) + ")";
    }
    return "loop holds since start: " + describe(figures) + "; by kind: " + (kinds.empty() ? "none" : kinds);
}

std::string CLoopHoldMeter::currentEntry() const {
    platform::LockGuard lock(m_mutex);
    return m_currentWhat == nullptr ? std::string() : entryName(m_currentWhat, m_currentDetail);
}

uint64_t CLoopHoldMeter::turns() const {
    platform::LockGuard lock(m_mutex);
    return m_turns;
}

void CLoopHoldMeter::enter(const char* what) {
    platform::LockGuard lock(m_mutex);
    m_currentWhat = what != nullptr ? what : "callback";
    m_currentDetail.clear();
    // Goes up here and in leave(), so it is odd while an entry runs and even between entries; an
    // entry that hangs leaves it standing still.
    ++m_turns;
}

void CLoopHoldMeter::noteDetail(std::string_view detail) {
    platform::LockGuard lock(m_mutex);
    m_currentDetail.assign(detail.substr(0, kDetailChars));
}

void CLoopHoldMeter::leave(std::chrono::nanoseconds wall, std::chrono::nanoseconds cpu) {
    platform::LockGuard lock(m_mutex);
    // Moving the detail out leaves the member's content unspecified, hence the clear() below.
    const SHold hold{m_currentWhat, std::move(m_currentDetail), wall, cpu};
    add(m_total, hold);
    add(m_period, hold);
    m_currentWhat = nullptr;
    m_currentDetail.clear();
    ++m_turns;
}

void CLoopHoldMeter::bindToThisThread(CLoopHoldMeter* meter) { t_meter = meter; }

CLoopHoldMeter* CLoopHoldMeter::boundToThisThread() { return t_meter; }

namespace loophold {

std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::chrono::nanoseconds(0);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The depth goes up even with no meter bound, and the destructor takes it down in both cases, so
// the count stays matched. Only a scope that finds depth 0 takes the meter; a nested one holds
// null, and its destructor stops after the decrement.
CScope::CScope(const char* what) : m_meter(t_depth++ == 0 ? t_meter : nullptr) {
    if (m_meter == nullptr) {
        // Inside a metered entry: this scope's name says what the entry runs.
        if (t_openMeter != nullptr && !t_detailNoted && what != nullptr) {
            t_openMeter->noteDetail(what);
            t_detailNoted = true;
        }
        return;
    }
    t_openMeter = m_meter;
    t_detailNoted = false;
    // Entered before the clocks are read, so waiting for the meter's mutex is not billed to the
    // entry; the destructor likewise reads both clocks before leave().
    m_meter->enter(what);
    m_cpuStart = threadCpuTime();
    m_start = std::chrono::steady_clock::now();
}

CScope::~CScope() {
    --t_depth;
    if (m_meter == nullptr) return;
    const auto wall = std::chrono::steady_clock::now() - m_start;
    const auto cpu = threadCpuTime() - m_cpuStart;
    t_openMeter = nullptr;
    m_meter->leave(wall, cpu);
}

bool metering() { return t_openMeter != nullptr; }

void noteDetail(std::string_view detail) {
    if (t_openMeter == nullptr) return;
    t_openMeter->noteDetail(detail);
    // Keeps a nested scope from overwriting this detail later; another call here still can.
    t_detailNoted = true;
}

}  // namespace loophold
