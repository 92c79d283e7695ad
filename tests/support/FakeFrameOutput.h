#pragma once
// A recording frame output (the router's send side: FPGA frames, answers,
// uploads), handed by the test to what it sends through. Raw frames are
// recorded, or handed to the test's function when one is set; built output
// frames are recorded. Thread-safe recording: output threads and the upload
// thread send too.

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/FrameOutput.h"

namespace testsupport {

class FakeFrameOutput : public CUnwiredFrameOutput {
public:
    using FrameFn = std::function<void(const FrameWrapperPtr&)>;

    void sendRawFrame(const FrameWrapperPtr& frame) override {
        if (onSendRaw) {
            onSendRaw(frame);
            return;
        }
        std::lock_guard<std::mutex> lock(m_outputMutex);
        m_sentRaw.push_back(frame);
    }
    void sendOutputFrame(const std::shared_ptr<COutputBaseFrame>& frame) override {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        outputFrames.push_back(frame);
    }

    // Every route has room at once, unless the test holds the steps (as a
    // route whose host does not read would) to release them itself.
    bool whenRouteHasRoom(const SFrameRoute& route, std::function<void()> then) override {
        {
            std::lock_guard<std::mutex> lock(m_outputMutex);
            if (holdRouteSteps) {
                m_heldSteps.push_back({route, std::move(then)});
                return true;
            }
        }
        if (then) then();
        return true;
    }
    // Runs the steps held so far; how many.
    size_t releaseRouteSteps() {
        std::vector<std::pair<SFrameRoute, std::function<void()>>> steps;
        {
            std::lock_guard<std::mutex> lock(m_outputMutex);
            steps.swap(m_heldSteps);
        }
        for (auto& step : steps) step.second();
        return steps.size();
    }
    // Drops the steps held for a route uncalled, as the TCP server does when
    // its client goes; how many.
    size_t dropRouteSteps(const SFrameRoute& route) {
        std::vector<std::pair<SFrameRoute, std::function<void()>>> dropped;
        {
            std::lock_guard<std::mutex> lock(m_outputMutex);
            auto gone = std::stable_partition(m_heldSteps.begin(), m_heldSteps.end(),
                                              [&](const auto& step) { return !(step.first == route); });
            dropped.assign(std::make_move_iterator(gone), std::make_move_iterator(m_heldSteps.end()));
            m_heldSteps.erase(gone, m_heldSteps.end());
        }
        return dropped.size();  // destroyed here, outside the lock
    }
    size_t heldRouteSteps() const {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        return m_heldSteps.size();
    }

    std::vector<FrameWrapperPtr> sentRaw() const {
        std::lock_guard<std::mutex> lock(m_outputMutex);
        return m_sentRaw;
    }

    // Set before the code under test runs.
    FrameFn onSendRaw;
    bool holdRouteSteps = false;  // under m_outputMutex once sends run
    std::vector<std::shared_ptr<COutputBaseFrame>> outputFrames;  // under m_outputMutex

private:
    mutable std::mutex m_outputMutex;
    std::vector<FrameWrapperPtr> m_sentRaw;
    std::vector<std::pair<SFrameRoute, std::function<void()>>> m_heldSteps;
};

}  // namespace testsupport
