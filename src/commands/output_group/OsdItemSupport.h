#pragma once
// What the OSD item, subtitle and background-image commands share: the
// gates they refuse with, the pairings of an item's change, and the posting
// of the picture jobs with the busy kind each job keeps.

#include <cstdint>
#include <memory>

#include "commands/base/HostCommand.h"

class CBaseEvent;

namespace osdcmd {

// Payload byte 0 names no group.
bool groupMissing(CCommandCall& c);
bool subtitleJobBusy(CCommandCall& c);  // work kind 5
bool logoLoadBusy(CCommandCall& c);     // work kind 18

// An OSD item changed: the output boards and the group are saved, then the
// codes (none: the saves only) go up with the item id.
void osdItemChanged(CCommandCall& c, uint8_t group, uint8_t id, const DataBlockCodes& codes);
// A background image changed: the saves, then the codes of the group's
// images (item kind 1) with the image's id.
void backgroundImageChanged(CCommandCall& c, uint8_t group, uint8_t id, const DataBlockCodes& codes);

// Posts a picture job with its busy kind marked at once, so that a second
// command right behind this one is refused before the job has started; the
// kind is cleared again when the pool does not take the job (the job clears
// it when it ends).
void postPictureJob(CCommandCall& c, const std::shared_ptr<CBaseEvent>& job, int32_t busyKind);

}  // namespace osdcmd
