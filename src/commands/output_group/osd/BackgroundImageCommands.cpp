// Background images of a group: creating and recolouring solid-colour
// images, pointing an image at an image-library picture (the background job
// loads and sends it), and clearing an image. Four commands only log what
// they were sent. Refusals answer 10 (group missing), 12 (no free image id)
// or 13 (a background job running); a picture answers 0.
// Rows 0x104003, 0x104006-0x104008, 0x10400d, 0x10400e, 0x104010.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <memory>
#include <vector>

#include "platform/Log.h"

#include "commands/output_group/OsdItemSupport.h"
#include "media/BackgroundImageHandle.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceWorkStatus.h"
#include "model/state/ResourceUsage.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr size_t kImageNameAt = 8;
constexpr size_t kImageNameLen = 32;

void logBackgroundImageFlag(CCommandCall& c) {
    logging::info("CHostToArmFrame104003, groupIdx:{}, imageId:{}, flag:{}", c.p[0], c.p[1], c.p[5]);
}

void logBackgroundImageId(CCommandCall& c) { logging::info("CHostToArmFrame104006, groupIdx:{}, imageId:{}", c.p[0], c.p[1]); }

void logBackgroundImageGroup(CCommandCall& c) { logging::info("CHostToArmFrame104007, groupIdx:{}", c.p[0]); }

// The group's master switch is not changed.
void logBackgroundMasterSwitch(CCommandCall& c) { logging::info("CHostToArmFrame10400d, groupIdx:{}, mastSwitch:{}", c.p[0], c.p[4]); }

// The group, then its linked canvas when the group has one.
std::vector<COutputGroup*> imageGroups(COutputGroupListView list, COutputGroup& group) {
    std::vector<COutputGroup*> groups = {&group};
    if (COutputGroup* partner = doubleCanvasPartner(list, group.ports())) groups.push_back(partner);
    return groups;
}

void writeBackgroundParams(CCommandCall& c, uint8_t groupIdx) {
    c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::BackgroundParam}, {groupIdx}, 0});
}

const SRefusal k104008Refusals[] = {
    kRefuseWhileStoredHeld,
    {osdcmd::groupMissing, kStatusInvalid, "CHostToArmFrame104008 SDeleteBGImageResource: invalid param!"},
};

void logBackgroundDelete(CCommandCall& c) {
    logging::info("{} SDeleteBGImageResource: groupIdx={}, id={}", c.name(), c.p[0], c.p[1]);
}

void clearBackgroundImage(CCommandCall& c) {
    const uint8_t id = c.p[1];
    COutputGroup* group = c.group(c.p[0]);
    if (group == nullptr) return;
    for (COutputGroup* g : imageGroups(c.groups(), *group)) {
        const bool shown = g->osd().isBackgroundImageShown(id) != 0;
        if (!g->osd().resetBackgroundImage(id)) continue;
        const uint8_t groupIdx = g->identity().getGroupIdx();
        if (shown) {
            g->layers().clearInvalidLayerResources();
            g->osd().setCurrentBackgroundImageId(id);
            writeBackgroundParams(c, groupIdx);
            c.groupChanged(groupIdx, {DB_OGLayerInfo});
        }
        osdcmd::backgroundImageChanged(c, groupIdx, id, {DB_OGImage});
    }
}

void recountBackgroundUsage(CCommandCall& c, uint8_t id) {
    SPresetResourceItems items;
    items.flags = SPresetResourceItems::kBackground;
    items.backgroundId = id;
    carryOutModelEffects(c.context.modelEffects(), c.modelView().updatePresetResourceUsage(items, false));
}

void recolourImage(CCommandCall& c, const std::vector<COutputGroup*>& groups, uint8_t id) {
    bool recounted = false;
    for (COutputGroup* g : groups) {
        SOGImageInfo image;
        if (!g->osd().getBackgroundImage(id, image)) continue;
        image.type = EOGImageType_Color;
        image.fromImageLib = 0;
        image.citedId = 0;
        image.r = c.p[5];
        image.g = c.p[6];
        image.b = c.p[7];
        image.flag &= static_cast<uint8_t>(~kOsdFlagNoResource);
        if (!g->osd().setBackgroundImage(id, image)) continue;
        if (!recounted) {
            recountBackgroundUsage(c, id);
            recounted = true;
        }
        osdcmd::backgroundImageChanged(c, g->identity().getGroupIdx(), id, {DB_OGImage});
        uint8_t shownId = 0;
        if (g->osd().getShownBackgroundImageId(shownId)) {
            g->osd().setCurrentBackgroundImageId(shownId);
            writeBackgroundParams(c, g->identity().getGroupIdx());
        }
    }
}

