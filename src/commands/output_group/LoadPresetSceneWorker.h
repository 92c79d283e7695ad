#pragma once
// The worker of preset-scene loads (job type 9). The load job is not
// attached yet. Runs on one pool thread.

#include <memory>

#include "core/Worker.h"

class CLoadPresetSceneWorker : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent>) override {}
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == 9; }
};
