#include "media/JobTarget.h"

#include "core/frames/FrameWrapper.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/MediaModelView.h"

namespace media {

SFrameRoute replyRoute(const _stFrameWrapper* request) { return request != nullptr ? request->route : SFrameRoute{}; }

std::set<uint8_t> groupWithLinkedCanvas(const IMediaModelView& model, uint8_t groupIdx) {
    std::set<uint8_t> groups{groupIdx};
    const COutputGroup* group = model.groupList().find(groupIdx);
    uint8_t linked = 0;
    // Only a linked group that exists: a stored link may name none.
    if (group != nullptr && group->ports().getDoubleCanvasMapCanvas(linked) && model.groupList().find(linked) != nullptr) {
        groups.insert(linked);
    }
    return groups;
}

}  // namespace media
