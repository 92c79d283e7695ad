#pragma once
// The capture objects of the monitoring service ("deviceCaptureThread",
// "recvCaptureThread"), created, started, stopped and deleted as the
// monitoring switch says; board changes re-arm the receiving-card search.
// Every use of the table holds the capture mutex; capture cycles never
// take it.

#include <map>
#include "platform/Locks.h"
#include <string>

#include "monitor/MonitorMessages.h"
#include "monitor/MonitorSubModel.h"

class IDataCaptureBase;

class MonitorDataCaptureManager : public MonitorSubModelManagerBase {
public:
    // Subscribes to "MonitorBoardChange"; the destructor deletes every
    // capture and unsubscribes.
    explicit MonitorDataCaptureManager(MonitorManager* owner);
    ~MonitorDataCaptureManager() override;

    // Starts (true) or stops (false) every capture's thread.
    void enable(bool on) override;
    // Creates (not started) or deletes the receiving-card capture.
    void setRecvCapture(bool on);
    // Creates (not started) or deletes the device capture.
    void setDeviceCapture(bool on);
    void setBoardCapture(bool) {}
    // Makes the receiving-card capture search the output ports again.
    void resetDetectBoardAgainFlag();
    void boardChangeMsg(MonitorMessage::tagMonitorBoardChange message);

    // Whether a capture of that name exists / runs (tests, diagnostics).
    bool hasCapture(const std::string& name) const;
    bool isCaptureRunning(const std::string& name) const;

private:
    mutable platform::BusyClaim m_captureClaim;  // held across the captures' stops and joins: a claim, not a lock
    std::map<std::string, IDataCaptureBase*> m_captureThreads;
};
