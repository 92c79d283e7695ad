#pragma once
// The loop thread that cycles the output groups' preset scenes. It starts
// paused until the first resume(). Its cycling step is not attached yet: the
// body sleeps until a resume wakes it or the thread stops. Loop body on its own thread;
// construction, start and stop on the owner's thread.

#include <mutex>

#include "core/BaseThread.h"

class CLoadPresetSceneCyclicallyThread : public CBaseThread {
public:
    CLoadPresetSceneCyclicallyThread();
    ~CLoadPresetSceneCyclicallyThread() override;

    // Pauses cycling while groups, scene groups or presets change.
    void pending();
    void resume();

protected:
    // Starts paused; leaves the thread unnamed.
    void preRun() override;

private:
    static void threadLoop(void* self);

    std::mutex m_pauseMutex;  // a resume before the thread's first turn is not undone
    bool m_resumed = false;
};
