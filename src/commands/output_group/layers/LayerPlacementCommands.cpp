// Layer placement: move a layer in the stacking order, replace whole layer
// records, clear layer sources, set window rectangles and the aspect-ratio
// lock. No command of the family answers the host.
// Rows 0x102704, 0x102705, 0x102706, 0x102710, 0x102713.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "platform/Log.h"

#include "commands/output_group/LayerList.h"
#include "commands/output_group/OsdItemSupport.h"
#include "media/OsdHandle.h"
#include "model/board/DeviceSimulator.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr uint32_t kLayerOrderItem = 9;

// Coordinates may be negative: 0xFFFFFFFF is read as -1.
int32_t i32At(wire::ByteReader& r, size_t at) { return static_cast<int32_t>(r.get32(at)); }

// The group whose canvas the host may change now; null ends the command.
COutputGroup* unlockedGroup(ICommandContext& context, uint8_t groupIdx) {
    // An unknown index and a locked canvas give the same null, so the caller cannot tell them
    // apart.
    COutputGroup* group = context.modelView().groupList().find(groupIdx);
    return group != nullptr && !group->isCanvasLocked() ? group : nullptr;
}

// The job is built before it is posted because postPictureJob also needs the busy kind, which is
// asked of the job itself.
void postOsdRedraw(CCommandCall& c, uint8_t groupIdx, uint8_t osdId) {
    auto job = std::make_shared<COsdHandle>(c.modelView().mediaView(), COsdHandle::kOpRedraw, groupIdx, osdId,
                                            std::set<uint8_t>{}, c.requestId(), &c.request(), nullptr);
    osdcmd::postPictureJob(c, job, job->busyKind());
}

// The OSD item's display size, on the double-canvas partner too; the redraw
// follows once a subtitle changed in this command.
void applyOsdDisplaySize(CCommandCall& c, COutputGroup& group, uint8_t osdId, int32_t width, int32_t height,
                         const SLayerChanges& changes) {
    // The OSD size has 16 bits per side, so only the low 16 bits of the window size are used: 1920
    // stays 1920, 65536 becomes 0.
    const auto w = static_cast<uint16_t>(width);
    const auto h = static_cast<uint16_t>(height);
    // When the group's own item does not take the size, the partner is left alone too and no
    // redraw is posted.
    if (!group.osd().setOsdDisplaySize(osdId, w, h)) return;
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group.ports())) {
        partner->osd().setOsdDisplaySize(osdId, w, h);
    }
    // The flag is read here, so callers must run markOsdChange before this function; otherwise the
    // first subtitle of a command would get no redraw.
    if (changes.subtitle) postOsdRedraw(c, group.identity().getGroupIdx(), osdId);
}

// The one command here that is not a list of entries: it has a header and two layer values, so it
// parses, checks, mirrors and writes by itself instead of going through an entry and a finish.
void moveLayer(CCommandCall& c) {
    ICommandContext& context = c.context;
    const std::vector<uint8_t>& p = c.p;
    wire::ByteReader r(p);
    // The row takes the whole payload with no fixed length, so the header is read with the padded
    // calls, which tolerate a short frame.
    const uint8_t groupIdx = r.padded8(0);
    const uint8_t isLayerIdx = r.padded8(4);
    const uint8_t moveOp = r.padded8(8);
    const uint8_t hiddenLayerMode = r.padded8(9);
    const uint32_t subblockLen = r.padded32(12);
    logging::info("{}: SMoveOGLayerHeader groupIdx={}, isLayerIdx={}, moveOp={}, subblockLen={}", c.name(),
                 groupIdx, isLayerIdx, moveOp, subblockLen);
    COutputGroup* group = unlockedGroup(context, groupIdx);
    if (group == nullptr) return;
    // Both values must lie in the frame, 4 bytes apart at least: a move
    // built from missing bytes would name the first layer.
    const uint64_t dstAt = kLayerListHeaderLen;
    // Added in 64 bits: with 32, a length near 0xFFFFFFFF would wrap to a small offset and pass
    // the check below.
    const uint64_t srcAt = dstAt + subblockLen;
    // The check on the second value covers the first, which lies at least 4 bytes earlier. With a
    // length of 4 the frame must hold the header and 8 more bytes.
    if (subblockLen < 4 || srcAt + 4 > p.size()) return;
    // The destination comes first in the frame, the source second. Both are resolved before the
    // move, as an index could name another layer afterwards.
    const int32_t dstId = layerIdOf(group->layers(), isLayerIdx != 0, r.get32(dstAt));
    const int32_t srcId = layerIdOf(group->layers(), isLayerIdx != 0, r.get32(static_cast<size_t>(srcAt)));
    logging::info("{}: SMoveOGLayerData srcId={}, dstId={}", c.name(), srcId, dstId);
    // Only a moveOp of 1 sets the last argument; every other value is treated alike. A move that
    // fails leaves without mirroring, writing or reporting.
    if (!group->layers().moveOGLayer(srcId, dstId, hiddenLayerMode != 0, moveOp == 1)) return;

    ICommandsModelView& model = context.modelView();
    // Mirrored after the move and before the writes, so the linked canvas takes over the new
    // order. Null means there is no second group to write or report.
    COutputGroup* mirror = model.mirrorToLinkedCanvas(groupIdx);
    model.updateLayerBackups();
    c.writeGroupParams(group, {EFpgaParamBlock::Layers, EFpgaParamBlock::Gamut});
    if (mirror != nullptr) {
        c.writeGroupParams(mirror, {EFpgaParamBlock::Layers, EFpgaParamBlock::Gamut});
        c.groupItemChanged(mirror->identity().getGroupIdx(), kLayerOrderItem, {DB_OGParamCnt});
    }
    c.groupItemChanged(groupIdx, kLayerOrderItem, {DB_OGParamCnt});
    // Sent last, once the parameter writes of both groups have been handed over.
    broadcastVsync(c);
}

