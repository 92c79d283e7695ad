#include "monitor/CommManager.h"

CommManager* createCommManager() { return new CommManager(); }

void destroyCommManager(CommManager* manager) { delete manager; }
