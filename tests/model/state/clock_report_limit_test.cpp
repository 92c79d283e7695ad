#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "model/state/ClockReportLimit.h"
#include "model/state/SecurityInfo.h"
#include "util/LocalTime.h"

namespace {

// The local time `seconds` away from `base`, as a clock report carries it.
SDateTime reportAt(std::time_t base, long seconds) {
    const std::time_t at = base + seconds;
    struct tm local {};
    localtime_r(&at, &local);
    SDateTime t;
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint8_t>(local.tm_mon + 1);
    t.day = static_cast<uint8_t>(local.tm_mday);
    t.hour = static_cast<uint8_t>(local.tm_hour);
    t.minute = static_cast<uint8_t>(local.tm_min);
    t.second = static_cast<uint8_t>(local.tm_sec);
    return t;
}

}  // namespace

// The cascade controller reports the time again and again (every few
// milliseconds on a busy line): the clocks are set only for a report more
// than a second away from the system clock, and at most once a second.
// (Before, every report with a new time set both clocks.)
TEST(ClockReportLimit, SetsTheClocksOnlyForADriftAndAtMostOnceASecond) {
    CClockReportLimit limit;
    const std::time_t wallBase = 1700000000;
    std::time_t wall = wallBase;
    auto steady = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    limit.setClocks(SteadyClock([&steady] { return steady; }), [&wall] { return wall; });

    struct Step {
        const char* name;
        long reportOffset;    // from the system clock, in seconds
        int advanceMs;        // steady time passed before the report
        bool sets;
    };
    const Step steps[] = {
        {"the clock's own second", 0, 0, false},
        {"one second off: within the clock's reading", 1, 0, false},
        {"an hour off", 3600, 0, true},
        {"another drift within the same second", 7200, 10, false},
        {"a flood within the second", 7201, 500, false},
        {"a second later", 7202, 500, true},
        {"then a report the clock agrees with", -1, 2000, false},
    };
    uint64_t expected = 0;
    for (const Step& s : steps) {
        steady += std::chrono::milliseconds(s.advanceMs);
        EXPECT_EQ(limit.allows(reportAt(wall, s.reportOffset)), s.sets) << s.name;
        if (s.sets) ++expected;
    }
    EXPECT_EQ(limit.settings(), expected);

    // 30,000 reports with new times in 8 s set the clocks at most 9 times.
    CClockReportLimit flood;
    flood.setClocks(SteadyClock([&steady] { return steady; }), [&wall] { return wall; });
    for (int i = 0; i < 30000; ++i) {
        steady += std::chrono::microseconds(266);
        flood.allows(reportAt(wallBase - 86400, i));
    }
    EXPECT_LE(flood.settings(), 9u);
    EXPECT_GE(flood.settings(), 7u);
}

// The security record keeps storing every new reported time (hosts read it),
// with the clocks set as the limit allows.
TEST(ClockReportLimit, TheRecordStoresEveryReportedTime) {
    SSecurityInfo security;
    std::time_t wall = 1700000000;
    auto steady = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    security.clockReportLimit().setClocks(SteadyClock([&steady] { return steady; }), [&wall] { return wall; });
    EXPECT_EQ(security.setRtcTimeFromReport(reportAt(wall, 0)), 1);
    EXPECT_EQ(security.setRtcTimeFromReport(reportAt(wall, 0)), 0);
    EXPECT_EQ(security.setRtcTimeFromReport(reportAt(wall, 1)), 1);
    EXPECT_TRUE(security.getLeadingBlock().currentTime == reportAt(wall, 1));
    EXPECT_EQ(security.clockReportLimit().settings(), 0u);
}

// The loop takes a clock report while the save thread reads a package's
// entry times: both convert local times at once. The C library re-reads the
// time zone on each conversion under a lock the thread checker cannot see,
// so every conversion goes through the one lock of util::localMkTime; the
// ThreadSanitizer build reports a race here when one of them does not.
TEST(ClockReportLimit, AReportConvertedWhileAnotherThreadConvertsLocalTimesRacesWithNothing) {
    CClockReportLimit limit;
    const std::time_t base = 1700000000;
    // Made first: the reports' own conversions are the test's, not the loop's.
    std::vector<SDateTime> reports;
    for (int i = 0; i < 200; ++i) reports.push_back(reportAt(base, 3600 + i));
    std::thread packageTimes([] {
        for (int i = 0; i < 200; ++i) {
            std::tm entry{};
            entry.tm_year = 124;
            entry.tm_mday = 1 + i % 28;
            entry.tm_isdst = -1;
            util::localMkTime(entry);
        }
    });
    for (const SDateTime& report : reports) limit.allows(report);
    packageTimes.join();
    EXPECT_GE(limit.settings(), 1u);
}
