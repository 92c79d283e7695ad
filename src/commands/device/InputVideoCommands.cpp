/*
 * Finds the input video a command names and applies changes to its name, single clip, EDID and
 * gray range. The helpers in inputvideo are shared with the clip and colour commands: they decode
 * the video id at the head of the payload, look up the port and collect the output groups that
 * show it. A handler logs the request, looks the video up, calls a setter and goes on only if that
 * reports a change; then hardware writes come before the board report. EDID differs, as a job
 * posted at the start of the command does the saving.
 */
#include "commands/device/InputVideoCommands.h"
#include "commands/device/DeviceTables.h"

#include <cstring>
#include <memory>

#include "platform/Log.h"

#include "jobs/ProcessInfoHandle.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/output_group/VideoId.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace inputvideo {

namespace {
// Compared with bits 16-23 of the device's misc info in isBypassMode.
constexpr uint8_t kBypassWorkMode = 1;
}  // namespace

// Takes the first 6 bytes of the payload: a 16-bit slot and four single bytes. What a command
// carries of its own starts at offset 6.
SVideoRef readVideoRef(const CCommandCall& c) {
    wire::ByteReader r = c.reader();
    SVideoRef v;
    v.slot = r.get16(0);
    v.boardType = r.get8(2);
    v.boardIdx = r.get8(3);
    v.videoType = r.get8(4);
    v.videoIdx = r.get8(5);
    return v;
}

// The text must keep starting with "slot=", because the contrast handler cuts that prefix off. The
// width 02 is a minimum, so a slot of 0x1234 is printed in full.
std::string videoRefText(const SVideoRef& v) {
    return fmt::format("slot=0x{:02x}, boardType=0x{:02x}, boardIdx=0x{:02x}, videoType=0x{:02x}, videoIdx=0x{:02x}",
                       v.slot, v.boardType, v.boardIdx, v.videoType, v.videoIdx);
}

// The lookup uses slot, board type and video index; boardIdx and videoType take no part in it.
CInputPortSimulator* findInputPort(CCommandCall& c, const SVideoRef& v) {
    CInputPortSimulator* port = c.context.boards().getInputPortSimulator(v.slot, v.boardType, v.videoIdx, true);
    // A port without a source or board counts as not found, so callers can use both pointers
    // without testing them again.
    if (port == nullptr || port->getVideoSource() == nullptr || port->getBoard() == nullptr) return nullptr;
    return port;
}

// strnlen never looks past the width, so a field without a zero byte is taken whole and one that
// starts with zero gives an empty string.
std::string fieldText(const uint8_t* field, size_t width) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, width));
}

bool isBypassMode(CCommandCall& c) {
    // The cast drops everything above bit 23: 0x02010000 shifted by 16 is 0x0201, its low byte is
    // 1, and the mode is bypass.
    return static_cast<uint8_t>(c.deviceRecord().getMiscInfo() >> 16) == kBypassWorkMode;
}

// Gives group indices in the order of the model's answer, without null entries. The result is
// empty when no group shows the input; each caller decides what that means.
std::vector<uint8_t> groupsShowing(CCommandCall& c, const CInputPortSimulator& port) {
    std::vector<uint8_t> groups;
    for (const COutputGroup* g : c.modelView().groupsShowingInput(&port)) {
        if (g != nullptr) groups.push_back(g->identity().getGroupIdx());
    }
    return groups;
}

}  // namespace inputvideo

