/*
 * Changes one attribute of the layers listed in a frame: lock, transparency, source, visibility or
 * capacity. The five handlers share walkAttributes, which edits a copy of each record and stores
 * it, while the handler's second callback notes in SLayerChanges what kind of layer changed. After
 * the walk, those notes choose the parameter ids and follow-up steps given to finishLayerChange,
 * so a frame with many entries is finished once. For sources and hiding, the second callback also
 * keeps the group's subtitle, logo and background state in line with the layers.
 */
#include "commands/output_group/LayerAttributeCommands.h"

#include <functional>

#include "platform/Log.h"

#include "commands/output_group/LayerList.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

constexpr uint8_t kOsdSubtitles = 0;
constexpr uint8_t kOsdLogos = 1;

// The commands with 12-byte entries share this line; the source command logs its header under a
// different text.
void logListHeader(const std::string& className, const SLayerListHeader& h) {
    logging::info("{}: SSetOGLayerHeader groupIdx={}, isLayerIdx={}, subblockLen={},layerCnt={}", className,
                 h.groupIdx, h.isLayerIdx, h.subblockLen, h.layerCnt);
}

// The walk every attribute command shares: the group (not locked), then per
// entry the layer found, edit() writing into a copy of its record, and the
// record stored back; changed() runs on the layers the store changed.
// False when the group is missing or locked.
using EditFn = std::function<void(int32_t id, wire::ByteReader& entry, SOGLayerInfo& record)>;
using ChangedFn = std::function<void(const SOGLayerInfo& before, const SOGLayerInfo& after, wire::ByteReader& entry)>;

// Returns the group even when no entry changed anything, so callers also have to look at what
// their changed() callback collected. Null stands for both a missing and a locked group, and in
// that case no entry has been read.
COutputGroup* walkAttributes(ICommandContext& context, const std::vector<uint8_t>& payload,
                             const SLayerListHeader& h, size_t entryLen, const EditFn& edit,
                             const ChangedFn& changed) {
    COutputGroup* group = context.model().getOutputGroup(h.groupIdx);
    if (group == nullptr || group->isCanvasLocked()) return nullptr;
    walkLayerEntries(payload, h, entryLen, [&](uint32_t, wire::ByteReader& e) {
        // The entry's first four bytes name the layer; the header's isLayerIdx decides how
        // layerIdOf reads them.
        const int32_t id = layerIdOf(*group, h.isLayerIdx != 0, e.get32(0));
        SOGLayerInfo before;
        // An entry for an unknown layer is skipped and the walk goes on, so one bad entry does not
        // stop the rest.
        if (!group->getOGLayer(id, before)) return;
        // The edit works on a copy, so fields it leaves alone are stored back as they were and
        // before stays available for the comparison in changed().
        SOGLayerInfo after = before;
        edit(id, e, after);
        if (group->setOGLayer(id, after, false)) changed(before, after, e);
    });
    return group;
}

// Anything that is not a subtitle counts as a logo, so callers have to check for the two kinds
// first.
uint8_t osdKind(uint8_t sourceType) { return sourceType == EOGLayerSourceType_Subtitle ? kOsdSubtitles : kOsdLogos; }

// Leaves out changes.any, which the source and hide commands do not set.
bool anySource(const SLayerChanges& c) { return c.video || c.subtitle || c.logo || c.background; }

// The finish of the source and hide commands: source ids, backup map and
// the vsync broadcast only for a video change.
SLayerFinish sourceFinish(const SLayerChanges& changes, bool judgeCapacity) {
    // Judging the capacity needs both the caller's wish and a video change: a source command that
    // only touched a logo passes true and still gets false.
    SLayerFinish finish;
    finish.ids = sourceChangeIds(changes);
    finish.judgeCapacity = judgeCapacity && changes.video;
    finish.rebuildBackupMap = changes.video;
    finish.vsync = changes.video;
    return finish;
}


