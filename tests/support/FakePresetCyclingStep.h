#pragma once
// A recording preset-cycling step, given to the thread under test. The
// answers come from the test's functions (none: nothing cycles); every step
// half is recorded. Thread-safe recording: the cycling thread calls it.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "jobs/PresetCyclingStep.h"

namespace testsupport {

class FakePresetCyclingStep : public IPresetCyclingStep {
public:
    std::vector<SCyclingGroupInfo> groups() override {
        return onCyclingGroups ? onCyclingGroups() : std::vector<SCyclingGroupInfo>{};
    }
    SCyclingStepResult load(const SCyclingStepRequest& request) override {
        SCyclingStepResult result = onCyclingLoad ? onCyclingLoad(request) : SCyclingStepResult{};
        std::lock_guard<std::mutex> lock(m_mutex);
        cyclingLoads.push_back(request);
        return result;
    }
    void finish(const SCyclingStepRequest& request, const SCyclingStepResult& result) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            cyclingFinishes.emplace_back(request, result);
        }
        if (onCyclingFinish) onCyclingFinish(request, result);
    }

    // Set before the code under test runs.
    std::function<std::vector<SCyclingGroupInfo>()> onCyclingGroups;
    std::function<SCyclingStepResult(const SCyclingStepRequest&)> onCyclingLoad;
    std::function<void(const SCyclingStepRequest&, const SCyclingStepResult&)> onCyclingFinish;
    std::vector<SCyclingStepRequest> cyclingLoads;                                     // under m_mutex
    std::vector<std::pair<SCyclingStepRequest, SCyclingStepResult>> cyclingFinishes;  // under m_mutex

private:
    std::mutex m_mutex;
};

}  // namespace testsupport
