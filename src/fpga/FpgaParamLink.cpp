#include "fpga/FpgaParamLink.h"

#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <map>
#include "platform/Locks.h"
#include "platform/Thread.h"

#include "core/FrameOutput.h"
#include "core/loop/LoopDoor.h"
#include "core/loop/LoopThread.h"
#include "core/workers/JobLane.h"
#include "fpga/BatchFrames.h"
#include "fpga/FpgaParamActions.h"
#include "fpga/FpgaParamIds.h"
#include "fpga/FrameSender.h"
#include "fpga/GroupPictureFrames.h"
#include "fpga/PortDisableFrames.h"
#include "model/DeviceModel.h"
#include "model/state/FpgaModelView.h"
#include "platform/WorkStop.h"

namespace {

constexpr auto kStartUpBlankPause = std::chrono::milliseconds(1000);

// The groups of refs as the model holds them now (loop thread).
std::vector<COutputGroup*> resolve(const IFpgaModelView& model, const CFpgaParamLink::GroupRefs& refs) {
    std::vector<COutputGroup*> groups;
    groups.reserve(refs.size());
    for (int ref : refs) {
        if (ref == CFpgaParamLink::kNoGroup) {
            groups.push_back(nullptr);
            continue;
        }
        COutputGroup* g = model.groupList().find(static_cast<uint8_t>(ref));
        if (g == nullptr) {
            logging::debug("SetParamToFpga: output group {} is gone, left out", ref);
            continue;
        }
        groups.push_back(g);
    }
    return groups;
}

}  // namespace

void CFpgaParamLink::onLoop(const char* what, const std::function<void()>& work) {
    if (!handedLoopDoor(m_links.loop).runAndWait(work)) {
        logging::error("SetParamToFpga: {} not run, the main loop is not running", what);
    }
}

// Whether writing ids pauses between steps.
bool CFpgaParamLink::writePauses(const FpgaParamBlockSet& ids, uint32_t flags) {
    const std::vector<COutputGroup*> none;
    const SParamCall probe{model(), reactions(), *this, ids, none, flags};
    for (const SParamAction& a : fpgaParamActions()) {
        if (a.step == EParamStep::Group || !a.selectedBy(probe)) continue;
        if (a.pace != nullptr || (a.pauseMs != 0 && ids.size() > a.pauseAboveIds)) return true;
    }
    return false;
}

void CFpgaParamLink::reportMissing(const SParamAction& a) {
    m_missingBuilders.fetch_add(1);
    logging::error("SetParamToFpga: no builder for {} (blocks {}), not written", a.name,
                   fpgaParamBlockList(FpgaParamBlockSet(a.ids.begin(), a.ids.end())));
}

// Group rows, collected and wrapped into one batch (loop thread).
std::list<FrameWrapperPtr> CFpgaParamLink::collectGroupFrames(const SParamCall& call) {
    std::list<FrameWrapperPtr> body;
    for (const SParamAction& a : fpgaParamActions()) {
        if (a.step != EParamStep::Group || !a.selectedBy(call)) continue;
        if (a.build == nullptr) {
            reportMissing(a);
            continue;
        }
        body.splice(body.end(), a.build(call));
    }
    std::list<FrameWrapperPtr> frames;
    if (!body.empty())
        frames = wrapInBatch(batchNumbers(), call.model.groupList(), call.groups,
                             call.has(EFpgaParamBlock::FadeWait), std::move(body));
    logging::debug("{}: subboardFrame.size={}", "sendDisplayRelateFrames_ex", frames.size());
    return frames;
}

void CFpgaParamLink::reportUnknownIds(const FpgaParamBlockSet& ids) {
    for (EFpgaParamBlock block : ids) {
        if (isKnownParamId(block)) continue;
        m_unknownIds.fetch_add(1);
        logging::warn("SetParamToFpga: parameter block {} selects nothing, ignored", fpgaParamBlockText(block));
    }
}