// Locks or unlocks layers. Any stored change leads to the finish, but only a video layer adds a
// parameter id and the backup map; locking just a logo finishes with an empty id set.
void run102712(CCommandCall& c) {
    ICommandContext& context = c.context;
    constexpr size_t kEntryLen = 12;
    const std::vector<uint8_t>& p = c.p;
    const SLayerListHeader h = readLayerListHeader(p);
    logListHeader(c.name(), h);
    SLayerChanges changes;
    COutputGroup* group = walkAttributes(
        context, p, h, kEntryLen,
        [](int32_t id, wire::ByteReader& e, SOGLayerInfo& l) {
            const uint8_t bLock = e.get8(8);
            logging::info("layerId={}, bLock={}", id, bLock);
            // Only bit 0 of the byte counts and the other flag bits are kept: 1 and 3 lock the
            // layer, 0 and 2 unlock it.
            l.flag = (l.flag & ~kLayerFlagLocked) | ((bLock & 1) ? kLayerFlagLocked : 0);
        },
        [&](const SOGLayerInfo&, const SOGLayerInfo& l, wire::ByteReader&) {
            changes.any = true;
            if (l.sourceType == EOGLayerSourceType_Video) changes.video = true;
        });
    if (group == nullptr || !changes.any) return;
    SLayerFinish finish;
    if (changes.video) finish.ids.insert(23);
    finish.rebuildBackupMap = changes.video;
    finishLayerChange(c, context.model(), *group, finish);
}

// Sets the transparency from the 16-bit value at entry byte 8. Two notes are kept, since a change
// on any layer needs the finish while the choice of block depends on whether a video layer was
// among them.
void run102714(CCommandCall& c) {
    ICommandContext& context = c.context;
    constexpr size_t kEntryLen = 12;
    const std::vector<uint8_t>& p = c.p;
    const SLayerListHeader h = readLayerListHeader(p);
    logListHeader(c.name(), h);
    SLayerChanges changes;
    COutputGroup* group = walkAttributes(
        context, p, h, kEntryLen,
        [](int32_t id, wire::ByteReader& e, SOGLayerInfo& l) {
            const uint16_t transparency = e.get16(8);
            logging::info("SOGLayerInfoData: layerId={}, transparency={}", id, transparency);
            setLayerTransparency(l, transparency);
        },
        [&](const SOGLayerInfo&, const SOGLayerInfo& l, wire::ByteReader&) {
            changes.any = true;
            if (l.sourceType == EOGLayerSourceType_Video) changes.video = true;
        });
    if (group == nullptr || !changes.any) return;
    SLayerFinish finish;
    // The video layers' scaling carries their transparency; block 24 only
    // when no video layer changed.
    finish.ids = changes.video ? OGParamIdSet{23} : OGParamIdSet{24};
    finish.rebuildBackupMap = changes.video;
    finishLayerChange(c, context.model(), *group, finish);
}

