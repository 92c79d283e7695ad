#pragma once
// The two shapes of a job's creator (core/workers/Worker.h: a job names its
// creator by a weak handle only).
//
// CJobDoneWait: a thread posts a job and waits for its end, for at most a
// while. The waiter holds it by a shared pointer and lets go when it gives
// up; a late end then finds it gone (the job's weak handle no longer locks)
// or still alive, and either way touches nothing of the waiter's.
//
// CCompletionToken: an owner that is not itself held by shared ownership
// (a member of the composition root) keeps one and hands it to its jobs;
// detach() in the owner's destructor makes a later end reach nobody, and
// waits for an end under way to leave the owner first.
//
// Thread-safe.

#include <chrono>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <memory>

#include "core/workers/Worker.h"

class CJobDoneWait final : public CEventCreator {
public:
    // Counts only the ends of jobs of this type (-1: any).
    static std::shared_ptr<CJobDoneWait> create(int32_t jobType = -1);

    void onEventFinished(std::shared_ptr<CBaseEvent> event) override;
    // True once a job of the type has ended, waiting at most `limit`.
    bool waitFor(std::chrono::milliseconds limit);
    bool done();

private:
    explicit CJobDoneWait(int32_t jobType) : m_jobType(jobType) {}

    const int32_t m_jobType;
    platform::Mutex m_mutex;
    platform::Condition m_wake;
    bool m_done = false;
};

class CCompletionToken final : public CEventCreator {
public:
    using Callback = std::function<void(std::shared_ptr<CBaseEvent>)>;
    static std::shared_ptr<CCompletionToken> create(Callback onFinished);

    void onEventFinished(std::shared_ptr<CBaseEvent> event) override;
    // From here on no end reaches the owner; returns once an end under way
    // has left it. Never from within the callback.
    void detach();

private:
    explicit CCompletionToken(Callback onFinished) : m_onFinished(std::move(onFinished)) {}

    const Callback m_onFinished;
    platform::Mutex m_mutex;
    platform::Condition m_idle;
    bool m_detached = false;
    uint32_t m_inFlight = 0;
};
