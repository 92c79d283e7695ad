// Jobs own what they use: a job names its creator by a weak handle, so an
// end that comes after its waiter gave up, or after its owner detached,
// reaches nobody; and whole-state work takes the one lane, one at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "core/workers/JobCompletion.h"
#include "core/workers/WholeStateLane.h"
#include "core/workers/WorkerManager.h"

namespace {

// A worker held at a gate until the test opens it: the pool stays busy for
// as long as the test wants, without a sleep.
struct SGatedWorker : CWorker {
    explicit SGatedWorker(std::shared_future<void> gate) : gate(std::move(gate)) {}
    void process(std::shared_ptr<CBaseEvent>) override { gate.wait(); }
    std::shared_future<void> gate;
};

struct SCountingOwner {
    std::atomic<int> told{0};
};

}  // namespace

TEST(JobOwners, AnEndAfterItsWaiterGaveUpTellsNobody) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    CWorkerManager pool([gate](const std::shared_ptr<CBaseEvent>&) { return std::make_unique<SGatedWorker>(gate); }, 1);
    std::weak_ptr<CJobDoneWait> gone;
    auto job = std::make_shared<CBaseEvent>(10);
    {
        const std::shared_ptr<CJobDoneWait> wait = CJobDoneWait::create(10);
        gone = wait;
        job->m_creator = wait;
        ASSERT_TRUE(pool.run(job));
        // The job is held: the wait gives up (a short wait that expects silence).
        EXPECT_FALSE(wait->waitFor(std::chrono::milliseconds(1)));
    }
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(job->m_creator.expired());
    open.set_value();
    pool.shutdown();  // runs the held job to its end: nobody is told, nothing is touched
    EXPECT_EQ(pool.runningWorkerCount(), 0u);
}

TEST(JobOwners, AWaiterStillWaitingIsToldOfItsJobsEndOnly) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    CWorkerManager pool([gate](const std::shared_ptr<CBaseEvent>&) { return std::make_unique<SGatedWorker>(gate); }, 2);
    const std::shared_ptr<CJobDoneWait> wait = CJobDoneWait::create(10);
    ASSERT_TRUE(pool.run(std::make_shared<CBaseEvent>(7, wait)));  // another type ends: not counted
    ASSERT_TRUE(pool.run(std::make_shared<CBaseEvent>(10, wait)));
    open.set_value();
    EXPECT_TRUE(wait->waitFor(std::chrono::minutes(1)));
    pool.shutdown();
}

TEST(JobOwners, ADetachedOwnerIsNotToldAndAnAttachedOneIs) {
    SCountingOwner owner;
    std::promise<void> open;
    open.set_value();
    std::shared_future<void> gate = open.get_future().share();
    const auto token = CCompletionToken::create([&owner](std::shared_ptr<CBaseEvent>) { ++owner.told; });
    CWorkerManager pool([gate](const std::shared_ptr<CBaseEvent>&) { return std::make_unique<SGatedWorker>(gate); }, 1);
    auto first = std::make_shared<CBaseEvent>(3, token);
    pool.processEvent(first);
    EXPECT_EQ(owner.told.load(), 1);
    token->detach();
    pool.processEvent(std::make_shared<CBaseEvent>(3, token));
    EXPECT_EQ(owner.told.load(), 1);
    pool.shutdown();
}

TEST(WholeStateLane, OneHolderAtATimeAndATicketFreesItWhereverItEnds) {
    CWholeStateLane lane;
    CWholeStateLane::Ticket import = lane.tryEnter(CWholeStateLane::EWork::Import);
    ASSERT_TRUE(import);
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::Import);
    for (const auto work : {CWholeStateLane::EWork::Restore, CWholeStateLane::EWork::BackUp,
                            CWholeStateLane::EWork::FactoryReset, CWholeStateLane::EWork::ParamLoad,
                            CWholeStateLane::EWork::Import}) {
        EXPECT_FALSE(lane.tryEnter(work)) << CWholeStateLane::nameOf(work);
    }
    CWholeStateLane::Ticket copy = import;  // a job's handle holding it too
    import.reset();
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::Import);
    copy.reset();
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::None);
    CWholeStateLane::Ticket restore = lane.enterWhenFree(CWholeStateLane::EWork::Restore);
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::Restore);
    // A ticket outliving its lane is let go harmlessly.
    {
        CWholeStateLane shortLived;
        restore = shortLived.tryEnter(CWholeStateLane::EWork::BackUp);
        ASSERT_TRUE(restore);
    }
    restore.reset();
    EXPECT_EQ(lane.holder(), CWholeStateLane::EWork::None);
}
