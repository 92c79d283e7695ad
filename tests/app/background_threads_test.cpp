#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/mainloop/Libevent.h"
#include "app/AppContext.h"
#include "app/AppServices.h"
#include "app/BackgroundThreads.h"
#include "core/threads/BaseThread.h"
#include "fpga/FpgaParamLink.h"
#include "jobs/LoadPresetSceneCyclicallyThread.h"
#include "model/DeviceModel.h"
#include "core/threads/ThreadName.h"
#include "core/threads/TimerThread.h"
#include "params/backup/ParamBackUp.h"
#include "params/save/SaveProcessorParamThread.h"
#include "protocol/ActiveUploadDataThread.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

namespace {

using namespace std::chrono_literals;

using testsupport::staysFalse;
using testsupport::waitUntil;

// Voluntary context switches of one thread of this process: how often it
// went to sleep, so how often it woke.
uint64_t voluntarySwitches(pid_t tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(24));
    }
    return 0;
}

// The ids of this process's threads that carry the name.
std::vector<pid_t> threadsNamed(const std::string& name) {
    std::vector<pid_t> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) tids.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    }
    return tids;
}

std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

}  // namespace

TEST(ThreadName, KeepsTheFirstFifteenCharacters) {
    std::string seen;
    std::thread t([&] {
        setThreadName("CFpgaLanOutputThread");
        seen = currentThreadName();
    });
    t.join();
    EXPECT_EQ(seen, "CFpgaLanOutputT");
}

TEST(BaseThread, RunsTheBodyUntilStoppedAndPausesBetweenCalls) {
    std::atomic<int> calls{0};
    std::atomic<bool> inCall{false};
    std::string name;
    std::mutex nameMutex;
    CBaseThread thread(
        [&](void* arg) {
            inCall = true;
            EXPECT_EQ(arg, &calls);
            if (calls.fetch_add(1) == 0) {
                std::lock_guard<std::mutex> lock(nameMutex);
                name = currentThreadName();
            }
            std::this_thread::sleep_for(100us);
            inCall = false;
        },
        &calls, "CSaveProcessorParamThread");
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 3; }));
    {
        std::lock_guard<std::mutex> lock(nameMutex);
        EXPECT_EQ(name, "CSaveProcessorP");
    }
    thread.setPause(true);
    // The call in progress finishes (one more may have begun before the
    // pause was seen); after that no call happens while paused.
    ASSERT_TRUE(waitUntil([&] { return !inCall.load(); }));
    const int paused = calls.load();
    EXPECT_TRUE(staysFalse([&] { return calls.load() > paused + 1; }, 20));
    thread.setPause(false);
    ASSERT_TRUE(waitUntil([&] { return calls.load() > paused + 3; }));
    // The stop joins the thread: no call comes after it.
    thread.stop();
    EXPECT_FALSE(inCall.load());
    EXPECT_FALSE(thread.isRunning());
}

TEST(BaseThread, StopWithoutStartAndWithoutBodyReturnAtOnce) {
    CBaseThread never(nullptr, nullptr);
    EXPECT_EQ(never.name(), "CBaseThread");
    never.stop();

    CBaseThread idle(nullptr, nullptr);  // no body: 1 ms sleeps until stopped
    idle.start();
    idle.stop();
    EXPECT_FALSE(idle.isRunning());
}

TEST(BackgroundThreads, StartBuildsEachThreadOnceAndStopJoinsThem) {
    CBackgroundThreads holder(nullptr, getAppContext()->model(), getAppContext()->loop());
    EXPECT_EQ(holder.getSaveProcessorParamThread(), nullptr);
    EXPECT_EQ(holder.getParamBackUp(), nullptr);
    holder.start();
    auto* save = holder.getSaveProcessorParamThread();
    auto* preset = holder.getLoadPresetSceneCyclicallyThread();
    auto* upload = holder.getActiveUploadDataThread();
    auto* backup = holder.getParamBackUp();
    ASSERT_NE(save, nullptr);
    ASSERT_NE(preset, nullptr);
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(save->name(), "CSaveProcessorParamThread");
    EXPECT_EQ(upload->name(), "CActiveUploadDataThread");
    EXPECT_EQ(backup->name(), "CParamBackUp");
    EXPECT_EQ(preset->name(), "CBaseThread");

    holder.start();  // a second start builds nothing
    EXPECT_EQ(holder.getSaveProcessorParamThread(), save);
    EXPECT_EQ(holder.getParamBackUp(), backup);

    // The cyclic loader starts paused until resumed; a resume runs a turn,
    // which finds nothing to cycle here and pauses the thread again.
    EXPECT_TRUE(waitUntil([&] { return preset->isPaused(); }));
    const uint64_t turns = preset->turnCount();
    preset->resume();
    EXPECT_TRUE(waitUntil([&] { return preset->turnCount() > turns; }));
    EXPECT_TRUE(waitUntil([&] { return preset->isPaused(); }));

    holder.stop();  // idle bodies wake at once: no hang
    EXPECT_FALSE(save->isRunning());
    EXPECT_FALSE(backup->isRunning());
}

