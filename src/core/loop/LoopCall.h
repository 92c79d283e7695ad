#pragma once
// The process-wide way onto the main loop thread, for the code not yet
// handed the loop's door (the command pattern and app's own steps; the
// layer check holds jobs, media, upgrade, protocol, params, fpga and
// core/links to ILoopDoor, core/loop/LoopDoor.h): postToLoop queues work,
// runOnLoop is its blocking form (the way a worker reads or changes the
// model). Both use the loop's one task queue (CLoopTaskQueue); CLibevent's
// own post and postAndWait are for this file only, which is defined beside
// the loop object (core/mainloop/LoopCall.cpp) so that this door sits below
// it. Thread-safe. Tests that have no running loop replace the blocking
// form's runner with a scoped guard.

#include <functional>

#include "core/loop/LoopTaskQueue.h"

using LoopRunner = std::function<bool(const std::function<void()>&)>;

// Queues work for the loop and returns at once; false when it was dropped
// (the loop is not running). what names the task for the loop's hold meter
// (a literal).
bool postToLoop(std::function<void()> work, const char* what = CLoopTaskQueue::kPostedWork);

// The blocking form: runs work on the loop and waits for it; on the loop
// thread the work runs at once. Returns false when the work was dropped (the
// loop is not running).
bool runOnLoop(const std::function<void()>& work);

// runOnLoop for work that may also run before the loop starts: with the
// installed runner (tests), at once on the loop thread or before a loop is
// bound (start-up, unit tests: any one thread owns the model then),
// elsewhere on the loop, waited for. False when it was dropped (the loop has
// stopped).
bool runWithModel(const std::function<void()>& work);

// Installs a runner of the blocking form for its own life (tests); the
// previous one comes back.
class CScopedLoopRunner {
public:
    explicit CScopedLoopRunner(LoopRunner runner);
    ~CScopedLoopRunner();
    CScopedLoopRunner(const CScopedLoopRunner&) = delete;
    CScopedLoopRunner& operator=(const CScopedLoopRunner&) = delete;

    // Runs the work at once on the calling thread.
    static bool inlineRunner(const std::function<void()>& work);

private:
    LoopRunner m_previous;
};
