#include "commands/device/FileTransferCommands.h"
#include "commands/device/DeviceTables.h"

#include <algorithm>
#include <memory>

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "commands/device/BackupCommands.h"
#include "jobs/ProcessInfoHandle.h"
#include "model/state/BasicData.h"
#include "params/backup/ParamBackUp.h"
#include "core/workers/WholeStateLane.h"
#include "model/state/DeviceWorkStatus.h"
#include "protocol/AnswerSink.h"
#include "protocol/PostChangeServices.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "upgrade/FlashOperator.h"
#include "util/Wire.h"

std::vector<FrameWrapperPtr> CHostToArmFrame000600::localProcess() {
    logging::info("{} start...", getClassName());
    if (!m_frame) return {};
    const std::vector<uint8_t> payload = getPayload(static_cast<int>(CFlashOperator::kPayloadLength), 0);
    const size_t present = std::min(static_cast<size_t>(std::max(payloadLength(), 0)), payload.size());
    if (payload[2] != kMainBoardType || payload[6] != CFlashOperator::kTargetMainBoardFile) return {};
    // The file work runs on the operator's lane; a read-back's answer leaves
    // from there, on this request's route.
    FrameWrapperPtr request = m_frame;
    std::string name = getClassName();
    handedContext().flashOperator().dealFlashOperation(
        handedContext().boards(), payload.data(), present, m_frame->route,
        [request, name, output = &answers()](std::vector<uint8_t> answer) {
            sendAnswerFrame(*output, makeAnswerOnRoute(*request, answer.data(), answer.size(), name));
        });
    return {};
}

