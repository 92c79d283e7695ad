// Multi-clips, mosaic and freeze of one input video, and the class's stubs.
// The model keeps no numbered clips (add, enable, rectangle and rename
// report no change, delete reports one); the commands act on those results
// as they would on real ones.

#include <cstring>
#include "commands/device/DeviceTables.h"
#include <vector>

#include "platform/Log.h"

#include "commands/device/InputVideoCommands.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "protocol/datablocks/DataBlockTypes.h"

namespace {

using inputvideo::SVideoRef;

// Width of the name field in the add and rename payloads. It ends at the first zero byte or at 32
// bytes, so a name that fills the field needs no terminator.
constexpr size_t kClipNameWidth = 32;
// The one video type setMosaicConfig accepts. setVideoFreeze also writes the freeze block for it
// when no output group shows the video.
constexpr uint8_t kMosaicInputVideoType = 37;
constexpr uint8_t kFreezeInputVideoType = 17;
// Fixed part of the mosaic payload. The row's payloadLen and the start of the cell list both use
// it, so the two move together.
constexpr size_t kMosaicHeaderSize = 33;
// Bytes per cell on the wire, used as the row's item size, as the step through the list and as the
// copy length into one SVideoMosaicCell, which must be at least this large.
constexpr size_t kMosaicCellSize = 24;

// Slot and type come from the board that was found, not from the request, so the change is filed
// under the real board.
void multiClipChanged(CCommandCall& c, const CInputPortSimulator& port) {
    c.inputBoardChanged(port.getBoard()->getSlot(), port.getBoard()->getBoardType(), {DB_InputBoardVideoMultiClip});
}

// After a change of one numbered clip: InputSplice of every layer on that clip
// (a group once per such layer).
void refreshMultiClip(CCommandCall& c, const CInputPortSimulator& port, uint8_t clipId) {
    // The list keeps the order and the repeats of the model's answer. Null entries are dropped
    // before their index is read.
    std::vector<uint8_t> groups;
    for (const COutputGroup* g : c.modelView().groupsShowingClip(&port, clipId)) {
        if (g != nullptr) groups.push_back(g->identity().getGroupIdx());
    }
    // When no layer shows the clip there is nothing on screen to rewrite, so no parameter write is
    // issued.
    if (groups.empty()) return;
    c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::InputSplice}, groups, 0});
}

// Payload: the 6-byte video id, 32 bytes of name, the clip byte at 38, then x, y, width and height
// as 16-bit values from 39, which makes the 47 bytes of the row. The request is logged before the
// lookup, so one for a missing video still leaves a trace. The board change is reported whatever
// the setter returns.
void addMultiClip(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    wire::ByteReader r = c.reader();
    const std::string name = inputvideo::fieldText(c.p.data() + 6, kClipNameWidth);
    logging::info("{}:SAddVibVideoMultiClip {}, bClip={}\xEF\xBC\x8Cx={}\xEF\xBC\x8Cy={},width={},height={},name={}",
                  c.name(), inputvideo::videoRefText(v), r.get8(38), r.get16(39), r.get16(41), r.get16(43),
                  r.get16(45), name);
    CInputPortSimulator* port = inputvideo::findInputPort(c, v);
    if (port == nullptr) return;
    port->getVideoSource()->setReserved1(0);
    multiClipChanged(c, *port);
}

// The setter's result decides only whether the groups showing the clip are rewritten. The board
// change is reported in either case.
void enableMultiClip(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint8_t id = c.p[6];
    const uint8_t enable = c.p[7];
    logging::info("{}:SEnableVibVideoMultiClip {}, bClip={}", c.name(), inputvideo::videoRefText(v), enable);
    CInputPortSimulator* port = inputvideo::findInputPort(c, v);
    if (port == nullptr) return;
    // Id and switch travel in one word, the id in bits 0-7 and the switch in bits 8-15: clip 3
    // with enable 1 gives 0x0103. Widening before the shift keeps the arithmetic unsigned.
    if (port->getVideoSource()->setReserved2(static_cast<uint32_t>(id) | (static_cast<uint32_t>(enable) << 8)))
        refreshMultiClip(c, *port, id);
    multiClipChanged(c, *port);
}

