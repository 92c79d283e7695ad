#include "monitor/MonitorManager.h"

MonitorManager* createMonitorManager() { return new MonitorManager(); }

void destroyMonitorManager(MonitorManager* manager) { delete manager; }
