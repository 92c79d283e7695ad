/*
 * Gates, change notices and job posting for picture commands; the busy kinds tested by the gates
 * are work states kept in the device, and postPictureJob sets the kind its caller names.
 */
#include "commands/output_group/OsdItemSupport.h"

#include "platform/Log.h"

#include "core/workers/Worker.h"
#include "model/state/DeviceWorkStatus.h"

namespace osdcmd {

namespace {
constexpr uint32_t kBackgroundImageItems = 1;
}  // namespace

// Needs a payload of at least one byte.
bool groupMissing(CCommandCall& c) { return c.group(c.p[0]) == nullptr; }

bool subtitleJobBusy(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_SubtitleOsd); }

bool logoLoadBusy(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_LogoOsd); }

void osdItemChanged(CCommandCall& c, uint8_t group, uint8_t id, const DataBlockCodes& codes) {
    if (codes.empty()) {
        c.groupChanged(group, {});  // the saves alone
        return;
    }
    c.presetSceneChanged(group, id, codes);
}

void backgroundImageChanged(CCommandCall& c, uint8_t group, uint8_t id, const DataBlockCodes& codes) {
    c.groupItemsChanged(group, kBackgroundImageItems, codes, {id});
}

void postPictureJob(CCommandCall& c, const std::shared_ptr<CBaseEvent>& job, int32_t busyKind) {
    // Set before posting: a fast job could otherwise finish and clear the kind first, leaving it
    // marked busy afterwards.
    c.context.setBusy(busyKind, true);
    if (c.context.runJob(job)) return;
    logging::error("{}: picture job not posted", c.name());
    c.context.setBusy(busyKind, false);
}

}  // namespace osdcmd