CFpgaParamLink::CFpgaParamLink(SLinks links)
    : m_links(std::move(links)), m_loopWriteLane(CJobLane::create("SetParamToFpga", m_links.runJob)) {}

// Writes still waiting on the lane hold the driver: the composition root
// drops the driver only once the pool (and with it the lane) has stopped.
CFpgaParamLink::~CFpgaParamLink() = default;

void CFpgaParamLink::writeBlocks(const FpgaParamBlockSet& ids, const GroupRefs& refs, uint32_t flags) {
    // The loop never waits for the device: a write that pauses goes to a
    // worker, and the loop's later writes follow it there, in order.
    if (loopthread::onBoundLoop() && (m_loopWriteLane->busy() || writePauses(ids, flags))) {
        m_loopWriteLane->post([this, ids, refs, flags] { writeBlocks(ids, refs, flags); });
        return;
    }
    reportUnknownIds(ids);
    const std::vector<SParamAction>& table = fpgaParamActions();
    const IFpgaModelView& model = this->model();
    IFpgaWriteReactions& reactions = this->reactions();
    const std::vector<COutputGroup*> none;
    const SParamCall probe{model, reactions, *this, ids, none, flags};
    bool groupsDone = false;
    for (const SParamAction& a : table) {
        if (a.step == EParamStep::Group) {
            if (groupsDone) continue;
            groupsDone = true;
            // The whole batch is built in one loop call: its frames go out
            // back to back, start and end with one number.
            onLoop("group frames", [&] {
                const std::vector<COutputGroup*> groups = resolve(model, refs);
                sendFrameList(frameSender(),
                              collectGroupFrames(SParamCall{model, reactions, *this, ids, groups, flags}));
            });
            continue;
        }
        if (!a.selectedBy(probe)) continue;
        if (!a.built()) {
            reportMissing(a);
        } else if (a.pace != nullptr) {
            // Built on the loop, sent and paused here (never the loop: such
            // a write goes to the lane when the loop asks for it).
            SPacedFrames steps;
            onLoop(a.name, [&] {
                const std::vector<COutputGroup*> groups = resolve(model, refs);
                const SParamCall call{model, reactions, *this, ids, groups, flags};
                if (a.selectedBy(call)) steps = a.pace(call);
            });
            sendPacedFrames(frameSender(), steps);
        } else {
            onLoop(a.name, [&] {
                const std::vector<COutputGroup*> groups = resolve(model, refs);
                const SParamCall call{model, reactions, *this, ids, groups, flags};
                // The model may have changed since the probe.
                if (a.selectedBy(call)) a.send(call);
            });
        }
        if (a.pauseMs != 0 && ids.size() > a.pauseAboveIds) pause(std::chrono::milliseconds(a.pauseMs));
    }
    logging::info("SetParamToFpga end");
}

void CFpgaParamLink::write(const SFpgaParamWrite& request) {
    if (m_links.writer) {
        m_links.writer(request);
        return;
    }
    const GroupRefs refs =
        request.everyGroup ? currentGroups() : GroupRefs(request.groups.begin(), request.groups.end());
    writeBlocks(request.ids, refs, request.flags);
}

void CFpgaParamLink::holdForBatch(uint8_t groupIdx, const FpgaParamBlockSet& ids) {
    platform::LockGuard lock(m_batchMutex);
    m_batches[groupIdx].insert(ids.begin(), ids.end());
}

void CFpgaParamLink::writeBatch(uint8_t groupIdx) {
    FpgaParamBlockSet ids;
    {
        platform::LockGuard lock(m_batchMutex);
        const auto it = m_batches.find(groupIdx);
        if (it != m_batches.end()) {
            ids = std::move(it->second);
            m_batches.erase(it);
        }
    }
    write(SFpgaParamWrite{std::move(ids), {groupIdx}, 0});
}

FpgaParamBlockSet CFpgaParamLink::heldForBatch(uint8_t groupIdx) const {
    platform::LockGuard lock(m_batchMutex);
    const auto it = m_batches.find(groupIdx);
    return it != m_batches.end() ? it->second : FpgaParamBlockSet{};
}