// The clip id is at 6 and the rectangle is four 16-bit values from 7 to 14. The setter gets the id
// alone and the rectangle goes to the log. Without a reported change neither the groups nor the
// board are touched.
void setMultiClipRect(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    wire::ByteReader r = c.reader();
    const uint8_t id = r.get8(6);
    logging::info("{}:SSetVibVideoMultiClipInfo {}, x={}\xEF\xBC\x8Cy={},width={},height={}", c.name(),
                  inputvideo::videoRefText(v), r.get16(7), r.get16(9), r.get16(11), r.get16(13));
    CInputPortSimulator* port = inputvideo::findInputPort(c, v);
    if (port == nullptr) return;
    if (!port->getVideoSource()->setReserved3(id)) return;
    refreshMultiClip(c, *port, id);
    multiClipChanged(c, *port);
}

// Works on wider ground than the other clip commands: it rewrites and reports the groups that show
// the video at all, not just those on this clip, and then checks the presets of every output
// group.
void deleteMultiClip(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint8_t id = c.p[6];
    logging::info("{}:SDeleteVibVideoMultiClip {}, id={}", c.name(), inputvideo::videoRefText(v), id);
    CInputPortSimulator* port = inputvideo::findInputPort(c, v);
    if (port == nullptr) return;
    if (!port->getVideoSource()->setReserved4(id)) return;
    const std::vector<uint8_t> groups = inputvideo::groupsShowing(c, *port);
    c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::InputSplice}, groups, 0});
    multiClipChanged(c, *port);
    // Layer information is reported once per entry of the list, after the parameter write and the
    // board change.
    for (uint8_t g : groups) c.groupChanged(g, {DB_OGLayerInfo});
    // Presets that used the clip are checked with cycling held, so that no
    // preset is loaded half checked.
    const std::vector<COutputGroup*> all = c.groups().all();
    // Must be matched by the resume below the loop. A return placed between the two would leave
    // preset cycling paused, which is why groups with nothing to do are passed over with continue.
    c.context.pausePresetCycling();
    for (COutputGroup* group : all) {
        // Only a group whose check returns true is saved and uploaded. The null test has to come
        // first because the check is called through the pointer.
        if (group == nullptr || !group->presets().checkPresetScenes()) continue;
        c.save({.kind = ESaveKind::OutputGroup, .group = group->identity().getGroupIdx()});
        // The upload carries this command's reply target, unlike the save just before it.
        c.context.upload(withReply({.kind = EUploadKind::GroupScenes, .group = group->identity().getGroupIdx()}, c.replyTarget()));
    }
    c.context.resumePresetCycling();
}

// The name starts behind the id, so 7 + 32 gives the 39 bytes of the row. The text is cut at the
// first zero for the log, and the setter is given the id.
void renameMultiClip(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint8_t id = c.p[6];
    const std::string text = inputvideo::fieldText(c.p.data() + 7, kClipNameWidth);
    logging::info("{}:SSetVibVideoMultiClipName {}, id={},str={}", c.name(), inputvideo::videoRefText(v), id, text);
    CInputPortSimulator* port = inputvideo::findInputPort(c, v);
    if (port == nullptr) return;
    if (!port->getVideoSource()->setReserved5(id)) return;
    multiClipChanged(c, *port);
}

// Answers with a log line only. The row asks for no payload, so a frame of any content can reach
// it without a read.
void addMosaic(CCommandCall&) { logging::error("not support add Mosaic"); }

void deleteMosaic(CCommandCall&) { logging::error("not support delete Mosaic"); }

