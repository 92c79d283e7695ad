#include "media/OsdHandle.h"

#include <utility>

#include "platform/Log.h"

#include "media/JobTarget.h"

COsdHandle::COsdHandle(int32_t operation, uint8_t groupIdx, uint8_t osdId, std::set<uint8_t> furtherIds,
                       uint16_t requestId, const _stFrameWrapper* request, CEventCreator* creator)
    : CBaseEvent(kJobType, creator),
      m_operation(operation),
      m_groupIdx(groupIdx),
      m_osdId(osdId),
      m_furtherIds(std::move(furtherIds)),
      m_requestId(requestId),
      m_route(media::replyRoute(request)),
      m_groups(media::groupWithLinkedCanvas(groupIdx)) {}

void COsdHandle::run() {
    logging::warn("OSD job op {} for group {} item {}: drawing is not attached yet", m_operation, m_groupIdx, m_osdId);
}
