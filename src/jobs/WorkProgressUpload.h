#pragma once
// The upload of a work kind's progress record (DB_DeviceOtherProcessInfo):
// a work-progress request, so that the block the hosts get names the kind
// (and, for the EDID job, the video it sets). Any thread (a value).

#include <cstdint>

#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"

inline SUploadRequest workProgressUpload(int32_t kind, const SReplyTarget& origin) {
    return withReply(
        {.kind = EUploadKind::WorkProgress, .codes = {DB_DeviceOtherProcessInfo}, .item = static_cast<uint32_t>(kind)},
        origin);
}
