#pragma once
// The base of the monitoring service's sub-managers: each knows the
// MonitorManager that owns it.

class MonitorManager;

class MonitorSubModelManagerBase {
public:
    explicit MonitorSubModelManagerBase(MonitorManager* owner) : m_owner(owner) {}
    virtual ~MonitorSubModelManagerBase() = default;
    MonitorSubModelManagerBase(const MonitorSubModelManagerBase&) = delete;
    MonitorSubModelManagerBase& operator=(const MonitorSubModelManagerBase&) = delete;

    virtual void enable(bool) {}

    MonitorManager* owner() const { return m_owner; }

protected:
    MonitorManager* m_owner;
};