// Gives layers a new source from 60-byte entries. The record is stored for every source type, but
// only video, subtitle, logo and background changes lead to the finish. The on-screen items and
// background images of the group are switched in the second callback, entry by entry, so with
// several entries of one kind the last changed one wins.
void run102715(CCommandCall& c) {
    ICommandContext& context = c.context;
    constexpr size_t kEntryLen = 60;
    const std::vector<uint8_t>& p = c.p;
    const SLayerListHeader h = readLayerListHeader(p);
    logging::info("{}: SSetOGLayerVideo groupIdx={}, isLayerIdx={}, subblockLen={},layerCnt={}", c.name(),
                 h.groupIdx, h.isLayerIdx, h.subblockLen, h.layerCnt);
    SLayerChanges changes;
    COutputGroup* group = nullptr;
    group = walkAttributes(
        context, p, h, kEntryLen,
        [](int32_t id, wire::ByteReader& e, SOGLayerInfo& l) {
            logging::info("SSetOGLayerVideo: layerId={}, slot=0x{:x}, boardType=0x{:x}, videType=0x{:x}, videoIdx={}",
                         id, e.get16(44), e.get8(46), e.get8(48), e.get8(49));
            // The source type comes from byte 16 and the video input from bytes 44 to 49; the
            // wider fields around them are read as 32 bits.
            l.sourceType = e.get8(16);
            l.boardSlot = e.get16(44);
            l.boardType = e.get8(46);
            l.boardIdx = e.get8(47);
            l.videoType = e.get8(48);
            l.videoIdx = e.get8(49);
            // The record's fields are narrower than the entry's, so the casts keep the low bits: a
            // clip id of 0x0102 is stored as 0x02. The ipc fields keep 16 bits.
            l.clipId = static_cast<uint8_t>(e.get32(52));
            l.inputId = static_cast<uint8_t>(e.get32(36));
            l.bindId = static_cast<uint8_t>(e.get32(40));
            l.ipcId = static_cast<uint16_t>(e.get32(20));
            l.ipcConfigId = static_cast<uint16_t>(e.get32(24));
            l.resoureID = static_cast<int32_t>(e.get32(28));
        },
        [&](const SOGLayerInfo&, const SOGLayerInfo& l, wire::ByteReader&) {
            // The outer group pointer is not assigned until the walk returns, so the group is
            // looked up again. It cannot be null here, because the walk found it under the same
            // index.
            COutputGroup& g = *context.model().getOutputGroup(h.groupIdx);
            // Subtitles, logos and background images are addressed by one byte, so only the low 8
            // bits of the resource id are used: 0x105 selects 5.
            const auto resource = static_cast<uint8_t>(l.resoureID);
            switch (l.sourceType) {
                case EOGLayerSourceType_Video:
                    changes.video = true;
                    break;
                case EOGLayerSourceType_Subtitle:
                case EOGLayerSourceType_Logo: {
                    const bool subtitle = l.sourceType == EOGLayerSourceType_Subtitle;
                    if (subtitle) {
                        g.setCurSubtitleId(resource);
                        changes.subtitle = true;
                    } else {
                        g.setCurLogoId(resource);
                        changes.logo = true;
                    }
                    bool ignored = false;
                    // Disabling comes first; the other way round, the new item would be switched
                    // off again. With entries for subtitles 3 and then 5, only 5 ends up enabled.
                    // Whether anything was disabled does not matter, since the new source is a
                    // change anyway.
                    disableEnabledOsds(g, osdKind(l.sourceType), ignored);
                    g.setOsdEnable(resource, 1);  // the only enabled item of its kind
                    break;
                }
                case EOGLayerSourceType_BackgroundImage: {
                    uint8_t hidden = 0;
                    // The image shown so far is hidden before the new one is shown, so that one
                    // image at a time is visible.
                    g.hideShownBackgroundImage(hidden);
                    g.setBackgroundImageShown(resource, 1);
                    g.setCurrentBackgroundImageId(resource);
                    changes.background = true;
                    break;
                }
                default:
                    break;  // stored, nothing more
            }
        });
    // Source types handled by the default case set no note, so a frame with nothing else stops
    // here.
    if (group == nullptr || !anySource(changes)) return;
    finishLayerChange(c, context.model(), *group, sourceFinish(changes, true));
}

