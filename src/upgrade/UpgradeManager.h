#pragma once
// Runs firmware upgrades as pool jobs and knows whether one holds the
// front-panel or power-board serial line. No upgrade runs yet. Thread-safe.

#include <memory>
#include <mutex>

#include "core/Worker.h"

class CUpgradeManager : public CEventCreator {
public:
    CUpgradeManager();
    ~CUpgradeManager() override;

    // True while a running upgrade holds the front-panel or power-board line.
    bool isSerialIOLocked();
    void onEventFinished(std::shared_ptr<CBaseEvent> event) override;

private:
    std::mutex m_mutex;
    bool m_upgrading = false;
};
