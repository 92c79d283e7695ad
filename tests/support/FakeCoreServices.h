#pragma once
// A recording core service and both sides of the router (received frames,
// frames to send), which a test hands to what it builds (a pool runner, a
// links value, a loop, a sender). Frames routed or sent are recorded, or
// handed to the test's function when one is set; counters for the rest.
// Thread-safe recording: output threads call it too.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/CoreServices.h"
#include "core/FrameInput.h"
#include "core/workers/JobLane.h"
#include "core/workers/Worker.h"
#include "support/FakeFrameOutput.h"

namespace testsupport {

class FakeCoreServices : public CUnwiredCoreServices, public CUnwiredFrameInput, public FakeFrameOutput {
public:
    void routeFrame(const FrameWrapperPtr& frame) override {
        if (onRoute) {
            onRoute(frame);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_routed.push_back(frame);
    }
    void forgetRoute(const SFrameRoute&) override { ++forgottenRoutes; }
    void startBackgroundThreads() override { ++backgroundStarts; }
    void runStartupJob() override { ++startupJobs; }
    bool runJob(const std::shared_ptr<CBaseEvent>& job) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        jobs.push_back(job);
        return true;
    }
    void boardDetectTick() override { ++detectTicks; }
    bool serialIOLocked() override { return serialLocked.load(); }
    void expirePassThroughs() override {}
    std::optional<SReplyTarget> cascadeAnswerTarget() override {
        if (!cascadeTarget) return std::nullopt;
        const SReplyTarget target = cascadeTarget();
        if (!target.known()) return std::nullopt;
        return target;
    }
    void runHealthProbes(const SHealthReadings&) override { ++healthProbeRuns; }
    void requestUpload(const SUploadRequest& request) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        uploads.push_back(request.codes);
        requests.push_back(request);
    }

    // The pool as a lane's runner: what it hands over is kept in `jobs`.
    CJobLane::Runner poolRunner() {
        return [this](const std::shared_ptr<CBaseEvent>& job) { return runJob(job); };
    }

    // Runs the job lanes' jobs handed to the pool, as a pool thread would
    // (call it from another thread to play one); how many ran.
    size_t runTaskJobs() {
        size_t ran = 0;
        for (;;) {
            std::shared_ptr<CBaseEvent> job;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto it = jobs.begin(); it != jobs.end(); ++it) {
                    if ((*it)->m_type == CTaskEvent::kType) {
                        job = *it;
                        jobs.erase(it);
                        break;
                    }
                }
            }
            if (!job) return ran;
            static_cast<CTaskEvent&>(*job).run();
            ++ran;
        }
    }

    std::vector<FrameWrapperPtr> routed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_routed;
    }

    // Set before the code under test runs.
    FrameFn onRoute;
    std::function<SReplyTarget()> cascadeTarget;
    std::atomic<bool> serialLocked{false};

    std::atomic<int> forgottenRoutes{0};
    std::atomic<int> backgroundStarts{0};
    std::atomic<int> startupJobs{0};
    std::atomic<int> detectTicks{0};
    std::atomic<int> healthProbeRuns{0};
    std::vector<std::vector<uint16_t>> uploads;                   // under m_mutex: the codes of each request
    std::vector<SUploadRequest> requests;                         // under m_mutex: the upload requests
    std::vector<std::shared_ptr<CBaseEvent>> jobs;                // under m_mutex

private:
    mutable std::mutex m_mutex;
    std::vector<FrameWrapperPtr> m_routed;
};

}  // namespace testsupport