void createImage(CCommandCall& c, const std::vector<COutputGroup*>& groups) {
    const int newId = groups.front()->osd().allocateBackgroundImageId();
    SOGImageInfo image;
    image.id = static_cast<uint8_t>(newId);
    image.name = fixedText(std::span(c.p).subspan(kImageNameAt), kImageNameLen);
    image.type = EOGImageType_Color;
    image.r = c.p[5];
    image.g = c.p[6];
    image.b = c.p[7];
    image.flag &= static_cast<uint8_t>(~kOsdFlagNoResource);
    bool recounted = false;
    for (COutputGroup* g : groups) {
        // A linked canvas whose list already holds the id keeps its own
        // entry: one list never holds an id twice.
        SOGImageInfo held;
        if (g->osd().getBackgroundImage(image.id, held)) {
            logging::error("{}: group {} already holds background image {}", c.name(), g->identity().getGroupIdx(), image.id);
            continue;
        }
        g->osd().addBackgroundImage(image);
        if (!recounted) {
            recountBackgroundUsage(c, image.id);
            recounted = true;
        }
        osdcmd::backgroundImageChanged(c, g->identity().getGroupIdx(), image.id, {DB_OGParamCnt, DB_OGImage});
    }
}

void logSolidColorImage(CCommandCall& c) {
    logging::info("CHostToArmFrame10400e, groupIdx:{}, flag:{}, id:{}, r:{}, g:{}, b:{}", c.p[0], c.p[1], c.p[2], c.p[5],
                  c.p[6], c.p[7]);
}

bool solidColorGroupMissing(CCommandCall& c) { return c.group(c.p[0]) == nullptr; }

// A new image (flag 0) needs a free id in the group's list.
bool noFreeImageId(CCommandCall& c) {
    COutputGroup* group = c.group(c.p[0]);
    return c.p[1] == 0 && imageGroups(c.groups(), *group).front()->osd().allocateBackgroundImageId() < 0;
}

const SRefusal k10400eRefusals[] = {
    kRefuseWhileStoredHeld,
    {solidColorGroupMissing, kNoStatus, nullptr, "the group is not there, unlogged"},
    {noFreeImageId, kStatusLimit, "create new background image id failed!"},
};

// New solid-colour image (flag 0) or a recolour of image `id`. The host
// learns a new id from the uploaded image list; only a full list is
// answered, as a refusal.
void setSolidColorImage(CCommandCall& c) {
    const std::vector<COutputGroup*> groups = imageGroups(c.groups(), *c.group(c.p[0]));
    if (c.p[1] != 0) return recolourImage(c, groups, c.p[2]);
    createImage(c, groups);
}

bool backgroundJobBusy(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_BkgImage); }

// The busy test comes before the group lookup.
const SRefusal k104010Refusals[] = {
    kRefuseWhileStoredHeld,
    {backgroundJobBusy, kStatusBusy, "CHostToArmFrame104010: BackgroundImage is busy!"},
    {osdcmd::groupMissing, kStatusInvalid, "og is non-existent"},
};

void logBackgroundLoad(CCommandCall& c) {
    logging::info("{} load backgroup image resource groupIdx:{}, id:{}, citedId:{}", c.name(), c.p[0], c.p[1],
                  static_cast<int32_t>(c.reader().get32(8)));
}

void loadBackgroundPicture(CCommandCall& c) {
    const uint8_t groupIdx = c.p[0];
    const uint8_t id = c.p[1];
    const auto citedId = static_cast<int32_t>(c.reader().get32(8));
    COutputGroup* group = c.group(groupIdx);
    SOGImageInfo image;
    if (group == nullptr || !group->osd().getBackgroundImage(id, image) || !image.wouldCite(citedId)) return;
    // The job cites the picture (here and on the linked canvas) once it is
    // cut: a picture that does not load leaves the entry as it was.
    auto job = std::make_shared<CBackgroundImageHandle>(c.modelView().mediaView(), CBackgroundImageHandle::kOpLoad,
                                                        groupIdx, id, c.requestId(), &c.request());
    job->setCitedId(citedId);
    osdcmd::postPictureJob(c, job, EDeviceWorkStatus_BkgImage);
}

}  // namespace

std::span<const SCommandRow> backgroundImageRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x104003, .payloadLen = 6, .handler = logBackgroundImageFlag},
        {.number = 0x104006, .payloadLen = 5, .handler = logBackgroundImageId},
        {.number = 0x104007, .payloadLen = 5, .handler = logBackgroundImageGroup},
        {.number = 0x104008,
         .payloadLen = 5,
         .actionLog = logBackgroundDelete,
         .refusals = k104008Refusals,
         .handler = clearBackgroundImage,
         .dump = EDump::None},
        {.number = 0x10400d, .payloadLen = 5, .handler = logBackgroundMasterSwitch, .dump = EDump::None},
        {.number = 0x10400e, .payloadLen = 40, .actionLog = logSolidColorImage, .refusals = k10400eRefusals, .handler = setSolidColorImage, .dump = EDump::None},
        {.number = 0x104010,
         .payloadLen = 12,
         .answer = EAnswer::Immediate,
         .actionLog = logBackgroundLoad,
         .refusals = k104010Refusals,
         .handler = loadBackgroundPicture,
         .dump = EDump::None},
    };
    return kRows;
}
