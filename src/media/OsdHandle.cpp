#include "media/OsdHandle.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/FrameWrapper.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

COsdHandle::COsdHandle(int32_t operation, uint8_t groupIdx, uint8_t osdId, std::set<uint8_t> furtherIds,
                       uint16_t requestId, const _stFrameWrapper* request, CEventCreator* creator)
    : CBaseEvent(kJobType, creator),
      m_operation(operation),
      m_groupIdx(groupIdx),
      m_osdId(osdId),
      m_furtherIds(std::move(furtherIds)),
      m_requestId(requestId) {
    if (request != nullptr) {
        const int64_t fd = request->fd;
        std::memcpy(m_route.data(), &fd, sizeof(fd));
        std::memcpy(m_route.data() + sizeof(fd), request->peer, sizeof(request->peer));
    }
    m_groups.insert(groupIdx);
    CDeviceSimulatorHelper* model = getDeviceSimulatorHelper();
    const COutputGroup* group = model != nullptr ? model->getOutputGroup(groupIdx) : nullptr;
    uint8_t linked = 0;
    if (group != nullptr && group->getDoubleCanvasMapCanvas(linked)) m_groups.insert(linked);
}

void COsdHandle::run() {
    spdlog::warn("OSD job op {} for group {} item {}: drawing is not attached yet", m_operation, m_groupIdx, m_osdId);
}
