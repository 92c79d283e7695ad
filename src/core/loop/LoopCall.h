#pragma once
// Runs work on the main loop thread and waits for it: the way a worker reads
// or changes the model. On the loop thread the work runs at once. Returns
// false when the work was dropped (the loop is not running). Thread-safe.
// Tests that have no running loop replace the runner with a scoped guard.

#include <functional>

using LoopRunner = std::function<bool(const std::function<void()>&)>;

bool runOnLoop(const std::function<void()>& work);

// Runs work where the device model may be read: with the installed runner
// (tests), at once on the loop thread or before a loop is bound (start-up,
// unit tests: any one thread owns the model then), elsewhere on the loop,
// waited for. False when it was dropped (the loop has stopped).
bool runWithModel(const std::function<void()>& work);

// Installs a runner for its own life (tests); the previous one comes back.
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
