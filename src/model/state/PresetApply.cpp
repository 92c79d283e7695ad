// A preset scene loaded into an output group: the group takes the preset's
// layers, and the preset's background image, logo and subtitle are bound to
// the group's own items, made from the image library where the group has
// none. Loop thread.

#include <optional>

#include "platform/Log.h"

#include "core/loop/LoopThread.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

// Items made from the image library take the group's index plus these.
constexpr uint8_t kLogoIdOffset = 16;
// Added to the group's index: group 0 gets background id 6 and group 1 gets id 7.
constexpr uint8_t kBackgroundIdOffset = 6;

bool sourcePresent(const SOGLayerInfo& l) { return (l.flag & 0x88) == kLayerFlagSourcePresent; }
// Adds bit 0x40 to the mask of sourcePresent. A layer whose source is present but which has that
// bit set is still stored in the group, with its item switched off.
bool layerShown(const SOGLayerInfo& l) { return (l.flag & 0xC8) == kLayerFlagSourcePresent; }

// The preset's resource is gone: the layer stays, closed and bound to nothing.
void storeInvalid(COutputGroupLayers& g, SOGLayerInfo l) {
    l.flag |= kLayerFlagClosed;
    l.resoureID = kLayerNoResource;
    g.setOGLayer(l.layerId, l, false);
}

// The layer is taken by value, so the preset's own record keeps its resource id. Everything else
// in the layer goes to the group as the preset had it.
void storeBound(COutputGroupLayers& g, SOGLayerInfo l, uint8_t resourceId) {
    l.resoureID = resourceId;
    g.setOGLayer(l.layerId, l, false);
}

// The id of an item made from the library; the partner's own id when the
// partner already shows the group's id in a layer of the same kind.
uint8_t libraryItemId(const COutputGroupIdentity& g, const COutputGroup* partner, uint8_t sourceType, uint8_t offset) {
    // For group 0 and offset 6 the id is 6. If partner group 1 already uses 6 in a layer of this
    // source type, the result is 1 + 6 = 7.
    const auto id = static_cast<uint8_t>(g.getGroupIdx() + offset);
    if (partner != nullptr && partner->layers().isResourceUsedByLayer(sourceType, id))
        return static_cast<uint8_t>(partner->identity().getGroupIdx() + offset);
    return id;
}

void putOsd(COutputGroupOsd& g, SOGOsdInfo item, uint8_t id, bool enabled) {
    item.id = id;
    item.enable = enabled ? 1 : 0;
    item.hiddenInList = 1;
    // Adding is tried first. When addOsdInfo returns false, the item is written to that id through
    // setOsdInfo instead.
    if (!g.addOsdInfo(item, id)) g.setOsdInfo(id, item);
}

void putImage(COutputGroupOsd& g, SOGImageInfo image, uint8_t id, bool shown) {
    image.id = id;
    image.shown = shown ? 1 : 0;
    image.hiddenInList = 1;
    SOGImageInfo existing;
    if (g.getBackgroundImage(id, existing)) {
        g.setBackgroundImage(id, image);
    } else {
        g.addBackgroundImage(image);
    }
}

// Working data for one loadOGPresetScene call. It holds references to that call's locals, blocks
// among them, so it must not outlive the call. partner may be null; shownBackground and lastLogo
// record what was on display before the preset's layers are applied.
struct SApplyContext {
    COutputGroup& group;
    COutputGroup* partner;
    const SPresetSceneOGInfo& preset;
    const SImageLibInfo& library;
    uint8_t shownBackground;
    std::optional<uint8_t> lastLogo;
    FpgaParamBlockSet& blocks;
};

// Tries three ways in order. A matching logo already in the group is bound and needs no picture
// block; otherwise a library image is made into an item; otherwise the layer is stored closed.
void applyLogoLayer(SApplyContext& c, const SOGLayerInfo& l, bool shown) {
    const SOGOsdInfo& logo = c.preset.logo;
    uint8_t id = 0;
    if (c.group.osd().findMatchingOsd(logo, id, false)) {
        storeBound(c.group.layers(), l, id);
        c.group.osd().setOsdEnable(id, shown ? 1 : 0);
        c.group.osd().setCurLogoId(id);
        return;
    }
    if (!logo.fromImageLib || !c.library.hasImage(logo.citedId)) {
        storeInvalid(c.group.layers(), l);
        return;
    }
    id = libraryItemId(c.group.identity(), c.partner, EOGLayerSourceType_Logo, kLogoIdOffset);
    // The partner receives the same item under the same id but disabled, so the logo is present on
    // both canvases and enabled at most on the loaded one.
    if (c.partner != nullptr) {
        putOsd(c.partner->osd(), logo, id, false);
        c.partner->osd().setCurLogoId(id);
    }
    putOsd(c.group.osd(), logo, id, shown);
    c.group.osd().setCurLogoId(id);
    storeBound(c.group.layers(), l, id);
    c.blocks.insert(EFpgaParamBlock::LogoImage);
    // The new picture took the id of the logo that was enabled before the load, so the parameter
    // block is requested as well. If group 0 had logo 16 on and the library logo also gets 16,
    // both blocks go out. An empty lastLogo equals no id.
    if (c.lastLogo == id) c.blocks.insert(EFpgaParamBlock::LogoParam);
}

