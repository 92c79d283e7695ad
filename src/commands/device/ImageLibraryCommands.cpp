/*
 * Lets a host import an image into the library, change an image's remark or name, delete images
 * and clear the library. An import starts with a notice that opens it in SImageLibInfo and marks
 * the device busy; pieces with update 0 then fill its buffer, and a piece with another value
 * passes the buffer to a CImageLibOpHandle job. Each row's refusals test the state its handler
 * relies on, and the editing rows are refused while an import runs. Deleting and clearing change
 * the library record first and then remove the images' uses from the output groups.
 */
#include "commands/device/ImageLibraryCommands.h"
#include "commands/device/DeviceTables.h"

#include <algorithm>
#include <memory>

#include "platform/Log.h"

#include "commands/base/CommandContext.h"
#include "commands/device/BackupCommands.h"
#include "media/ImageLibOpHandle.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceWorkStatus.h"
#include "protocol/datablocks/DataBlockTypes.h"
#include "util/Charset.h"
#include "util/Wire.h"

namespace {

// Width in bytes of a name or remark field: the notice's 56 bytes are 24 before the name plus 32,
// and the text rows' 40 are 8 plus 32.
constexpr size_t kImageTextLen = 32;
// A piece's head holds update at byte 4, offset at 8 and the data length at 12; the data begins at
// 16.
constexpr size_t kImportPieceHead = 16;
constexpr uint8_t kImageImportFileOp = 12;
constexpr uint8_t kImageImportRunning = 255;
constexpr uint32_t kImageLibBackgroundItem = 1;

SImageLibInfo& imageLibraryOf(CCommandCall& c) { return c.deviceRecord().getImageLibInfo(); }

// An import counts as running until its expiry; an expired one is dropped
// first, so that a new import can start.
bool imageImportBusy(CCommandCall& c) {
    SImageLibInfo& lib = imageLibraryOf(c);
    if (lib.checkImportTimeout()) {
        logging::warn("{}: the image import lapsed", c.name());
        // Takes back the mark set by imageImportNotice. This happens inside a refusal check, so
        // any row guarded by it can end a lapsed import.
        c.context.setBusy(EDeviceWorkStatus_ImageLibImport, false);
    }
    return lib.isImporting() != 0;
}

std::string imageTextUtf8(const uint8_t* field) {
    const auto* text = reinterpret_cast<const char*>(field);
    // The length is bounded because a text that fills all 32 bytes has no terminator.
    return gb2312ToUtf8(std::string(text, strnlen(text, kImageTextLen)));
}

// The announced name names a file in the library's directory.
std::optional<std::string> imageImportFileName(const uint8_t* field) {
    std::optional<std::string> name = backUpNameFromField(field);
    // "." would name the directory itself, not a file in it.
    if (!name || name->empty() || *name == ".") return std::nullopt;
    return name;
}

void logImageImportNotice(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    logging::info("{} SImageLibImageImportNotice fileType={}, fileLen={}, fileName={}", c.name(), r.get8(8),
                  r.get32(12), imageTextUtf8(c.p.data() + 24));
}

bool importNoticeInvalid(CCommandCall& c) {
    // With these refused, imageImportNotice can count on a length above 0 and on a usable name.
    return c.reader().get32(12) == 0 || !imageImportFileName(c.p.data() + 24);
}

const SRefusal kImageImportNoticeRefusals[] = {
    {imageImportBusy, kStatusBusy, "CHostToArmFrame001d01 SImageLibImageImportNotice: busy!"},
    {importNoticeInvalid, kStatusInvalid, "CHostToArmFrame001d01 SImageLibImageImportNotice: invalidParam!"},
};

void imageImportNotice(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint8_t fileType = r.get8(8);
    const uint32_t fileLen = r.get32(12);
    // Dereferenced below without a test, because importNoticeInvalid has already refused a field
    // that gives no name.
    const std::optional<std::string> name = imageImportFileName(c.p.data() + 24);
    SImageLibInfo& lib = imageLibraryOf(c);
    // The capacity is tested first, so startImport is not reached when the file would not fit. If
    // either fails, the limit status is sent and neither the progress nor the busy mark is
    // touched.
    if (lib.isCapacityExceeded(fileLen) || !lib.startImport(fileType, fileLen, *name)) {
        logging::error("{} SImageLibImageImportNotice: resourceExceed!", c.name());
        c.status(kStatusLimit);
        return;
    }
    lib.setImporting(1);
    // 255 stands until the library peer reports on this name; resAddImageResult then stores 0 or a
    // failure code.
    lib.setImportFileId(*name, 255);
    CBasicData& basic = c.deviceRecord();
    // Both progress values go back to 0 before the upload, so that hosts do not see those of an
    // earlier import.
    basic.setFileTransferProgress(kImageImportRunning, 0);
    basic.setFileProcessProgress(kImageImportRunning, 0);
    basic.setFileOpType(kImageImportFileOp);
    c.context.setBusy(EDeviceWorkStatus_ImageLibImport, true);
    c.uploadBlocks({DB_ProcessorBasicInfo, DB_ImportFile});
}

bool imageNotImporting(CCommandCall& c) { return imageLibraryOf(c).isImporting() == 0; }

// The closing piece came: the job owns the bytes, nothing more is taken.
bool imageImportClosed(CCommandCall& c) { return imageLibraryOf(c).getImportBuffer() == nullptr; }

size_t importPieceCarried(const CCommandCall& c) {
    // The comparison keeps the unsigned subtraction from wrapping: 10 bytes received give 0, not a
    // huge count.
    return c.received() > kImportPieceHead ? c.received() - kImportPieceHead : 0;
}

bool importPieceCut(CCommandCall& c) {
    const uint32_t dataLen = c.reader().get32(12);
    const size_t carried = importPieceCarried(c);
    // With 1040 bytes received 1024 are data: a dataLen of 1024 or less passes, 1025 is refused.
    // imageImportPiece relies on this bound when it sizes its copy.
    if (dataLen <= carried) return false;
    logging::error("{} SImageLibImageImport: {} data bytes announced, {} carried", c.name(), dataLen, carried);
    return true;
}

// The order counts: a closed import is still a running one, so it is told apart only after the
// first test. The last entry has no log text of its own because importPieceCut logs the two
// numbers itself.
const SRefusal kImportPieceRefusals[] = {
    {imageNotImporting, kStatusInvalid, "CHostToArmFrame001d02 SImageLibImageImport: not importing!"},
    {imageImportClosed, kNoStatus, "CHostToArmFrame001d02 SImageLibImageImport: the import is closed, piece dropped"},
    {importPieceCut, kStatusInvalid, nullptr,
     "more data bytes announced (head byte 12) than the frame carries after the 16-byte head, logged as "
     "`CHostToArmFrame001d02 SImageLibImageImport: <n> data bytes announced, <m> carried`"},
};

// A piece is never answered but refused: progress is pushed instead.
void imageImportPiece(CCommandCall& c) {
    SImageLibInfo& lib = imageLibraryOf(c);
    wire::ByteReader r = c.reader();
    const uint8_t update = r.get8(4);
    const uint32_t offset = r.get32(8);
    const uint32_t dataLen = r.get32(12);
    // The head and the data it carried; a head the frame cut short reads as zeros.
    std::vector<uint8_t> piece = c.p;
    // dataLen was checked against the received bytes, so this cuts off anything after the data,
    // and fills up to 16 bytes when the head itself came short.
    piece.resize(kImportPieceHead + dataLen, 0);
    if (update == 0) {
        const uint32_t fileLen = lib.getImportLength();
        // A piece beyond the announced length is dropped, and moves no progress.
        if (!lib.writeImportData(piece.data() + kImportPieceHead, dataLen, offset)) return;
        // The sum is made in 64 bits, as offset plus dataLen could wrap in 32. Offset 400 with 100
        // bytes of a 1000-byte file gives 500 * 60 / 1000 = 30, stored as 3000.
        const uint16_t progress = imageImportProgress(static_cast<uint64_t>(offset) + dataLen, fileLen);
        // The block is uploaded only when the setter returns true, not for each piece.
        if (c.deviceRecord().setFileTransferProgress(kImageImportRunning, progress)) {
            logging::info("{} SImageLibImageImport processInfo={}", c.name(), progress);
            c.uploadBlocks({DB_ImportFile});
        }
        return;
    }
    logging::info("{} SImageLibImageImport update={}, offset={}, dataLen={}", c.name(), update, offset, dataLen);
    std::array<uint8_t, 12> head{};
    // The first 12 bytes carry update and offset; the data length at byte 12 is left out, but the
    // job also gets the whole piece.
    std::copy_n(piece.begin(), head.size(), head.begin());
    auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpImportFile, head, c.replyTarget());
    // The job owns what it writes: a later notice starts from an empty record.
    job->setImport(std::move(piece), lib.takeImport());
    if (!c.context.runJob(job)) logging::error("{}: the image import job was not queued", c.name());
}