// Reads the header, checks the type, collects the cells and hands both to the video. Only when the
// video reports a change does it reset the single clip to the full mosaic, write the FPGA blocks
// and report the boards, in that order.
void setMosaicConfig(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    wire::ByteReader r = c.reader();
    const uint8_t inputCnt = r.get8(7);
    SVideoMosaicSize size;
    size.width = static_cast<int32_t>(r.get32(13));
    size.height = static_cast<int32_t>(r.get32(17));
    size.rows = r.get16(21);
    size.columns = r.get16(23);
    logging::info("{}:SSetVibMosiacConfigHeader inputCnt={}, wMosiac={}, hMosiac={}, rows={}, columns={}", c.name(),
                  inputCnt, r.get32(13), r.get32(17), size.rows, size.columns);
    // Tests the type named in the request, before the lookup, so a wrong type is logged as an
    // error even if no such video exists.
    if (v.videoType != kMosaicInputVideoType) {
        logging::error("input port not support Mosaic! slot={} bType={} bIdx={} vType={} vIdx={}", v.slot,
                       v.boardType, v.boardIdx, v.videoType, v.videoIdx);
        return;
    }
    CInputPortSimulator* port = inputvideo::findInputPort(c, v);
    if (port == nullptr) return;
    // At most 255 cells, after the header by the row's list read; those the
    // frame does not carry read as zeros.
    const std::vector<uint8_t> bytes(c.p.begin() + kMosaicHeaderSize, c.p.end());
    // The count byte fixes the number of cells, not the bytes received, so the video gets as many
    // cells as the header announces.
    std::vector<SVideoMosaicCell> cells(inputCnt);
    // Copies whole cells only. With a count of 4 and 60 bytes of list, cells 0 and 1 are copied
    // (48 bytes); cell 2 would need 72, so the loop ends and cells 2 and 3 keep their initial
    // values.
    for (size_t i = 0; i < cells.size() && (i + 1) * kMosaicCellSize <= bytes.size(); ++i) {
        std::memcpy(static_cast<void*>(&cells[i]), bytes.data() + i * kMosaicCellSize, kMosaicCellSize);
        // Whatever the host puts in the reserved fields is dropped here and does not reach the
        // video.
        cells[i].reserved[0] = 0;
        cells[i].reserved[1] = 0;
    }
    CVideoSource& video = *port->getVideoSource();
    // An unchanged mosaic ends the command here, with the single clip, the FPGA and the reports
    // left alone.
    if (!video.setMosaic(size, cells)) return;
    SVideoClipBlock whole;
    // The single clip is made to span the new mosaic. Its sizes are 16-bit, so 1920 from the
    // 32-bit header field passes as it is; the fractions of 1.0 stand for the full width and
    // height.
    whole.width = static_cast<uint16_t>(r.get32(13));
    whole.height = static_cast<uint16_t>(r.get32(17));
    whole.widthFraction = 1.0f;
    whole.heightFraction = 1.0f;
    video.setVideoClip(whole, true);
    FpgaParamBlockSet ids = {EFpgaParamBlock::InputMosaic, EFpgaParamBlock::InputHotBackup};
    // Scaling for hot backup is left out in bypass mode, the same rule refreshSingleClip follows.
    if (!inputvideo::isBypassMode(c)) ids.insert(EFpgaParamBlock::HotBackupScaling);
    // Written for all output groups, not only for those that show the video.
    c.context.writeFpgaParams(SFpgaParamWrite{ids, c.groups().indices(), 0});
    c.inputBoardChanged(port->getBoard()->getSlot(), port->getBoard()->getBoardType(), {DB_InputBoardVideoMosaicInfo});
    c.uploadBlocks({DB_PreviewBoardSourceInfo, DB_PreviewBoardLayerInfo});
}

