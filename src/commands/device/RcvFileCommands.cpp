#include "commands/device/RcvFileCommands.h"

#include <string>

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "model/state/RcvFileInfo.h"

namespace {

void importRcvFiles(CCommandCall& c) { c.context.rcvFiles({.op = SRcvFileRequest::EOp::Import}); }

// A file the device does not hold is logged with the service operation's name.
void requestRcvFile(CCommandCall& c, SRcvFileRequest::EOp op, const char* operation) {
    const uint16_t fileId = c.reader().get16(0);
    std::string name;
    if (!c.model().getRcvFileInfo().getRcvFileNameById(fileId, name)) {
        logging::error("{}: rcvfile {} not exist", operation, fileId);
        return;
    }
    c.context.rcvFiles({.op = op, .fileId = fileId});
}

void sendRcvFile(CCommandCall& c) { requestRcvFile(c, SRcvFileRequest::EOp::Send, "sendRecieveCardParamFile"); }
void saveRcvFile(CCommandCall& c) { requestRcvFile(c, SRcvFileRequest::EOp::Save, "saveRecieveCardParamFile"); }
void deleteRcvFile(CCommandCall& c) { requestRcvFile(c, SRcvFileRequest::EOp::Delete, "deleteRecieveCardParamFile"); }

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
