#pragma once
// Jobs and workers. A job is a CBaseEvent subclass with a type that selects
// its worker; it always travels as a shared pointer. A CEventCreator is told
// on the pool thread when its job has run. Workers are made per job and used
// on one pool thread only.

#include <cstdint>
#include <memory>

class CEventCreator;

class CBaseEvent {
public:
    CBaseEvent(int32_t type, CEventCreator* creator) : m_type(type), m_creator(creator) {}
    virtual ~CBaseEvent() = default;

    // How much of its host's job allowance the job takes (JobOrigin.h).
    virtual unsigned originWeight() const { return 1; }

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