// Fills a record already loaded from the model, so what the entry does not carry keeps its stored
// value. The caller stores the result.
void readLayerPlacement(wire::ByteReader& e, uint8_t entryFlag, SOGLayerInfo& l) {
    readLayerSourceFields(e, l);
    l.status &= ~kLayerLowDelayBits;
    // The entry's flag byte replaces the stored flags except for the source-present bit, which the
    // host cannot set or clear: its bit is masked out and the stored one put back.
    l.flag = (entryFlag & ~kLayerFlagSourcePresent) | (l.flag & kLayerFlagSourcePresent);
    // A hidden layer gets a capacity of 1 whatever the entry says; otherwise byte 17 is taken.
    l.layerCapacity = (entryFlag & kLayerFlagHidden) ? 1 : e.get8(17);
    setLayerHostStatus(l, e.get8(68));
    // The two window blocks start 24 bytes apart, as they do in layerSizeEntry at 12 and 36.
    readLayerWindows(e, 72, 96, l);
    setLayerTransparency(l, e.get16(116));
    l.aspectRatioWidth = i32At(e, 120);
    l.aspectRatioHeight = i32At(e, 124);
}

void layersDataEntry(SLayerWalk& w, uint32_t, wire::ByteReader& e) {
    CCommandCall& c = w.c;
    COutputGroup* group = &w.group;
    SLayerChanges& changes = w.changes;
    const uint32_t value = e.get32(0);
    const uint8_t sourceType = e.get8(16);
    const uint8_t entryFlag = e.get8(60);
    logging::info("{} SSetOGMultLayersData: layerId={}, sourceType={}, slot=0x{:x}, boardType=0x{:x}, "
                  "videType=0x{:x}, videoIdx={}, x={}, y={}, width={}, height={}, flag={}, transparency={}",
                  c.name(), value, sourceType, e.get16(44), e.get8(46), e.get8(48), e.get8(49), i32At(e, 72),
                  i32At(e, 76), i32At(e, 80), i32At(e, 84), entryFlag, e.get16(116));
    const int32_t id = entryLayerId(w, e);
    SOGLayerInfo l;
    if (!group->layers().getOGLayer(id, l)) return;
    readLayerPlacement(e, entryFlag, l);
    // Shown means that neither the hidden nor the closed bit is set; either one is enough to keep
    // an OSD item or image off below.
    const bool shown = (entryFlag & (kLayerFlagHidden | kLayerFlagClosed)) == 0;
    if (sourceType == EOGLayerSourceType_Video && shown) {
        // For a shown video layer, the source-present bit is worked out anew from whether the
        // boards have that input port. Hidden layers and other source types keep the stored bit.
        if (c.context.boards().getInputPortSimulator(l.boardSlot, l.boardType, l.videoIdx, true) != nullptr) {
            l.flag |= kLayerFlagSourcePresent;
        } else {
            l.flag &= ~kLayerFlagSourcePresent;
        }
    }
    // An entry that changes nothing stops here, so its OSD items and background image are not
    // touched either.
    if (!group->layers().setOGLayer(id, l, false)) return;

    const auto resource = static_cast<uint8_t>(l.resoureID);
    if (sourceType == EOGLayerSourceType_Video) {
        changes.video = true;
    } else if (isOsdSource(sourceType)) {
        bool ignored = false;
        // Items of the kind are switched off even when this layer is hidden. The entry's own item
        // then becomes current only if one had been on; a shown layer makes it current in any case
        // below.
        if (!disableEnabledOsds(group->osd(), osdKindOf(sourceType), ignored).empty()) {
            setCurrentOsd(group->osd(), sourceType, resource);
        }
        // Must precede applyOsdDisplaySize, which posts a redraw only if the subtitle change is
        // already marked.
        markOsdChange(changes, sourceType);
        if (shown) {
            group->osd().setOsdEnable(resource, 1);
            setCurrentOsd(group->osd(), sourceType, resource);
            applyOsdDisplaySize(c, *group, resource, l.width, l.height, changes);
        }
    } else if (sourceType == EOGLayerSourceType_BackgroundImage) {
        uint8_t hidden = 0;
        group->osd().hideShownBackgroundImage(hidden);
        // A hidden layer's image still becomes the current one, but is stored as not shown.
        group->osd().setBackgroundImageShown(resource, shown ? 1 : 0);
        group->osd().setCurrentBackgroundImageId(resource);
        changes.background = true;
    }
}

