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

    int32_t m_type;
    CEventCreator* m_creator;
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
