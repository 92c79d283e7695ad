#include "media/BackgroundImageHandle.h"

#include "platform/Log.h"

#include "media/JobTarget.h"
#include "model/DeviceModel.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"

CBackgroundImageHandle::CBackgroundImageHandle(uint8_t op, uint8_t groupIdx, uint8_t imageId, uint16_t requestId,
                                               const _stFrameWrapper* request)
    : CBaseEvent(kJobType, nullptr),
      m_op(op),
      m_groupIdx(groupIdx),
      m_imageId(imageId),
      m_requestId(requestId),
      m_route(media::replyRoute(request)),
      m_groups(media::groupWithLinkedCanvas(groupIdx)) {}

void CBackgroundImageHandle::run() {
    if (m_op == kOpGroupRemoved) {
        // The group is gone: nothing to load or send, its image is none.
        logging::info("start process backgroundimage groupIdx={}, imageId={}", m_groupIdx, m_imageId);
        logging::info("end process backgroundimage groupId={}, imageId={}", m_groupIdx, m_imageId);
        return;
    }
    logging::warn("background image job op {} for group {}: loading pictures is not attached yet", m_op, m_groupIdx);
    // A load keeps kind 16 busy from its posting on; cleared whichever way it ends.
    if (CDeviceSimulatorHelper* model = getDeviceSimulatorHelper()) {
        model->setDeviceWorkStatus(EDeviceWorkStatus_BkgImage, false);
    }
}
