#pragma once
// What the preset-cycling thread needs from the modules above it: each
// operation runs its model work on the loop and waits for it; the thread
// keeps the timing. Installed by the composition root; the unwired default
// logs one warning per operation, counts the calls and answers that nothing
// cycles. Thread-safe (see util/Service.h); called on the cycling thread.

#include <vector>

#include "model/state/PresetCycling.h"
#include "util/Service.h"

class IPresetCyclingServices {
public:
    virtual ~IPresetCyclingServices() = default;
    // The groups' polling scene groups for a list refresh.
    virtual std::vector<SCyclingGroupInfo> presetCyclingGroups() = 0;
    // The first half of a step: choose the next preset, apply it, send its
    // pictures.
    virtual SCyclingStepResult presetCyclingLoad(const SCyclingStepRequest& request) = 0;
    // The second half: the parameter blocks when a preset was applied, the
    // polling state, the uploads.
    virtual void presetCyclingFinish(const SCyclingStepRequest& request, const SCyclingStepResult& result) = 0;
};

IPresetCyclingServices& presetCyclingServices();
// Installs the implementation (null: the unwired default); returns the previous one.
IPresetCyclingServices* installPresetCyclingServices(IPresetCyclingServices* services);
service::CUnwired& unwiredPresetCyclingServices();
using ScopedPresetCyclingServices = service::CScopedService<IPresetCyclingServices, &installPresetCyclingServices>;

// The unwired default: logs "jobs service not wired: <op>" once per operation
// and counts every call. Test doubles derive from it.
class CUnwiredPresetCyclingServices : public IPresetCyclingServices {
public:
    std::vector<SCyclingGroupInfo> presetCyclingGroups() override {
        note("presetCyclingGroups");
        return {};
    }
    SCyclingStepResult presetCyclingLoad(const SCyclingStepRequest&) override {
        note("presetCyclingLoad");
        return {};
    }
    void presetCyclingFinish(const SCyclingStepRequest&, const SCyclingStepResult&) override {
        note("presetCyclingFinish");
    }

protected:
    static void note(const char* operation) { unwiredPresetCyclingServices().note(operation); }
};