TEST(BaseThread, PausedAndIdleThreadsSleepUntilWoken) {
    // A paused thread, one without a body and the placeholder loop threads
    // sleep on a condition: over 100 ms none wakes more than a couple of times
    // (a 1 ms sleep loop would wake about 100 times).
    std::atomic<pid_t> bodyTid{0};
    std::atomic<int> calls{0};
    CBaseThread paused(
        [&](void*) {
            bodyTid = static_cast<pid_t>(syscall(SYS_gettid));
            calls.fetch_add(1);
        },
        nullptr, "PausedProbe");
    paused.start();
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 0; }));
    paused.setPause(true);
    CBackgroundThreads holder(nullptr, getAppContext()->model(), getAppContext()->loop());
    holder.start();
    std::vector<pid_t> tids{bodyTid.load()};
    for (const char* name : {"CSaveProcessorP", "CActiveUploadDa", "CParamBackUp"}) {
        std::vector<pid_t> named;
        ASSERT_TRUE(waitUntil([&] { return !(named = threadsNamed(name)).empty(); })) << name;
        tids.insert(tids.end(), named.begin(), named.end());
    }
    holder.getLoadPresetSceneCyclicallyThread()->resume();  // running, with nothing to cycle yet
    // Settled once a thread has not woken for 20 ms; then none wakes more
    // than twice in 100 ms.
    std::vector<uint64_t> before;
    const auto switchesNow = [&] {
        std::vector<uint64_t> now;
        for (pid_t tid : tids) now.push_back(voluntarySwitches(tid));
        return now;
    };
    ASSERT_TRUE(waitUntil([&] {
        before = switchesNow();
        return staysFalse([&] { return switchesNow() != before; }, 20);
    }));
    size_t woke = 0;
    EXPECT_TRUE(staysFalse(
        [&] {
            const std::vector<uint64_t> now = switchesNow();
            for (size_t i = 0; i < tids.size(); ++i) {
                if (now[i] - before[i] > 2u) {
                    woke = i;
                    return true;
                }
            }
            return false;
        },
        100))
        << tids[woke];

    // Resuming wakes the paused thread at once.
    const int pausedCalls = calls.load();
    paused.setPause(false);
    EXPECT_TRUE(waitUntil([&] { return calls.load() > pausedCalls; }));
    paused.stop();
    holder.stop();
}

TEST(LoadPresetSceneCyclicallyThread, ResumeBeforeTheFirstTurnIsKept) {
    testsupport::LogCapture log;
    CFpgaParamLink driver{{.model = &getAppContext()->model(), .reactions = &getAppContext()->model()}};
    CLibevent loop;
    CLoadPresetSceneCyclicallyThread thread{getAppContext()->model(), loop, getAppContext()->services(), driver,
                                            driver.batchNumbers(), driver.frameSender()};
    thread.resume();
    thread.start();
    // The thread's start pauses it unless a resume came first. (Its first
    // turn may pause it afterwards when nothing cycles, so the state is read
    // from the start's own line.)
    ASSERT_TRUE(waitUntil([&] { return log.contains("CLoadPresetSceneCyclicallyThread preRun running: "); }));
    EXPECT_TRUE(log.contains("CLoadPresetSceneCyclicallyThread preRun running: true pause: false"));
    thread.stop();
}

namespace {

// A timer thread on a clock the test moves by hand.
class ManualTimer : public CTimerThread {
public:
    explicit ManualTimer(std::atomic<int64_t>* now)
        : CTimerThread("ManualTimer", [now] { return now->load(); }) {}
    ~ManualTimer() override { stopThread(); }

    std::vector<int32_t> fired() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }
    std::function<void(int32_t)> onFire;

    // Lets the tick run a few times after a clock change.
    void settle() {
        const uint64_t start = checkCount();
        ASSERT_TRUE(waitUntil([&] { return checkCount() >= start + 3; }));
    }

protected:
    void timerEvent(int32_t id) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fired.push_back(id);
        }
        if (onFire) onFire(id);
    }

private:
    std::mutex m_mutex;
    std::vector<int32_t> m_fired;
};

}  // namespace

// Each timer thread numbers its own timers: a second thread's ids neither
// skip nor reach the first's, and an id names a timer to its own thread only.
TEST(TimerThread, EachThreadNumbersItsOwnTimers) {
    std::atomic<int64_t> now{0};
    ManualTimer a(&now);
    ManualTimer b(&now);
    const int32_t first = a.startTimer(1000);
    const int32_t other = b.startTimer(1000);
    const int32_t second = a.startTimer(1000);
    EXPECT_EQ(first, 1001);
    EXPECT_EQ(other, 1001);
    EXPECT_EQ(second, 1002);
    a.killTimer(first);
    now = 1'000'000;
    ASSERT_TRUE(waitUntil([&] { return a.fired().size() == 1 && b.fired().size() == 1; }));
    EXPECT_EQ(a.fired()[0], second);
    EXPECT_EQ(b.fired()[0], other);
}

