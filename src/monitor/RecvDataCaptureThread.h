#pragma once
// The receiving-card capture ("recvCaptureThread"): about every ten seconds
// it asks the device library for every card behind every output port, one
// receiver index after the other up to the port's first gap, and hands the
// complete list of the pass to MonitorDataHandingManager. Searching the
// device and its ports is costly: it runs on the first pass and again
// whenever its manager's detect-again flag asks for it (board changes,
// monitoring switched off). The flag is the manager's: it outlives the
// capture objects, which a pause deletes and re-creates.

#include "monitor/DeviceDataCaptureThread.h"

class RecvDataCaptureThread : public IDataCaptureBase {
public:
    explicit RecvDataCaptureThread(MonitorDataCaptureManager* owner);
    ~RecvDataCaptureThread() override;

    // The output port count of device 0; -1 when no device was found.
    int getDeviceAllOutPort();

protected:
    void captureOnce() override;
};
