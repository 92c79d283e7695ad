#pragma once
// The door onto the main loop thread, handed to whoever runs work there
// (jobs, pictures, upgrades): post queues work, runAndWait is its blocking
// form (the way a worker reads or changes the model), runModelWork the form
// for work that may also run before the loop starts. The main loop
// implements it (core/mainloop/Libevent.h) and its owner hands it down, so no
// module reaches the loop by a process-wide name. Thread-safe.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/loop/LoopTaskQueue.h"

namespace service {
class CUnwired;
}

class ILoopDoor {
public:
    // Queues work for the loop and returns at once; false when it was
    // dropped (the loop is not running). what names the task for the loop's
    // hold meter (a literal).
    virtual bool post(std::function<void()> work, const char* what = CLoopTaskQueue::kPostedWork) = 0;
    // Runs work on the loop and waits for it; on the loop thread the work
    // runs at once. False when the work was dropped (the loop is not
    // running).
    virtual bool runAndWait(const std::function<void()>& work) = 0;
    // runAndWait for work that may also run before the loop starts: at once
    // on the loop thread or before a loop is bound (start-up: any one thread
    // owns the model then), elsewhere on the loop, waited for. False when it
    // was dropped (the loop has stopped).
    virtual bool runModelWork(const std::function<void()>& work) = 0;

protected:
    // Never owned through this view: its owner frees the loop, after
    // everything it handed the loop to.
    ~ILoopDoor() = default;
};

// A door with no loop behind it: every form runs the work at once on the
// calling thread and answers true (tests, work that owns the model alone).
class CInlineLoopDoor final : public ILoopDoor {
public:
    bool post(std::function<void()> work, const char* what = CLoopTaskQueue::kPostedWork) override;
    bool runAndWait(const std::function<void()>& work) override;
    bool runModelWork(const std::function<void()>& work) override;
};

// The unwired default, for links left without a door: it behaves as a loop
// that is not running (posts and blocking runs dropped; model work at once
// while no loop is bound, dropped once one is), and logs "loop door service
// not wired: <op>" once per operation and counts its calls (one per process:
// unwiredLoopDoor()).
class CUnwiredLoopDoor final : public ILoopDoor {
public:
    bool post(std::function<void()> work, const char* what = CLoopTaskQueue::kPostedWork) override;
    bool runAndWait(const std::function<void()>& work) override;
    bool runModelWork(const std::function<void()>& work) override;
    CUnwiredLoopDoor();
    ~CUnwiredLoopDoor();
    uint64_t calls(const char* operation) const;

private:
    std::unique_ptr<service::CUnwired> m_log;
};

CUnwiredLoopDoor& unwiredLoopDoor();
// The door handed, or the unwired default when none was.
ILoopDoor& handedLoopDoor(ILoopDoor* handed);
