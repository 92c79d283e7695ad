#pragma once
// What the backup thread and its jobs reach outside themselves: the clock
// and the local-time zone of the schedule, the waits and the device-ready
// flag. Empty members take the device's own (system clock, platform zone,
// platform::sleepFor, the model's flag), so tests drive the schedule and
// every wait by hand. The model the jobs read, back up and restore into is
// handed in (app hands the device's; none: a blank one, logged) and reached
// through the loop door handed in (app hands the main loop's; none: the
// unwired default, logged once); so is the whole-state lane the
// backups and restores take their turn on (none: the model's own).
// The uploads to the hosts and the preset cycling a restore holds still
// belong to siblings, the save thread a restore refills and the image
// library peer to the params services, the saves without a save thread to
// the save requests, a restore's FPGA writes, OSD redraw and pictures to
// the start-up services and the effects of its model reset to the model's
// services: the composition root hands them over; null ones
// answer with their unwired defaults (logged once, counted).
// A value; copied into each job.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

class CBasicData;
class CDeviceSimulatorHelper;
class ILoopDoor;
class CWholeStateLane;
class IModelServices;
class IParamInitServices;
class IParamsServices;
class IPresetCyclingPause;
class ISaveRequests;
class IUploadRequests;

struct SBackUpEnv {
    // Seconds since the epoch.
    std::function<int64_t()> nowSeconds;
    // Seconds of a clock nobody sets (its zero is anywhere): how far the
    // wall clock moved is told by comparing the two. Empty: the steady
    // clock, or the wall clock itself when nowSeconds is given (a test's
    // clock then never seems to move).
    std::function<int64_t()> steadySeconds;
    // A device wait: scaled by the development knob in the product.
    std::function<void(std::chrono::milliseconds)> sleep;
    // A wait for the image-library peer, another program: never scaled.
    // Empty: the same as sleep.
    std::function<void(std::chrono::milliseconds)> peerSleep;
    // Local time as a fixed offset east of UTC; empty: the platform's zone.
    std::optional<int32_t> utcOffsetSeconds;
    std::function<bool()> isReady;
    // App's model (null: a blank one, logged) and the lane whole-state work
    // takes turns on (null: the model's own).
    CDeviceSimulatorHelper* model = nullptr;
    CWholeStateLane* lane = nullptr;
    // The door onto the model's loop (null: the unwired default).
    ILoopDoor* loop = nullptr;
    IUploadRequests* uploads = nullptr;
    IPresetCyclingPause* cycling = nullptr;
    IParamsServices* params = nullptr;
    ISaveRequests* saves = nullptr;
    IParamInitServices* init = nullptr;
    IModelServices* effects = nullptr;

    // The whole state, for the steps that are state-wide (a backup's save
    // and a restore's load of everything, the busy flags); deviceRecord() is
    // its device record, for the steps that read or set that part alone
    // (the schedule, the image library's export, work progress).
    CDeviceSimulatorHelper& deviceModel() const;
    CBasicData& deviceRecord() const;
    ILoopDoor& loopDoor() const;
    CWholeStateLane& wholeStateLane() const;
    IUploadRequests& uploadRequester() const;
    IPresetCyclingPause& presetCycling() const;
    IParamsServices& paramsUpward() const;
    ISaveRequests& saveRequester() const;
    IParamInitServices& initServices() const;

    int64_t now() const;
    int64_t steadyNow() const;
    void sleepFor(std::chrono::milliseconds wait) const;
    void waitForPeer(std::chrono::milliseconds wait) const;
    void sleepSeconds(uint32_t seconds) const { sleepFor(std::chrono::seconds(seconds)); }
    bool ready() const;
    // Broken-down local time of a moment, and back (normalising fields that
    // ran past their range, as mktime does).
    std::tm toLocal(int64_t seconds) const;
    int64_t fromLocal(std::tm local) const;
};
