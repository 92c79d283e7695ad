#pragma once
// Jobs and workers. A job is a CBaseEvent subclass with a type that selects
// its worker; it always travels as a shared pointer. A CEventCreator is told
// on the pool thread when its job has run. Workers are made per job and used
// on one pool thread only.
//
// The job boundary (CWorkerManager::processEvent) is where every job passes:
// a job whose run ends with an exception, an allocation failure above all,
// fails alone there. The boundary logs it and calls the job's onFailure,
// which reports the job's failure (its failure progress, its busy kind
// cleared) and keeps the previous state; the process goes on.

#include <cstdint>
#include <memory>

class CEventCreator;

class CBaseEvent {
public:
    CBaseEvent(int32_t type, CEventCreator* creator) : m_type(type), m_creator(creator) {}
    virtual ~CBaseEvent() = default;

    // How much of its host's job allowance the job takes (JobOrigin.h).
    virtual unsigned originWeight() const { return 1; }

    enum class EFailure { OutOfMemory, Exception };
    // Called by the job boundary on the pool thread when the job's run ended
    // with an exception: the job ends with its failure. What it throws is
    // logged and dropped.
    virtual void onFailure(EFailure /*why*/) {}

    int32_t m_type;
    CEventCreator* m_creator;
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
    virtual bool canHandle(std::shared_ptr<CBaseEvent> /*event*/) { return false; }
};
