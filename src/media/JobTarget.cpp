#include "media/JobTarget.h"

#include <cstring>

#include "core/frames/FrameWrapper.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace media {

std::array<uint8_t, 24> replyRoute(const _stFrameWrapper* request) {
    std::array<uint8_t, 24> route{};
    if (request != nullptr) {
        const int64_t fd = request->fd;
        static_assert(sizeof(fd) + sizeof(request->peer) == sizeof(route));
        std::memcpy(route.data(), &fd, sizeof(fd));
        std::memcpy(route.data() + sizeof(fd), request->peer, sizeof(request->peer));
    }
    return route;
}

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
