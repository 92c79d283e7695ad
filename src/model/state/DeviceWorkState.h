#pragma once
// The device's readiness and the busy flags of its long work, as the views
// of the run-time state that read or change them share them (the upgrade
// code's, the media jobs' and the device jobs'). All atomics: any thread may
// call them.

#include <cstdint>

class IDeviceWorkState {
public:
    // The stored parameters are loaded and the device runs on them.
    virtual bool paramsReady() const = 0;
    // Whether device work of the kind (model/state/DeviceWorkStatus.h) runs.
    virtual bool deviceWorkBusy(int32_t kind) const = 0;
    // Marks the kind busy unless it already is: false then (one test and
    // set, so that of two starts only one runs).
    virtual bool startDeviceWork(int32_t kind) = 0;
    virtual void setDeviceWorkBusy(int32_t kind, bool busy) = 0;

protected:
    ~IDeviceWorkState() = default;
};
