#pragma once
// What a job that rewrites output groups needs from the preset cycling: to
// hold it still while it works. The cycling lives in jobs; its owner (the
// composition root) hands this to the jobs, the backup thread and the
// upgrade manager that pause it. Thread-safe to call.

#include "model/ModelServices.h"

class IPresetCyclingPause {
public:
    virtual ~IPresetCyclingPause() = default;
    // The cyclic preset loader stops between the two calls.
    virtual void pausePresetCycling() = 0;
    virtual void resumePresetCycling() = 0;
};

// Not handed over (a test, a part built without it): logged once and
// counted in the model's unwired log, as the model's own pause is.
class CUnwiredPresetCyclingPause : public IPresetCyclingPause {
public:
    void pausePresetCycling() override { unwiredModelServices().note("pausePresetCycling"); }
    void resumePresetCycling() override { unwiredModelServices().note("resumePresetCycling"); }
};

inline IPresetCyclingPause& unwiredPresetCyclingPause() {
    static CUnwiredPresetCyclingPause unwired;
    return unwired;
}
