// The receiving-card parameter files kept in the device: 0x8601 imports them
// from the USB disk, 0x8602 sends one to the receiving cards, 0x8603 has them
// store one, 0x8604 deletes one. The receiving-card file service does the
// work on threads of its own; none of these answers. Main loop thread.
// Rows 0x008601 to 0x008604.

#include "commands/device/DeviceTables.h"

#include "commands/base/CommandContext.h"

namespace {

// The file service looks the id up itself: a delete of an id it does not
// hold still refreshes the hosts' lists.
void importRcvFiles(CCommandCall& c) { c.context.rcvFiles({.op = SRcvFileRequest::EOp::Import}); }
void requestRcvFile(CCommandCall& c, SRcvFileRequest::EOp op) {
    c.context.rcvFiles({.op = op, .fileId = c.reader().get16(0)});
}
void sendRcvFile(CCommandCall& c) { requestRcvFile(c, SRcvFileRequest::EOp::Send); }
void saveRcvFile(CCommandCall& c) { requestRcvFile(c, SRcvFileRequest::EOp::Save); }
void deleteRcvFile(CCommandCall& c) { requestRcvFile(c, SRcvFileRequest::EOp::Delete); }

}  // namespace

std::span<const SCommandRow> rcvFileRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x008601, .handler = importRcvFiles, .dump = EDump::None},
        {.number = 0x008602, .payloadLen = 2, .handler = sendRcvFile, .dump = EDump::None},
        {.number = 0x008603, .payloadLen = 2, .handler = saveRcvFile, .dump = EDump::None},
        {.number = 0x008604, .payloadLen = 2, .handler = deleteRcvFile, .dump = EDump::None},
    };
    return kRows;
}
