#pragma once
// How often the clock reports of the cascade microcontroller may set the
// system and hardware clocks. A report every few milliseconds is normal
// traffic on a busy line; setting both clocks for each would write the
// platform's action record without end. A report sets the clocks only when
// it is more than a second away from the system clock, and at most once a
// second. Belongs to the thread that handles the reports (the main loop).

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

#include "platform/SteadyClock.h"

struct SDateTime;

class CClockReportLimit {
public:
    using WallNow = std::function<std::time_t()>;

    static constexpr std::chrono::seconds kMinGap{1};
    static constexpr std::time_t kMaxDriftSeconds = 1;

    CClockReportLimit();
    // Whether a report of this local time sets the clocks now; true counts
    // as a setting from now on.
    bool allows(const SDateTime& reported);
    // Tests: their own steady clock and system clock (null: the real one).
    void setClocks(SteadyClock steady, WallNow wall);
    uint64_t settings() const { return m_settings; }
    uint64_t skipped() const { return m_skipped; }

private:
    SteadyClock m_steady;
    WallNow m_wall;
    bool m_everSet = false;
    std::chrono::steady_clock::time_point m_lastSet{};
    uint64_t m_settings = 0;
    uint64_t m_skipped = 0;
};
