/*
 * Turns a host's backup commands into requests to the backup thread, reached through the command
 * context. Each row pairs a payload length with refusal checks and a handler. A job handler hands
 * over the reply target first and then makes its request, and a false result means another job
 * holds the thread. The automatic schedule and the dual-device flag take another path: they are
 * stored in the device record and then uploaded as data blocks.
 */
#include "commands/device/BackupCommands.h"
#include "commands/device/DeviceTables.h"

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "model/state/BasicData.h"
#include "params/backup/ParamBackUp.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Charset.h"
#include "util/Wire.h"

namespace {

// Width of the name field in bytes. The field need not end in a zero, so this length is passed
// along with its pointer.
constexpr size_t kNameLen = 32;

// Names one stored backup. For type 1 and file id 5, value() gives 0x0000000500000001.
struct SBackUpTarget {
    uint8_t backUpType = 0;
    uint32_t backUpFileId = 0;
    uint64_t value() const { return backUpJobValue(backUpType, backUpFileId); }
};

// The type is byte 0 and the file id bytes 4 to 7; bytes 1 to 3 are not looked at. In a rename the
// new name follows at byte 8.
SBackUpTarget readTarget(const std::vector<uint8_t>& payload) {
    wire::ByteReader r(payload.data(), payload.size());
    return {r.get8(0), r.get32(4)};
}

}  // namespace

std::optional<std::string> backUpNameFromField(const uint8_t field[32]) {
    // A name that does not convert is refused, never taken as an empty one.
    char converted[kNameLen * 3 + 1] = {};
    // The limit passed is 32 * 3 = 96 while the zeroed array holds 97, so the last byte stays zero
    // and ends the string.
    if (convertCharset("gb2312", "utf-8", reinterpret_cast<const char*>(field), kNameLen, converted, kNameLen * 3) !=
        0) {
        return std::nullopt;
    }
    // Copies up to the first zero byte, so the zero padding of a short name is dropped.
    const std::string name(converted);
    // Two dots are refused anywhere in the name: "a..b" fails, "v1.2" passes. The check runs on
    // the converted UTF-8 text, the same text that is returned.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative, fall
    // below 0x20 and have every Chinese name refused.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return name;
}

