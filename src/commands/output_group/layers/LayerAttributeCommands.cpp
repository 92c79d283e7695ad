// Layer attributes: lock, transparency, source, hide or show, and the
// scaler capacity of listed layers. No command of the family answers the
// host.
// Rows 0x102712, 0x102714, 0x102715, 0x102716, 0x102717.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <optional>

#include "platform/Log.h"

#include "commands/output_group/LayerList.h"

namespace {

// Every attribute entry: the entry's layer, edit() writing into its record,
// and the record stored back; true when the store changed the layer.
template <class Edit>
bool editLayer(SLayerWalk& w, wire::ByteReader& e, SOGLayerInfo& record, Edit&& edit) {
    // Callers look at the record only after a true return; they then take the source type from it,
    // so the record must be the one that was edited and stored.
    const int32_t id = entryLayerId(w, e);
    // An unreadable layer ends the entry before edit() runs, so nothing is logged, stored or
    // marked for it.
    if (!w.group.layers().getOGLayer(id, record)) return false;
    edit(id, record);
    return w.group.layers().setOGLayer(id, record, false);
}

// Shared by the lock and transparency entries. "any" lets their finish run at all, while "video"
// decides which parameters it lists and whether the backup map is rebuilt.
void markAnyLayer(SLayerChanges& changes, const SOGLayerInfo& l) {
    changes.any = true;
    if (l.sourceType == EOGLayerSourceType_Video) changes.video = true;
}

// The finish of the source and hide commands: source ids, backup map and
// the vsync broadcast only for a video change.
SLayerFinish sourceFinish(const SLayerChanges& changes, bool judgeCapacity) {
    // A command that changed only a logo still gets its ids from sourceChangeIds, but no capacity
    // check, map rebuild or vsync. The caller's judgeCapacity is a permission only: without a
    // video change it has no effect.
    SLayerFinish finish;
    finish.ids = sourceChangeIds(changes);
    finish.judgeCapacity = judgeCapacity && changes.video;
    finish.rebuildBackupMap = changes.video;
    finish.vsync = changes.video;
    return finish;
}

// The change is marked only after a store that altered the layer, so locking a layer that is
// already locked adds nothing to the finish.
void layerLockEntry(SLayerWalk& w, uint32_t, wire::ByteReader& e) {
    SOGLayerInfo l;
    const bool changed = editLayer(w, e, l, [&](int32_t id, SOGLayerInfo& r) {
        const uint8_t bLock = e.get8(8);
        logging::info("layerId={}, bLock={}", id, bLock);
        // Only bit 0 of the byte counts: 1 and 3 lock, 0 and 2 unlock. The mask first drops the
        // old lock bit and keeps all other flags.
        r.flag = (r.flag & ~kLayerFlagLocked) | ((bLock & 1) ? kLayerFlagLocked : 0);
    });
    if (changed) markAnyLayer(w.changes, l);
}

// A list that changed only non-video layers still returns a finish, with no ids and no map
// rebuild. The empty optional is kept for a list that changed no layer.
std::optional<SLayerFinish> layerLockFinish(const SLayerChanges& changes) {
    if (!changes.any) return std::nullopt;
    SLayerFinish finish;
    if (changes.video) finish.ids.insert(EFpgaParamBlock::Layers);
    finish.rebuildBackupMap = changes.video;
    return finish;
}

// The value is 16 bits wide at offset 8, where the lock, hide and capacity entries hold a single
// byte.
void layerTransparencyEntry(SLayerWalk& w, uint32_t, wire::ByteReader& e) {
    SOGLayerInfo l;
    const bool changed = editLayer(w, e, l, [&](int32_t id, SOGLayerInfo& r) {
        const uint16_t transparency = e.get16(8);
        logging::info("SOGLayerInfoData: layerId={}, transparency={}", id, transparency);
        setLayerTransparency(r, transparency);
    });
    if (changed) markAnyLayer(w.changes, l);
}

// Unlike the lock finish, this one names a block for every change. A video and a logo layer
// changed together give Layers alone; a logo layer by itself gives LayerAlpha.
std::optional<SLayerFinish> layerTransparencyFinish(const SLayerChanges& changes) {
    if (!changes.any) return std::nullopt;
    SLayerFinish finish;
    // The video layers' scaling carries their transparency; LayerAlpha only
    // when no video layer changed.
    finish.ids =
        changes.video ? FpgaParamBlockSet{EFpgaParamBlock::Layers} : FpgaParamBlockSet{EFpgaParamBlock::LayerAlpha};
    finish.rebuildBackupMap = changes.video;
    return finish;
}

// The layer record is stored first; the group's OSD or background state is then brought in line
// with the new source type.
void layerSourceEntry(SLayerWalk& w, uint32_t, wire::ByteReader& e) {
    SOGLayerInfo l;
    const bool changed = editLayer(w, e, l, [&](int32_t id, SOGLayerInfo& r) {
        logging::info("SSetOGLayerVideo: layerId={}, slot=0x{:x}, boardType=0x{:x}, videType=0x{:x}, videoIdx={}",
                      id, e.get16(44), e.get8(46), e.get8(48), e.get8(49));
        readLayerSourceFields(e, r);
        // Both ids are sent as 32 bits but kept as their low 8, so 300 is stored as 44.
        r.inputId = static_cast<uint8_t>(e.get32(36));
        r.bindId = static_cast<uint8_t>(e.get32(40));
    });
    // Sending a layer the source it already has stops here, so its OSD item or image is not
    // switched off and on again.
    if (!changed) return;
    COutputGroup& g = w.group;
    const auto resource = static_cast<uint8_t>(l.resoureID);
    switch (l.sourceType) {
        case EOGLayerSourceType_Video:
            w.changes.video = true;
            break;
        case EOGLayerSourceType_Subtitle:
        case EOGLayerSourceType_Logo: {
            setCurrentOsd(g.osd(), l.sourceType, resource);
            markOsdChange(w.changes, l.sourceType);
            // The flag is dropped because markOsdChange has already recorded the change, whether
            // or not another item was enabled.
            bool ignored = false;
            // This must come before the enable below; the other way round, the new item would be
            // switched off with the rest of its kind.
            disableEnabledOsds(g.osd(), osdKindOf(l.sourceType), ignored);
            g.osd().setOsdEnable(resource, 1);  // the only enabled item of its kind
            break;
        }
        case EOGLayerSourceType_BackgroundImage: {
            uint8_t hidden = 0;
            // The old image is hidden before the new one is shown, as the reverse order could hide
            // the new one. The id handed back is not needed, since the new image becomes the
            // current one.
            g.osd().hideShownBackgroundImage(hidden);
            g.osd().setBackgroundImageShown(resource, 1);
            g.osd().setCurrentBackgroundImageId(resource);
            w.changes.background = true;
            break;
        }
        default:
            break;  // stored, nothing more
    }
}

std::optional<SLayerFinish> layerSourceFinish(const SLayerChanges& changes) {
    if (!anySourceChanged(changes)) return std::nullopt;
    // Passing true asks for the capacity check, which sourceFinish still limits to lists that
    // changed a video layer.
    return sourceFinish(changes, true);
}

void layerHideEntry(SLayerWalk& w, uint32_t, wire::ByteReader& e) {
    SOGLayerInfo l;
    const bool changed = editLayer(w, e, l, [&](int32_t id, SOGLayerInfo& r) {
        const uint8_t frameHiden = e.get8(8);
        logging::info("SOGLayerInfoData: layerId={}, frameHiden={}", id, frameHiden);
        // Any nonzero byte closes the layer and drops its capacity to 1, while the hidden bit
        // below follows bit 0 alone. A byte of 1 therefore sets both flags; 0 clears the hidden
        // bit and leaves flag, status and capacity otherwise as stored.
        if (frameHiden != 0) {
            r.flag |= kLayerFlagClosed;
            r.status &= ~kLayerResourceBits;
            r.layerCapacity = 1;
        }
        // Showing clears the hidden bit only: the layer stays invalid
        // until a command writes its whole flag byte.
        r.flag = (r.flag & ~kLayerFlagHidden) | ((frameHiden & 1) ? kLayerFlagHidden : 0);
    });
    if (!changed) return;
    if (l.sourceType == EOGLayerSourceType_Video) w.changes.video = true;
    // Showing ends here: a video layer has been marked above, but OSD items and background images
    // are neither enabled nor marked by this entry.
    if (e.get8(8) == 0) return;
    COutputGroup& g = w.group;
    if (isOsdSource(l.sourceType)) {
        bool osdChanged = false;
        // The range is evaluated once, before the loop body, so osdChanged is set by the time it
        // is tested below. If several ids come back, the last one stays current.
        for (uint8_t osd : disableEnabledOsds(g.osd(), osdKindOf(l.sourceType), osdChanged)) {
            setCurrentOsd(g.osd(), l.sourceType, osd);
        }
        if (osdChanged) markOsdChange(w.changes, l.sourceType);
    } else if (l.sourceType == EOGLayerSourceType_BackgroundImage) {
        // Starts at 0, so the current image id becomes 0 if the call finds no image and leaves the
        // variable alone.
        uint8_t hidden = 0;
        if (g.osd().hideShownBackgroundImage(hidden)) w.changes.background = true;
        g.osd().setCurrentBackgroundImageId(hidden);
    }
}

std::optional<SLayerFinish> layerHideFinish(const SLayerChanges& changes) {
    if (!anySourceChanged(changes)) return std::nullopt;
    // Hiding never asks for the capacity check; the entry has already stored a capacity of 1 for a
    // closed layer.
    return sourceFinish(changes, false);
}

void layerCapacityEntry(SLayerWalk& w, uint32_t, wire::ByteReader& e) {
    SOGLayerInfo l;
    const bool changed = editLayer(w, e, l, [&](int32_t id, SOGLayerInfo& r) {
        const uint8_t capacity = e.get8(8);
        logging::info("SOGLayerInfoData: layerId={}, layerCapacity={}", id, capacity);
        r.layerCapacity = capacity;
    });
    // Only an input video's capacity reaches the FPGA.
    if (changed && l.sourceType == EOGLayerSourceType_Video) w.changes.video = true;
}

// Video is the only mark the entry sets, so a capacity stored for another kind of layer ends
// without a finish.
std::optional<SLayerFinish> layerCapacityFinish(const SLayerChanges& changes) {
    if (!changes.video) return std::nullopt;
    SLayerFinish finish;
    finish.ids = {EFpgaParamBlock::Layers, EFpgaParamBlock::Gamut};
    finish.judgeCapacity = true;
    finish.rebuildBackupMap = true;
    finish.vsync = true;
    return finish;
}

// Handlers read their entry at fixed offsets, so entryLen must reach past the last one: 12 covers
// the 16-bit transparency at 8, which ends at 10. Raise it when a handler reads further.
constexpr SLayerList kLayerAttributeLists[] = {
    {.number = 0x102712, .entryLen = 12, .entry = layerLockEntry, .finish = layerLockFinish},
    {.number = 0x102714, .entryLen = 12, .entry = layerTransparencyEntry, .finish = layerTransparencyFinish},
    {.number = 0x102715,
     .entryLen = 60,
     .title = "SSetOGLayerVideo",
     .entry = layerSourceEntry,
     .finish = layerSourceFinish},
    {.number = 0x102716, .entryLen = 12, .entry = layerHideEntry, .finish = layerHideFinish},
    {.number = 0x102717, .entryLen = 12, .entry = layerCapacityEntry, .finish = layerCapacityFinish},
};

// The table is a template argument, so it has to stay constexpr at namespace scope.
constexpr auto kLayerAttributeRows = layerListRows<kLayerAttributeLists>();

}  // namespace

std::span<const SCommandRow> layerAttributeRows() { return kLayerAttributeRows; }
