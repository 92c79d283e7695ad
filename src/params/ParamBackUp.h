#pragma once
// The backup loop thread. Its backup loop is not attached yet: the body
// idles. Loop body on its own thread; initNextAutoBackUpTime may be called
// from any thread.

#include <atomic>
#include <cstdint>

#include "core/BaseThread.h"

class CParamBackUp : public CBaseThread {
public:
    CParamBackUp();
    ~CParamBackUp() override;

    // Plans the next automatic backup from the device record's schedule.
    // The schedule is not attached yet: the call is counted and logged.
    void initNextAutoBackUpTime();
    uint64_t autoBackUpPlanCount() const { return m_planCalls.load(); }

private:
    static void backupLoop(void* self);
    std::atomic<uint64_t> m_planCalls{0};
};
