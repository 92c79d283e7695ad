// The preset-cycling thread: which preset comes next, when an entry falls
// due, how refreshes keep, replace and drop entries, the pause after
// pictures, and pausing itself when nothing cycles. The model's side is a
// small scene table behind the recording preset-cycling step; time is passed in.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "jobs/LoadPresetSceneCyclicallyThread.h"
#include "support/FakePresetCyclingStep.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

using namespace std::chrono_literals;
using Thread = CLoadPresetSceneCyclicallyThread;
using TimePoint = Thread::TimePoint;

namespace {

// The groups' polling scene groups, answered the way the model does.
struct SceneTable {
    std::map<uint8_t, std::vector<SCyclingSceneGroup>> groups;

    std::vector<SCyclingGroupInfo> snapshot() const {
        std::vector<SCyclingGroupInfo> out;
        for (const auto& [idx, sgs] : groups) out.push_back({idx, sgs});
        return out;
    }
    SCyclingStepResult load(const SCyclingStepRequest& r) const {
        SCyclingStepResult result;
        auto g = groups.find(r.groupIdx);
        if (g == groups.end()) return result;
        for (const auto& sg : g->second) {
            if (sg.id != r.sceneGroupId) continue;
            std::vector<bool> valid;
            for (const auto& p : sg.presets) valid.push_back(p.valid);
            const uint16_t pos = presetcycling::nextPosition(valid, r.position);
            if (pos == presetcycling::kNoPosition) return result;
            result.found = true;
            result.position = pos;
            result.presetId = sg.presets[pos].presetId;
            result.interval = sg.presets[pos].interval;
            result.loaded = int32_t{result.presetId} != r.curPresetId;
            result.picturesSent = result.loaded && picturesWith;
            return result;
        }
        return result;
    }
    bool picturesWith = false;
};

class Cycling : public ::testing::Test {
protected:
    void SetUp() override {
        m_model.onCyclingGroups = [this] { return m_table.snapshot(); };
        m_model.onCyclingLoad = [this](const SCyclingStepRequest& r) { return m_table.load(r); };
        m_thread.setSettleWait([this](std::chrono::milliseconds d) {
            m_events.push_back("settle " + std::to_string(d.count()));
        });
        m_model.onCyclingFinish = [this](const SCyclingStepRequest&, const SCyclingStepResult& r) {
            m_events.push_back("finish " + std::to_string(r.presetId) + (r.loaded ? " loaded" : ""));
        };
    }

    void setGroup(uint8_t idx, uint16_t sceneGroup, std::vector<SCyclingPreset> presets) {
        m_table.groups[idx] = {{sceneGroup, std::move(presets)}};
    }
    // Presets loaded (not merely renewed), in order.
    std::vector<uint16_t> loaded() const {
        std::vector<uint16_t> ids;
        for (const auto& [req, res] : m_model.cyclingFinishes)
            if (res.loaded) ids.push_back(res.presetId);
        return ids;
    }

    testsupport::FakePresetCyclingStep m_model;
    SceneTable m_table;
    TimePoint m_now{std::chrono::hours(1)};
    Thread m_thread{SteadyClock([this] { return m_now; }), &m_model};
    std::vector<std::string> m_events;
};

}  // namespace

TEST(CyclingPosition, NextValidPositionWrapsToTheFirstValid) {
    struct Case {
        std::vector<bool> valid;
        uint16_t from;
        uint16_t expected;
    };
    const Case cases[] = {
        {{false, true, true}, presetcycling::kNoPosition, 1},  // a new entry starts at the first valid
        {{false, true, true}, 1, 2},
        {{false, true, true}, 2, 1},                            // from the end: back to the first valid
        {{true, false, false, true}, 0, 3},                     // invalid ones are stepped over
        {{true, false, true}, 7, 0},                            // past a shortened list
        {{true}, 0, 0},                                         // one valid preset: itself again
        {{false, false}, 0, presetcycling::kNoPosition},        // nothing valid
        {{}, presetcycling::kNoPosition, presetcycling::kNoPosition},
    };
    for (const Case& c : cases) EXPECT_EQ(presetcycling::nextPosition(c.valid, c.from), c.expected) << c.from;
}