namespace {

void scheduleAutoBackUp(CCommandCall& c) {
    const std::vector<uint8_t>& p = c.p;
    // Three bytes, lowest first: 0x10, 0x0E, 0x00 give 0x000E10 = 3600.
    const uint32_t timeOfDay = p[5] | (uint32_t(p[6]) << 8) | (uint32_t(p[7]) << 16);
    const bool changed = c.deviceRecord().setBackUpData(p[0], p[4], timeOfDay);
    // With p[0] at zero the record still takes the new values, but the reply target and the next
    // planned time are left alone.
    if (p[0] != 0) {
        // Planned again even when nothing changed.
        IBackUpRequests& backUp = c.context.backUp();
        backUp.setReplyTarget(c.replyTarget());
        backUp.updateNextAutoBackUpTime();
    }
    if (changed) c.basicParamChanged({DB_DATABACKUP});
}

// A folder that could not be read (count -1) is no room for a backup: the
// limit could not be checked.
bool backUpFolderUnread(CCommandCall& c) { return c.context.manualBackUpFileCount() < 0; }
// A count of -1 is below the limit and would pass here, which is why the unread folder has a check
// of its own.
bool atBackUpLimit(CCommandCall& c) { return c.context.manualBackUpFileCount() >= kMaxManualBackUps; }
bool noBackUpSpace(CCommandCall& c) { return c.context.backUpRemainSize() == 0; }
bool badManualName(CCommandCall& c) { return !backUpNameFromField(c.p.data()); }
// The name starts at byte 8, behind the type and file id that readTarget takes.
bool badRenameName(CCommandCall& c) { return !backUpNameFromField(c.p.data() + 8); }
// The export state, the load flag and the image library's usage belong to
// a job that may still be running.
bool backUpJobBusy(CCommandCall& c) { return c.context.backUp().isJobBusy(); }

const SRefusal kManualBackUpRefusals[] = {
    {backUpFolderUnread, kStatusLimit, "CHostToArmFrame002002: the backup folder could not be read"},
    {atBackUpLimit, kStatusLimit, "The data backup capacity has reached its max 5 files"},
    {noBackUpSpace, kStatusLimit, "The data backup capacity has reached its maximum value"},
    {badManualName, kStatusInvalid, "CHostToArmFrame002002: backup name refused"},
    {backUpJobBusy, kStatusBusy, "CHostToArmFrame002002: a backup job is unfinished"},
};
// The name check lets renameBackUp call value() on the converted name without testing it again.
const SRefusal kRenameRefusals[] = {
    {badRenameName, kNoStatus, "CHostToArmFrame002003: backup name refused"},
    {backUpJobBusy, kNoStatus, "CHostToArmFrame002003: a backup job is unfinished, rename dropped"},
};
const SRefusal kRestoreRefusals[] = {
    {backUpJobBusy, kNoStatus, "CHostToArmFrame002004: a backup job is unfinished, restore dropped"},
};
const SRefusal kDeleteRefusals[] = {
    {backUpJobBusy, kNoStatus, "CHostToArmFrame002005: a backup job is unfinished, delete dropped"},
};

void logManualBackUp(CCommandCall& c) {
    logging::info("{} fileNum:{} RemainSize:{}", c.name(), c.context.manualBackUpFileCount(),
                 c.context.backUpRemainSize());
}

// The old export state and path are cleared before the request. Cleared afterwards, they could
// wipe what the new job has already written from its own thread.
void manualBackUp(CCommandCall& c) {
    SImageLibInfo& imageLib = c.deviceRecord().getImageLibInfo();
    imageLib.setPackZipState(0);
    imageLib.clearExportZipPath();
    IBackUpRequests& backUp = c.context.backUp();
    backUp.setReplyTarget(c.replyTarget());
    // The refusal above took the name: converted again it is the same one, or
    // the conversion throws short of memory (never an empty optional here).
    if (!backUp.requestManualBackUp(EBackUpJobType_Manual, backUpNameFromField(c.p.data()).value())) {
        logging::error("{}: a backup job is unfinished", c.name());
        c.status(kStatusBusy);
    }
}

void renameBackUp(CCommandCall& c) {
    IBackUpRequests& backUp = c.context.backUp();
    // Set before the request, so that an accepted job already knows whom to answer.
    backUp.setReplyTarget(c.replyTarget());
    if (!backUp.requestRenameBackUp(EBackUpJobType_Rename, readTarget(c.p).value(),
                                    backUpNameFromField(c.p.data() + 8).value())) {
        logging::error("{}: a backup job is unfinished, rename dropped", c.name());
    }
}

void logRestoreBackUp(CCommandCall& c) {
    const SBackUpTarget target = readTarget(c.p);
    logging::info("{} backUpType:{} backUpFileId:{}", c.name(), target.backUpType, target.backUpFileId);
}

void restoreBackUp(CCommandCall& c) {
    const SBackUpTarget target = readTarget(c.p);
    IBackUpRequests& backUp = c.context.backUp();
    // Reset before the request, so that a value left from an earlier job does not carry over into
    // this restore.
    backUp.setSkipImageLibLoad(0);
    backUp.setReplyTarget(c.replyTarget());
    if (!backUp.requestBackUpFileJob(EBackUpJobType_Restore, target.value())) {
        logging::error("{}: a backup job is unfinished, restore dropped", c.name());
    }
}

void deleteBackUp(CCommandCall& c) {
    const SBackUpTarget target = readTarget(c.p);
    // The image library forgets the backup only when its delete will run.
    c.context.deleteImageLibBackUsage(target.backUpFileId);
    IBackUpRequests& backUp = c.context.backUp();
    backUp.setReplyTarget(c.replyTarget());
    if (!backUp.requestDeleteBackUp(EBackUpJobType_Delete, target.value())) {
        logging::error("{}: a backup job is unfinished, delete dropped", c.name());
    }
}

void setDualDeviceBackUp(CCommandCall& c) {
    logging::info("{}: flag={}", c.name(), c.p[0]);
    // Only bit 0 counts: 3 sets the flag, 2 clears it. The upload below is requested whether or
    // not the flag changed.
    c.deviceRecord().setDualDeviceBackup((c.p[0] & 0x01) != 0);
    c.basicParamChanged({DB_ProcessorBasicInfo});
}

}  // namespace

// Rows 0x002001 (automatic schedule), 0x002002 (manual backup, the only one
// that answers), 0x002003 (rename), 0x002004 (restore), 0x002005 (delete)
// and 0x002101 (dual-device backup flag, bit 0).
std::span<const SCommandRow> backupRows() {
    // Static because the returned span only points at the rows. The payload lengths cover the
    // furthest byte a handler reads: the schedule reads p[7] and needs 8, a rename needs 8 + 32 =
    // 40.
    static const SCommandRow kRows[] = {
        {.number = 0x002001, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = scheduleAutoBackUp},
        {.number = 0x002002,
         .payloadLen = 32,
         .answer = EAnswer::Immediate,
         .actionLog = logManualBackUp,
         .refusals = kManualBackUpRefusals,
         .handler = manualBackUp,
         .dump = EDump::None},
        {.number = 0x002003, .payloadLen = 40, .refusals = kRenameRefusals, .handler = renameBackUp},
        {.number = 0x002004,
         .payloadLen = 8,
         .actionLog = logRestoreBackUp,
         .refusals = kRestoreRefusals,
         .handler = restoreBackUp},
        {.number = 0x002005, .payloadLen = 8, .refusals = kDeleteRefusals, .handler = deleteBackUp},
        {.number = 0x002101, .payloadLen = 5, .refusals = kStoredHeldRefusals, .handler = setDualDeviceBackUp},
    };
    return kRows;
}
