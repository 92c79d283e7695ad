/*
 * Moves picture work for output groups off the loop: postGroupPictures queues a job, and run hands
 * two callbacks per picture kind to sendPicturesFromJob, one that names the cuts and one that
 * sends the frames. The job carries group indices and looks the groups up again in each callback.
 */
#include "fpga/GroupPicturesJob.h"

#include <memory>
#include <optional>

#include "platform/ImageProcessor.h"
#include "platform/Log.h"

#include "fpga/FpgaParamLink.h"
#include "fpga/PictureFrames.h"
#include "model/output_group/OutputGroup.h"

namespace {

// The groups of the job as the model holds them now (loop thread).
std::vector<COutputGroup*> jobGroups(const COutputGroupListView& groupList, const std::vector<uint8_t>& indices) {
    std::vector<COutputGroup*> groups;
    for (uint8_t idx : indices) {
        // Indices whose group is gone are dropped, and the order of the rest is kept.
        if (COutputGroup* g = groupList.find(idx)) groups.push_back(g);
    }
    return groups;
}

}  // namespace

void CGroupPicturesJob::run(ILoopDoor& loop) {
    const auto send = [this, &loop](bool background) {
        SPictureJob job;
        job.cuts = [this, background]() -> std::optional<std::vector<SPictureCut>> {
            const std::vector<COutputGroup*> groups = jobGroups(m_model.groupList, m_groups);
            if (groups.empty()) return std::nullopt;
            return background ? backgroundImageCuts(m_model.device, groups) : osdLogoCuts(m_model.device, groups);
        };
        job.send = [this, background](CPictureFrames& frames) {
            // Looked up afresh, because a group may have been deleted since the cuts were chosen.
            const std::vector<COutputGroup*> groups = jobGroups(m_model.groupList, m_groups);
            if (background) {
                sendBackgroundImage(*m_output, *m_numbers, m_model, groups, 0, &frames);
            } else {
                sendOsdLogo(*m_output, *m_numbers, m_model.device, m_model.groupList, groups, 1, 0, &frames);
            }
        };
        sendPicturesFromJob(loop, job);
    };
    if (m_background) send(true);
    if (m_logo) send(false);
    // Runs once after both kinds, when their picture buffers are no longer needed.
    CImageProcessorBase::returnFreedMemory();
}

void postGroupPictures(CFpgaParamLink& driver, const SScalerModel& model, bool background, bool logo,
                       const std::vector<COutputGroup*>& groups) {
    // Indices are stored because the job runs later, when a group pointer might no longer be
    // valid.
    std::vector<uint8_t> indices;
    for (const COutputGroup* g : groups) {
        if (g != nullptr) indices.push_back(g->identity().getGroupIdx());
    }
    if (indices.empty()) return;
    if (!driver.queueJob(std::make_shared<CGroupPicturesJob>(driver.frameSender(), driver.sharedBatchNumbers(), model,
                                                             background, logo, std::move(indices)))) {
        logging::error("{}: the picture job was not queued", background ? "sendBackgroundImage" : "sendOsdLogo");
    }
}
