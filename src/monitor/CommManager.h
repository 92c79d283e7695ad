#pragma once
// The communication manager (HTTP, mail, websocket services) that the
// application context owns. No service runs yet. Built and destroyed on the
// thread that builds the context.

class CommManager {
public:
    CommManager() = default;
    ~CommManager() = default;
};

CommManager* createCommManager();
void destroyCommManager(CommManager* manager);
