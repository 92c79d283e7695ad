/*
 * Exercises the job manager, the thread pool beneath it, the mapping from job type to worker, and
 * the links through which jobs reach the application's services. Most manager tests queue an
 * event, let a pool thread process it with the worker the factory lambda returns, and then compare
 * a shared record or counter with the expected order. Work happens on other threads, so a test
 * first waits for a number of events or a flag, and only then checks. The link tests hand over
 * recording services and check which object a request reaches, before and after the handing.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/AppContext.h"
#include "app/SiblingLinks.h"
#include "app/WorkerFactory.h"
#include "media/BackgroundImageHandle.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/ParamInitServices.h"
#include "core/loop/LoopDoor.h"
#include "core/workers/ThreadPool.h"
#include "core/workers/WorkerManager.h"
#include "support/FailingAlloc.h"
#include "support/FakePostChangeServices.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

namespace {

using namespace std::chrono_literals;

// Records what happens around each job, in order, from any thread.
struct Journal {
    // Guards both containers below, which pool threads fill while the test thread waits or copies.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;
    // The ids of the threads that called add, so a test can tell whether a job ran on its own
    // thread.
    std::set<std::thread::id> threads;

    void add(const std::string& e) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
            threads.insert(std::this_thread::get_id());
        }
        // Notified after the lock is released, so a woken waiter does not block at once on the
        // mutex.
        cv.notify_all();
    }
    // The count is the total since the journal was made, not the number of new events: a second
    // job of three events needs waitFor(6). False means ten seconds passed without reaching it.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return events.size() >= count; });
    }
    // Returns a copy taken under the lock, so the comparison does not race with a pool thread
    // still adding.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

struct Creator : CEventCreator {
    Journal* journal;
    // A pointer to the test's manager pointer, because the creator is made before the manager. The
    // test must fill that pointer before the first run, since onEventFinished follows it without a
    // null check.
    CWorkerManager** manager;
    explicit Creator(Journal* j, CWorkerManager** m) : journal(j), manager(m) {}
    // Reads the running count inside the callback, so the recorded line shows whether the manager
    // had already unlinked the worker when it told the creator.
    void onEventFinished(std::shared_ptr<CBaseEvent> event) override {
        journal->add("finished " + std::to_string(event->m_type) + " running " +
                     std::to_string((*manager)->runningWorkerCount()));
    }
};

struct TestJob : CBaseEvent {
    TestJob(int32_t type, CJobCreator creator, bool throws) : CBaseEvent(type, creator), throws(throws) {}
    bool throws;
};

struct TestWorker : CWorker {
    Journal* journal;
    explicit TestWorker(Journal* j) : journal(j) {}
    // Journalled from the destructor, which places the worker's release in the same sequence as
    // the callback.
    ~TestWorker() override { journal->add("deleted"); }
    void process(std::shared_ptr<CBaseEvent> event) override {
        // Linux limits a thread name to 16 bytes with its terminator, so this buffer holds the
        // longest one.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        journal->add(std::string("process on ") + name);
        // The line above is recorded before the throw, so a failing job leaves the same first
        // event as a good one. The cast is unchecked: this worker may only be given a TestJob.
        if (static_cast<TestJob*>(event.get())->throws) throw std::runtime_error("job failed");
    }
};

}  // namespace

TEST(WorkerManager, JobRunsOnAPoolThreadAndTheCreatorIsToldAfterUnlinking) {
    Journal journal;
    CWorkerManager* managerPtr = nullptr;
    auto creator = std::make_shared<Creator>(&journal, &managerPtr);
    CWorkerManager manager([&](const std::shared_ptr<CBaseEvent>& e) -> std::unique_ptr<CWorker> {
        if (e->m_type != 5) return nullptr;
        return std::make_unique<TestWorker>(&journal);
    });
    // Set before the first run, because the creator reads through it from a pool thread.
    managerPtr = &manager;

    ASSERT_TRUE(manager.run(std::make_shared<TestJob>(5, creator, false)));
    ASSERT_TRUE(journal.waitFor(3));
    // "running 0" shows the worker was unlinked before the creator was told, and "deleted" coming
    // last shows it still existed during that call.
    EXPECT_EQ(journal.snapshot(),
              (std::vector<std::string>{"process on CWorkerManager", "finished 5 running 0", "deleted"}));
    // The test thread never adds to the journal itself, so its id would appear here only if the
    // job had run inside run().
    EXPECT_EQ(journal.threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerManager, ThrowingJobIsStillUnlinkedReportedAndFreed) {
    Journal journal;
    CWorkerManager* managerPtr = nullptr;
    auto creator = std::make_shared<Creator>(&journal, &managerPtr);
    CWorkerManager manager(
        [&](const std::shared_ptr<CBaseEvent>&) { return std::unique_ptr<CWorker>(new TestWorker(&journal)); });
    managerPtr = &manager;

    ASSERT_TRUE(manager.run(std::make_shared<TestJob>(5, creator, true)));
    // The same three events as for a job that succeeds: the exception skips neither the creator's
    // callback nor the worker's release.
    ASSERT_TRUE(journal.waitFor(3));
    EXPECT_EQ(journal.snapshot(),
              (std::vector<std::string>{"process on CWorkerManager", "finished 5 running 0", "deleted"}));
    // The pool thread survived: a later job still runs.
    ASSERT_TRUE(manager.run(std::make_shared<TestJob>(5, creator, false)));
    // Three events from the failed job plus three from this one.
    EXPECT_TRUE(journal.waitFor(6));
}

// The job boundary: a job whose run throws (out of memory above all) fails
// alone there, logged, with its own failure report, before its creator is
// told; a task that passes no boundary still never ends the pool's thread.
TEST(WorkerManager, AThrowingJobFailsAloneAtTheBoundaryAndThePoolCatchIsTheLastLine) {
    struct FailingJob : CBaseEvent {
        explicit FailingJob(CJobCreator creator, bool outOfMemory)
            : CBaseEvent(5, creator), outOfMemory(outOfMemory) {}
        void onFailure(EFailure why) override { journal->add(why == EFailure::OutOfMemory ? "failed: memory" : "failed"); }
        bool outOfMemory;
        // Must be set before the job is queued, as onFailure uses it from the pool thread.
        Journal* journal = nullptr;
    };
    struct FailingWorker : CWorker {
        void process(std::shared_ptr<CBaseEvent> event) override {
            if (static_cast<FailingJob*>(event.get())->outOfMemory) throw std::bad_alloc();
            throw std::runtime_error("job failed");
        }
    };
    // Both exception types take the same path but must give different reports: bad_alloc arrives
    // as EFailure::OutOfMemory, the runtime_error as another value with its own text in the log.
    for (const bool outOfMemory : {true, false}) {
        SCOPED_TRACE(outOfMemory ? "std::bad_alloc" : "std::runtime_error");
        Journal journal;
        CWorkerManager* managerPtr = nullptr;
        auto creator = std::make_shared<Creator>(&journal, &managerPtr);
        CWorkerManager manager([](const std::shared_ptr<CBaseEvent>&) { return std::make_unique<FailingWorker>(); }, 1);
        managerPtr = &manager;
        testsupport::LogCapture log;
        auto job = std::make_shared<FailingJob>(creator, outOfMemory);
        job->journal = &journal;
        ASSERT_TRUE(manager.run(job));
        // Two events only, because FailingWorker journals nothing: the failure report, then the
        // creator's callback.
        ASSERT_TRUE(journal.waitFor(2));
        EXPECT_EQ(journal.snapshot(),
                  (std::vector<std::string>{outOfMemory ? "failed: memory" : "failed", "finished 5 running 0"}));
        EXPECT_TRUE(log.contains(std::string("CWorkerManager/processEvent job 5 failed: ") +
                                 (outOfMemory ? "out of memory" : "job failed")));
    }
    testsupport::LogCapture log;
    // Uses the pool directly, without the manager's boundary. With a single thread, the second
    // task can run only if that thread outlived the first task's exception.
    ThreadPool pool(1);
    std::atomic<bool> ranAfter{false};
    ASSERT_TRUE(pool.tryEnqueue([] { throw std::bad_alloc(); }));
    ASSERT_TRUE(pool.tryEnqueue([&ranAfter] { ranAfter = true; }));
    EXPECT_TRUE(testsupport::waitUntil([&ranAfter] { return ranAfter.load(); }));
    EXPECT_TRUE(log.contains("ThreadPool: a task ended with an exception"));
}

TEST(WorkerManager, JobWithoutWorkerVanishesSilently) {
    Journal journal;
    CWorkerManager* managerPtr = nullptr;
    auto creator = std::make_shared<Creator>(&journal, &managerPtr);
    {
        CWorkerManager manager([](const std::shared_ptr<CBaseEvent>&) { return std::unique_ptr<CWorker>(); });
        managerPtr = &manager;
        // Accepted although no worker exists for the job: run() reports that the job was queued,
        // not that it can be handled.
        EXPECT_TRUE(manager.run(std::make_shared<TestJob>(3, creator, false)));
    }  // the destructor ran the queued job
    // An empty journal means the creator was not told either, since its callback would have left a
    // "finished" line.
    EXPECT_TRUE(journal.snapshot().empty());
}

TEST(WorkerManager, QueuedJobsRunBeforeShutdownReturnsAndLaterOnesAreRefused) {
    std::atomic<int> ran{0};
    struct CountingWorker : CWorker {
        std::atomic<int>* ran;
        explicit CountingWorker(std::atomic<int>* r) : ran(r) {}
        void process(std::shared_ptr<CBaseEvent>) override {
            // Slows each job so that the 40 outnumber the threads and some are still queued when
            // shutdown is called.
            std::this_thread::sleep_for(2ms);
            ran->fetch_add(1);
        }
    };
    CWorkerManager manager(
        [&](const std::shared_ptr<CBaseEvent>&) { return std::unique_ptr<CWorker>(new CountingWorker(&ran)); });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(manager.run(std::make_shared<CBaseEvent>(1, nullptr)));
    manager.shutdown();
    // All 40 counted right after shutdown returns, with no wait here: shutdown itself has to
    // finish the queue.
    EXPECT_EQ(ran.load(), 40);
    EXPECT_FALSE(manager.run(std::make_shared<CBaseEvent>(1, nullptr)));
    manager.shutdown();  // idempotent
}

// The service's stop drops what is queued (it never starts) and waits for
// a running job only until its deadline: one held inside a read is left
// behind, and joined once the read returns.
TEST(WorkerManager, TheStopDropsQueuedJobsAndLeavesAJobHeldInAReadBehind) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::atomic<int> started{0};
    struct ReadingWorker : CWorker {
        int fd;
        std::atomic<int>* started;
        ReadingWorker(int f, std::atomic<int>* s) : fd(f), started(s) {}
        void process(std::shared_ptr<CBaseEvent>) override {
            started->fetch_add(1);
            char byte = 0;
            (void)::read(fd, &byte, 1);
        }
    };
    // A copy of the descriptor for the workers. The write end stays with the test, which decides
    // when the blocked read returns.
    const int readEnd = pipeFds[0];
    CWorkerManager manager(
        [&](const std::shared_ptr<CBaseEvent>&) { return std::make_unique<ReadingWorker>(readEnd, &started); }, 1);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(manager.run(std::make_shared<CBaseEvent>(1, nullptr)));
    // Waits until one job is inside process. Of the five, one is then running and four are queued,
    // which gives the exact number in the log line below.
    ASSERT_TRUE(testsupport::waitUntil([&] { return started.load() == 1; }));
    testsupport::LogCapture log;
    manager.stopTakingJobs();
    EXPECT_TRUE(log.contains("CWorkerManager: 4 queued job(s) dropped at the stop, never started"));
    EXPECT_FALSE(manager.run(std::make_shared<CBaseEvent>(1, nullptr)));
    // A deadline of now makes this a check without waiting: false, because the one running job is
    // still held in its read.
    EXPECT_FALSE(manager.awaitJobsUntil(std::chrono::steady_clock::now()));
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    // The byte written above ends the read, so the wait now succeeds well before its one-minute
    // limit.
    EXPECT_TRUE(manager.awaitJobsUntil(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    // Still 1: the four dropped jobs did not start after the thread became free.
    EXPECT_EQ(started.load(), 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(WorkerManager, TwelveJobsRunAtOnceAndTheThirteenthWaits) {
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    struct BlockingWorker : CWorker {
        std::function<void()> body;
        void process(std::shared_ptr<CBaseEvent>) override { body(); }
    };
    // Each job counts itself and then waits on the condition variable, which gives up the mutex so
    // the next job can enter. The captures are references, so these locals are declared before the
    // manager and outlive its threads.
    auto body = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    CWorkerManager manager([&](const std::shared_ptr<CBaseEvent>&) {
        auto w = std::make_unique<BlockingWorker>();
        w->body = body;
        return std::unique_ptr<CWorker>(std::move(w));
    });
    for (int i = 0; i < 13; ++i) manager.run(std::make_shared<CBaseEvent>(0, nullptr));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Reached only when twelve jobs are blocked together; a pool with fewer threads would time
        // out here.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == 12; }));
    }
    EXPECT_EQ(manager.runningWorkerCount(), 12u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(started, 12);
        // Changed under the mutex so that no job can miss it between testing the predicate and
        // going to sleep.
        release = true;
    }
    cv.notify_all();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The thirteenth job finds release already true and passes straight through once a thread
        // is free.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == 13; }));
    }
}

TEST(WorkerFactory, WorkersPerJobType) {
    CInlineLoopDoor door;
    CAppSiblingLinks links(*getAppContext(), door);
    for (int type : {0, 1, 2, 7, 8, 9, 10, 11, 13, 14}) {
        auto event = std::make_shared<CBaseEvent>(type, nullptr);
        auto worker = createWorkerForJob(event, links);
        ASSERT_NE(worker, nullptr) << type;
        EXPECT_TRUE(worker->canHandle(event)) << type;
    }
    // Types inside the range that have no worker, and values beyond both ends: each gives null
    // instead of a default worker.
    for (int type : {3, 4, 5, 6, 12, 15, 100, -1}) {
        EXPECT_EQ(createWorkerForJob(std::make_shared<CBaseEvent>(type, nullptr), links), nullptr) << type;
    }
}

// The links are handed out (to the upgrade manager, the workers) before
// app's services exist: a request made before the services are handed goes
// to the unwired default, counted; one made after reaches what was handed.
TEST(WorkerFactory, TheHandedOutLinksReachTheServicesHandedLater) {
    CInlineLoopDoor door;
    CAppSiblingLinks links(*getAppContext(), door);
    // Taken as interfaces before any service is handed, as a holder would keep them. The same
    // references are used again after handServices, so they must forward at call time.
    ISaveRequests& saves = links;
    IUploadRequests& uploads = links;
    // The counters are shared with the other tests of the process, so only the difference is
    // checked.
    const uint64_t unwiredSaves = unwiredParamSaveRequests().calls("requestSave");
    const uint64_t unwiredUploads = unwiredUploadRequests().calls("requestUpload");
    EXPECT_TRUE(saves.requestSave({ESaveKind::Basic}));
    uploads.requestUpload({.kind = EUploadKind::All});
    EXPECT_EQ(unwiredParamSaveRequests().calls("requestSave"), unwiredSaves + 1);
    EXPECT_EQ(unwiredUploadRequests().calls("requestUpload"), unwiredUploads + 1);

    testsupport::FakePostChangeServices post;
    links.handServices({.uploads = &post, .saves = &post});
    EXPECT_TRUE(saves.requestSave({.kind = ESaveKind::OutputGroup, .group = 2}));
    uploads.requestUpload({.kind = EUploadKind::All});
    EXPECT_EQ(post.lines(), (std::vector<std::string>{"save group 2", "upload all"}));
    // Unchanged since the first request: the second save went to the handed service alone and not
    // to the default as well.
    EXPECT_EQ(unwiredParamSaveRequests().calls("requestSave"), unwiredSaves + 1);
}

// The jobs' and the media jobs' links carry the saves and uploads handed,
// and the start-up worker the start-up steps.
TEST(WorkerFactory, TheJobsLinksCarryTheHandedServices) {
    CInlineLoopDoor door;
    CAppSiblingLinks links(*getAppContext(), door);
    testsupport::FakePostChangeServices post;
    CUnwiredParamInitServices steps;
    links.handServices({.uploads = &post, .saves = &post, .init = &steps});
    // Saves and uploads are sent alternately through both link sets, so the single ordered list
    // below shows that each set forwards to the same handed services.
    EXPECT_TRUE(links.jobLinks().saveRequester().requestSave({ESaveKind::PreviewBoard}));
    EXPECT_TRUE(links.mediaLinks().saveRequester().requestSave({.kind = ESaveKind::OutputGroup, .group = 1}));
    links.jobLinks().uploadRequester().requestUpload({.kind = EUploadKind::GroupContent, .group = 3});
    links.mediaLinks().uploadRequester().requestUpload({.kind = EUploadKind::All});
    EXPECT_EQ(post.lines(),
              (std::vector<std::string>{"save preview", "save group 1", "upload content 3", "upload all"}));
    EXPECT_EQ(links.jobLinks().init, &steps);
}

// A picture load's job whose worker memory cost is reported through the
// links the worker would have had; memory still short there (each
// allocation of the report failing in turn), the report still clears the
// kind the load command marked busy: else every later picture load is
// refused as busy until the service restarts.
TEST(WorkerFactory, AJobWithoutWorkerClearsItsBusyKindWhileMemoryIsShort) {
    if (!testalloc::available()) GTEST_SKIP() << "operator new is the sanitizer's in this build";
    CInlineLoopDoor onThisThread;
    CAppSiblingLinks links(*getAppContext(), onThisThread);
    CDeviceSimulatorHelper& model = links.model();
    testsupport::FakePostChangeServices post;
    links.handServices({.uploads = &post, .saves = &post});
    std::shared_ptr<CBackgroundImageHandle> job;
    // Makes a fresh job and marks its kind busy again, so that every report starts from the state
    // the load command leaves. The empty pause callback adds no delay.
    const auto nextJob = [&] {
        job = std::make_shared<CBackgroundImageHandle>(model, CBackgroundImageHandle::kOpLoad, 0, 3, 0x55, nullptr);
        job->setPause([](std::chrono::milliseconds) {});
        model.setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, true);  // as the command does
    };
    const auto report = [&] {
        try {
            reportJobWithoutWorker(job, CBaseEvent::EFailure::OutOfMemory, links);
        } catch (const std::bad_alloc&) {
            // What the pool's boundary catches: the report was not made.
        }
    };
    nextJob();
    // A first run without failures, to learn how many allocations one report makes. It uses up its
    // job, hence the new one before the sweep.
    const uint64_t allocations = testalloc::countOnThisThread(report);
    nextJob();
    // Runs the report again and again with a later allocation failing each time. After each step
    // the busy mark must be gone, whether or not the report threw, and the next job is prepared.
    // The bound is the counted number plus ten, so a sweep that never completes still ends.
    const testalloc::SSweep swept = testalloc::sweep(
        testalloc::EScope::ThisThread, report,
        [&](const testalloc::SStep& step) {
            EXPECT_FALSE(model.getDeviceWorkStatus(EDeviceWorkStatus_BkgImage)) << "allocation " << step.n;
            nextJob();
        },
        allocations + 10);
    // The model belongs to the shared application context, so the mark is cleared for the tests
    // that follow, whatever the sweep left.
    model.setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, false);
    EXPECT_TRUE(swept.completed);
}

TEST(ThreadPool, RunsTasksAndRefusesAfterStop) {
    auto pool = std::make_unique<ThreadPool>(3);
    EXPECT_EQ(pool->size(), 3u);
    auto f = pool->enqueue([] { return 6 * 7; });
    EXPECT_EQ(f.get(), 42);
    // An exception in an enqueued task is stored in its future and thrown again by get(), so it
    // reaches the caller instead of the pool's own catch.
    auto failing = pool->enqueue([]() -> int { throw std::runtime_error("kept in the future"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    std::atomic<int> count{0};
    // The futures are discarded, so destroying the pool is the only thing that waits for these
    // tasks.
    for (int i = 0; i < 100; ++i) pool->enqueue([&] { count.fetch_add(1); });
    pool.reset();  // drains the queue
    EXPECT_EQ(count.load(), 100);
}
