#pragma once
// The monitoring service. It owns its sub-managers (capture, hand-over,
// storage, HTTP API), switches monitoring on and off as a whole and capture
// by capture, pauses the receiving-card capture while receiving cards are
// written to, and gives the HTTP routes of the monitoring API to the
// start-up code. The application context builds it with
// createMonitorManager() and destroys it at exit; the HTTP server must have
// stopped by then (the handlers point into it).
//
// Thread-safe: the switch, the pause and the getters may come from any
// thread; a switch and a pause are serialised with each other. Neither
// waits for a capture thread nor makes one: the loop calls them.

#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <memory>
#include "platform/Thread.h"

#include "monitor/HttpRoutes.h"
#include "monitor/MonitorMessages.h"
#include "monitor/SelfMessager.h"

class MonitorSubModelManagerBase;
class MonitorDataCaptureManager;
class MonitorDataHandingManager;
class MonitorDataStorageManager;
class MonitorDataAnlyzeManager;
class MonitorNetworkInterface;

class IMonitorManager {
public:
    virtual ~IMonitorManager() = default;
    // Replace `out` with the merged map of every GET (POST) route.
    virtual void getHttpGetInterfaces(HttpRouteMap& out) = 0;
    virtual void getHttpPostInterfaces(HttpRouteMap& out) = 0;
    // The four switch bytes as one word, switchFlag lowest: 0x101 switches
    // monitoring on with the receiving-card capture, 0 off.
    virtual void monitorSwitchFun(uint32_t flags) = 0;
    // Stops the receiving-card capture now and restarts it ms later.
    virtual void pauseRecvCapture(int32_t ms) = 0;
};

class MonitorManager : public IMonitorManager {
public:
    // Whether the stored settings are held back (a power-on load waits for a
    // package it could not unpack): a settings change then is refused.
    using StoredSettingsHold = std::function<bool()>;

    // held: asked by the settings routes (none handed: never held).
    explicit MonitorManager(StoredSettingsHold held = nullptr);
    ~MonitorManager() override;
    MonitorManager(const MonitorManager&) = delete;
    MonitorManager& operator=(const MonitorManager&) = delete;

    void getHttpGetInterfaces(HttpRouteMap& out) override;
    void getHttpPostInterfaces(HttpRouteMap& out) override;
    void monitorSwitchFun(uint32_t flags) override;
    void pauseRecvCapture(int32_t ms) override;

    MonitorDataCaptureManager* getDataCaptureManager() const { return m_captureManager; }
    MonitorDataHandingManager* getDataHandingManager() const { return m_handingManager; }
    MonitorDataStorageManager* getDataStorageManager() const { return m_storageManager; }
    MonitorDataAnlyzeManager* getDataAnlyzeManager() const { return m_analyzeManager; }

    // The last applied switch, as its word.
    uint32_t getMonitorSwitch() const;
    bool restartPending() const;

    // The request bodies the HTTP routes parsed (counted by each route
    // before its parse).
    unsigned long long bodiesParsed() const { return m_bodiesParsed.load(); }
    void countBodyParsed() { m_bodiesParsed.fetch_add(1); }

    bool storedSettingsHeld() const { return m_storedSettingsHeld && m_storedSettingsHeld(); }

    // The monitoring's message bus: the sub-managers and HTTP APIs publish
    // and subscribe on it, and app hands it to the save thread. Built before
    // them and gone after them.
    SelfMessager& bus() { return m_bus; }

private:
    SelfMessager m_bus;

    MonitorDataCaptureManager* m_captureManager = nullptr;
    MonitorDataHandingManager* m_handingManager = nullptr;
    MonitorDataStorageManager* m_storageManager = nullptr;
    MonitorNetworkInterface* m_networkInterface = nullptr;
    MonitorDataAnlyzeManager* m_analyzeManager = nullptr;

    // Serialises the switch and the pause. Held only while the capture
    // manager's tables change: no thread is joined or made under it (the
    // capture manager's launcher makes them, and runs the pause's restart).
    platform::Mutex m_controlMutex;

    const StoredSettingsHold m_storedSettingsHeld;
    std::atomic<uint32_t> m_switch{0};
    std::atomic<unsigned long long> m_bodiesParsed{0};
};

// The bus of a monitoring manager; none without a manager (an object a test
// builds alone then publishes nowhere and hears nothing).
inline SelfMessager* busOf(MonitorManager* owner) { return owner != nullptr ? &owner->bus() : nullptr; }

MonitorManager* createMonitorManager(MonitorManager::StoredSettingsHold held);
void destroyMonitorManager(MonitorManager* manager);
