// Flash operations and firmware upgrades: 0x9E01 to 0x9E07 pass one flash
// operation for a chip of a sub-board to the FPGA; 0xA101 copies an upgrade
// file from the USB disk, 0xA102 starts the upgrade of the chips selected,
// 0xA104 hands the whole-board image to the update service. None answers;
// the upgrade service reports through its uploads. Main loop thread.
// Rows 0x009E01 to 0x009E07, 0x00A101, 0x00A102, 0x00A104.

#include "commands/device/DeviceTables.h"

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "model/state/DeviceWorkStatus.h"
#include "util/Wire.h"

namespace {

constexpr size_t kFlashDataAt = 54;
constexpr uint16_t kFlashDataRoom = 1032;
constexpr size_t kChipEntryLen = 6;

// One flash operation; the operation is the frame's sub-command.
void passFlashOperation(CCommandCall& c, uint8_t operation) {
    wire::ByteReader r = c.reader();
    const uint16_t slot = r.get16(0);
    const uint8_t boardType = r.get8(2);
    const uint16_t dataLen = r.get16(52);
    if (boardType == 0) return;
    const size_t carried = c.received() > kFlashDataAt ? c.received() - kFlashDataAt : 0;
    // Data the frame does not carry are never sent, not even as zeros.
    if (dataLen > kFlashDataRoom || dataLen > carried) {
        logging::error("{}: {} data bytes announced, {} carried, nothing sent", c.name(), dataLen, carried);
        return;
    }
    const uint8_t* data = c.p.data() + kFlashDataAt;
    c.context.flashOperation(SFlashOperation{.slot = slot,
                                             .boardType = boardType,
                                             .operation = operation,
                                             .operand = r.get8(12),
                                             .values = {r.get32(16), r.get32(24), r.get32(32)},
                                             .data = std::vector<uint8_t>(data, data + dataLen)});
}

template <uint8_t Operation>
void passFlashOperationRow(CCommandCall& c) {
    passFlashOperation(c, Operation);
}

bool upgradeRunning(CCommandCall& c) {
    return c.workBusy(EDeviceWorkStatus_FwUpgrade) ||
           c.modelView().upgradeRunning();
}
bool fileImportRunning(CCommandCall& c) { return c.workBusy(EDeviceWorkStatus_FileCopyOrBackupIo); }

// A copy or a start while another runs would clear or replace what it
// reports; a board image handed over during a copy would be half written.
const SRefusal kUpgradeRefusals[] = {
    {fileImportRunning, kNoStatus, "The device is undergoing import file operations"},
    {upgradeRunning, kNoStatus, "some chips is upgrading!!!"},
};

SUpgradeFileRequest upgradeFileRequest(CCommandCall& c, SUpgradeFileRequest::EOp op) {
    SUpgradeFileRequest request;
    request.op = op;
    request.reply = c.replyTarget();
    return request;
}

void copyUpgradeFile(CCommandCall& c) {
    SUpgradeFileRequest request = upgradeFileRequest(c, SUpgradeFileRequest::EOp::CopyFromUDisk);
    request.fileIndex = c.reader().get16(0);
    request.isImage = c.p[2] != 0;
    c.context.upgradeFiles(request);
}

void startChipUpgrade(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t chipCount = r.get8(1);
    SUpgradeFileRequest request = upgradeFileRequest(c, SUpgradeFileRequest::EOp::StartUpgrade);
    // Entries the frame cut short read as zeros.
    for (size_t i = 0; i < chipCount; ++i) {
        const size_t at = 3 + i * kChipEntryLen;
        request.chips.push_back({r.get16(at), r.get8(at + 2), r.get8(at + 3), r.get8(at + 4), r.get8(at + 5)});
    }
    c.context.upgradeFiles(request);
}

void upgradeBoardImage(CCommandCall& c) {
    c.context.upgradeFiles(upgradeFileRequest(c, SUpgradeFileRequest::EOp::UpgradeRkImg));
}

}  // namespace

std::span<const SCommandRow> flashRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x009e01, .payloadLen = 1086, .handler = passFlashOperationRow<1>, .dump = EDump::None},
        {.number = 0x009e02, .payloadLen = 1086, .handler = passFlashOperationRow<2>, .dump = EDump::None},
        {.number = 0x009e03, .payloadLen = 1086, .handler = passFlashOperationRow<3>, .dump = EDump::None},
        {.number = 0x009e04, .payloadLen = 1086, .handler = passFlashOperationRow<4>, .dump = EDump::None},
        {.number = 0x009e05, .payloadLen = 1086, .handler = passFlashOperationRow<5>, .dump = EDump::None},
        {.number = 0x009e06, .payloadLen = 1086, .handler = passFlashOperationRow<6>, .dump = EDump::None},
        {.number = 0x009e07, .payloadLen = 1086, .handler = passFlashOperationRow<7>, .dump = EDump::None},
        {.number = 0x00a101, .payloadLen = 3, .refusals = kUpgradeRefusals, .handler = copyUpgradeFile, .dump = EDump::None},
        {.number = 0x00a102,
         .payloadLen = kWholePayload,
         .refusals = kUpgradeRefusals,
         .handler = startChipUpgrade,
         .dump = EDump::None},
        {.number = 0x00a104, .refusals = kUpgradeRefusals, .handler = upgradeBoardImage, .dump = EDump::None},
    };
    return kRows;
}
