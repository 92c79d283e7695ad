/*
 * Drives the threshold checks of a whole MonitorManager and compares what they publish as exact
 * JSON text. A check is configured, a device sample is stored, and a pass then reads that sample
 * and publishes warnings (type 1) or recoveries (type 2), which are read back from the log. Two of
 * the tests call the passes by hand, and warning intervals run on a clock the test moves, so these
 * need no waiting. The last test lets the manager's own thread run the passes in real time and
 * counts them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/DataAnlyzeStages.h"
#include "monitor/MonitorDataAnlyzeManager.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "support/LogCapture.h"

using testsupport::LogCapture;

namespace analysistest {

// The events the sink published, read from its log line (subscribing to
// "mlog_event" would start a delivery worker the bus tests expect absent).
class EventRecorder {
public:
    // Gives the events logged since the previous call, so a test that takes after a pass sees that
    // pass's events alone. Lines of another shape are skipped.
    std::vector<std::string> take() {
        const std::string head = "DataSinkToMLOG publish eventType ";
        std::vector<std::string> out;
        const std::vector<std::string> lines = m_log.lines();
        for (size_t i = m_taken; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // Searching backwards from position 0 can match only at the start of the line, which
            // makes this a prefix test.
            if (line.rfind(head, 0) != 0) continue;
            const size_t at = line.find("message:");
            const size_t tail = line.rfind(" ....");
            // 8 is the length of "message:". Without the last condition, a tail before the payload
            // would make the unsigned length below wrap.
            if (at == std::string::npos || tail == std::string::npos || tail < at + 8) continue;
            out.push_back(line.substr(at + 8, tail - at - 8));
        }
        // Moves past the skipped lines too, but only to the end of this snapshot: a line logged
        // meanwhile is left for the next call.
        m_taken = lines.size();
        return out;
    }

private:
    LogCapture m_log;
    size_t m_taken = 0;
};

// A steady clock the test moves.
struct ControlledClock {
    void advanceSeconds(int64_t s) { ns += s * 1000000000; }
    // Nanoseconds, starting at 1000 s. Atomic because the manager's pass thread can read it while
    // the test moves it.
    std::atomic<int64_t> ns{1000000000000};
};

struct AnalysisRig {
    AnalysisRig() { manager.getDataAnlyzeManager()->setClock([this] { return clock.ns.load(); }); }
    // Calls the settings handler directly, without the bus, so the pipeline can be inspected as
    // soon as this returns. A flag of 1 creates or updates the item's check, and 0 removes it.
    void check(uint32_t item, uint8_t flag, const std::string& condition) {
        MonitorMessage::tagMonitorPipelineSettings m;
        m.checkFlag = flag;
        m.pipelineType.group = 0x150010;
        m.pipelineType.item = item;
        m.condition = condition;
        manager.getDataAnlyzeManager()->onPipelineSettings(m);
    }
    // Stores a fresh record: leaving out the disks stores an empty map, not the disks of the
    // previous sample.
    void sample(float cpu, std::map<std::string, double> disks = {}) {
        SDeviceCaptureInfo info;
        info.cpuUsage = cpu;
        info.diskUsage = std::move(disks);
        manager.getDataStorageManager()->setDeviceInfo(info);
    }
    EventRecorder events;
    ControlledClock clock;
    // Declared last so that it is destroyed first: the clock function it was given reads the
    // member above through this rig.
    MonitorManager manager;
};

}  // namespace analysistest

using namespace analysistest;

// Walks one CPU check through warning, silence, repeat, recovery, bad and good new conditions, and
// removal. Each step relies on the state and the clock left by the one before.
TEST(Analysis, CpuCheckWarnsOnceAnIntervalAndRecoversOnce) {
    AnalysisRig rig;
    LogCapture log;
    MonitorDataAnlyzeManager* analysis = rig.manager.getDataAnlyzeManager();
    rig.check(0x160002, 1, R"({"isCheck":true,"threshold":90,"warningInterval":60})");
    EXPECT_TRUE(log.contains("MonitorDataAnlyzeManager PipelineType 0x150010 0x160002 checkFlag:1"));
    EXPECT_TRUE(log.contains("setCondition:m_warningInterval 60 m_checkThreshold 90.000000"));
    // 91.5 and 90 are exact in a float, so they print without a tail of digits.
    const std::string warning = R"({"eventType":1179664,"subType":"cpuUsage","eventMessage":{"value":91.5,"type":1,"threshold":90.0}})";

    rig.sample(91.5f);
    analysis->runPassNow();
    EXPECT_EQ(rig.events.take(), std::vector<std::string>{warning});
    rig.clock.advanceSeconds(10);
    analysis->runPassNow();
    EXPECT_TRUE(rig.events.take().empty());  // within the interval
    // 10 + 50 = 60 s since the first warning: reaching the interval exactly is enough to warn
    // again.
    rig.clock.advanceSeconds(50);
    analysis->runPassNow();
    EXPECT_EQ(rig.events.take(), std::vector<std::string>{warning});
    rig.sample(50.0f);
    analysis->runPassNow();
    // The second pass sees the same low value and must add nothing, as the recovery was already
    // published.
    analysis->runPassNow();
    EXPECT_EQ(rig.events.take(),
              std::vector<std::string>{R"({"eventType":1179664,"subType":"cpuUsage","eventMessage":{"value":50.0,"type":2,"threshold":90.0}})"});
    EXPECT_TRUE(log.contains("DataSinkToMLOG publish eventType 1179664 message:"));

    // A crossing soon after a recovery is silent; the next drop recovers.
    rig.sample(90.0f);
    // No time has passed since the warning at 60 s, so this one is held back. The crossing is
    // still remembered, which is why the drop to 10 publishes a recovery.
    analysis->runPassNow();
    rig.sample(10.0f);
    analysis->runPassNow();
    const std::vector<std::string> after = rig.events.take();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].find("\"type\":2"), std::string::npos);

    // Conditions of the wrong kind change nothing; a good one keeps the state.
    for (const char* bad : {R"({"threshold":10,"warningInterval":"x"})", R"({"threshold":"10","warningInterval":5})",
                            R"({"threshold":10,"warningInterval":1.5})", R"({"threshold":10})", "[1]", "{"}) {
        // Several of these carry a valid threshold of 10, yet 90 stays: a condition is applied
        // whole or not at all.
        rig.check(0x160002, 1, bad);
        analysis->withPipeline({0x150010, 0x160002}, [bad](DataAnlyzePipeline* p) {
            ASSERT_NE(p, nullptr);
            auto* filter = dynamic_cast<DataFilterCommon*>(p->stages()[1]);
            EXPECT_EQ(filter->m_checkThreshold, 90.0f) << bad;
            EXPECT_EQ(filter->m_warningInterval, 60) << bad;
        });
    }
    // Updates the existing filter in place: the state 2 left by the recovery survives the new
    // threshold and interval.
    rig.check(0x160002, 1, R"({"threshold":0.1,"warningInterval":5})");
    analysis->withPipeline({0x150010, 0x160002}, [](DataAnlyzePipeline* p) {
        auto* filter = dynamic_cast<DataFilterCommon*>(p->stages()[1]);
        EXPECT_EQ(filter->m_warnState, 2);
        EXPECT_EQ(filter->m_warningInterval, 5);
    });
    // Well past the new 5 s interval. The stored sample is still 10.0, which now lies above the
    // threshold of 0.1.
    rig.clock.advanceSeconds(100);
    analysis->runPassNow();
    // The threshold is kept as a float, and 0.1 widened to a double prints with these digits.
    EXPECT_EQ(rig.events.take(),
              std::vector<std::string>{R"({"eventType":1179664,"subType":"cpuUsage","eventMessage":{"value":10.0,"type":1,"threshold":0.10000000149011612}})"});

    rig.check(0x160002, 0, "");
    analysis->withPipeline({0x150010, 0x160002}, [](DataAnlyzePipeline* p) { EXPECT_EQ(p, nullptr); });
    // Removing a check that is already gone must be harmless, and an item with no check of its own
    // must create no pipeline even with a good condition.
    rig.check(0x160002, 0, "");
    rig.check(0x160009, 1, R"({"threshold":1,"warningInterval":1})");
    analysis->withPipeline({0x150010, 0x160009}, [](DataAnlyzePipeline* p) { EXPECT_EQ(p, nullptr); });
}

// Each path keeps its own warning state, and a path equal to the threshold (80.0) already warns.
// Events follow the map's key order, so "/" comes before "/mnt".
TEST(Analysis, DisksAreCheckedPerPath) {
    AnalysisRig rig;
    MonitorDataAnlyzeManager* analysis = rig.manager.getDataAnlyzeManager();
    rig.check(0x160004, 1, R"({"threshold":80,"warningInterval":60})");
    rig.sample(0, {});
    analysis->runPassNow();
    rig.sample(0, {{"/", 85.0}, {"/data", 10.0}, {"/mnt", 80.0}});
    analysis->runPassNow();
    EXPECT_EQ(rig.events.take(),
              (std::vector<std::string>{
                  R"({"eventType":1179664,"subType":"diskUsage","eventMessage":{"value":85.0,"type":1,"threshold":80.0,"path":"/"}})",
                  R"({"eventType":1179664,"subType":"diskUsage","eventMessage":{"value":80.0,"type":1,"threshold":80.0,"path":"/mnt"}})"}));
    // "/" recovers and "/data" warns for the first time. "/mnt" is still over, but the clock has
    // not moved, so its repeat is held back: two events, not three.
    rig.sample(0, {{"/", 20.0}, {"/data", 99.0}, {"/mnt", 81.0}});
    analysis->runPassNow();
    const std::vector<std::string> second = rig.events.take();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(second[0].find(R"("type":2,"threshold":80.0,"path":"/")"), std::string::npos);
    EXPECT_NE(second[1].find(R"("path":"/data")"), std::string::npos);
}

// The thread runs a pass per period while monitoring is on and none after.
TEST(Analysis, PassesRunOnlyWhileMonitoringIsOn) {
    AnalysisRig rig;
    MonitorDataAnlyzeManager* analysis = rig.manager.getDataAnlyzeManager();
    analysis->setPassPeriodMs(50);
    // With an interval of 0 a pass over the threshold warns even though the controlled clock
    // stands still, so the number of events is the number of passes.
    rig.check(0x160002, 1, R"({"threshold":10,"warningInterval":0})");
    rig.sample(20.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(rig.events.take().empty());
    rig.manager.monitorSwitchFun(0x1);
    EXPECT_TRUE(analysis->isRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    rig.manager.monitorSwitchFun(0);
    EXPECT_FALSE(analysis->isRunning());
    const size_t passes = rig.events.take().size();
    // 400 ms at a 50 ms period is about 8 passes. The upper bound allows one more at the edge, and
    // the low one leaves room for a loaded machine.
    EXPECT_GE(passes, 2u);
    EXPECT_LE(passes, 9u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(rig.events.take().empty());
}