TEST(CyclingPosition, AZeroIntervalCountsAsOneSecond) {
    EXPECT_EQ(presetcycling::dwell(0), 1s);
    EXPECT_EQ(presetcycling::dwell(1), 1s);
    EXPECT_EQ(presetcycling::dwell(300), 300s);
}

TEST_F(Cycling, UnsavedPresetIsSkippedAndTheValidOnesAlternate) {
    testsupport::LogCapture log;
    setGroup(0, 3, {{5, 2, false}, {7, 2, true}, {9, 2, true}});
    m_thread.resume();
    EXPECT_EQ(m_thread.runTurn(m_now), m_now + 2s);
    EXPECT_EQ(m_thread.runTurn(m_now + 1999ms), m_now + 2s);  // not due yet: nothing loads
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{7}));
    for (int i = 0; i < 3; ++i) {
        m_now += 2s;
        m_thread.runTurn(m_now);
    }
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{7, 9, 7, 9}));
    EXPECT_EQ(log.count("Last Load Preset: 7"), 2u);
    EXPECT_EQ(log.count("Last Load Preset: 5"), 0u);
    ASSERT_EQ(m_thread.cyclingGroups().size(), 1u);
    EXPECT_EQ(m_thread.cyclingGroups()[0].m_curPresetId, 9);
    EXPECT_EQ(m_thread.cyclingGroups()[0].m_position, 2);
}

TEST_F(Cycling, OneValidPresetLoadsOnceThenOnlyRenews) {
    testsupport::LogCapture log;
    setGroup(1, 1, {{4, 1, true}, {6, 1, false}});
    m_thread.resume();
    m_thread.runTurn(m_now);
    for (int i = 0; i < 3; ++i) {
        m_now += 1s;
        m_thread.runTurn(m_now);
    }
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{4}));
    EXPECT_EQ(m_model.cyclingFinishes.size(), 4u);  // polling state and uploads renewed each time
    EXPECT_EQ(log.count("Last Load Preset: 4"), 1u);
}

TEST_F(Cycling, IntervalZeroWaitsOneSecond) {
    setGroup(0, 1, {{1, 0, true}, {2, 0, true}});
    m_thread.resume();
    EXPECT_EQ(m_thread.runTurn(m_now), m_now + 1s);
    m_thread.runTurn(m_now + 999ms);
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{1}));
    m_now += 1s;
    m_thread.runTurn(m_now);
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(Cycling, PicturesAreGivenTheirPauseBeforeTheParameters) {
    m_table.picturesWith = true;
    setGroup(0, 1, {{1, 5, true}, {2, 5, true}});
    m_thread.resume();
    m_thread.runTurn(m_now);
    EXPECT_EQ(m_events, (std::vector<std::string>{"settle 1000", "finish 1 loaded"}));
}

TEST_F(Cycling, OverdueEntryLoadsAtTheFirstTurnAfterResume) {
    setGroup(0, 1, {{1, 5, true}, {2, 5, true}});
    m_thread.resume();
    m_thread.runTurn(m_now);
    m_thread.pending();
    EXPECT_TRUE(m_thread.isPaused());
    m_thread.resume();
    EXPECT_FALSE(m_thread.isPaused());
    m_thread.runTurn(m_now + 60s);
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(Cycling, NestedPausesGoOnOnlyAfterTheOutermostResume) {
    setGroup(0, 1, {{1, 5, true}, {2, 5, true}});
    m_thread.resume();
    m_thread.runTurn(m_now);
    // A restore pauses; a group removed meanwhile pauses and resumes.
    m_thread.pending();
    m_thread.pending();
    m_thread.resume();
    EXPECT_TRUE(m_thread.isPaused());
    EXPECT_EQ(m_thread.openPauses(), 1u);
    m_thread.resume();
    EXPECT_FALSE(m_thread.isPaused());
    EXPECT_EQ(m_thread.openPauses(), 0u);
    // A resume without a pause before it only rebuilds the list.
    m_thread.resume();
    EXPECT_EQ(m_thread.openPauses(), 0u);
    m_thread.runTurn(m_now + 60s);
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(Cycling, PendingDuringATurnHoldsTheRemainingEntries) {
    setGroup(0, 1, {{1, 5, true}});
    setGroup(1, 1, {{2, 5, true}});
    m_model.onCyclingFinish = [this](const SCyclingStepRequest&, const SCyclingStepResult&) { m_thread.pending(); };
    m_thread.resume();
    m_thread.runTurn(m_now);
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{1}));
    m_model.onCyclingFinish = nullptr;
    m_thread.resume();
    m_thread.runTurn(m_now);
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(Cycling, ShortenedListWrapsToTheFirstValidPreset) {
    setGroup(0, 1, {{1, 5, true}, {2, 5, true}, {3, 5, true}});
    m_thread.resume();
    for (int i = 0; i < 3; ++i) {  // 1, 2, 3: position 2
        m_thread.runTurn(m_now);
        m_now += 5s;
    }
    setGroup(0, 1, {{1, 5, true}, {2, 5, true}});
    m_thread.resume();
    // Position 2 is past the list: due at once, and the next one is the first.
    EXPECT_EQ(m_thread.runTurn(m_now), m_now + 5s);
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{1, 2, 3, 1}));
}