// 0x1D10 and 0x1D11 differ in the field they set and their texts.
struct SImageTextCommand {
    const char* action;
    // A pointer to a member function: both setters take the image id, the raw field and its
    // length, so one routine serves both rows.
    bool (SImageLibInfo::*set)(int32_t, const uint8_t*, uint16_t);
    SImageLibPeerRequest::EOp peerOp;
};

void logImageText(CCommandCall& c, const SImageTextCommand& command) {
    logging::info("{} {} id={}, {}={}", c.name(), command.action, c.reader().get32(4),
                  command.peerOp == SImageLibPeerRequest::EOp::ModifyRemark ? "remark" : "name",
                  imageTextUtf8(c.p.data() + 8));
}

// Answered only when refused as busy.
void setImageTextRow(CCommandCall& c, const SImageTextCommand& command) {
    const uint32_t id = c.reader().get32(4);
    const uint8_t* field = c.p.data() + 8;
    const std::string text = imageTextUtf8(field);
    // The record gets the raw GB2312 field, the peer the UTF-8 text. When the setter returns
    // false, nothing is sent to the peer or uploaded.
    if (!(imageLibraryOf(c).*command.set)(static_cast<int32_t>(id), field, kImageTextLen)) return;
    c.context.imageLibPeer({.op = command.peerOp, .id = id, .text = text});
    c.uploadBlocksWithIds({DB_ImageLibImageInfo}, {id});
}

