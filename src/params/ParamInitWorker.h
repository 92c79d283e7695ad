#pragma once
// The worker of the start-up parameter initialisation (job type 1). The
// initialisation itself is not attached yet. Runs on a pool thread; its
// creator notices come from other pool threads.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/Worker.h"

class CParamInitWorker : public CWorker, public CEventCreator {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 1; }
    void onEventFinished(std::shared_ptr<CBaseEvent> event) override;

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_osdDone = false;
};
