// Input hot backup: pairs of a master input video and the backup video
// that stands in for it, each with its enable, and a global enable. Kept in
// the device record; every change is saved, uploaded and rewrites the hot
// backup blocks of every output group. Main loop thread.
// Rows 0x006a01 (add a pair: lowest free id, nothing when all are used),
// 0x006a02 (one pair's enable), 0x006a03 (the global enable, a change every
// time), 0x006a04 (modify a pair), 0x006a05 (delete a pair). A missing pair
// changes nothing. The enables of pairs 4 and 5 and the global enable also
// refresh the mosaic information of the input boards with a mosaic input
// and of the preview board. No answer.

#include "commands/device/DeviceTables.h"

#include <cstring>

#include "platform/Log.h"

#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/BasicData.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

constexpr uint8_t kMosaicVideoType = 0x25;
// Pairs whose enable also changes what the mosaic inputs show.
constexpr uint8_t kFirstMosaicPair = 4;
constexpr uint8_t kLastMosaicPair = 5;

const FpgaParamBlockSet kPairBlocks = {EFpgaParamBlock::InputSplice, EFpgaParamBlock::InputHotBackup};
const FpgaParamBlockSet kEnableBlocks = {EFpgaParamBlock::InputSplice, EFpgaParamBlock::InputHotBackup,
                                    EFpgaParamBlock::PreviewLayers, EFpgaParamBlock::PreviewSources};

// Every output group's hot-backup blocks.
void writeHotBackupBlocks(CCommandCall& c, const FpgaParamBlockSet& blocks) {
    c.context.writeFpgaParams(SFpgaParamWrite{blocks, c.groups().indices(), 0});
}

// Enable and master video as the record's setter takes them (bytes 1-7),
// the backup video from payload offset 10.
void readPair(const CCommandCall& c, uint8_t enable, uint8_t (&first8)[8], SVideoId& backup) {
    first8[0] = 0;
    first8[1] = enable;
    std::memcpy(first8 + 2, c.p.data() + 4, sizeof(SVideoId));
    std::memcpy(static_cast<void*>(&backup), c.p.data() + 10, sizeof(SVideoId));
}

void logPair(const CCommandCall& c, uint8_t id, uint8_t enable) {
    wire::ByteReader r = c.reader();
    logging::info("{}::SAddInputHotBackupInfo backupId={}, enableHotBackup={}", c.name(), id, enable);
    logging::info("masterVideo: slot={}, board={}, index={}", r.get16(4), r.get8(6), r.get8(9));
    logging::info("backupVideo: slot={}, board={}, index={}", r.get16(10), r.get8(12), r.get8(15));
}

// The input boards with a mosaic input, and the preview board after each.
void refreshMosaic(CCommandCall& c) {
    CDeviceSimulator& boards = c.context.boards();
    for (CInputBoardSimulator* board : boards.getInputBoardList(true)) {
        bool mosaic = false;
        for (const CInputPortSimulator* port : board->getInputPorts()) {
            if (port != nullptr && port->getVideoType() == kMosaicVideoType) mosaic = true;
        }
        if (!mosaic) continue;
        c.inputBoardChanged(board->getSlot(), board->getBoardType(), {DB_InputBoardVideoMosaicInfo});
        if (const CPreviewBoardSimulator* preview = boards.getPreviewBoard(true)) {
            c.previewBoardChanged(preview->getSlot(), preview->getBoardType(),
                                  {DB_PreviewBoardSignalInfo, DB_PreviewBoardLayerInfo});
        }
    }
}

void addPair(CCommandCall& c) {
    CBasicData& record = c.deviceRecord();
    uint8_t id = 0;
    if (!record.addInputHotBackup(id)) return;
    uint8_t first8[8];
    SVideoId backup;
    readPair(c, c.p[0], first8, backup);
    const bool changed = record.setInputHotBackupVideos(id, first8, backup);
    logPair(c, id, c.p[0]);
    if (!changed) return;
    c.basicParamChanged({DB_InputHotBackup});
    writeHotBackupBlocks(c, kPairBlocks);
}

void enablePair(CCommandCall& c) {
    const uint8_t id = c.p[0];
    const uint8_t enable = c.p[1];
    logging::info("{}::SSetInputSingleHotBackupEnable backupId={}, enableHotBackup={}", c.name(), id, enable);
    if (!c.deviceRecord().setInputHotBackupEnable(id, enable)) return;
    c.basicParamChanged({DB_InputHotBackup});
    if (id >= kFirstMosaicPair && id <= kLastMosaicPair) refreshMosaic(c);
    writeHotBackupBlocks(c, kEnableBlocks);
}

void enableAllPairs(CCommandCall& c) {
    logging::info("{}::SSetInputGlobalHotBackupEnable enable={}", c.name(), c.p[0]);
    c.deviceRecord().setInputHotBackupGlobalEnable(c.p[0]);
    c.basicParamChanged({DB_InputHotBackup});
    refreshMosaic(c);
    writeHotBackupBlocks(c, kEnableBlocks);
}

void modifyPair(CCommandCall& c) {
    const uint8_t id = c.p[0];
    logPair(c, id, c.p[1]);
    uint8_t first8[8];
    SVideoId backup;
    readPair(c, c.p[1], first8, backup);
    if (!c.deviceRecord().setInputHotBackupVideos(id, first8, backup)) return;
    c.basicParamChanged({DB_InputHotBackup});
    writeHotBackupBlocks(c, kPairBlocks);
}

void deletePair(CCommandCall& c) {
    logging::info("{}::SDeleteInputHotBackup backupId={}", c.name(), c.p[0]);
    if (!c.deviceRecord().deleteInputHotBackup(c.p[0])) return;
    c.basicParamChanged({DB_InputHotBackup});
    writeHotBackupBlocks(c, kPairBlocks);
}

}  // namespace

std::span<const SCommandRow> hotBackupRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x006a01, .payloadLen = 16, .refusals = kStoredHeldRefusals, .handler = addPair, .dump = EDump::None},
        {.number = 0x006a02, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = enablePair, .dump = EDump::None},
        {.number = 0x006a03, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = enableAllPairs, .dump = EDump::None},
        {.number = 0x006a04, .payloadLen = 16, .refusals = kStoredHeldRefusals, .handler = modifyPair, .dump = EDump::None},
        {.number = 0x006a05, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = deletePair, .dump = EDump::None},
    };
    return kRows;
}
