#include "media/JobTarget.h"

#include "core/frames/FrameWrapper.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace media {

SFrameRoute replyRoute(const _stFrameWrapper* request) { return request != nullptr ? request->route : SFrameRoute{}; }

std::set<uint8_t> groupWithLinkedCanvas(uint8_t groupIdx) {
    std::set<uint8_t> groups{groupIdx};
    CDeviceSimulatorHelper* model = getDeviceSimulatorHelper();
    const COutputGroup* group = model != nullptr ? model->getOutputGroup(groupIdx) : nullptr;
    uint8_t linked = 0;
    // Only a linked group that exists: a stored link may name none.
    if (group != nullptr && group->getDoubleCanvasMapCanvas(linked) && model->getOutputGroup(linked) != nullptr) {
        groups.insert(linked);
    }
    return groups;
}

}  // namespace media