namespace {

constexpr uint8_t kFileTypeUpgrade = 0;
constexpr uint8_t kFileTypeBackup = 4;
constexpr uint8_t kFileNoticeRunning = 255;
constexpr uint16_t kFileNoticeFull = 10000;

SProcessInfoParam fileJobParam(CCommandCall& c) {
    SProcessInfoParam param;
    param.reply = c.replyTarget();
    return param;
}

void markFileOperation(CCommandCall& c, uint8_t type) {
    CBasicData& basic = c.deviceRecord();
    basic.setFileTransferProgress(kFileNoticeRunning, 0);
    basic.setFileProcessProgress(kFileNoticeRunning, 0);
    basic.setFileOpType(type);
}

// Posts a process job running `step` on its handle, holding the ticket
// (if any) until it ends.
bool postFileJob(CCommandCall& c, void (CProcessInfoHandle::*step)(), const SProcessInfoParam& param,
                 CWholeStateLane::Ticket ticket = nullptr) {
    auto job = std::make_shared<CProcessInfoHandle>();
    CProcessInfoHandle* handle = job.get();
    job->setCallback([handle, step] { (handle->*step)(); }, param);
    job->holdWholeStateTicket(std::move(ticket));
    if (c.context.runJob(job)) return true;
    logging::error("{}: the file job was not queued", c.name());
    return false;
}

void logFileImportNotice(CCommandCall& c) { logging::info("{}:SFileImportNotice, filetype:{}", c.name(), c.p[0]); }

// A backup import changes the whole stored state: it is refused as busy
// while other such work holds the one lane (the line names that work).
bool backupImportBlocked(CCommandCall& c) {
    if (c.p[0] != kFileTypeBackup) return false;
    const CWholeStateLane::EWork holder = c.modelView().wholeStateLane().holder();
    if (holder == CWholeStateLane::EWork::None) return false;
    logging::error("{}: {} is running, the import is refused", c.name(), CWholeStateLane::nameOf(holder));
    return true;
}

bool fileTypeRefused(CCommandCall& c) { return c.p[0] != kFileTypeUpgrade && c.p[0] != kFileTypeBackup; }

const SRefusal kImportNoticeRefusals[] = {
    {backupImportBlocked, kStatusBusy, nullptr,
     "a backup package while a restore, import or backup holds the stored state, logged as "
     "`CHostToArmFrame001c01: <that work> is running, the import is refused`"},
    {fileTypeRefused, kStatusInvalid, nullptr, "a file type other than 0 (upgrade package) or 4 (backup package)"},
};

// Progress comes from the job, not from an answer.
void fileImportNotice(CCommandCall& c) {
    const uint8_t fileType = c.p[0];
    CWholeStateLane::Ticket ticket;
    if (fileType == kFileTypeBackup) {
        CWholeStateLane& lane = c.modelView().wholeStateLane();
        ticket = lane.tryEnter(CWholeStateLane::EWork::Import);
        if (!ticket) {
            // Taken by a job since the refusal looked.
            logging::error("{}: {} is running, the import is refused", c.name(),
                           CWholeStateLane::nameOf(lane.holder()));
            return;
        }
        c.deviceRecord().setDualDeviceBackup(c.p[1] != 0);
    }
    markFileOperation(c, fileType);
    if (fileType == kFileTypeBackup) {
        c.context.backUp().setSkipImageLibLoad(0);
        postFileJob(c, &CProcessInfoHandle::importBackupFile, fileJobParam(c), std::move(ticket));
        return;
    }
    // The package import holds kind 3 (file import) from here: a chip
    // upgrade's start is refused while the package is replaced and parsed,
    // and a second import or a USB-disk copy is refused, not run over it.
    ICommandsModelView& model = c.modelView();
    if (!model.startDeviceWork(EDeviceWorkStatus_FileCopyOrBackupIo)) {
        logging::error("The device is undergoing import file operations");
        CBasicData& basic = c.deviceRecord();
        basic.setFileTransferProgress(CProcessInfoHandle::kFileErrorPackage, kFileNoticeFull);
        basic.setFileProcessProgress(CProcessInfoHandle::kFileErrorPackage, kFileNoticeFull);
        c.context.upload(withReply({.codes = {DB_ImportFile}}, c.replyTarget()));
        return;
    }
    if (!postFileJob(c, &CProcessInfoHandle::importUpgradeFile, fileJobParam(c)))
        model.setDeviceWorkBusy(EDeviceWorkStatus_FileCopyOrBackupIo, false);
}

bool backUpJobPending(CCommandCall& c) { return c.context.backUp().isJobBusy(); }

// The export state below belongs to a backup job that may still be running.
const SRefusal kExportRefusals[] = {
    {backUpJobPending, kNoStatus, "CHostToArmFrame001c03: a backup job is unfinished, export dropped"},
};

void exportBackUpFile(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t backUpType = r.get8(0);
    const uint32_t backUpFileId = r.get32(4);
    logging::info("{}: export backup file type:{}, id is {}", c.name(), backUpType, backUpFileId);
    SProcessInfoParam param = fileJobParam(c);
    param.backUpType = backUpType;
    param.backUpFileId = backUpFileId;
    IBackUpRequests& backUp = c.context.backUp();
    backUp.setReplyTarget(c.replyTarget());
    if (!backUp.requestBackUpFileJob(EBackUpJobType_Export, backUpJobValue(backUpType, backUpFileId))) {
        // Without the backup thread's export the job would wait for nothing;
        // the export state belongs to the job it still holds.
        logging::error("{}: the backup thread refused the export", c.name());
        return;
    }
    // The export job reads this state on the model's thread, after this handler.
    SImageLibInfo& imageLib = c.deviceRecord().getImageLibInfo();
    imageLib.setPackZipState(0);
    imageLib.clearExportZipPath();
    imageLib.resetImportResult();
    postFileJob(c, &CProcessInfoHandle::importExportBackupInfo, param);
}

void backgroundImportNotice(CCommandCall& c) {
    logging::info("{} import backGround file groupID:{}, id mode:{}", c.name(), c.p[0], c.p[5]);
}

void osdLogoImportNotice(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    logging::info("{} import osd logo groupID:{}, switch:{}, show area x:{}, y:{}, w:{}, h:{}", c.name(), r.get8(0),
                  r.get8(172), r.get16(187), r.get16(189), r.get16(191), r.get16(193));
}

}  // namespace

// Rows 0x001C01, 0x001C03, 0x001C04, 0x001C05.
std::span<const SCommandRow> fileTransferRows() {
    static const SCommandRow kRows[] = {
        {.number = 0x001c01,
         .payloadLen = 3,
         .actionLog = logFileImportNotice,
         .refusals = kImportNoticeRefusals,
         .handler = fileImportNotice,
         .dump = EDump::AfterLog},
        {.number = 0x001c03, .payloadLen = 8, .refusals = kExportRefusals, .handler = exportBackUpFile},
        {.number = 0x001c04, .payloadLen = 172, .handler = backgroundImportNotice},
        {.number = 0x001c05, .payloadLen = 200, .handler = osdLogoImportNotice, .dump = EDump::None},
    };
    return kRows;
}