// Hides or shows layers. Hiding also switches off the matching on-screen items or background image
// of the group; showing leaves those alone, so a frame that only shows non-video layers is stored
// without a finish. Video layers count as changed in both directions.
void run102716(CCommandCall& c) {
    ICommandContext& context = c.context;
    constexpr size_t kEntryLen = 12;
    const std::vector<uint8_t>& p = c.p;
    const SLayerListHeader h = readLayerListHeader(p);
    logListHeader(c.name(), h);
    SLayerChanges changes;
    COutputGroup* group = walkAttributes(
        context, p, h, kEntryLen,
        [](int32_t id, wire::ByteReader& e, SOGLayerInfo& l) {
            const uint8_t frameHiden = e.get8(8);
            logging::info("SOGLayerInfoData: layerId={}, frameHiden={}", id, frameHiden);
            // Hiding does more than set the hidden bit: the layer is also closed, its resource
            // bits are cleared and its capacity drops to 1. The old capacity is not kept, so
            // showing the layer later does not bring it back.
            if (frameHiden != 0) {
                l.flag |= kLayerFlagClosed;
                l.status &= ~kLayerResourceBits;
                l.layerCapacity = 1;
            }
            // Showing clears the hidden bit only: the layer stays invalid
            // until a command writes its whole flag byte.
            l.flag = (l.flag & ~kLayerFlagHidden) | ((frameHiden & 1) ? kLayerFlagHidden : 0);
        },
        [&](const SOGLayerInfo&, const SOGLayerInfo& l, wire::ByteReader& e) {
            if (l.sourceType == EOGLayerSourceType_Video) changes.video = true;
            // The entry is read a second time by offset, because the record alone does not tell a
            // hide from a show here.
            if (e.get8(8) == 0) return;
            COutputGroup& g = *context.model().getOutputGroup(h.groupIdx);
            if (l.sourceType == EOGLayerSourceType_Subtitle || l.sourceType == EOGLayerSourceType_Logo) {
                bool changed = false;
                // Each item just disabled becomes the current one in turn, so the last of the list
                // stays: 2 and then 4 leave 4 as current.
                for (uint8_t osd : disableEnabledOsds(g, osdKind(l.sourceType), changed)) {
                    if (l.sourceType == EOGLayerSourceType_Subtitle) {
                        g.setCurSubtitleId(osd);
                    } else {
                        g.setCurLogoId(osd);
                    }
                }
                // The conditional yields the note itself, not a copy, so the assignment sets the
                // one for this kind. It is set only when an item was really switched off.
                if (changed) (l.sourceType == EOGLayerSourceType_Subtitle ? changes.subtitle : changes.logo) = true;
            } else if (l.sourceType == EOGLayerSourceType_BackgroundImage) {
                uint8_t hidden = 0;
                // Without a shown image there is nothing to report, so hiding a background layer
                // alone does not always lead to a finish.
                if (g.hideShownBackgroundImage(hidden)) changes.background = true;
                g.setCurrentBackgroundImageId(hidden);
            }
        });
    if (group == nullptr || !anySource(changes)) return;
    // Hiding and showing pass false, so the capacity is not judged here even for video layers,
    // unlike in the source command.
    finishLayerChange(c, context.model(), *group, sourceFinish(changes, false));
}

// Stores a new capacity, one byte at entry byte 8, without a range check at this point. Layers of
// other source types keep the new value too, but they cause no finish.
void run102717(CCommandCall& c) {
    ICommandContext& context = c.context;
    constexpr size_t kEntryLen = 12;
    const std::vector<uint8_t>& p = c.p;
    const SLayerListHeader h = readLayerListHeader(p);
    logListHeader(c.name(), h);
    SLayerChanges changes;
    COutputGroup* group = walkAttributes(
        context, p, h, kEntryLen,
        [](int32_t id, wire::ByteReader& e, SOGLayerInfo& l) {
            const uint8_t capacity = e.get8(8);
            logging::info("SOGLayerInfoData: layerId={}, layerCapacity={}", id, capacity);
            l.layerCapacity = capacity;
        },
        [&](const SOGLayerInfo&, const SOGLayerInfo& l, wire::ByteReader&) {
            // Only an input video's capacity reaches the FPGA.
            if (l.sourceType == EOGLayerSourceType_Video) changes.video = true;
        });
    // Only the video note is kept, so it alone decides whether there is anything to finish.
    if (group == nullptr || !changes.video) return;
    SLayerFinish finish;
    finish.ids = {23, 28};
    // A capacity change asks for all three follow-ups without a condition, as a video layer is
    // known to have changed by now.
    finish.judgeCapacity = true;
    finish.rebuildBackupMap = true;
    finish.vsync = true;
    finishLayerChange(c, context.model(), *group, finish);
}

}  // namespace

// The rows take the whole payload because its length varies with the number of entries; each
// handler works out the entries from the list header.
std::span<const SCommandRow> layerAttributeRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x102712, .payloadLen = kWholePayload, .handler = run102712},
        {.number = 0x102714, .payloadLen = kWholePayload, .handler = run102714},
        {.number = 0x102715, .payloadLen = kWholePayload, .handler = run102715},
        {.number = 0x102716, .payloadLen = kWholePayload, .handler = run102716},
        {.number = 0x102717, .payloadLen = kWholePayload, .handler = run102717},
    };
    return kRows;
}
