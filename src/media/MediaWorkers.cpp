/*
 * Each process step picks out its own job classes by a dynamic cast, lends the job this worker's
 * links and starts it, so an event of another class passes without effect. A failing picture or
 * OSD job gets the links as well, since the OSD job's failure handler still reaches the model
 * through them. Library operations other than the file read go through the shared turn.
 */
#include "media/MediaWorkers.h"

#include "platform/Log.h"

#include "fpga/GroupPicturesJob.h"
#include "media/BackgroundImageHandle.h"
#include "media/OsdHandle.h"
#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "media/ImageLibOpHandle.h"
#include "media/QuickFileOpHandle.h"

void CBackgroundImageWorker::process(std::shared_ptr<CBaseEvent> event) {
    if (auto* job = dynamic_cast<CBackgroundImageHandle*>(event.get())) {
        job->setLinks(m_links);
        job->run();
    }
    // A pictures job is given the loop door alone, not the links.
    if (auto* pictures = dynamic_cast<CGroupPicturesJob*>(event.get())) pictures->run(m_links.loopDoor());
}

void CBackgroundImageWorker::fail(const std::shared_ptr<CBaseEvent>& event, CBaseEvent::EFailure why) {
    if (auto* job = dynamic_cast<CBackgroundImageHandle*>(event.get())) job->setLinks(m_links);
    event->onFailure(why);
}

void COsdWorker::fail(const std::shared_ptr<CBaseEvent>& event, CBaseEvent::EFailure why) {
    if (auto* job = dynamic_cast<COsdHandle*>(event.get())) job->setLinks(m_links);
    event->onFailure(why);
}

void COsdWorker::process(std::shared_ptr<CBaseEvent> event) {
    auto* job = dynamic_cast<COsdHandle*>(event.get());
    if (job == nullptr) return;
    logging::info("osd {} start", "process");
    job->setLinks(m_links);
    job->run();
}

void CImageLibWork::process(std::shared_ptr<CBaseEvent> event) {
    auto* job = dynamic_cast<CImageLibOpHandle*>(event.get());
    if (job == nullptr) return;
    job->setLinks(m_links);
    // A file read runs at once on this thread, outside the turn, so it may overlap an operation
    // that holds it.
    if (job->operation() == CImageLibOpHandle::kReadFile) {
        job->readFile();
        return;
    }
    // The other ops take the library's turn; this thread never waits for it.
    CImageLibOpHandle::runInTurn(std::static_pointer_cast<CImageLibOpHandle>(event));
}

void CQuickFileWork::process(std::shared_ptr<CBaseEvent> event) {
    if (auto* turn = dynamic_cast<CQuickFileTurn*>(event.get())) turn->run(m_links);
    if (auto* job = dynamic_cast<CQuickFileOpHandle*>(event.get())) job->run(m_links);
}
