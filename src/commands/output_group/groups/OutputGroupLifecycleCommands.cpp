// Create, remove, rename and reorder output groups (screens). Only the
// create command answers; it sends its answer itself, before the new
// group's blocks are written.
// Rows 0x100c01, 0x100c02, 0x100c03, 0x100c04.

#include "commands/output_group/OutputGroupTables.h"
#include "commands/output_group/OutputGroupCommand.h"

#include <algorithm>
#include <memory>

#include "platform/Log.h"

#include "fpga/FpgaParamIds.h"
#include "media/BackgroundImageHandle.h"
#include "model/ModelServices.h"
#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Wire.h"

namespace {

constexpr uint16_t kNoGroupValue = 0xFFFF;
constexpr size_t kNameWidth = 64;

void createOutputGroup(CCommandCall& c) {
    ICommandContext& context = c.context;
    const std::vector<uint8_t>& p = c.p;
    wire::ByteReader r(p);
    const uint8_t screenType = r.get8(0);
    const uint32_t canvasWidth = r.get32(72);
    const uint32_t canvasHeight = r.get32(76);
    const uint8_t lineCnt = r.get8(82);
    const uint8_t columnCnt = r.get8(83);
    const std::span<const uint8_t> name(p.data() + 4, kNameWidth);
    logging::info("{}:SNewOg screenType={}, name={}, canvasWidth={}, canvasHeight={}, columnCnt={}, lineCnt={}",
                 c.name(), screenType, fixedText(name, kNameWidth), canvasWidth, canvasHeight, columnCnt,
                 lineCnt);

    ICommandsModelView& model = context.modelView();
    const std::vector<COutputGroup*> before = c.groups().all();
    COutputGroup* group = model.newGroup(screenType, 0);
    // With both indices taken the model hands back a group that was there
    // already: no group was made, and that one must stay untouched.
    if (group == nullptr || std::find(before.begin(), before.end(), group) != before.end()) {
        c.answerNow(kStatusLimit, kNoGroupValue);
        logging::error("cann't new outputGroup");
        return;
    }
    group->setName(reinterpret_cast<const char*>(name.data()), kNameWidth);
    group->ports().setOutputPortJoint(SOGOutputPortJoint{0, 0, lineCnt, columnCnt});
    group->ports().setCanvasSize(static_cast<int32_t>(canvasWidth), static_cast<int32_t>(canvasHeight));
    const uint8_t index = group->identity().getGroupIdx();
    // The answer leaves before the blocks of the new group are written.
    c.answerNow(kStatusDone, index);
    c.writeGroupParams(group, {EFpgaParamBlock::Vsync});
    c.groupAddedOrRemoved(index);
    c.uploadBlocks({DB_PreviewBoardSourceInfo, DB_PreviewBoardLayerInfo});
}

void removeOutputGroup(CCommandCall& c) {
    ICommandContext& context = c.context;
    const std::vector<uint8_t>& p = c.p;
    const uint8_t groupIdx = p[0];
    logging::info("{}: SDeleteOg groupIdx={}", c.name(), groupIdx);
    ICommandsModelView& model = context.modelView();
    COutputGroup* group = c.group(groupIdx);
    if (group == nullptr) return;

    auto job = std::make_shared<CBackgroundImageHandle>(c.modelView().mediaView(),
                                                        CBackgroundImageHandle::kOpGroupRemoved, groupIdx,
                                                        CBackgroundImageHandle::kNoImage, c.requestId(), &c.request());
    if (!context.runJob(job)) logging::error("{}: background image job not posted", c.name());
    // Cycling loads run on this (the main loop) thread too, so none is under
    // way while the group goes; paused until the group has left the list.
    context.pausePresetCycling();
    group->resetToDefault();  // closes any batch of the group
    group->ports().setVsyncFlag();
    c.writeGroupParams(group, getDeleteOGParamIds());
    carryOutModelEffects(context.modelEffects(), model.deleteGroup(groupIdx));
    // What its batch held goes with it: a group made later under its index
    // starts with an empty one.
    context.dropHeldGroupParams(groupIdx);
    context.writeFpgaParams(SFpgaParamWrite{getOutputPortAreaParamIds(), {}, 0});
    // The removed group is gone from the list: cycling rebuilds without it.
    context.resumePresetCycling();
    c.groupAddedOrRemoved(groupIdx);
}

void renameOutputGroup(CCommandCall& c) {
    const std::vector<uint8_t>& p = c.p;
    const uint8_t groupIdx = p[0];
    const std::span<const uint8_t> name(p.data() + 1, kNameWidth);
    logging::debug("{}: groupIdx={}, name={}", c.name(), groupIdx, fixedText(name, kNameWidth));
    COutputGroup* group = c.group(groupIdx);
    if (group == nullptr) return;
    if (group->setName(reinterpret_cast<const char*>(name.data()), kNameWidth)) {
        c.groupChanged(groupIdx, {DB_OGName});
    }
}

void moveGroupInList(CCommandCall& c) {
    const std::vector<uint8_t>& p = c.p;
    logging::debug("{}: srcOutputGroupIdx={}, destOutputGroupIdx={}", c.name(), p[0], p[1]);
    c.modelView().moveGroup(p[0], p[1]);
    c.allGroupsChanged();
}

}  // namespace

std::span<const SCommandRow> outputGroupLifecycleRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x100c01, .payloadLen = 84, .answer = EAnswer::Immediate, .refusals = kStoredHeldRefusals, .handler = createOutputGroup},
        {.number = 0x100c02, .payloadLen = 1, .refusals = kStoredHeldRefusals, .handler = removeOutputGroup},
        {.number = 0x100c03, .payloadLen = 65, .refusals = kStoredHeldRefusals, .handler = renameOutputGroup},
        {.number = 0x100c04, .payloadLen = 2, .refusals = kStoredHeldRefusals, .handler = moveGroupInList},
    };
    return kRows;
}
