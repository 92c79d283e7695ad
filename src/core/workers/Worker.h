#pragma once
// Jobs and workers. A job is a CBaseEvent subclass with a type that selects
// its worker; it always travels as a shared pointer. A CEventCreator is told
// on the pool thread when its job has run. Workers are made per job and used
// on one pool thread only.
//
// A job never outlives what it reports to: it names its creator by a weak
// handle (CJobCreator), never by a raw pointer, so a creator that is gone
// when the job ends (a waiter that gave up, an owner torn down) is simply
// not told. A creator is therefore held by shared ownership: a waiter as a
// CJobDoneWait, an owner that is not itself shared through its
// CCompletionToken (core/workers/JobCompletion.h).
//
// The job boundary (CWorkerManager::processEvent) is where every job passes:
// a job whose run ends with an exception, an allocation failure above all,
// fails alone there. The boundary logs it and calls the job's onFailure
// through its worker (CWorker::fail, which hands the job its links first),
// which reports the job's failure (its failure progress, its busy kind
// cleared) and keeps the previous state; the process goes on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

class CEventCreator;

// What a job reports its end to: a weak handle to a creator held by shared
// ownership; empty: nobody. It cannot be made from a raw pointer.
class CJobCreator {
public:
    CJobCreator() = default;
    CJobCreator(std::nullptr_t) {}  // NOLINT: no creator
    template <class T>
    CJobCreator(const std::shared_ptr<T>& creator) : m_creator(creator) {}  // NOLINT
    template <class T>
    CJobCreator(const std::weak_ptr<T>& creator) : m_creator(creator) {}  // NOLINT
    CJobCreator(CEventCreator*) = delete;

    // The creator while it is alive, else null.
    std::shared_ptr<CEventCreator> lock() const { return m_creator.lock(); }
    bool expired() const { return m_creator.expired(); }

private:
    std::weak_ptr<CEventCreator> m_creator;
};

// The kinds of pool job: a job's m_type, which selects its worker
// (app/WorkerFactory.cpp). Kept as plain numbers in m_type and in the logs;
// a number not named here has no worker and its job is dropped.
enum EJobType : int32_t {
    EJobType_BackgroundImage = 0,  // background pictures, the groups' pictures too
    EJobType_ParamInit = 1,        // the start-up load of the saved parameters
    EJobType_Upgrade = 2,
    // Accepted by the upgrade worker, but no worker is made for them.
    EJobType_UpgradeUnmade3 = 3,
    EJobType_UpgradeUnmade4 = 4,
    EJobType_BoardImage = 7,  // an upgrade that reserves no serial line
    EJobType_ProcessInfo = 8,
    EJobType_PresetScene = 9,
    EJobType_Osd = 10,
    EJobType_ImageLib = 11,
    EJobType_QuickFile = 13,
    EJobType_Task = 14,  // one function run on the pool (CTaskEvent)
};

class CBaseEvent {
public:
    explicit CBaseEvent(int32_t type, CJobCreator creator = {}) : m_type(type), m_creator(std::move(creator)) {}
    virtual ~CBaseEvent() = default;

    // How much of its host's job allowance the job takes (JobOrigin.h).
    virtual unsigned originWeight() const { return 1; }

    enum class EFailure { OutOfMemory, Exception };
    // Called by the job boundary on the pool thread when the job's run ended
    // with an exception: the job ends with its failure. What it throws is
    // logged and dropped.
    virtual void onFailure(EFailure /*why*/) {}

    int32_t m_type;
    CJobCreator m_creator;
    // The ticket of the host the job was queued for (null: none); released
    // once the job has run, unless the job took it over to hold it longer.
    std::shared_ptr<void> m_originTicket;
};

using BaseEventPtr = std::shared_ptr<CBaseEvent>;

class CEventCreator {
public:
    virtual ~CEventCreator() = default;
    // Called on the pool thread after the job's worker has run.
    virtual void onEventFinished(std::shared_ptr<CBaseEvent> event) = 0;
};

class CWorker {
public:
    virtual ~CWorker() = default;
    virtual void process(std::shared_ptr<CBaseEvent> event) = 0;
    // The job boundary, after process ended with an exception (or the
    // worker could not be linked): the job reports its failure on what this
    // worker hands its jobs. Default: the job's own onFailure.
    virtual void fail(const std::shared_ptr<CBaseEvent>& event, CBaseEvent::EFailure why) { event->onFailure(why); }
    virtual bool canHandle(std::shared_ptr<CBaseEvent> /*event*/) { return false; }
};
