// Which background images, logos, subtitles and image-library pictures the
// displayed groups' preset scenes use: a cache of each preset's usage, and
// the in-use ("cited") marks set from it. Loop thread; the cache is the
// helper's and is only touched here.

#include <algorithm>

#include "platform/Log.h"

#include "core/loop/LoopThread.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/ReactionBlocks.h"

namespace {

using namespace reactionblocks;

// Prefix of the log lines below, which trace each step of one update.
constexpr const char* kName = "updatePresetSceneResourceUsage";
// Goes in the item field of a GroupItemBlocks upload, where the ids travel in a list of their own;
// PresetSceneBlocks uploads carry the id itself in that field.
constexpr uint8_t kItemKindBackgroundImage = 1;

using Usage = std::map<uint16_t, SPresetResourceIds>;

// Tests the predicate on each cached preset's record and stops at the first match. An empty usage
// gives false, so a group without presets cites nothing.
template <typename Pred>
bool anyUsage(const Usage& usage, Pred pred) {
    return std::any_of(usage.begin(), usage.end(), [&](const auto& entry) { return pred(entry.second); });
}

// The kind bits of a usage record say which of its fields count: 0x01 background picture, 0x02
// background colour, 0x04 logo, 0x08 subtitle. A picture matches through the library picture it
// was taken from, a colour through equal r, g and b. With kind 0x02 and colour 10, 20, 30, each
// colour background of exactly that value is cited, whatever its id.
bool backgroundCited(const Usage& usage, const SOGImageInfo& image) {
    return anyUsage(usage, [&](const SPresetResourceIds& r) {
        const bool picture = (r.kind & 0x01) && image.type == EOGImageType_Picture && image.fromImageLib &&
                             image.citedId == r.backgroundImageId;
        const bool colour = (r.kind & 0x02) && image.type == EOGImageType_Color && image.r == r.r &&
                            image.g == r.g && image.b == r.b;
        return picture || colour;
    });
}

// Matches by library picture, not by the item's own id, so two logo items taken from the same
// picture are cited together.
bool logoCited(const Usage& usage, const SOGOsdInfo& item) {
    return anyUsage(usage, [&](const SPresetResourceIds& r) {
        return (r.kind & 0x04) && item.fromImageLib && item.citedId == r.logoImageId;
    });
}

// Subtitles have no library picture behind them here, so the item's own id is compared.
bool subtitleCited(const Usage& usage, const SOGOsdInfo& item) {
    return anyUsage(usage, [&](const SPresetResourceIds& r) { return (r.kind & 0x08) && r.subtitleId == item.id; });
}

// Clears first, so that presets deleted since the last rebuild leave no record behind.
void rebuildUsage(const COutputGroupPresets& group, Usage& usage) {
    usage.clear();
    for (const SPresetSceneInfo& p : group.getPresetScenes()) usage[p.getId()] = p.getResourceUsage();
}

// The listed presets again; a listed id the group no longer has drops its
// record, so that a deleted preset marks nothing. True when any was listed.
bool refreshListedUsage(const COutputGroupPresets& group, const std::vector<uint16_t>& ids, Usage& usage) {
    const std::vector<SPresetSceneInfo> presets = group.getPresetScenes();
    bool any = false;
    for (uint16_t id : ids) {
        auto it = std::find_if(presets.begin(), presets.end(), [&](const SPresetSceneInfo& p) { return p.getId() == id; });
        if (it == presets.end()) {
            usage.erase(id);
            continue;
        }
        usage[id] = it->getResourceUsage();
        any = true;
    }
    return any;
}

// One group's marking run. The usage is always that of the group itself; the partner, null when
// there is none, receives the same marks and its own presets are not consulted.
struct SMarkPass {
    COutputGroup& group;
    COutputGroup* partner;
    const Usage& usage;
    bool all;  // every item of the kind, not only the one given
};

// Sets the cited mark of each examined background and returns the ids whose mark changed in the
// group itself.
std::vector<uint32_t> markBackgrounds(const SMarkPass& pass, int32_t givenId) {
    std::vector<uint32_t> changed;
    for (const SOGImageInfo& image : pass.group.osd().getBackgroundImages(false)) {
        if (!pass.all && image.id != givenId) continue;
        // Items with this flag keep whatever mark they had.
        if (image.flag & kOsdFlagNoResource) continue;
        const bool cited = backgroundCited(pass.usage, image);
        // The partner is addressed with the group's item id, and its result is dropped: only a
        // change in the group itself puts an id on the list to push.
        if (pass.partner != nullptr) pass.partner->osd().setBackgroundImageCited(image.id, cited);
        if (pass.group.osd().setBackgroundImageCited(image.id, cited)) changed.push_back(image.id);
    }
    return changed;
}

// Serves both passes over the one OSD list. Each pass leaves out the other's type instead of
// picking its own, so an item that is neither logo nor subtitle would be examined in both.
std::vector<uint32_t> markOsdItems(const SMarkPass& pass, int32_t givenId, bool logos) {
    std::vector<uint32_t> changed;
    for (const SOGOsdInfo& item : pass.group.osd().getOsdInfos(false)) {
        if (!pass.all && item.id != givenId) continue;
        if (item.flag & kOsdFlagNoResource) continue;
        if (logos ? item.type == EOGOsdType_Subtitle : item.type == EOGOsdType_Logo) continue;
        const bool cited = logos ? logoCited(pass.usage, item) : subtitleCited(pass.usage, item);
        if (pass.partner != nullptr) pass.partner->osd().setOsdCited(item.id, cited);
        if (pass.group.osd().setOsdCited(item.id, cited)) changed.push_back(item.id);
    }
    return changed;
}

// Queues one upload per changed item; an empty list queues nothing.
void pushItems(SModelEffects& effects, uint8_t groupIdx, uint16_t blockCode, const std::vector<uint32_t>& ids) {
    for (uint32_t id : ids)
        effects.upload({.kind = EUploadKind::PresetSceneBlocks,
                        .codes = {blockCode},
                        .group = groupIdx,
                        .item = static_cast<uint16_t>(id)});
}

}  // namespace

