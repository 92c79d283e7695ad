/*
 * Answers a frame builder's questions about the device's output groups by scanning the list the
 * view points to on each call, so results follow the list as it changes. Lookups by index go
 * through find(), and a missing group becomes an empty layer list or false. Layers and clip blocks
 * are copied out to the caller, while groups are handed out as the list's own pointers. Null
 * entries are skipped everywhere except in all(), which returns the list as it stands.
 */
#include "model/output_group/OutputGroupListView.h"

#include <cstring>

#include "core/loop/LoopAssert.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"

// The layers of a group that show input videos (the special layers in 3D
// mode), optionally preceded by its background layers.
std::vector<SOGLayerInfo> groupLayerList(const COutputGroup& group, bool withBackground) {
    std::vector<SOGLayerInfo> out;
    if (withBackground) {
        out = group.layers().getOGLayersBySourceType(EOGLayerSourceType_BackgroundImage, false);
        if (!out.empty()) {
            // Only the first background layer gets this fixed source address; any later one keeps
            // the values the group returned.
            SOGLayerInfo& first = out.front();
            first.boardSlot = 0x0010;
            first.boardType = 0x18;
            first.boardIdx = 0;
            first.videoType = 0;
            first.videoIdx = 7;
        }
    }
    const std::vector<SOGLayerInfo> layers =
        group.colour().get3DInfo().enable ? group.layers().getSpecialLayers()
                                          : group.layers().getOGLayersBySourceType(EOGLayerSourceType_Video, true);
    // Backgrounds come first, so with the flag set the video layers start after them and not at
    // position 0.
    out.insert(out.end(), layers.begin(), layers.end());
    return out;
}

const std::vector<COutputGroup*>& COutputGroupListView::all() const {
    TAMRIK_ASSERT_LOOP_THREAD();
    return *m_groups;
}

std::vector<uint8_t> COutputGroupListView::indices() const {
    std::vector<uint8_t> out;
    for (const COutputGroup* g : all()) {
        if (g != nullptr) out.push_back(g->identity().getGroupIdx());
    }
    return out;
}

COutputGroup* COutputGroupListView::find(uint8_t index) const {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (COutputGroup* g : *m_groups) {
        if (g != nullptr && g->identity().getGroupIdx() == index) return g;
    }
    return nullptr;
}

std::vector<SOGLayerInfo> COutputGroupListView::layerList(uint8_t index, bool withBackground) const {
    const COutputGroup* group = find(index);
    return group != nullptr ? groupLayerList(*group, withBackground) : std::vector<SOGLayerInfo>{};
}

std::vector<COutputGroup*> COutputGroupListView::displayed() const {
    std::vector<COutputGroup*> out;
    for (COutputGroup* g : *m_groups) {
        if (g != nullptr && (g->identity().getCanvasType() == 0 || g->identity().getCanvasType() == 1))
            out.push_back(g);
    }
    return out;
}

bool COutputGroupListView::videoClipBlock(const CDeviceSimulator& tree, uint8_t groupIdx, uint8_t clipPosition,
                                          const SVideoId& video, SVideoClipBlock& out) const {
    const COutputGroup* group = find(groupIdx);
    if (group == nullptr) return false;
    // Both conditions are needed: a 3D group in another clip mode falls through to the input
    // port's clip, where clipPosition plays no part.
    if (group->colour().get3DInfo().enable && group->layers().getClipMode() == 1) {
        SOGVideoClipRecord record;
        if (!group->layers().getVideoClipInfo(clipPosition, record)) return false;
        // The block is copied from the leading bytes of the record, so it must not be larger than
        // the record.
        static_assert(sizeof(SVideoClipBlock) <= sizeof(SOGVideoClipRecord));
        std::memcpy(&out, record.bytes, sizeof(SVideoClipBlock));
        return true;
    }
    const CInputPortSimulator* port =
        tree.getInputPortSimulator(video.boardSlot, video.boardType, video.videoIdx, true);
    // As with the earlier false returns, out has not been written at this point.
    if (port == nullptr || port->getVideoSource() == nullptr) return false;
    out = port->getVideoSource()->getClipInfo();
    return true;
}