std::optional<SLayerFinish> layersDataFinish(const SLayerChanges& changes) {
    if (!anySourceChanged(changes)) return std::nullopt;
    SLayerFinish finish;
    finish.ids = sourceChangeIds(changes);
    // Added for every kind of change because each entry also carries a transparency, at offset
    // 116.
    finish.ids.insert(EFpgaParamBlock::LayerAlpha);
    finish.judgeCapacity = changes.video;
    finish.rebuildBackupMap = changes.video;
    // Set for any change, whereas the source and hide commands ask for vsync only after a video
    // change.
    finish.vsync = true;
    return finish;
}

void layerClearEntry(SLayerWalk& w, uint32_t, wire::ByteReader& e) {
    COutputGroup* group = &w.group;
    SLayerChanges& changes = w.changes;
    const int32_t id = entryLayerId(w, e);
    SOGLayerInfo l;
    // The record is read before the layer is closed, because the branches below need the source
    // type it had until then.
    if (!group->layers().getOGLayer(id, l)) return;
    group->layers().closeOGLayer(id);
    if (isOsdSource(l.sourceType)) {
        bool ignored = false;
        for (uint8_t osd : disableEnabledOsds(group->osd(), osdKindOf(l.sourceType), ignored)) {
            setCurrentOsd(group->osd(), l.sourceType, osd);
        }
        // Marked even if no item was enabled, while the background branch marks a change only when
        // an image was really hidden.
        markOsdChange(changes, l.sourceType);
    } else if (l.sourceType == EOGLayerSourceType_BackgroundImage) {
        uint8_t hidden = 0;
        if (group->osd().hideShownBackgroundImage(hidden)) changes.background = true;
        group->osd().setCurrentBackgroundImageId(hidden);
    } else {
        // Takes in every layer that is neither OSD nor background image, not just those with a
        // video source.
        changes.video = true;
    }
}

// Capacity is not judged after a clear; the map is rebuilt only if the last branch of the entry
// was taken.
std::optional<SLayerFinish> layerClearFinish(const SLayerChanges& changes) {
    if (!anySourceChanged(changes)) return std::nullopt;
    SLayerFinish finish;
    finish.ids = sourceChangeIds(changes);
    finish.rebuildBackupMap = changes.video;
    finish.vsync = true;
    return finish;
}

// Moves or resizes a layer's windows. For an OSD layer the item's display size follows the window,
// and a subtitle is drawn again at the new size.
void layerSizeEntry(SLayerWalk& w, uint32_t index, wire::ByteReader& e) {
    COutputGroup* group = &w.group;
    const int32_t id = entryLayerId(w, e);
    logging::info("idx={}, layerId={}", index, id);
    SOGLayerInfo l;
    if (!group->layers().getOGLayer(id, l)) return;
    logging::info("layerId={}, x={}, y={}, width={}, height={}", id, i32At(e, 12), i32At(e, 16), i32At(e, 20),
                  i32At(e, 24));
    setLayerHostStatus(l, e.get8(8));
    readLayerWindows(e, 12, 36, l);
    if (!group->layers().setOGLayer(id, l, false)) return;
    if (isOsdSource(l.sourceType)) {
        const auto resource = static_cast<uint8_t>(l.resoureID);
        setCurrentOsd(group->osd(), l.sourceType, resource);
        // Comes before the size is applied, since the redraw depends on this mark.
        markOsdChange(w.changes, l.sourceType);
        applyOsdDisplaySize(w.c, *group, resource, l.width, l.height, w.changes);
    } else {
        // Video and background layers both end up here; the finish treats them alike and writes
        // Layers.
        w.changes.other = true;
    }
}

