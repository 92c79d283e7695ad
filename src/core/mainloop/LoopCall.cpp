/*
 * Lets code reach the main loop through free functions. The blocking calls, runOnLoop and
 * runWithModel, first look for a runner installed by a CScopedLoopRunner and fall back to the loop
 * when there is none; postToLoop always goes to the loop.
 */
#include "core/loop/LoopCall.h"

#include "platform/Locks.h"

#include "core/mainloop/Libevent.h"
#include "core/loop/LoopThread.h"

namespace {

platform::Mutex g_runnerMutex;
LoopRunner g_runner;  // empty: the main loop's blocking post

// Returns a copy, so the runner is called with the mutex released and may itself install another
// one.
LoopRunner currentRunner() {
    platform::LockGuard lock(g_runnerMutex);
    return g_runner;
}

}  // namespace

bool postToLoop(std::function<void()> work, const char* what) { return getLibevent()->post(std::move(work), what); }

bool runOnLoop(const std::function<void()>& work) {
    if (LoopRunner runner = currentRunner()) return runner(work);
    return getLibevent()->postAndWait(work);
}

bool runWithModel(const std::function<void()>& work) {
    if (LoopRunner runner = currentRunner()) return runner(work);
    return getLibevent()->runModelWork(work);
}

// Work already on the loop thread runs in place: queueing it and waiting there would block the
// thread that has to run it.
bool CLibevent::runModelWork(const std::function<void()>& work) {
    if (loopthread::onLoopOrUnbound()) {
        work();
        return true;
    }
    return m_tasks.postAndWait(work);
}

// Keeps the replaced runner for the destructor, so nested scopes must end in reverse order.
CScopedLoopRunner::CScopedLoopRunner(LoopRunner runner) {
    platform::LockGuard lock(g_runnerMutex);
    m_previous = std::move(g_runner);
    g_runner = std::move(runner);
}

CScopedLoopRunner::~CScopedLoopRunner() {
    platform::LockGuard lock(g_runnerMutex);
    g_runner = std::move(m_previous);
}

bool CScopedLoopRunner::inlineRunner(const std::function<void()>& work) {
    work();
    return true;
}