// The log shows bit 0 of the flag while the setter gets the whole byte, so a flag of 3 is logged
// as 1 and passed as 3.
void setVideoFreeze(CCommandCall& c) {
    const SVideoRef v = inputvideo::readVideoRef(c);
    const uint8_t flag = c.p[6];
    logging::info("{}:SSetInputVideoFreeze {}, freezeFlag ={}", c.name(), inputvideo::videoRefText(v), flag & 1);
    CInputPortSimulator* port = inputvideo::findInputPort(c, v);
    if (port == nullptr) return;
    if (!port->getVideoSource()->setFreeze(flag)) return;
    const std::vector<uint8_t> groups = inputvideo::groupsShowing(c, *port);
    const uint8_t type = port->getVideoType();
    // Types 37 and 17 are written even when no group shows them, then with an empty group list.
    // The type is the one the port reports, not the one in the request.
    if (!groups.empty() || type == kMosaicInputVideoType || type == kFreezeInputVideoType)
        c.context.writeFpgaParams(SFpgaParamWrite{{EFpgaParamBlock::VideoFreeze}, groups, 0});
    // Reported after every accepted change, including one that needed no FPGA write.
    c.inputBoardChanged(port->getBoard()->getSlot(), port->getBoard()->getBoardType(),
                        {DB_InputBoardVideoRealTimeParameter});
}

// Numbers without a handler. None of them may also stand in a row table: 0x040500, for example,
// lies between the EDID and gray range rows, and 0x044b01 follows the last colour row.
const uint32_t kInputVideoStubs[] = {
    0x040500, 0x042001, 0x042002, 0x042003, 0x042004, 0x042005, 0x042006, 0x042007, 0x042008,
    0x044b01, 0x044b02, 0x044b03, 0x044b04, 0x044c01, 0x044c02, 0x044c03, 0x044c04, 0x044c05,
    0x044d01, 0x044d02, 0x044d03, 0x044d04, 0x044d05, 0x044d06, 0x044e00, 0x044f00,
    0x046001, 0x046002, 0x046010, 0x04e001, 0x04e002, 0x04e003, 0x04e004, 0x04e005,
};

}  // namespace

// Rows 0x040701 to 0x040705 (multi-clips, which the model does not keep),
// 0x046101 and 0x046102 (mosaic add and delete, refused), 0x046103 (mosaic
// configuration of a video of type 37) and 0x048001 (freeze).
std::span<const SCommandRow> inputVideoClipRows() {
    // Each payloadLen covers the furthest byte its handler reads, since the handlers index the
    // payload without checks of their own. For the mosaic row the list adds 24 bytes per cell, so
    // 4 cells make 33 + 96 = 129 bytes. Static storage keeps the returned span valid.
    static const SCommandRow kRows[] = {
        {.number = 0x040701, .payloadLen = 47, .refusals = kStoredHeldRefusals, .handler = addMultiClip},
        {.number = 0x040702, .payloadLen = 8, .refusals = kStoredHeldRefusals, .handler = enableMultiClip},
        {.number = 0x040703, .payloadLen = 15, .refusals = kStoredHeldRefusals, .handler = setMultiClipRect},
        {.number = 0x040704, .payloadLen = 7, .refusals = kStoredHeldRefusals, .handler = deleteMultiClip},
        {.number = 0x040705, .payloadLen = 39, .refusals = kStoredHeldRefusals, .handler = renameMultiClip},
        {.number = 0x046101, .payloadLen = 0, .handler = addMosaic, .dump = EDump::None},
        {.number = 0x046102, .payloadLen = 0, .handler = deleteMosaic, .dump = EDump::None},
        {.number = 0x046103, .payloadLen = kMosaicHeaderSize, .refusals = kStoredHeldRefusals, .handler = setMosaicConfig, .dump = EDump::None,
         .list = {.countAt = 7, .countBytes = 1, .itemSize = kMosaicCellSize}},
        {.number = 0x048001, .payloadLen = 7, .refusals = kStoredHeldRefusals, .handler = setVideoFreeze},
    };
    return kRows;
}

// The numbers of class 0x04 that are registered and do nothing.
std::span<const uint32_t> inputVideoStubNumbers() { return kInputVideoStubs; }
