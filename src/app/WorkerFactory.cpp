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

namespace {

class CSlotSaveRequests final : public ISaveRequests {
public:
    bool requestSave(const SSaveRequest& request) override { return paramSaveRequests().requestSave(request); }
};

}  // namespace

ISaveRequests& builtSaveRequests() {
    static CSlotSaveRequests requests;
    return requests;
}

std::unique_ptr<CWorker> createWorkerForJob(const std::shared_ptr<CBaseEvent>& event, CAppSiblingLinks& links) {
    if (!event) return nullptr;
    switch (event->m_type) {
        case 0: return std::make_unique<CBackgroundImageWorker>(links.mediaLinks());
        case 1: {
            // The start-up load takes its turn on the model's whole-state lane.
            CDeviceSimulatorHelper& model = links.model();
            return std::make_unique<CParamInitWorker>(model, model.wholeStateLane(), &links);
        }
        case 2:
        case 7: return std::make_unique<CUpgradeWorker>();
        case 8: return std::make_unique<CProcessInfoWork>(links.jobLinks());
        case 9: return std::make_unique<CLoadPresetSceneWorker>(links.jobLinks());
        case 10: return std::make_unique<COsdWorker>(links.mediaLinks());
        case 11: return std::make_unique<CImageLibWork>(links.mediaLinks());
        case 13: return std::make_unique<CQuickFileWork>(links.mediaLinks());
        case CTaskEvent::kType: return std::make_unique<CTaskWorker>();
        default: return nullptr;  // 3, 4, 5, 6, 12 and unknown types are dropped
    }
}

void reportJobWithoutWorker(const std::shared_ptr<CBaseEvent>& event, CBaseEvent::EFailure why,
                            CAppSiblingLinks& links) {
    switch (event->m_type) {
        case 0: CBackgroundImageWorker(links.mediaLinks()).fail(event, why); return;
        case 10: COsdWorker(links.mediaLinks()).fail(event, why); return;
        default: event->onFailure(why); return;
    }
}
