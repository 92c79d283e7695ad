#pragma once
// One upgrader: a pool job of type 2 (or 7) that the upgrade manager posts
// and CUpgradeWorker runs on a pool thread.

#include <memory>

#include "core/Worker.h"

class CFwUpgradeBase : public CBaseEvent {
public:
    static constexpr int32_t kJobType = 2;

    explicit CFwUpgradeBase(CEventCreator* creator, int32_t type = kJobType) : CBaseEvent(type, creator) {}
    ~CFwUpgradeBase() override = default;

    virtual void upgrade() = 0;
};

// Runs the upgrader of jobs of types 2, 3, 4 and 7; on a pool thread.
class CUpgradeWorker : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override;
};
