#pragma once
// What the core (main loop, transports, output threads, housekeeping) needs
// from the modules above it. Frames are not among it: received frames and
// frames to send reach the router through the two sides each link and
// sender is handed (core/FrameInput.h, core/FrameOutput.h). The composition
// root (src/app) owns the worker pool and the loop threads and hands its
// implementation (or the one operation needed) to what uses it: the loop
// as it runs, the housekeeping timer, the output manager, every job lane;
// an object handed none takes the unwired default, which logs one "not
// wired" warning per operation and counts the calls.
// Thread-safe to call (see util/Service.h); each operation names its thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/frames/FrameWrapper.h"
#include "core/frames/ReplyTarget.h"
#include "core/UploadRequest.h"
#include "util/Service.h"

class CBaseEvent;
struct SHealthReadings;

class ICoreServices {
public:
    virtual ~ICoreServices() = default;

    // Start of the loop: the long-lived loop threads, then the start-up job
    // on the worker pool (loop thread, before the endpoints open).
    virtual void startBackgroundThreads() = 0;
    virtual void runStartupJob() = 0;
    // End of the loop: its last work on the loop thread, before posted work
    // stops reaching it (the final snapshot of the pending saves).
    virtual void loopEnding() = 0;
    // Hands a job to the worker pool (any thread; the pool picks the worker
    // by the job's type); false when it was not queued.
    virtual bool runJob(const std::shared_ptr<CBaseEvent>& job) = 0;
    // The once-a-second board detection requests (loop thread).
    virtual void boardDetectTick() = 0;

    // True while a firmware upgrade holds the front-panel and power-board
    // serial lines (output threads).
    virtual bool serialIOLocked() = 0;
    // An answer came up from the cascaded devices: the host it goes back
    // to (the request in flight on the cascade route, which then lets the
    // next waiting request go down), or none (loop thread).
    virtual std::optional<SReplyTarget> cascadeAnswerTarget() = 0;
    // The one-second tick of the pass-through routes: a request unanswered
    // for its whole wait gives the route to the next (loop thread).
    virtual void expirePassThroughs() = 0;

    // The housekeeping tick: the device-health probes on the last readings
    // (timer thread; the probes reach the model on the loop, which never
    // reads the files themselves).
    virtual void runHealthProbes(const SHealthReadings& readings) = 0;
    // Pushes data blocks to the hosts (any thread).
    virtual void requestUpload(const SUploadRequest& request) = 0;
};

service::CUnwired& unwiredCoreServices();

// The unwired default: logs "core service not wired: <op>" once per
// operation and counts every call. Test doubles derive from it and override
// what they record.
class CUnwiredCoreServices : public ICoreServices {
public:
    void startBackgroundThreads() override { note("startBackgroundThreads"); }
    void runStartupJob() override { note("runStartupJob"); }
    void loopEnding() override { note("loopEnding"); }
    bool runJob(const std::shared_ptr<CBaseEvent>&) override {
        note("runJob");
        return false;
    }
    void boardDetectTick() override { note("boardDetectTick"); }
    bool serialIOLocked() override {
        note("serialIOLocked");
        return false;
    }
    std::optional<SReplyTarget> cascadeAnswerTarget() override {
        note("cascadeAnswerTarget");
        return std::nullopt;
    }
    void expirePassThroughs() override { note("expirePassThroughs"); }
    void runHealthProbes(const SHealthReadings&) override { note("runHealthProbes"); }
    void requestUpload(const SUploadRequest&) override { note("requestUpload"); }

protected:
    static void note(const char* operation) { unwiredCoreServices().note(operation); }
};

// The one unwired default, for an implementation that forwards an operation
// whose owner is not built yet.
CUnwiredCoreServices& unwiredCoreServiceDefaults();

// The services an object was handed, or the unwired default when it was
// handed none (null).
ICoreServices& handedCoreServices(ICoreServices* handed);
