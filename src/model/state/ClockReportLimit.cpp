#include "model/state/ClockReportLimit.h"

#include <cstdlib>

#include "core/loop/LoopThread.h"
#include "model/state/SecurityInfo.h"
#include "util/LocalTime.h"

CClockReportLimit::CClockReportLimit() { setClocks(SteadyClock(), nullptr); }

void CClockReportLimit::setClocks(SteadyClock steady, WallNow wall) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_steady = std::move(steady);
    m_wall = wall ? std::move(wall) : WallNow([] { return std::time(nullptr); });
}

bool CClockReportLimit::allows(const SDateTime& reported) {
    TAMRIK_ASSERT_LOOP_THREAD();
    struct tm local = toTm(reported);
    local.tm_isdst = -1;  // as the system's zone has it
    const std::time_t at = util::localMkTime(local);
    const std::time_t now = m_wall();
    // A clock that already shows the reported second (or its neighbour) is
    // left alone; so is any report within a second of the last setting.
    const bool drifted = at == static_cast<std::time_t>(-1) || std::llabs(static_cast<long long>(at - now)) > kMaxDriftSeconds;
    const auto steadyNow = m_steady.now();
    const bool due = !m_everSet || steadyNow - m_lastSet >= kMinGap;
    if (!drifted || !due) {
        ++m_skipped;
        return false;
    }
    m_everSet = true;
    m_lastSet = steadyNow;
    ++m_settings;
    return true;
}