// Unlike logos and backgrounds, a subtitle is not matched or created. The layer's resource id must
// already name an item in the group, or the layer is stored closed.
void applySubtitleLayer(SApplyContext& c, SOGLayerInfo l, bool shown) {
    // Item ids are one byte; anything else names no item.
    const bool inRange = l.resoureID >= 0 && l.resoureID <= 0xFF;
    // The cast alone would turn 256 into 0 and name a different item. The range test comes first
    // in the condition below, so a wrapped id is not looked up.
    const auto id = static_cast<uint8_t>(l.resoureID);
    SOGOsdInfo item;
    if (!inRange || !c.group.osd().hasOsdResource(id) || !c.group.osd().getOsdInfo(id, item)) {
        storeInvalid(c.group.layers(), l);
        return;
    }
    c.group.osd().setOsdEnable(id, shown ? 1 : 0);
    c.group.osd().setCurSubtitleId(id);
    // The layer takes its size from the subtitle item, replacing the width and height saved in the
    // preset.
    l.width = item.displayWidth;
    l.height = item.displayHeight;
    c.group.layers().setOGLayer(l.layerId, l, false);
}

void applyBackgroundLayer(SApplyContext& c, const SOGLayerInfo& l, bool shown) {
    const SOGImageInfo& image = c.preset.backgroundImage;
    uint8_t id = 0;
    if (c.group.osd().findMatchingBackgroundImage(image, id, false)) {
        storeBound(c.group.layers(), l, id);
        c.group.osd().setBackgroundImageShown(id, shown ? 1 : 0);
        c.group.osd().setCurrentBackgroundImageId(id);
        return;
    }
    // Only images of type Picture can be made from the library. An image of another type is usable
    // only if the group already has a match.
    const bool fromLibrary = image.type == EOGImageType_Picture && image.fromImageLib;
    if (!fromLibrary || !c.library.hasImage(image.citedId)) {
        storeInvalid(c.group.layers(), l);
        return;
    }
    id = libraryItemId(c.group.identity(), c.partner, EOGLayerSourceType_BackgroundImage, kBackgroundIdOffset);
    if (c.partner != nullptr) {
        putImage(c.partner->osd(), image, id, false);
        c.partner->osd().setCurrentBackgroundImageId(id);
    }
    putImage(c.group.osd(), image, id, shown);
    c.group.osd().setCurrentBackgroundImageId(id);
    storeBound(c.group.layers(), l, id);
    c.blocks.insert(EFpgaParamBlock::BackgroundImage);
    if (id == c.shownBackground) c.blocks.insert(EFpgaParamBlock::BackgroundParam);
}

}  // namespace

// Returns the picture blocks the caller still has to send. loaded carries the result of
// loadPresetScene and does not gate the rest: the layers are applied whenever the preset's record
// is found.
FpgaParamBlockSet CDeviceSimulatorHelper::loadOGPresetScene(uint8_t groupIdx, uint16_t presetId, bool& loaded) {
    TAMRIK_ASSERT_LOOP_THREAD();
    FpgaParamBlockSet blocks;
    loaded = false;
    COutputGroup* group = getOutputGroup(groupIdx);
    if (group == nullptr) return blocks;
    loaded = group->presets().loadPresetScene(presetId);
    COutputGroup* partner = nullptr;
    uint8_t partnerIdx = 0;
    if (group->ports().getDoubleCanvasMapCanvas(partnerIdx)) partner = getOutputGroup(partnerIdx);
    if (partner == group) partner = nullptr;  // a group mapped onto itself has no partner

    SPresetSceneInfo preset;
    // Leaves before the hiding steps, so a preset without a record does not cause the current
    // background, subtitles and logos to be switched off here.
    if (!group->presets().getDesignatedPresetScene(presetId, preset)) return blocks;

    // What the preset does not show goes: the shown background, every
    // subtitle and every logo.
    uint8_t shownBackground = 0;
    group->osd().hideShownBackgroundImage(shownBackground);
    group->osd().setCurrentBackgroundImageId(shownBackground);
    for (uint8_t id : group->osd().getEnabledOsdIds(EOGOsdType_Subtitle)) {
        group->osd().setOsdEnable(id, 0);
        group->osd().setCurSubtitleId(id);
    }
    std::optional<uint8_t> lastLogo;
    for (uint8_t id : group->osd().getEnabledOsdIds(EOGOsdType_Logo)) {
        group->osd().setOsdEnable(id, 0);
        group->osd().setCurLogoId(id);
        // With several logos enabled, the last id in the list is the one kept for the comparison
        // in applyLogoLayer.
        lastLogo = id;
    }

    const SPresetSceneOGInfo& info = preset.getPresetSceneOGInfo();
    SApplyContext context{*group, partner, info, m_basicData.getImageLibInfo(), shownBackground, lastLogo, blocks};
    for (const SOGLayerInfo& l : info.layers) {
        if (!sourcePresent(l)) continue;
        const bool shown = layerShown(l);
        switch (l.sourceType) {
            case EOGLayerSourceType_Logo: applyLogoLayer(context, l, shown); break;
            case EOGLayerSourceType_Subtitle: applySubtitleLayer(context, l, shown); break;
            case EOGLayerSourceType_BackgroundImage: applyBackgroundLayer(context, l, shown); break;
            default: break;
        }
    }
    // Capacity and the backup map are worked out once, after the loop, because both have to see
    // the layers as finally stored.
    group->boards().judgeResourceCapacity();
    updateLayerBackupMap();
    return blocks;
}
