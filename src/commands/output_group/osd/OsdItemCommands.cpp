// OSD items and logos of a group: name, scroll, position lock, opacity,
// clearing an item's resource and giving a logo its picture from the image
// library (the OSD job loads and sends it). Four commands only log what
// they were sent. Refusals answer 10 (group missing, a text item given a
// picture) or 13 (an OSD job running); a logo picture answers 0.
// Rows 0x103003, 0x103004, 0x103006-0x103008, 0x10300a, 0x10300b, 0x103010,
// 0x103020, 0x103021.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/Log.h"

#include "commands/output_group/OsdItemSupport.h"
#include "media/OsdHandle.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/ImageLibInfo.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

// The name fills bytes 5 to 36, so it ends exactly where the 37-byte payload of row 0x103003 ends.
// Change the offset or the length only together with that row's payloadLen.
constexpr size_t kOsdNameAt = 5;
constexpr size_t kOsdNameLen = 32;

// The block an item of this type is reported in; none for other types.
DataBlockCodes osdItemCodes(uint8_t type) {
    if (type == EOGOsdType_Subtitle) return {DB_OGOsd};
    if (type == EOGOsdType_Logo) return {DB_OGLOGOInfo};
    // Callers pass the empty set on to osdItemChanged without testing it, so an unlisted type does
    // not stop a command.
    return {};
}

const SRefusal k103003Refusals[] = {
    kRefuseWhileStoredHeld,
    {osdcmd::groupMissing, kStatusInvalid, "CHostToArmFrame103003 SSetOGOsdName: invalid param!"},
};

// The action log and the handler both cut the name here, so the logged text is the text that gets
// stored. The payload must hold at least 5 bytes, because subspan does not check its offset.
std::string osdItemName(const CCommandCall& c) { return fixedText(std::span(c.p).subspan(kOsdNameAt), kOsdNameLen); }

void logSubtitleName(CCommandCall& c) {
    logging::info("CHostToArmFrame103003 SSetOGSubtitleName: groupIdx={},id={},name={}", c.p[0], c.p[1],
                  osdItemName(c));
}

void renameOsdItem(CCommandCall& c) {
    const uint8_t groupIdx = c.p[0];
    const uint8_t id = c.p[1];
    const std::string name = osdItemName(c);
    COutputGroup* group = c.group(groupIdx);
    // The group's own item decides: when setOsdName returns false, the linked canvas is not
    // renamed either and nothing is reported.
    if (group == nullptr || !group->osd().setOsdName(id, name)) return;
    if (COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports())) {
        partner->osd().setOsdName(id, name);
        osdcmd::osdItemChanged(c, partner->identity().getGroupIdx(), id, {DB_OGOsd});
    }
    osdcmd::osdItemChanged(c, groupIdx, id, {DB_OGOsd});
}

void logOsdDisplayPos(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    logging::info("CHostToArmFrame103004 SSetOGSubtitleDisplayPos: groupIdx={}, id={}, x={}, y={}", c.p[0], c.p[1],
                  r.get16(5), r.get16(7));
    c.group(c.p[0]);  // looked up, never used
}

void logOsdDelete(CCommandCall& c) {
    logging::info("CHostToArmFrame103006 SDeleteOGOsd: groupIdx={}, id={}", c.p[0], c.p[1]);
}

void logOsdClear(CCommandCall& c) { logging::info("CHostToArmFrame103007 SClearOGOsd: groupIdx={}", c.p[0]); }

void logSubtitleDelete(CCommandCall& c) {
    logging::info("CHostToArmFrame10300a SDeleteOGSubtitle: groupIdx={}, idx={}, enable={}", c.p[0], c.p[1], c.p[5]);
}

void setSubtitleScroll(CCommandCall& c) {
    const uint8_t groupIdx = c.p[0];
    const uint8_t id = c.p[1];
    const uint8_t enableScroll = c.p[5];
    // Any non-zero byte is stored as 1, while the log line below prints the raw byte: a sent 2 is
    // logged as 2 and stored as 1.
    const uint8_t direction = c.p[6] != 0 ? 1 : 0;
    // Read unsigned and logged that way, but stored signed: bytes of 0xFFFFFFFF are logged as
    // 4294967295 and reach setOsdScroll as -1.
    const uint32_t speed = c.reader().get32(7);
    logging::info("CHostToArmFrame103008 SSetOGSubtitleScroll: groupIdx={}, id={}, enableScroll={}, scrollSpeed={}, "
                  "textDirection={}",
                  groupIdx, id, enableScroll, speed, c.p[6]);
    COutputGroup* group = c.group(groupIdx);
    if (group == nullptr || !group->osd().setOsdScroll(id, enableScroll, direction, static_cast<int32_t>(speed))) return;
    // The parameter writes below name a group and a block but no item, so this item is made the
    // current subtitle before them.
    group->osd().setCurSubtitleId(id);
    // The copy is skipped in bypass and while a preview port shows a scene.
    COutputGroup* copy = c.modelView().mirrorToLinkedCanvas(groupIdx);
    // The enabled state of this group's item decides for both canvases; the copy's own state is
    // not asked. A disabled item is still stored and reported, but no subtitle parameters are
    // written for it.
    if (group->osd().isOsdEnabled(id)) {
        c.writeGroupParams(group, {EFpgaParamBlock::SubtitleParam});
        if (copy != nullptr) c.writeGroupParams(copy, {EFpgaParamBlock::SubtitleParam});
    }
    if (copy != nullptr) osdcmd::osdItemChanged(c, copy->identity().getGroupIdx(), id, {DB_OGOsd});
    osdcmd::osdItemChanged(c, groupIdx, id, {DB_OGOsd});
}