constexpr SImageTextCommand kRemark{"SImageLibAddImageRemarkInfo", &SImageLibInfo::setImageRemark,
                                    SImageLibPeerRequest::EOp::ModifyRemark};
constexpr SImageTextCommand kName{"SImageLibModifyImageName", &SImageLibInfo::setImageShowName,
                                  SImageLibPeerRequest::EOp::ModifyName};

// The table's entries take only the call, so these four bind the command that each row works with.
void logImageRemark(CCommandCall& c) { logImageText(c, kRemark); }
void setImageRemarkRow(CCommandCall& c) { setImageTextRow(c, kRemark); }
void logImageName(CCommandCall& c) { logImageText(c, kName); }
void setImageNameRow(CCommandCall& c) { setImageTextRow(c, kName); }

const SRefusal kImageRemarkRefusals[] = {
    {imageImportBusy, kStatusBusy, "CHostToArmFrame001d10 SImageLibAddImageRemarkInfo: busy!"},
};
const SRefusal kImageNameRefusals[] = {
    {imageImportBusy, kStatusBusy, "CHostToArmFrame001d11 SImageLibModifyImageName: busy!"},
};

// The uses of images that went: the four clean-ups of every group first,
// then their saves and uploads in the same order.
void clearImageUsesInGroups(CCommandCall& c, const std::vector<int32_t>& ids, bool notInLibrary) {
    for (uint8_t groupIdx : c.groups().indices()) {
        COutputGroup* group = c.group(groupIdx);
        if (group == nullptr) continue;
        // notInLibrary picks the kind of clean-up: false clears the uses of the listed ids, true
        // those of images the library does not hold. Each call returns the items it changed, which
        // decide the saves and uploads below.
        const std::vector<uint8_t> backgrounds =
            notInLibrary ? group->osd().clearBackgroundImagesNotInLibrary(ids) : group->osd().clearBackgroundImagesInList(ids);
        const std::vector<uint8_t> logos =
            notInLibrary ? group->osd().clearOsdImagesNotInLibrary(ids) : group->osd().clearOsdImagesInList(ids);
        // Takes no ids, so it is the same call in both modes. Both callers have already taken the
        // images out of the library by then.
        const bool layers = group->layers().clearInvalidLayerResources();
        const std::vector<uint16_t> presets = notInLibrary ? group->presets().clearPresetSceneImagesNotInLibrary(ids)
                                                           : group->presets().clearPresetSceneImagesInList(ids);
        if (!backgrounds.empty()) {
            c.groupItemsChanged(groupIdx, kImageLibBackgroundItem, {DB_OGImage},
                                std::vector<uint32_t>(backgrounds.begin(), backgrounds.end()));
        }
        for (uint8_t osd : logos) c.presetSceneChanged(groupIdx, osd, {DB_OGLOGOInfo});
        if (layers) {
            c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::PictureLayers}, {groupIdx}, 0});
            c.groupChanged(groupIdx, {DB_OGLayerInfo});
        }
        // The empty list means that a changed preset names no block to upload.
        if (!presets.empty()) c.groupChanged(groupIdx, {});
    }
}

void logDeleteImages(CCommandCall& c) { logging::info("{} SImageLibDeleteImage cnt={}", c.name(), c.reader().get32(4)); }

const SRefusal kDeleteImagesRefusals[] = {
    kRefuseWhileStoredHeld,
    {imageImportBusy, kStatusBusy, "CHostToArmFrame001d12 SImageLibDeleteImage: busy!"},
};

