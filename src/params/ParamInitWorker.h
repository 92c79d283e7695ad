#pragma once
// The worker of the start-up parameter initialisation (job type 1). Of the
// initialisation it runs the FPGA writes so far: every output group written
// with the outputs blanked, a 3 s pause, then the screens enabled. Runs on a
// pool thread (the pauses block only it; the frames are built on the main
// loop); its creator notices come from other pool threads.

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
    void initFpgaParam();

    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_osdDone = false;
};
