#pragma once
// A thread beside a job (its progress estimate) that is never left
// joinable: however its owner's scope ends, an exception (an allocation
// failure in the job's work) among them, the thread is told to end and is
// joined first. platform::Thread would end the process there instead. Owned and
// used by one thread (the job's).

#include <functional>
#include "platform/Thread.h"

class CJoinedThread {
public:
    // Tells the body to end before the join (sets a flag: it must not
    // throw); failing: the owner's scope is being left by an exception,
    // which the body's last report may carry.
    using Release = std::function<void(bool failing)>;

    // Starts body; throws std::system_error as platform::Thread does when the
    // system has no thread to spare (nothing then runs, nothing is joined).
    CJoinedThread(std::function<void()> body, Release release);
    ~CJoinedThread();
    CJoinedThread(const CJoinedThread&) = delete;
    CJoinedThread& operator=(const CJoinedThread&) = delete;

    // Releases the body (not failing) and waits for it; once only.
    void awaitEnd();

private:
    void end(bool failing);

    Release m_release;
    int m_exceptionsAtStart;
    platform::Thread m_thread;
};