TEST_F(Cycling, FirstLoadThatFoundNothingTriesAgainAfterARefresh) {
    setGroup(0, 1, {{1, 5, true}});
    m_thread.resume();
    m_thread.refreshCyclingList();
    // The preset went between the refresh and the step.
    setGroup(0, 1, {{1, 5, false}});
    EXPECT_EQ(m_thread.cycleOnce(m_now), std::nullopt);  // nothing due: sleeps until a resume
    EXPECT_EQ(m_thread.cycleOnce(m_now + 60s), std::nullopt);
    EXPECT_TRUE(loaded().empty());
    setGroup(0, 1, {{1, 5, true}});
    m_thread.resume();
    m_thread.runTurn(m_now + 61s);
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{1}));
}

TEST_F(Cycling, RefreshKeepsReplacesAndDropsEntries) {
    setGroup(0, 1, {{1, 5, true}, {2, 5, true}});
    setGroup(1, 4, {{3, 5, true}});
    m_thread.resume();
    m_thread.runTurn(m_now);
    ASSERT_EQ(m_thread.cyclingGroups().size(), 2u);

    setGroup(0, 1, {{1, 5, true}, {2, 5, true}});    // unchanged: position and timing go on
    setGroup(1, 8, {{3, 5, true}});                   // another scene group polls: a new entry
    m_table.groups[2] = {{2, {{9, 5, false}}}};       // no valid preset: not added
    EXPECT_TRUE(m_thread.refreshCyclingList());
    const auto& entries = m_thread.cyclingGroups();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].m_groupIdx, 0);
    EXPECT_EQ(entries[0].m_started, 1);
    EXPECT_EQ(entries[0].m_curPresetId, 1);
    EXPECT_EQ(entries[1].m_groupIdx, 1);
    EXPECT_EQ(entries[1].m_sceneGroupId, 8);
    EXPECT_EQ(entries[1].m_started, 0);

    m_table.groups.erase(0);                          // group gone
    m_table.groups[1] = {};                           // polling turned off
    EXPECT_FALSE(m_thread.refreshCyclingList());
    EXPECT_TRUE(m_thread.cyclingGroups().empty());
}

TEST_F(Cycling, ResumeWithNothingCyclingPausesAgain) {
    m_table.groups[0] = {{1, {{1, 5, false}}}};
    m_thread.resume();
    EXPECT_FALSE(m_thread.isPaused());
    EXPECT_EQ(m_thread.runTurn(m_now), std::nullopt);
    EXPECT_TRUE(m_thread.isPaused());
    EXPECT_TRUE(m_model.cyclingLoads.empty());
}

TEST_F(Cycling, ARunningThreadLoadsAfterResumeAndStops) {
    std::mutex mutex;
    std::condition_variable finished;
    int finishes = 0;
    m_model.onCyclingFinish = [&](const SCyclingStepRequest&, const SCyclingStepResult&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++finishes;
        finished.notify_all();
    };
    setGroup(0, 1, {{1, 60, true}, {2, 60, true}});
    Thread thread{SteadyClock(), &m_model};  // steady clock
    thread.start();
    thread.resume();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(finished.wait_for(lock, 30s, [&] { return finishes >= 1; }));
    }
    thread.stop();  // returns although the next preset is a minute away
    EXPECT_EQ(finishes, 1);
}