// Works in an order that matters: the usage cache first, then each group's marks, which read it,
// and the library pictures last, because they need the usage of all cached groups. With bUpdate
// false the cache and the marks are still updated and only the uploads are left out.
SModelEffects CDeviceSimulatorHelper::updatePresetSceneResourceUsage(const SPresetResourceItems& items,
                                                                    bool bUpdate) {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    logging::info("{}: items=0x{:x}, bUpdate={}", kName, items.flags, bUpdate);
    // "Everything changed" stands for every kind of item.
    const bool all = (items.flags & SPresetResourceItems::kAll) != 0;
    // With all bits set, each flag test below passes, so a caller who sends only kAll (0x80000000)
    // gets the background, logo, subtitle, picture and preset steps too.
    const uint32_t flags = all ? 0xFFFFFFFFu : items.flags;
    // Declared outside the loop because the library step reads it. Once a group sets it, it also
    // stays set for the groups that follow, which then examine all their items.
    bool presetsChanged = false;

    // Groups that were deleted use nothing any more.
    std::erase_if(m_presetUsageCache, [&](const auto& entry) { return getOutputGroup(entry.first) == nullptr; });

    for (COutputGroup* group : getDisplayOutputGroups()) {
        const uint8_t idx = group->identity().getGroupIdx();
        COutputGroup* partner = nullptr;
        uint8_t partnerIdx = 0;
        if (group->ports().getDoubleCanvasMapCanvas(partnerIdx)) partner = getOutputGroup(partnerIdx);
        // A group mapped to itself counts as unpaired; otherwise its items would be marked and
        // pushed twice.
        if (partner == group) partner = nullptr;

        logging::info("{}: preset start.", kName);
        auto cached = m_presetUsageCache.find(idx);
        const bool presetsListed = (flags & SPresetResourceItems::kPresets) != 0;
        // There are three cases. A cached group with listed presets refreshes just those; a group
        // not cached yet, or any group under kAll, is rebuilt whole; a cached group with no preset
        // change keeps its records as they are.
        if (cached != m_presetUsageCache.end() && presetsListed && !all) {
            if (refreshListedUsage(group->presets(), items.presetIds, cached->second)) presetsChanged = true;
        } else if (cached == m_presetUsageCache.end() || (presetsListed && all)) {
            rebuildUsage(group->presets(), m_presetUsageCache[idx]);
            presetsChanged = true;
        }
        const Usage& usage = m_presetUsageCache[idx];
        // A changed preset can start or stop using any item, so the single given id is no longer
        // enough and all items are examined.
        const SMarkPass pass{*group, partner, usage, all || presetsChanged};

        std::vector<uint32_t> backgrounds;
        std::vector<uint32_t> logos;
        std::vector<uint32_t> subtitles;
        if (presetsChanged || (flags & SPresetResourceItems::kBackground)) {
            logging::info("{}: bkg start.", kName);
            backgrounds = markBackgrounds(pass, items.backgroundId);
        }
        if (presetsChanged || (flags & SPresetResourceItems::kLogo)) {
            logging::info("{}: logo start.", kName);
            logos = markOsdItems(pass, items.logoId, true);
        }
        if (presetsChanged || (flags & SPresetResourceItems::kSubtitle)) {
            logging::info("{}: osd start.", kName);
            subtitles = markOsdItems(pass, items.subtitleId, false);
        }
        // The marks are already set here; only this group's pushes are skipped.
        if (!bUpdate) continue;
        if (!backgrounds.empty()) {
            // Backgrounds go out as one upload with the whole id list, while logos and subtitles
            // get one upload per item.
            effects.upload({.kind = EUploadKind::GroupItemBlocks,
                            .codes = {kBlockOGImage},
                            .group = idx,
                            .item = kItemKindBackgroundImage,
                            .ids = backgrounds});
            if (partner != nullptr)
                effects.upload({.kind = EUploadKind::GroupItemBlocks,
                                .codes = {kBlockOGImage},
                                .group = partnerIdx,
                                .item = kItemKindBackgroundImage,
                                .ids = backgrounds});
        }
        pushItems(effects, idx, kBlockOGLogoInfo, logos);
        if (partner != nullptr) pushItems(effects, partnerIdx, kBlockOGLogoInfo, logos);
        pushItems(effects, idx, kBlockOGOsd, subtitles);
        if (partner != nullptr) pushItems(effects, partnerIdx, kBlockOGOsd, subtitles);
    }

    // A library picture is shared by the groups, so this runs once, after each displayed group has
    // brought its cache up to date.
    if (presetsChanged || (flags & SPresetResourceItems::kLibraryPictures)) {
        logging::info("{}: image start.", kName);
        SImageLibInfo& library = m_basicData.getImageLibInfo();
        // After a preset change the caller's picture list may miss pictures affected by it, so the
        // whole library is checked.
        const std::vector<int32_t> ids = (all || presetsChanged) ? library.getImageIdList() : items.pictureIds;
        std::vector<uint32_t> changed;
        for (int32_t id : ids) {
            bool used = false;
            // A picture is used when any cached group shows it as a background or a logo. If only
            // group 2 has picture 7 as a logo, 7 is marked used although group 0 does not have it.
            // Groups that still exist but are not displayed now keep their cached records and
            // count as well.
            for (const auto& [groupIdx, usage] : m_presetUsageCache) {
                used = used || anyUsage(usage, [&](const SPresetResourceIds& r) {
                           return ((r.kind & 0x01) && r.backgroundImageId == id) || ((r.kind & 0x04) && r.logoImageId == id);
                       });
            }
            if (library.setImageUsed(id, used)) changed.push_back(static_cast<uint32_t>(id));
        }
        if (bUpdate && !changed.empty()) effects.upload({.codes = {kBlockImageLibImageInfo}, .ids = changed});
    }
    return effects;
}