namespace {

using inputvideo::SVideoRef;

constexpr size_t kVideoNameAt = 6;
// Behind the 6-byte id this makes 70 bytes, the payload length of the name row.
constexpr size_t kVideoNameWidth = 64;
// The four 16-bit EDID fields occupy 6 to 13 and the data starts at 16, which leaves 256 bytes in
// the row's payload of 272.
constexpr size_t kEdidDataAt = 16;

// The board a changed video is saved, reported and written as: the board
// the lookup found, so that a host naming it by type 255 ("any") still gets
// it saved.
struct SFoundVideo {
    CInputPortSimulator* port = nullptr;
    // Set together with port, so a null video means nothing was found and the slot and type are
    // still 0. Neither pointer is owned.
    CVideoSource* video = nullptr;
    uint16_t slot = 0;
    uint8_t boardType = 0;
};

SFoundVideo lookUpVideo(CCommandCall& c, const SVideoRef& v) {
    SFoundVideo found;
    found.port = inputvideo::findInputPort(c, v);
    if (found.port == nullptr) return found;
    found.video = found.port->getVideoSource();
    found.slot = found.port->getBoard()->getSlot();
    found.boardType = found.port->getBoard()->getBoardType();
    return found;
}

// After a change of the single clip: the clip blocks of the groups that show
// the video (HotBackupScaling too, unless in bypass mode).
void refreshSingleClip(CCommandCall& c, const CInputPortSimulator& port) {
    const std::vector<uint8_t> groups = inputvideo::groupsShowing(c, port);
    // A video no group shows needs no write; the caller still reports its board.
    if (groups.empty()) return;
    FpgaParamBlockSet ids = {EFpgaParamBlock::InputSplice, EFpgaParamBlock::InputHotBackup};
    if (!inputvideo::isBypassMode(c)) ids.insert(EFpgaParamBlock::HotBackupScaling);
    c.context.writeFpgaParams(SFpgaParamWrite{ids, groups, 0});
}

// Setting the name it already has ends without a report. A name has no hardware side, so no frame
// or FPGA block is written.
void setVideoName(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const std::string name = inputvideo::fieldText(c.p.data() + kVideoNameAt, kVideoNameWidth);
    logging::info("{}:SSetVibVideoName {}, name={}", c.name(), inputvideo::videoRefText(v), name);
    const SFoundVideo found = lookUpVideo(c, v);
    if (found.video == nullptr) return;
    if (!found.video->setName(name)) return;
    c.inputBoardChanged(found.slot, found.boardType, {DB_InputBoardVideoName});
}

void enableVideoClip(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint8_t clip = c.p[6];
    logging::info("{}:SEnableVibVideoClip {}, clip={}", c.name(), inputvideo::videoRefText(v), clip);
    const SFoundVideo found = lookUpVideo(c, v);
    if (found.video == nullptr) return;
    // The setter must run before the refresh, which passes only block and group numbers and not
    // the new switch.
    if (!found.video->setVideoClipEnable(clip)) return;
    refreshSingleClip(c, *found.port);
    c.inputBoardChanged(found.slot, found.boardType, {DB_InputBoardVideoClip});
}

// Four 16-bit values from 6 to 13 replace the rectangle. The fractions of the block are not in the
// payload and keep their initial values.
void setVideoClip(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    wire::ByteReader r = c.reader();
    SVideoClipBlock block;
    block.x = r.get16(6);
    block.y = r.get16(8);
    block.width = r.get16(10);
    block.height = r.get16(12);
    logging::info("{}:SSetVibVideoClip {}, x={},y={},width={},height={}", c.name(), inputvideo::videoRefText(v),
                  block.x, block.y, block.width, block.height);
    const SFoundVideo found = lookUpVideo(c, v);
    if (found.video == nullptr) return;
    if (!found.video->setVideoClip(block, false)) return;
    refreshSingleClip(c, *found.port);
    c.inputBoardChanged(found.slot, found.boardType, {DB_InputBoardVideoClip});
}

// The EDID job of one command, for the board of its own video: posted for
// every frame. Without the pool the job's save never comes, so the board is
// saved and reported at once instead.
void postEdidJob(CCommandCall& c, uint16_t slot, uint8_t boardType) {
    SProcessInfoParam param;
    param.reply = c.replyTarget();
    auto job = std::make_shared<CProcessInfoHandle>();
    // The callback holds a plain pointer because a shared_ptr to the job inside the job's own
    // callback would keep it alive for good. Slot and type are copied, as the callback can run
    // after this command has returned.
    CProcessInfoHandle* handle = job.get();
    job->setCallback([handle, slot, boardType] { handle->setEdidInfo(slot, boardType); }, param);
    if (!c.context.runJob(job)) {
        logging::error("{}: the EDID job was not queued", c.name());
        c.inputBoardChanged(slot, boardType, {DB_InputBoardVideoEDID});
    }
}

// The order matters: the job is posted first, then the frame is dumped and the target recorded,
// and only then can a missing video end the command.
void setVideoEdid(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const SFoundVideo found = lookUpVideo(c, v);
    // Without a video the job is posted for the slot and type named in the request.
    postEdidJob(c, found.video != nullptr ? found.slot : v.slot, found.video != nullptr ? found.boardType : v.boardType);
    logFrameDump(c.request().data, static_cast<size_t>(c.request().bufferSize));
    logging::info("{}:SSetVibVideoEDID {}", c.name(), inputvideo::videoRefText(v));
    SVideoId target;
    // Copies the raw id bytes from the start of the payload. The target is recorded even if the
    // video is missing or its EDID does not change.
    std::memcpy(static_cast<void*>(&target), c.p.data(), sizeof(target));
    c.deviceRecord().setEdidTargetVideo(target.toU64());
    if (found.video == nullptr) return;
    wire::ByteReader r = c.reader();
    SEdidInfo block;
    block.OGEDIDInfo_freq = r.get16(6);
    block.OGEDIDInfo_width = r.get16(8);
    block.OGEDIDInfo_height = r.get16(10);
    block.OGEDIDInfo_flag = r.get16(12);
    // The length is that of the destination array, so enlarging it needs a longer payload in the
    // row as well.
    std::memcpy(block.OGEDIDInfo_data, c.p.data() + kEdidDataAt, sizeof(block.OGEDIDInfo_data));
    if (!found.video->setEdid(block)) return;
    // Writes the frame without reporting the board; that is left to the job, or to the fallback in
    // postEdidJob.
    c.context.sendBoardFrames(EBoardFrames::InputVideoEdid, found.slot, found.boardType, v.videoIdx);
}

// One byte, passed on as received. A change sends the gray range frame and is reported in the
// video signal block.
void setGrayRangeExtend(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint8_t extend = c.p[6];
    logging::info("{}:SSetVibVideoGrayRangeExtend {}, grayRangeExtend={}", c.name(), inputvideo::videoRefText(v),
                  extend);
    const SFoundVideo found = lookUpVideo(c, v);
    if (found.video == nullptr) return;
    if (!found.video->setGrayExtend(extend)) return;
    c.context.sendBoardFrames(EBoardFrames::InputGrayRange, found.slot, found.boardType, v.videoIdx);
    c.inputBoardChanged(found.slot, found.boardType, {DB_InputBoardVideoSignal});
}

}  // namespace