// Works on the addressed group alone, with no linked canvas and no FPGA write. The type byte is
// not checked against the stored item; it only picks the block to report.
void lockOsdPosition(CCommandCall& c) {
    const uint8_t groupIdx = c.p[0];
    const uint8_t id = c.p[1];
    const uint8_t type = c.p[2];
    logging::info("CHostToArmFrame10300b SSetOGSubtitlePosLock: groupIdx={},id={},lock={}", groupIdx, id, c.p[5]);
    COutputGroup* group = c.group(groupIdx);
    if (group != nullptr && group->osd().setOsdPosLock(id, c.p[5])) {
        osdcmd::osdItemChanged(c, groupIdx, id, osdItemCodes(type));
    }
}

void changeOsdOpacity(CCommandCall& c) {
    const uint8_t groupIdx = c.p[0];
    const uint8_t id = c.p[1];
    const uint8_t type = c.p[2];
    const uint8_t opacity = c.p[5];
    logging::info("{} SSetOSDOpacity: groupIdx={}, id={}, osdType={}, opacity={}", c.name(), groupIdx, id, type,
                  opacity);
    COutputGroup* group = c.group(groupIdx);
    // Here the type goes to the model along with the id, and a false result leaves both the report
    // and the FPGA write undone.
    if (group == nullptr || !group->osd().setOsdOpacity(id, type, opacity)) return;
    osdcmd::osdItemChanged(c, groupIdx, id, osdItemCodes(type));
    // Written whether or not the item is enabled, unlike the scroll parameters, and for this group
    // only.
    c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::LayerAlpha}, {groupIdx}, 0});
}

// Clearing waits for both kinds of job, whatever type the host names, while giving a logo its
// picture is refused only for a running logo load.
bool subtitleOrLogoBusy(CCommandCall& c) { return osdcmd::subtitleJobBusy(c) || osdcmd::logoLoadBusy(c); }

const SRefusal k103020Refusals[] = {
    kRefuseWhileStoredHeld,
    {osdcmd::groupMissing, kStatusInvalid, "CHostToArmFrame103020 SDeleteSubtileAndLogoResource: invalid param!"},
    {subtitleOrLogoBusy, kStatusBusy, "CHostToArmFrame103020 SDeleteSubtileAndLogoResource: busy!"},
};

// Puts the item back to its defaults in one group; a shown item also takes
// its resource off the layers and out of the FPGA.
void clearOsdResource(CCommandCall& c, COutputGroup& group, uint8_t id, uint8_t type) {
    // Must be read before the reset, which puts the item back to its defaults; asked afterwards, a
    // shown item could pass for a hidden one and its resource would stay on the layers.
    const bool wasEnabled = group.osd().isOsdEnabled(id);
    if (!group.osd().resetOsdInfo(id)) return;
    const uint8_t groupIdx = group.identity().getGroupIdx();
    // Stays empty for a type that is neither subtitle nor logo. The layers are then still cleared
    // and reported for a shown item, but the FPGA write is skipped.
    FpgaParamBlockSet ids;
    if (type == EOGOsdType_Subtitle) {
        ids = {EFpgaParamBlock::SubtitleParam};
        group.osd().setCurSubtitleId(id);
    } else if (type == EOGOsdType_Logo) {
        ids = {EFpgaParamBlock::LogoParam};
        group.osd().setCurLogoId(id);
    }
    if (wasEnabled) {
        // This call is given no item id, so it has to follow the reset that takes the resource
        // away from the item.
        group.layers().clearInvalidLayerResources();
        if (!ids.empty()) c.context.writeFpgaParams(SFpgaParamWrite{ids, {groupIdx}, 0});
        c.groupChanged(groupIdx, {DB_OGLayerInfo});
    }
    // Reported for a hidden item too, since its stored entry has changed even though nothing on
    // the layers has.
    osdcmd::osdItemChanged(c, groupIdx, id, osdItemCodes(type));
}

void logOsdItemDelete(CCommandCall& c) {
    logging::info("{} SDeleteSubtileAndLogoResource: groupIdx={}, id={}", c.name(), c.p[0], c.p[1]);
}

