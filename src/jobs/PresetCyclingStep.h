#pragma once
// One preset-cycling step's work, beside the thread that keeps its timing
// (jobs/LoadPresetSceneCyclicallyThread.h): the groups' polling scene groups
// for a list refresh, and the two halves of a step. Each half runs its model
// work on the loop (a blocking post) and writes the FPGA through its driver;
// the pictures are decoded and cut on the calling thread in between, so the
// loop only sends them. Called on the cycling thread.

#include <vector>

#include "core/FpgaParamWrite.h"
#include "core/loop/LoopDoor.h"
#include "model/state/PresetCycling.h"

// What the thread runs for a step; tests and the benchmark give their own.
class IPresetCyclingStep {
public:
    virtual ~IPresetCyclingStep() = default;
    virtual std::vector<SCyclingGroupInfo> groups() = 0;
    // The first half: choose the next preset, apply it, send its pictures.
    virtual SCyclingStepResult load(const SCyclingStepRequest& request) = 0;
    // The second half: the parameter blocks when a preset was applied, the
    // polling state, the uploads.
    virtual void finish(const SCyclingStepRequest& request, const SCyclingStepResult& result) = 0;
};

class IJobsModelView;
class CFpgaBatchNumbers;
class IFrameOutput;
class IModelServices;

// The step on the model and the FPGA. The model it is handed (the jobs' view,
// model/state/JobsModelView.h) is read and changed only inside the halves' posts through the loop's door it is
// handed; the parameter blocks
// go to the writes it is handed (the driver's door), the model's effects to
// the services it is handed.
class CPresetCyclingStep : public IPresetCyclingStep {
public:
    // batches: the FPGA driver's batch numbers, which the pictures take;
    // output: the router's send side the pictures go to.
    CPresetCyclingStep(IJobsModelView& model, ILoopDoor& loop, IModelServices& effects, IFpgaParamWrites& fpga,
                       CFpgaBatchNumbers& batches, IFrameOutput& output)
        : m_model(model), m_loop(loop), m_effects(effects), m_fpga(fpga), m_batches(batches), m_output(output) {}
    std::vector<SCyclingGroupInfo> groups() override;
    SCyclingStepResult load(const SCyclingStepRequest& request) override;
    void finish(const SCyclingStepRequest& request, const SCyclingStepResult& result) override;

private:
    IJobsModelView& m_model;
    ILoopDoor& m_loop;
    IModelServices& m_effects;
    IFpgaParamWrites& m_fpga;
    CFpgaBatchNumbers& m_batches;
    IFrameOutput& m_output;
};
