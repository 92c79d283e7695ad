#include "core/loop/LoopHoldMeter.h"

#include <cstdio>
#include <cstring>
#include "platform/Locks.h"

namespace {

thread_local CLoopHoldMeter* t_meter = nullptr;
// Scopes open on this thread: only the outermost one records.
thread_local int t_depth = 0;

std::string milliseconds(std::chrono::nanoseconds held) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(held.count()) / 1e6);
    return text;
}

}  // namespace

void CLoopHoldMeter::add(SFigures& figures, const char* what, std::chrono::nanoseconds held) {
    SKind* kind = nullptr;
    for (SKind& k : figures.kinds) {
        if (k.what == what) {
            kind = &k;
            break;
        }
    }
    if (kind == nullptr) {
        figures.kinds.push_back(SKind{what});
        kind = &figures.kinds.back();
    }
    const bool overLong = held > kLongHold;
    const bool overVeryLong = held > kVeryLongHold;
    ++figures.callbacks;
    ++kind->callbacks;
    figures.overLong += overLong ? 1 : 0;
    kind->overLong += overLong ? 1 : 0;
    figures.overVeryLong += overVeryLong ? 1 : 0;
    kind->overVeryLong += overVeryLong ? 1 : 0;
    if (held > kind->longest) kind->longest = held;
    if (held > figures.longest) {
        figures.longest = held;
        figures.longestWhat = what;
    }
}

void CLoopHoldMeter::record(const char* what, std::chrono::nanoseconds held) {
    if (what == nullptr) what = "callback";
    platform::LockGuard lock(m_mutex);
    add(m_total, what, held);
    add(m_period, what, held);
}

CLoopHoldMeter::SFigures CLoopHoldMeter::total() const {
    platform::LockGuard lock(m_mutex);
    return m_total;
}

std::string CLoopHoldMeter::describe(const SFigures& figures) {
    std::string text = std::to_string(figures.callbacks) + " callbacks, longest " + milliseconds(figures.longest);
    if (!figures.longestWhat.empty()) text += " (" + figures.longestWhat + ")";
    for (const auto& [label, pick] : {std::pair<const char*, uint64_t SKind::*>{"over 5 ms", &SKind::overLong},
                                      std::pair<const char*, uint64_t SKind::*>{"over 50 ms", &SKind::overVeryLong}}) {
        std::string counts;
        for (const SKind& kind : figures.kinds) {
            if (kind.*pick == 0) continue;
            counts += (counts.empty() ? "" : ", ") + kind.what + " " + std::to_string(kind.*pick);
        }
        text += std::string("; ") + label + ": " + (counts.empty() ? "none" : counts);
    }
    return text;
}

std::string CLoopHoldMeter::takePeriodLine() {
    SFigures period;
    {
        platform::LockGuard lock(m_mutex);
        period.kinds.reserve(m_period.kinds.size());
        std::swap(period, m_period);
    }
    if (period.overLong == 0) return {};
    return "loop holds in the last minute: " + describe(period);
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

void CLoopHoldMeter::bindToThisThread(CLoopHoldMeter* meter) { t_meter = meter; }

CLoopHoldMeter* CLoopHoldMeter::boundToThisThread() { return t_meter; }

namespace loophold {

CScope::CScope(const char* what) : m_meter(t_depth++ == 0 ? t_meter : nullptr), m_what(what) {
    if (m_meter != nullptr) m_start = std::chrono::steady_clock::now();
}

CScope::~CScope() {
    --t_depth;
    if (m_meter != nullptr) m_meter->record(m_what, std::chrono::steady_clock::now() - m_start);
}

}  // namespace loophold