// Answered only when refused.
void deleteLibraryImages(CCommandCall& c) {
    wire::ByteReader r = c.reader();
    const uint32_t cnt = r.get32(4);
    // Only the ids the frame carries: a count beyond them reads nothing more.
    const size_t carried = c.received() > 8 ? (c.received() - 8) / 4 : 0;
    const size_t count = std::min<size_t>(cnt, carried);
    SImageLibInfo& lib = imageLibraryOf(c);
    std::vector<int32_t> removed;
    for (size_t i = 0; i < count; ++i) {
        const auto id = static_cast<int32_t>(r.get32(8 + 4 * i));
        // An image in use is passed over without an answer, and the rest of the list is still
        // handled.
        if (lib.isImageInUse(id)) continue;
        if (lib.deleteImage(id)) removed.push_back(id);
    }
    // If nothing was deleted, the peer, the groups and the hosts have nothing to learn.
    if (removed.empty()) return;
    for (int32_t id : removed) {
        c.context.imageLibPeer({.op = SImageLibPeerRequest::EOp::DeleteImage, .id = static_cast<uint32_t>(id)});
    }
    clearImageUsesInGroups(c, removed, false);
    // One capacity job follows the whole batch instead of one for each image.
    auto job = std::make_shared<CImageLibOpHandle>(CImageLibOpHandle::kOpUpdateCapacity, std::array<uint8_t, 12>{},
                                                   c.replyTarget());
    if (!c.context.runJob(job)) logging::error("{}: the capacity job was not queued", c.name());
    c.uploadBlocks({DB_ImageLibImageNum});
}

void logClearLibrary(CCommandCall& c) { logging::info("{} SImageLibClear", c.name()); }

// A single image in use refuses the whole clearing, whereas deleteLibraryImages only skips that
// image.
bool imageInUse(CCommandCall& c) { return imageLibraryOf(c).getImageInUse() != 0; }

const SRefusal kClearLibraryRefusals[] = {
    kRefuseWhileStoredHeld,
    {imageImportBusy, kStatusBusy, "CHostToArmFrame001d13 SImageLibClear: busy!"},
    {imageInUse, kStatusBusy, "CHostToArmFrame001d13 SImageLibClear: using!"},
};

// Answered only when refused.
void clearImageLibrary(CCommandCall& c) {
    // The record must be emptied first: the clean-up below removes uses of images that are not in
    // the library, which by now holds none.
    imageLibraryOf(c).clear();
    clearImageUsesInGroups(c, {}, true);
    c.context.clearImageLib();
    c.uploadBlocks({DB_ImageLibImageNum});
}

}  // namespace

uint16_t imageImportProgress(uint64_t end, uint32_t fileLength) {
    // Avoids a division by zero when no length is known.
    if (fileLength == 0) return 0;
    // The transfer fills at most 60 steps, each worth 100, so the result ends at 6000. The
    // division rounds down: 333 of 1000 bytes give 19 and thus 1900. An end past the file length
    // is held at 60.
    const uint64_t percent = std::min<uint64_t>(end * 60 / fileLength, 60);
    return static_cast<uint16_t>(percent * 100);
}

// Rows 0x001D01, 0x001D02, 0x001D10 to 0x001D13.
std::span<const SCommandRow> imageLibraryRows() {
    // Static, since the span returned refers to these rows. Pieces and id lists vary in length and
    // take the whole payload; the other rows have a fixed one.
    static const SCommandRow kRows[] = {
        {.number = 0x001d01,
         .payloadLen = 56,
         .answer = EAnswer::Immediate,
         .actionLog = logImageImportNotice,
         .refusals = kImageImportNoticeRefusals,
         .handler = imageImportNotice,
         .dump = EDump::None},
        {.number = 0x001d02,
         .payloadLen = kWholePayload,
         .refusals = kImportPieceRefusals,
         .handler = imageImportPiece,
         .dump = EDump::None},
        {.number = 0x001d10, .payloadLen = 40, .actionLog = logImageRemark, .refusals = kImageRemarkRefusals, .handler = setImageRemarkRow, .dump = EDump::None},
        {.number = 0x001d11, .payloadLen = 40, .actionLog = logImageName, .refusals = kImageNameRefusals, .handler = setImageNameRow, .dump = EDump::None},
        {.number = 0x001d12,
         .payloadLen = kWholePayload,
         .actionLog = logDeleteImages,
         .refusals = kDeleteImagesRefusals,
         .handler = deleteLibraryImages,
         .dump = EDump::None},
        {.number = 0x001d13, .payloadLen = 4, .actionLog = logClearLibrary, .refusals = kClearLibraryRefusals, .handler = clearImageLibrary, .dump = EDump::None},
    };
    return kRows;
}