// A dwell changed while its preset plays (the scene group's interval, then
// the pause and resume the change makes) counts from that preset's start.
TEST_F(Cycling, AChangedDwellCountsFromTheStartOfThePlayingPreset) {
    struct Case {
        const char* name;
        uint16_t dwell;
        std::chrono::seconds at;  // the turn after the change, from the start
        std::vector<uint16_t> loaded;
        std::chrono::seconds due;
    };
    const Case cases[] = {
        {"cut below the time played: the next one at once", 2, 3s, {1, 2}, 3s + 5s},
        {"cut above it", 10, 3s, {1}, 10s},
        {"lengthened", 120, 61s, {1}, 120s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_model.cyclingFinishes.clear();
        setGroup(0, 1, {{1, 60, true}, {2, 5, true}});
        Thread thread{SteadyClock([this] { return m_now; }), &m_model};
        thread.resume();
        const TimePoint start = m_now;
        EXPECT_EQ(thread.runTurn(start), start + 60s);
        setGroup(0, 1, {{1, c.dwell, true}, {2, 5, true}});
        thread.pending();
        thread.resume();
        m_now = start + c.at;
        EXPECT_EQ(thread.runTurn(m_now), start + c.due);
        EXPECT_EQ(loaded(), c.loaded);
    }
}

TEST_F(Cycling, ASleepingThreadTakesACutDwellWhenTold) {
    // Preset 1 plays for ten minutes; with its dwell cut to 2 s and the
    // clock 3 s on, the thread asleep until the old deadline loads preset 2
    // as soon as it is resumed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint16_t> presets;
    int64_t clockS = 3600;
    int readsSinceFinish = 0;  // the load's time is read after its finish
    m_model.onCyclingGroups = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return m_table.snapshot();
    };
    m_model.onCyclingLoad = [&](const SCyclingStepRequest& r) {
        std::lock_guard<std::mutex> lock(mutex);
        return m_table.load(r);
    };
    m_model.onCyclingFinish = [&](const SCyclingStepRequest&, const SCyclingStepResult& r) {
        std::lock_guard<std::mutex> lock(mutex);
        presets.push_back(r.presetId);
        readsSinceFinish = 0;
        changed.notify_all();
    };
    setGroup(0, 1, {{1, 600, true}, {2, 600, true}});
    Thread thread{SteadyClock([&] {
                      std::lock_guard<std::mutex> lock(mutex);
                      ++readsSinceFinish;
                      changed.notify_all();
                      return TimePoint(std::chrono::seconds(clockS));
                  }),
                  &m_model};
    thread.start();
    thread.resume();
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return presets.size() == 1 && readsSinceFinish > 0; }));
    setGroup(0, 1, {{1, 2, true}, {2, 600, true}});
    clockS += 3;
    lock.unlock();
    thread.pending();
    thread.resume();
    lock.lock();
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return presets.size() == 2; }));
    EXPECT_EQ(presets, (std::vector<uint16_t>{1, 2}));
    lock.unlock();
    thread.stop();
}

// The service's stop joins the cycling thread within a bound: a step held in
// a read the kernel does not return from (a FIFO whose writer sends nothing)
// leaves the thread behind instead of holding the stop; once the read ends
// the thread sees the stop and ends.
TEST_F(Cycling, AStepHeldInAReadIsLeftBehindByTheBoundedStop) {
    const std::string fifo = ::testing::TempDir() + "cycling_held_" + std::to_string(::getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int> reads{0};
    m_model.onCyclingLoad = [&](const SCyclingStepRequest& r) {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the writer
        char byte = 0;
        if (fd >= 0) {
            reads.fetch_add(1);
            (void)::read(fd, &byte, 1);  // waits for a byte or the writer's close
            ::close(fd);
        }
        return m_table.load(r);
    };
    setGroup(0, 1, {{1, 60, true}, {2, 60, true}});
    Thread thread{SteadyClock(), &m_model};  // steady clock
    thread.start();
    thread.resume();
    // The writer's end opens once the step waits inside the FIFO.
    int writer = -1;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reads.load() == 1; }));

    EXPECT_FALSE(thread.stopWithin(50ms));  // held: left behind
    ::close(writer);                        // the read ends
    EXPECT_TRUE(thread.stopWithin(30s));
    EXPECT_EQ(reads.load(), 1);  // no step after the stop
    ::unlink(fifo.c_str());
}
