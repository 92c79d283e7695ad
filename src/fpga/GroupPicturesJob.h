#pragma once
// The pictures behind the parameter blocks BackgroundImage (each group's
// current background) and LogoImage (each group's current logo). The parameter driver runs on the loop,
// where decoding a picture would hold every host for seconds: its rows hand
// the pictures to this job, which cuts them on a thread of the worker pool
// and has the loop link them (sendPicturesFromJob). A job of type 0, run by
// the background-image worker. Built on any thread; run once on a pool
// thread.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/loop/LoopDoor.h"
#include "core/workers/Worker.h"
#include "fpga/ScalerModel.h"

class CFpgaBatchNumbers;
class IFrameOutput;
class CFpgaParamLink;
class COutputGroup;

class CGroupPicturesJob : public CBaseEvent {
public:
    static constexpr int32_t kJobType = EJobType_BackgroundImage;

    // The model's parts are read on the loop only, where the pictures'
    // groups are looked up and their frames built.
    // numbers: the driver's batch numbers, which the pictures' batches take
    // (kept while the job waits in the pool); output: the router's send side
    // the driver was handed, which outlives the pool.
    CGroupPicturesJob(IFrameOutput& output, std::shared_ptr<CFpgaBatchNumbers> numbers, const SScalerModel& model,
                      bool background, bool logo, std::vector<uint8_t> groupIdx)
        : CBaseEvent(kJobType, nullptr),
          m_output(&output),
          m_numbers(std::move(numbers)),
          m_model(model),
          m_background(background),
          m_logo(logo),
          m_groups(std::move(groupIdx)) {}

    // Pool thread: the background first, then the logo, as the driver's rows
    // run; groups deleted meanwhile are left out. loop: the door of the loop
    // that owns the model, handed by the worker that runs the job.
    void run(ILoopDoor& loop);

    bool background() const { return m_background; }
    bool logo() const { return m_logo; }
    const std::vector<uint8_t>& groups() const { return m_groups; }

private:
    IFrameOutput* m_output;
    std::shared_ptr<CFpgaBatchNumbers> m_numbers;
    SScalerModel m_model;
    bool m_background;
    bool m_logo;
    std::vector<uint8_t> m_groups;
};

// Loop thread (the driver's rows): hands the pictures of BackgroundImage or LogoImage of
// these groups to a job; logged when the pool refuses it.
void postGroupPictures(CFpgaParamLink& driver, const SScalerModel& model, bool background, bool logo,
                       const std::vector<COutputGroup*>& groups);
