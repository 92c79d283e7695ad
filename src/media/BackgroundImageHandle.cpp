#include "media/BackgroundImageHandle.h"

#include <cstring>

#include <spdlog/spdlog.h>

#include "core/FrameWrapper.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

CBackgroundImageHandle::CBackgroundImageHandle(uint8_t op, uint8_t groupIdx, uint8_t imageId, uint16_t requestId,
                                               const _stFrameWrapper* request)
    : CBaseEvent(kJobType, nullptr), m_op(op), m_groupIdx(groupIdx), m_imageId(imageId), m_requestId(requestId) {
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

void CBackgroundImageHandle::run() {
    if (m_op == kOpGroupRemoved) {
        // The group is gone: nothing to load or send, its image is none.
        spdlog::info("start process backgroundimage groupIdx={}, imageId={}", m_groupIdx, m_imageId);
        spdlog::info("end process backgroundimage groupId={}, imageId={}", m_groupIdx, m_imageId);
        return;
    }
    spdlog::warn("background image job op {} for group {}: loading pictures is not attached yet", m_op, m_groupIdx);
}