TEST(TimerThread, FiresOneIntervalAfterStartOrRestart) {
    std::atomic<int64_t> now{0};
    ManualTimer timer(&now);
    const int32_t id = timer.startTimer(1000);
    now = 999'000;
    timer.settle();
    EXPECT_TRUE(timer.fired().empty());
    now = 1'000'000;
    ASSERT_TRUE(waitUntil([&] { return timer.fired().size() == 1; }));
    EXPECT_EQ(timer.fired()[0], id);

    // Restarted 999 ms after its firing: the next one is a full interval later.
    now = 1'999'000;
    timer.restartTimer(id, 1000);
    now = 2'500'000;
    timer.settle();
    EXPECT_EQ(timer.fired().size(), 1u);
    now = 2'999'000;
    ASSERT_TRUE(waitUntil([&] { return timer.fired().size() == 2; }));
}

TEST(TimerThread, DisabledTimerKeepsItsIdAndUnknownIdsAreIgnored) {
    std::atomic<int64_t> now{0};
    ManualTimer timer(&now);
    const int32_t id = timer.startTimer(10);
    timer.disableTimer(id);
    now = 1'000'000;
    timer.settle();
    EXPECT_TRUE(timer.fired().empty());
    timer.restartTimer(id, 10);
    now = 1'010'000;
    ASSERT_TRUE(waitUntil([&] { return !timer.fired().empty(); }));
    testsupport::LogCapture log;
    EXPECT_EQ(timer.killTimer(999999), 0);
    EXPECT_TRUE(log.contains("ManualTimer/killTimer timerId 999999 not found"));
    timer.restartTimer(999999, 10);
    timer.disableTimer(999999);
}

TEST(TimerThread, DueTimersFireInIdOrderAndAHandlerMayKillItsOwnTimer) {
    std::atomic<int64_t> now{0};
    ManualTimer timer(&now);
    const int32_t a = timer.startTimer(5);
    const int32_t b = timer.startTimer(5);
    timer.onFire = [&](int32_t id) { timer.killTimer(id); };
    now = 10'000;
    ASSERT_TRUE(waitUntil([&] { return timer.fired().size() == 2; }));
    EXPECT_EQ(timer.fired(), (std::vector<int32_t>{a, b}));
    now = 100'000;
    timer.settle();
    EXPECT_EQ(timer.fired().size(), 2u);  // both were killed
}

TEST(TimerThread, SleepsUntilTheNextDueTimerInsteadOfTicking) {
    struct RealTimer : CTimerThread {
        std::atomic<int> count{0};
        ~RealTimer() override { stopThread(); }
        void timerEvent(int32_t) override { count.fetch_add(1); }
    };
    RealTimer timer;
    const int32_t id = timer.startTimer(20);
    ASSERT_TRUE(waitUntil([&] { return timer.count.load() >= 3; }));
    // One check per firing (a 100 us tick would have made hundreds).
    EXPECT_LE(timer.checkCount(), static_cast<uint64_t>(timer.count.load()) + 2);
    // With no enabled timer the thread sleeps until a timer operation.
    timer.disableTimer(id);
    const uint64_t checks = timer.checkCount();
    EXPECT_TRUE(staysFalse([&] { return timer.checkCount() > checks + 1; }, 50));
    const int fired = timer.count.load();
    timer.restartTimer(id, 5);
    EXPECT_TRUE(waitUntil([&] { return timer.count.load() > fired; }));
}

// An allocation failing inside a timer's event (std::bad_alloc, as operator
// new throws it) costs that firing alone: the tick is armed again and the
// timer fires at its next interval.
TEST(TimerThread, AnEventThatThrowsCostsThatFiringAlone) {
    struct ThrowingTimer : CTimerThread {
        std::atomic<int> count{0};
        ~ThrowingTimer() override { stopThread(); }
        void timerEvent(int32_t) override {
            if (count.fetch_add(1) == 0) throw std::bad_alloc();
        }
    };
    ThrowingTimer timer;
    timer.startTimer(5);
    EXPECT_TRUE(waitUntil([&] { return timer.count.load() >= 3; }));
}

TEST(TimerThread, RealClockFiresAndStopIsPrompt) {
    struct RealTimer : CTimerThread {
        std::atomic<int> count{0};
        ~RealTimer() override { stopThread(); }
        void timerEvent(int32_t) override { count.fetch_add(1); }
    };
    RealTimer timer;
    timer.startTimer(1);
    EXPECT_TRUE(waitUntil([&] { return timer.count.load() >= 3; }));
    // The stop joins the thread: nothing fires after it.
    timer.stopThread();
    const int count = timer.count.load();
    EXPECT_TRUE(staysFalse([&] { return timer.count.load() != count; }, 5));

    RealTimer neverStarted;  // destroyed without a thread
}
