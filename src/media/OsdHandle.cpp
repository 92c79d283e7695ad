#include "media/OsdHandle.h"

#include <utility>

#include "platform/Log.h"

#include "media/JobTarget.h"
#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/DeviceWorkStatus.h"

namespace {

int32_t osdJobBusyKind(int32_t operation, uint8_t groupIdx, uint8_t osdId) {
    // Op 3 has no work, yet it counts as a logo load.
    if (operation == 3 || operation == COsdHandle::kOpLoadLogo) return EDeviceWorkStatus_LogoOsd;
    CDeviceSimulatorHelper* model = getDeviceSimulatorHelper();
    const COutputGroup* group = model != nullptr ? model->getOutputGroup(groupIdx) : nullptr;
    SOGOsdInfo item;
    if (group != nullptr && group->getOsdInfo(osdId, item) && item.type != EOGOsdType_Subtitle) {
        return EDeviceWorkStatus_PictureOsd;
    }
    return EDeviceWorkStatus_SubtitleOsd;
}

}  // namespace

COsdHandle::COsdHandle(int32_t operation, uint8_t groupIdx, uint8_t osdId, std::set<uint8_t> furtherIds,
                       uint16_t requestId, const _stFrameWrapper* request, CEventCreator* creator)
    : CBaseEvent(kJobType, creator),
      m_operation(operation),
      m_groupIdx(groupIdx),
      m_osdId(osdId),
      m_furtherIds(std::move(furtherIds)),
      m_requestId(requestId),
      m_route(media::replyRoute(request)),
      m_groups(media::groupWithLinkedCanvas(groupIdx)),
      m_busyKind(osdJobBusyKind(operation, groupIdx, osdId)) {}

void COsdHandle::run() {
    logging::warn("OSD job op {} for group {} item {}: drawing is not attached yet", m_operation, m_groupIdx, m_osdId);
    if (CDeviceSimulatorHelper* model = getDeviceSimulatorHelper()) model->setDeviceWorkStatus(m_busyKind, false);
}