std::optional<SLayerFinish> layerSizeFinish(const SLayerChanges& changes) {
    if (!changes.other && !changes.subtitle && !changes.logo) return std::nullopt;
    SLayerFinish finish;
    // The three marks are independent, so one list that resizes a video, a logo and a subtitle
    // layer names all three blocks.
    if (changes.other) finish.ids.insert(EFpgaParamBlock::Layers);
    if (changes.logo) finish.ids.insert(EFpgaParamBlock::LogoParam);
    if (changes.subtitle) finish.ids.insert(EFpgaParamBlock::SubtitleParam);
    finish.rebuildBackupMap = changes.other;
    return finish;
}

void layerAspectEntry(SLayerWalk& w, uint32_t, wire::ByteReader& e) {
    const int32_t id = entryLayerId(w, e);
    SOGLayerInfo l;
    if (!w.group.layers().getOGLayer(id, l)) return;
    const uint8_t ratio = e.get8(8);
    logging::info("SSetOGLayerAspectRatioData: layerId={}, ratio={}, w={}, h={}", id, ratio, e.get32(12),
                  e.get32(16));
    // Bit 0 switches the ratio lock. Width and height are stored either way: a ratio byte of 0
    // with 16 and 9 clears the lock but keeps 16 and 9 in the record.
    l.flag = (l.flag & ~kLayerFlagKeepRatio) | ((ratio & 1) ? kLayerFlagKeepRatio : 0);
    l.aspectRatioWidth = static_cast<int32_t>(e.get32(12));
    l.aspectRatioHeight = static_cast<int32_t>(e.get32(16));
    if (!w.group.layers().setOGLayer(id, l, false)) return;
    w.changes.any = true;
    if (l.sourceType == EOGLayerSourceType_Video) w.changes.video = true;
}

// A non-video change still returns a finish, though with no ids: it is stored without any
// parameter block being named.
std::optional<SLayerFinish> layerAspectFinish(const SLayerChanges& changes) {
    if (!changes.any) return std::nullopt;
    SLayerFinish finish;
    if (changes.video) finish.ids.insert(EFpgaParamBlock::Layers);
    finish.rebuildBackupMap = changes.video;
    return finish;
}

// moveLayer has no entry here as its payload is not a list of layers; its row is added in
// layerPlacementRows. A clear entry is only the 4-byte layer value, hence the entryLen of 4.
constexpr SLayerList kLayerPlacementLists[] = {
    {.number = 0x102705,
     .entryLen = 132,
     .log = ELayerListLog::None,
     .entry = layersDataEntry,
     .finish = layersDataFinish},
    {.number = 0x102706,
     .entryLen = 4,
     .log = ELayerListLog::Count,
     .entry = layerClearEntry,
     .finish = layerClearFinish},
    {.number = 0x102710,
     .entryLen = 52,
     .title = "SSetOGLayerSiszeData",
     .entry = layerSizeEntry,
     .finish = layerSizeFinish},
    {.number = 0x102713, .entryLen = 20, .entry = layerAspectEntry, .finish = layerAspectFinish},
};

constexpr auto kLayerPlacementListRows = layerListRows<kLayerPlacementLists>();

}  // namespace

std::span<const SCommandRow> layerPlacementRows() {
    // Built once, on the first call. The size comes from the list rows, so a new list needs no
    // change here, and the copy starts at 1 to leave slot 0 to moveLayer.
    static const auto kRows = [] {
        std::array<SCommandRow, 1 + kLayerPlacementListRows.size()> rows{};
        rows[0] = {.number = 0x102704, .payloadLen = kWholePayload, .refusals = kStoredHeldRefusals, .handler = moveLayer};
        std::copy(kLayerPlacementListRows.begin(), kLayerPlacementListRows.end(), rows.begin() + 1);
        return rows;
    }();
    // The array must remain static, because the returned span only points into it.
    return kRows;
}