// Rows 0x040100 (name), 0x040200 (single clip on or off), 0x040300 (single
// clip rectangle), 0x040400 (EDID: the EDID job is posted for every frame;
// the handler applies the EDID and writes it to the FPGA, the job saves and
// reports the video's board), 0x040600 (gray range extension).
std::span<const SCommandRow> inputVideoRows() {
    // The handlers read at fixed offsets, so a row's payloadLen must not fall below what its
    // handler reads: the clip rectangle, for instance, ends at 6 + 4 * 2 = 14.
    static const SCommandRow kRows[] = {
        {.number = 0x040100, .payloadLen = 70, .refusals = kStoredHeldRefusals, .handler = setVideoName},
        {.number = 0x040200, .payloadLen = 7, .refusals = kStoredHeldRefusals, .handler = enableVideoClip},
        {.number = 0x040300, .payloadLen = 14, .refusals = kStoredHeldRefusals, .handler = setVideoClip},
        // The job goes out before the dump, so the handler dumps.
        {.number = 0x040400, .payloadLen = 272, .refusals = kStoredHeldRefusals, .handler = setVideoEdid, .dump = EDump::None},
        {.number = 0x040600, .payloadLen = 7, .refusals = kStoredHeldRefusals, .handler = setGrayRangeExtend},
    };
    return kRows;
}
