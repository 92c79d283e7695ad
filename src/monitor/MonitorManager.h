#pragma once
// The monitoring manager that the application context owns. Nothing is
// monitored yet. Built and destroyed on the thread that builds the context.

class MonitorManager {
public:
    MonitorManager() = default;
    ~MonitorManager() = default;
};

MonitorManager* createMonitorManager();
void destroyMonitorManager(MonitorManager* manager);
