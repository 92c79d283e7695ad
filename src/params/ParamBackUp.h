#pragma once
// The backup loop thread and its one job slot. Host backup commands stage a
// reply target and request a job; the thread runs one job at a time. Its jobs
// are not attached yet: the body idles and a request is refused. Requests and
// setters may be called from any thread; the loop body runs on its own thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "core/BaseThread.h"

struct _stFrameWrapper;

enum EBackUpJobType : int32_t {
    EBackUpJobType_None = 0,
    EBackUpJobType_Manual = 1,
    EBackUpJobType_Delete = 2,
    EBackUpJobType_Restore = 3,
    EBackUpJobType_Auto = 4,
    EBackUpJobType_Rename = 5,
    EBackUpJobType_Export = 6,
};

class CParamBackUp : public CBaseThread {
public:
    CParamBackUp();
    ~CParamBackUp() override;

    // Plans the next automatic backup from the device record's schedule.
    // The schedule is not attached yet: the call is counted and logged.
    void initNextAutoBackUpTime();
    uint64_t autoBackUpPlanCount() const { return m_planCalls.load(); }

    // Job requests. Each returns false, and changes nothing, when the slot
    // already holds a pending or running job or the request is refused; the
    // caller tells its host (busy). The reply target staged by setReplyTarget
    // goes with an accepted request only.
    bool requestManualBackUp(int32_t type, const std::string& name);
    bool requestBackUpFileJob(int32_t type, uint64_t value);
    bool requestRenameBackUp(int32_t type, uint64_t value, const std::string& name);
    bool requestDeleteBackUp(int32_t type, uint64_t value);
    // True while a job is pending or running.
    bool isJobBusy() const;

    void setReplyTarget(uint16_t requestId, const _stFrameWrapper& request);
    void setSkipImageLibLoad(int32_t skip);
    void setBackupComplete(bool complete);
    void updateNextAutoBackUpTime();

private:
    static void backupLoop(void* self);
    std::atomic<uint64_t> m_planCalls{0};
};