void clearOsdItemResource(CCommandCall& c) {
    const uint8_t id = c.p[1];
    const uint8_t type = c.p[2];
    COutputGroup* group = c.group(c.p[0]);
    if (group == nullptr) return;
    COutputGroup* partner = doubleCanvasPartner(c.groups(), group->ports());
    clearOsdResource(c, *group, id, type);
    // Each canvas goes by its own enabled state, so an item shown on only one of them causes layer
    // and FPGA work there alone. A failed reset on the first does not keep the second from being
    // cleared.
    if (partner != nullptr) clearOsdResource(c, *partner, id, type);
}

// Goes by the type byte the host sent, not by the type of the stored item.
bool textGivenPicture(CCommandCall& c) { return c.p[2] == 0; }

// The busy test comes before the group lookup.
const SRefusal k103021Refusals[] = {
    kRefuseWhileStoredHeld,
    {osdcmd::logoLoadBusy, kStatusBusy, "CHostToArmFrame103021: Osd is busy!"},
    {osdcmd::groupMissing, kStatusInvalid, "og is non-existent"},
    {textGivenPicture, kStatusInvalid, "text has not image resource"},
};

void logLogoLoad(CCommandCall& c) {
    logging::info("{} load osd logo resource groupIdx:{}, id:{}, type:{}, citedId:{}", c.name(), c.p[0], c.p[1], c.p[2],
                  static_cast<int32_t>(c.reader().get32(8)));
}

// Only checks and posts: nothing in the model is changed here. If the item is not found or
// wouldCite declines the picture, no job is posted.
void loadLogoPicture(CCommandCall& c) {
    const uint8_t groupIdx = c.p[0];
    const uint8_t id = c.p[1];
    const auto citedId = static_cast<int32_t>(c.reader().get32(8));
    COutputGroup* group = c.group(groupIdx);
    SOGOsdInfo item;
    if (group == nullptr || !group->osd().getOsdInfo(id, item) || !item.wouldCite(citedId)) return;
    // The job cites the picture, with its size when the library holds it,
    // once the picture is cut: one that does not load leaves the item as it was.
    COsdHandle::SLogoCitation citation{citedId, std::nullopt};
    SImageLibImageInfo picture;
    // A picture the library does not hold is no reason to stop: pictureSize stays empty and the
    // job is posted all the same.
    if (c.deviceRecord().getImageLibInfo().getImageInfo(citedId, picture)) {
        citation.pictureSize = std::make_pair(picture.width, picture.height);
    }
    auto job = std::make_shared<COsdHandle>(c.modelView().mediaView(), COsdHandle::kOpLoadLogo, groupIdx, id,
                                            std::set<uint8_t>{}, c.requestId(), &c.request(), nullptr);
    // The citation has to be in place before the job is posted, because from then on the job may
    // run.
    job->setCitation(citation);
    osdcmd::postPictureJob(c, job, job->busyKind());
}

}  // namespace

// Each payloadLen covers the highest byte its functions read: the scroll speed takes bytes 7 to 10
// of 11, the logo's citedId bytes 8 to 11 of 12. Reading further into a payload means raising its
// row's length as well.
std::span<const SCommandRow> osdItemRows() {
    // Static because the returned span only points at the rows; a local array would be gone once
    // the function returns.
    static const SCommandRow kRows[] = {
        {.number = 0x103003,
         .payloadLen = 37,
         .actionLog = logSubtitleName,
         .refusals = k103003Refusals,
         .handler = renameOsdItem,
         .dump = EDump::None},
        {.number = 0x103004, .payloadLen = 9, .handler = logOsdDisplayPos, .dump = EDump::None},
        {.number = 0x103006, .payloadLen = 5, .handler = logOsdDelete, .dump = EDump::None},
        {.number = 0x103007, .payloadLen = 5, .handler = logOsdClear, .dump = EDump::None},
        {.number = 0x103008, .payloadLen = 11, .refusals = kStoredHeldRefusals, .handler = setSubtitleScroll, .dump = EDump::None},
        {.number = 0x10300a, .payloadLen = 6, .handler = logSubtitleDelete, .dump = EDump::None},
        {.number = 0x10300b, .payloadLen = 6, .refusals = kStoredHeldRefusals, .handler = lockOsdPosition, .dump = EDump::None},
        {.number = 0x103010, .payloadLen = 6, .refusals = kStoredHeldRefusals, .handler = changeOsdOpacity, .dump = EDump::None},
        {.number = 0x103020,
         .payloadLen = 5,
         .actionLog = logOsdItemDelete,
         .refusals = k103020Refusals,
         .handler = clearOsdItemResource,
         .dump = EDump::None},
        {.number = 0x103021,
         .payloadLen = 12,
         .answer = EAnswer::Immediate,
         .actionLog = logLogoLoad,
         .refusals = k103021Refusals,
         .handler = loadLogoPicture,
         .dump = EDump::None},
    };
    return kRows;
}