void CFpgaParamLink::dropBatch(uint8_t groupIdx) {
    platform::LockGuard lock(m_batchMutex);
    m_batches.erase(groupIdx);
}

void CFpgaParamLink::dropAllBatches() {
    platform::LockGuard lock(m_batchMutex);
    m_batches.clear();
}

void CFpgaParamLink::writeStartUp(const GroupRefs& refs) {
    onLoop("output blanking", [this] {
        std::list<FrameWrapperPtr> frames = buildInvalidFrame();
        frames.splice(frames.end(), disableNetport_ex(model().tree(), 1));
        sendFrameList(frameSender(), frames);
    });
    pause(kStartUpBlankPause);
    writeBlocks(getStartUpParamIds(), refs, 0);
}

void CFpgaParamLink::enableScreens(const GroupRefs& refs) {
    onLoop("screen enable", [&] {
        const IFpgaModelView& model = this->model();
        const std::vector<COutputGroup*> groups = resolve(model, refs);
        std::list<FrameWrapperPtr> frames =
            wrapInBatch(batchNumbers(), model.groupList(), groups, false, enableScreen_ex(groups));
        frames.splice(frames.end(), buildDisableOutputPort_ex(model.tree()));
        sendFrameList(frameSender(), frames);
    });
}

CFpgaParamLink::GroupRefs CFpgaParamLink::currentGroups() {
    GroupRefs refs;
    onLoop("group list", [&] {
        for (uint8_t g : model().groupList().indices()) refs.push_back(g);
    });
    return refs;
}

CFpgaParamLink::GroupRefs CFpgaParamLink::refsOf(const std::vector<COutputGroup*>& groups) {
    const std::vector<COutputGroup*>& held = model().groupList().all();
    GroupRefs refs;
    for (COutputGroup* g : groups) {
        if (g == nullptr) {
            refs.push_back(kNoGroup);
        } else if (std::find(held.begin(), held.end(), g) != held.end()) {
            // Only pointers found in the model are read.
            refs.push_back(g->identity().getGroupIdx());
        } else {
            logging::warn("SetParamToFpga: an output group that is not in the model, left out");
        }
    }
    return refs;
}

const IFpgaModelView& CFpgaParamLink::model() {
    // Not handed one, frames are built from an empty model: no group, no setting.
    return handedFpgaModelView(m_links.model, "SetParamToFpga");
}

IFpgaWriteReactions& CFpgaParamLink::reactions() {
    // Not handed them, nothing the device is given reaches a model a host reads.
    return handedFpgaWriteReactions(m_links.reactions, "SetParamToFpga reactions");
}

IPreviewListSender& CFpgaParamLink::previewLists() {
    return m_links.previews != nullptr ? *m_links.previews : unwiredPreviewListSender();
}

IFrameOutput& CFpgaParamLink::SLinks::frameSender() const { return handedFrameOutput(output); }

IFrameOutput& CFpgaParamLink::frameSender() const { return m_links.frameSender(); }

bool CFpgaParamLink::queueJob(const std::shared_ptr<CBaseEvent>& job) {
    return m_links.runJob && m_links.runJob(job);
}

void CFpgaParamLink::pause(std::chrono::milliseconds duration) {
    // A pause on the loop would hold every host and the stop with it.
    TAMRIK_ASSERT_NOT_LOOP_THREAD();
    if (m_links.sleeper) {
        m_links.sleeper(duration);
    } else {
        // A stop ends the pause: nothing written after it matters then.
        platform::sleepUnlessStopped(duration);
    }
}

void CFpgaParamLink::sendPaced(SPacedFrames steps) {
    if (steps.empty()) return;
    if (loopthread::onBoundLoop()) {
        m_loopWriteLane->post([output = &frameSender(), steps = std::move(steps)] { sendPacedFrames(*output, steps); });
        return;
    }
    sendPacedFrames(frameSender(), steps);
}
