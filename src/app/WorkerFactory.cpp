/*
 * Picks the worker that runs a job from the job's type, and draws from the sibling links the
 * interfaces that worker needs. When no worker could be made, the second function reports the
 * failure instead: through a short-lived worker for the two types that have a case of their own
 * there, and through the job itself otherwise. Nothing is kept between calls.
 */
#include "app/WorkerFactory.h"

#include "app/SiblingLinks.h"
#include "core/workers/JobLane.h"
#include "jobs/LoadPresetSceneWorker.h"
#include "media/MediaWorkers.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/load/ParamInitWorker.h"
#include "upgrade/FwUpgradeBase.h"
#include "jobs/ProcessInfoHandle.h"

std::unique_ptr<CWorker> createWorkerForJob(const std::shared_ptr<CBaseEvent>& event, CAppSiblingLinks& links) {
    if (!event) return nullptr;
    switch (event->m_type) {
        case EJobType_BackgroundImage: return std::make_unique<CBackgroundImageWorker>(links.mediaLinks());
        case EJobType_ParamInit: {
            // The start-up load takes its turn on the model's whole-state lane.
            CDeviceSimulatorHelper& model = links.model();
            // The start-up steps may still be null here, because their getter returns just what
            // was handed so far. The params and the model's effects come as references, to a
            // handed service or its default, so the pointers taken from them are never null.
            return std::make_unique<CParamInitWorker>(model, model.wholeStateLane(), &links.loop(), &links,
                                                      &links.params(), links.initServices(), &links.modelEffects());
        }
        case EJobType_Upgrade:
        case EJobType_BoardImage: return std::make_unique<CUpgradeWorker>();
        case EJobType_ProcessInfo: return std::make_unique<CProcessInfoWork>(links.jobLinks());
        case EJobType_PresetScene: return std::make_unique<CLoadPresetSceneWorker>(links.jobLinks());
        case EJobType_Osd: return std::make_unique<COsdWorker>(links.mediaLinks());
        case EJobType_ImageLib: return std::make_unique<CImageLibWork>(links.mediaLinks());
        case EJobType_QuickFile: return std::make_unique<CQuickFileWork>(links.mediaLinks());
        case EJobType_Task: return std::make_unique<CTaskWorker>();
        default: return nullptr;  // the unmade upgrade kinds and unknown types are dropped
    }
}

// The job must not be null, as its type is read straight away; createWorkerForJob, by contrast,
// accepts null and returns null.
void reportJobWithoutWorker(const std::shared_ptr<CBaseEvent>& event, CBaseEvent::EFailure why,
                            CAppSiblingLinks& links) {
    switch (event->m_type) {
        case EJobType_BackgroundImage: CBackgroundImageWorker(links.mediaLinks()).fail(event, why); return;
        case EJobType_Osd: COsdWorker(links.mediaLinks()).fail(event, why); return;
        default: event->onFailure(why); return;
    }
}
