#include "commands/device/FactoryResetCommands.h"
#include "commands/device/DeviceTables.h"

#include <cstring>
#include <memory>

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "fpga/FpgaParamIds.h"
#include "model/ModelServices.h"
#include "core/workers/WholeStateLane.h"
#include "model/state/DeviceWorkStatus.h"
#include "jobs/ProcessInfoHandle.h"
#include "model/state/ResourceUsage.h"
#include "util/Wire.h"

namespace {

SProcessInfoParam jobParam(CCommandCall& c, const SFactoryResetFlags& keep) {
    SProcessInfoParam param;
    param.reply = c.replyTarget();
    param.resetNetwork = keep.bSaveIp ? 0 : 1;
    param.bSaveLayout = keep.bSaveLayout ? 1 : 0;
    param.bSaveUserInfo = keep.bSaveUserInfo ? 1 : 0;
    return param;
}

bool resetRunning(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_FactoryReset); }

// A second reset while the first one's job runs would reset the model and
// rewrite the FPGA under it.
// A reset while the stored settings are held back would be undone when
// they load: refused, and the job (whose progress would report it done)
// never starts.
const SRefusal kResetRefusals[] = {{storedSettingsHeld, kNoStatus, kStoredSettingsHeldLog},
                                   {resetRunning, kNoStatus, "The device is undergoing reset factory operations"}};

void logFactoryReset(CCommandCall& c) {
    const SFactoryResetFlags keep = SFactoryResetFlags::fromWord(c.reader().get16(0));
    logging::info("{}: bSaveIp={}, bSaveLayout={}, bSaveEdid={}, bSaveUserInfo={}, bSaveImageLib={}", c.name(),
                 int{keep.bSaveIp}, int{keep.bSaveLayout}, int{keep.bSaveEdid}, int{keep.bSaveUserInfo},
                 int{keep.bSaveImageLib});
}

void factoryReset(CCommandCall& c) {
    const SFactoryResetFlags keep = SFactoryResetFlags::fromWord(c.reader().get16(0));
    ICommandContext& context = c.context;
    ICommandsModelView& model = c.modelView();
    // A reset changes the whole stored state: it takes the one lane of such
    // work, or is refused while an import, a restore, a backup or a load runs.
    CWholeStateLane& lane = model.wholeStateLane();
    CWholeStateLane::Ticket ticket = lane.tryEnter(CWholeStateLane::EWork::FactoryReset);
    if (!ticket) {
        logging::error("{}: {} is running, the factory reset is refused", c.name(),
                       CWholeStateLane::nameOf(lane.holder()));
        return;
    }
    context.setBusy(EDeviceWorkStatus_FactoryReset, true);
    auto job = std::make_shared<CProcessInfoHandle>();
    CProcessInfoHandle* handle = job.get();
    // The job holds itself only while its callback is stored in it; the
    // pool's reference keeps it alive while it runs.
    job->setCallback([handle] { handle->resertFactorySettingInfo(); }, jobParam(c, keep));
    job->holdWholeStateTicket(std::move(ticket));
    if (!context.runJob(job)) {
        // Without its job the reset would never be saved: change nothing.
        logging::error("{}: the factory reset job was not queued", c.name());
        context.setBusy(EDeviceWorkStatus_FactoryReset, false);
        return;
    }
    carryOutModelEffects(context.modelEffects(), model.resetDeviceParams(keep.bSaveIp, keep.bSaveLayout, keep.bSaveEdid,
                                                                         keep.bSaveUserInfo, keep.bSaveImageLib));
    const FpgaParamBlockSet all = getAllParamIds();
    const std::vector<uint8_t> groups = c.groups().indices();
    if (!keep.bSaveImageLib) context.clearImageLib();
    context.writeFpgaParams(SFpgaParamWrite{all, groups, 0});
    // The reset presets use nothing any more: every preset's use of pictures
    // and subtitles is counted again, quietly (the job uploads everything).
    SPresetResourceItems recount;
    recount.flags = SPresetResourceItems::kAll | SPresetResourceItems::kPresets;
    carryOutModelEffects(context.modelEffects(), model.updatePresetResourceUsage(recount, false));
}

void writeWithoutBlocks(CCommandCall& c) { c.context.writeFpgaParams(SFpgaParamWrite{{}, c.groups().indices(), 0}); }

}  // namespace

// Rows 0x005100 (factory reset) and 0x005200 (parameter write without
// blocks, for every group).
std::span<const SCommandRow> factoryResetRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x005100,
         .payloadLen = 4,
         .actionLog = logFactoryReset,
         .refusals = kResetRefusals,
         .handler = factoryReset},
        {.number = 0x005200, .handler = writeWithoutBlocks, .dump = EDump::None},
    };
    return kRows;
}
