/*
 * Turns the input-video settings held in the model into frames for the FPGA or the video
 * microcontroller. EDIDs are first built as a list of steps with pauses and then handed to the
 * driver as a whole, while the other senders build and send frame by frame through the given
 * output. All of them pick their boards with selectBoards. Balance, gray range and brightness
 * collect port values in a record array that lives across the boards of one call. Picture
 * adjustment and brightness first check whether a group is measuring colour and then send neutral
 * values instead of the stored ones.
 */
#include "fpga/InputVideoFrames.h"

#include "platform/Log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "fpga/EdidBuilder.h"
#include "model/board/BoardTypes.h"
#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FpgaParamLink.h"
#include "fpga/FrameSender.h"
#include "fpga/GroupPictureFrames.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/SecurityInfo.h"
#include "platform/Sleep.h"

namespace {

constexpr uint8_t kMaxPortIndex = 10;
// One record for each port index from 0 to kMaxPortIndex, so the two constants must change
// together.
constexpr uint8_t kRecordCount = 11;

enum class EdidPaths { Both, Fpga, Mcu };

// The boards of the handed tree.
std::vector<CInputBoardSimulator*> selectBoards(const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType) {
    // The board type is ignored for this slot value. Any other slot gives one board, or an empty
    // list when no valid board matches, and the senders' loops then do nothing.
    if (slot == kAllInputBoards) return tree.getInputBoardList(true);
    CInputBoardSimulator* board = tree.getInputBoardSimulator(slot, boardType, true);
    if (board == nullptr) return {};
    return {board};
}

uint8_t recordIndex(const CInputPortSimulator& port) {
    // Keeps the index inside the record arrays. Ports past 10 share the last record: index 12 also
    // writes record 10, and the port that comes last in the list wins.
    return port.getPortIndex() > kMaxPortIndex ? kMaxPortIndex : port.getPortIndex();
}

// The FPGA needs the gap between EDID frames; a device-only wait.
constexpr std::chrono::milliseconds kEdidGap{5};

// The microcontroller serves all ports of 0x26 boards and ports 2 and 3 of
// 0x18 boards; 0x10 and 0x11 boards take their EDIDs from the FPGA.
enum class Path { None, Fpga, Mcu };
Path edidPath(uint8_t boardType, uint8_t portIndex) {
    if (boardType == 0x10 || boardType == 0x11) return Path::Fpga;
    if (boardType == 0x26) return Path::Mcu;
    if (boardType == 0x18 && (portIndex == 2 || portIndex == 3)) return Path::Mcu;
    // Other combinations have no EDID path: port 0 of a 0x18 board is skipped whichever paths are
    // asked for.
    return Path::None;
}

// Makes the sequence wait after its last step. If that step already has a pause, or there is no
// step yet, a step without a frame is added to carry the new one, so two calls in a row give 5 + 5
// = 10 ms rather than 5.
void pauseAfterLast(SPacedFrames& steps) {
    if (steps.empty() || steps.back().pauseAfter.count() != 0) steps.push_back({});
    steps.back().pauseAfter = kEdidGap;
}

SPacedFrames buildEdids(const CDeviceSimulator& tree, const SSecurityInfo& security, uint16_t slot, uint8_t boardType,
                        uint8_t portIndex, EdidPaths paths, const char* name) {
    SPacedFrames steps;
    // A request for a single port needs a board type and a port index up to 10, otherwise the
    // sequence is empty. With all boards selected, both arguments are ignored.
    if (slot != kAllInputBoards && (boardType == 0 || portIndex > kMaxPortIndex)) return steps;
    const uint8_t custom = security.getCustomProductType().enable;
    for (CInputBoardSimulator* board : selectBoards(tree, slot, boardType)) {
        const size_t portCount = board->getInputPorts().size();
        // All boards means all ports from 0 to 10; otherwise the range is just the requested port.
        // The loop also stops at the board's own port count, so a request past it produces no
        // frame.
        const uint8_t first = slot == kAllInputBoards ? 0 : portIndex;
        const uint8_t last = slot == kAllInputBoards ? kMaxPortIndex : portIndex;
        bool lastWentFpga = false;
        for (uint8_t idx = first; idx <= last && idx < portCount; ++idx) {
            const CInputPortSimulator* port = board->getInputPort(idx);
            if (port == nullptr) continue;
            const Path path = edidPath(board->getBoardType(), idx);
            // Drops ports without an EDID path and ports whose path the caller excluded.
            if (path == Path::None || (path == Path::Fpga && paths == EdidPaths::Mcu) ||
                (path == Path::Mcu && paths == EdidPaths::Fpga))
                continue;
            const CVideoSource* video = port->getVideoSource();
            // A port without a video source still gets an EDID, built from a value-initialised
            // record.
            const SEdidInfo record = video != nullptr ? video->getEdid() : SEdidInfo{};
            uint8_t edid[kEdidSize];
            buildPortEdid(port->getVideoType(), idx, getEdidInterfaceType(port->getVideoType()), &record, edid,
                          custom);
            const bool fpga = path == Path::Fpga;
            // The two receivers use different addresses: FPGA frames carry the board's FPGA slot
            // and type, microcontroller frames its own slot and type. The interval and chip
            // settings below must follow the same choice.
            CFpgaFrameBuilder b(fpga ? board->getFpgaSlot() : board->getSlot(),
                                fpga ? board->getFpgaBoardType() : board->getBoardType(), 0x69);
            if (fpga) {
                b.interval(12, true);
            } else {
                b.interval(10, true).chip(1).videoMcu();
            }
            b.w().put8(18, idx);
            // The block length goes in front of the block itself, which starts at 24.
            b.w().put16(22, static_cast<uint16_t>(kEdidSize));
            b.w().putBytes(24, edid, kEdidSize);
            // Set before the frame is finished, so the pauses below are kept even when the frame
            // does not fit and is left out.
            lastWentFpga = fpga;
            if (!b.finish(280)) {
                logging::error("{}: frame does not fit", name);
            } else {
                steps.push_back({std::make_shared<SFrame>(b.frame()), name, {}});
            }
            if (fpga && paths != EdidPaths::Mcu) pauseAfterLast(steps);
        }
        // Adds a gap at the end of a board on top of the one after each FPGA frame. With one FPGA
        // port on the board, the frame carries 5 ms and a frameless step adds 5 more, 10 ms before
        // the next board. In Fpga mode this also happens for a board that produced no frame; in
        // Both mode only if the last port handled went to the FPGA.
        if (paths == EdidPaths::Fpga || (paths == EdidPaths::Both && lastWentFpga)) pauseAfterLast(steps);
    }
    return steps;
}

// Built on the caller's thread (the loop, which owns the model); sent with
// their pauses on the FPGA driver's lane when the caller is the loop.
void sendEdids(CFpgaParamLink& driver, const CDeviceSimulator& tree, const SSecurityInfo& security, uint16_t slot,
               uint8_t boardType, uint8_t portIndex, EdidPaths paths, const char* name) {
    // The model is read completely before the driver gets the steps, so sending them later needs
    // no further access to it.
    driver.sendPaced(buildEdids(tree, security, slot, boardType, portIndex, paths, name));
}

uint8_t brightLevel(uint16_t value) {
    // Values past 10000 would pass 255: they saturate.
    const float level = std::pow(static_cast<float>(value) / 10000.0f, 0.4f) * 255.0f + 0.5f;
    return static_cast<uint8_t>(std::min(level, 255.0f));
}

}  // namespace

void sendInputVideoEDID(CFpgaParamLink& driver, const CDeviceSimulator& tree, const SSecurityInfo& security,
                        uint16_t slot, uint8_t boardType, uint32_t, uint8_t portIndex) {
    sendEdids(driver, tree, security, slot, boardType, portIndex, EdidPaths::Both, "setInputVideoEDID");
}

void sendInputVideoEDID2Fpga(CFpgaParamLink& driver, const CDeviceSimulator& tree, const SSecurityInfo& security,
                             uint16_t slot, uint8_t boardType, uint32_t, uint8_t portIndex) {
    sendEdids(driver, tree, security, slot, boardType, portIndex, EdidPaths::Fpga, "setInputVideoEDID2Fpga");
}

void sendInputVideoEDID2Mcu(CFpgaParamLink& driver, const CDeviceSimulator& tree, const SSecurityInfo& security,
                            uint16_t slot, uint8_t boardType, uint32_t, uint8_t portIndex) {
    sendEdids(driver, tree, security, slot, boardType, portIndex, EdidPaths::Mcu, "setInputVideoEDID2Mcu");
}

SPacedFrames buildInputVideoEDID2Fpga(const CDeviceSimulator& tree, const SSecurityInfo& security, uint16_t slot,
                                      uint8_t boardType, uint8_t portIndex) {
    return buildEdids(tree, security, slot, boardType, portIndex, EdidPaths::Fpga, "setInputVideoEDID2Fpga");
}

void sendPacedFrames(IFrameOutput& output, const SPacedFrames& steps) {
    for (const SPacedFrame& step : steps) {
        // Steps without a frame exist only for their pause. The sleep blocks the calling thread,
        // so a whole sequence takes at least the sum of its pauses.
        if (step.frame) sendSFrameWrapper(output, *step.frame, step.name);
        if (step.pauseAfter.count() != 0) platform::sleepFor(step.pauseAfter);
    }
}

bool isAnyGroupMeasuringColour(const std::vector<COutputGroup*>& groups) {
    for (const COutputGroup* g : groups)
        if (g != nullptr && g->colour().getScreenStatus().measuringColorSpace != 0) return true;
    return false;
}

void sendBalance(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType) {
    // The records live across the boards of one call: a board's frame keeps
    // what earlier boards wrote for indices it does not have.
    uint8_t records[kRecordCount * 8] = {};
    for (CInputBoardSimulator* board : selectBoards(tree, slot, boardType)) {
        for (const CInputPortSimulator* port : board->getInputPorts()) {
            const CVideoSource* video = port != nullptr ? port->getVideoSource() : nullptr;
            // Without a source the record keeps what it held before, which is zero unless an
            // earlier port or board wrote it.
            if (video == nullptr) continue;
            const uint32_t balance = video->getBalance();
            uint8_t* r = records + recordIndex(*port) * 8;
            // The low 24 bits, lowest byte first: 0x00112233 is stored as 33 22 11. The other five
            // bytes of the record stay zero.
            r[0] = static_cast<uint8_t>(balance);
            r[1] = static_cast<uint8_t>(balance >> 8);
            r[2] = static_cast<uint8_t>(balance >> 16);
        }
        CFpgaFrameBuilder b(0x2E);
        b.interval(2);
        // 11 records of 8 bytes from offset 21 end at 109, the frame length.
        b.w().putBytes(21, records, sizeof(records));
        b.sendTo(output, 109, "setBalance");
    }
}

void sendGrayRangeExtend(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType) {
    // One byte per port index. Like the balance records, the array is not cleared between boards,
    // so a later frame can repeat values of earlier ones.
    uint8_t grays[kRecordCount] = {};
    for (CInputBoardSimulator* board : selectBoards(tree, slot, boardType)) {
        const auto ports = board->getInputPorts();
        for (const CInputPortSimulator* port : ports) {
            const CVideoSource* video = port != nullptr ? port->getVideoSource() : nullptr;
            if (video != nullptr) grays[recordIndex(*port)] = video->getGrayExtend();
        }
        // 0x26 boards get this setting through the microcontroller, addressed by their own slot
        // and type. The other boards use their FPGA address.
        const bool mcu = board->getBoardType() == 0x26;
        CFpgaFrameBuilder b(mcu ? board->getSlot() : board->getFpgaSlot(),
                            mcu ? board->getBoardType() : board->getFpgaBoardType(), 0x6B);
        if (mcu)
            b.interval(10, true).chip(1).videoMcu();
        else
            b.interval(2, true);
        b.w().put8(20, static_cast<uint8_t>(ports.size()));
        b.w().putBytes(21, grays, sizeof(grays));
        b.sendTo(output, 32, "setGrayRangeExtend");
    }
}

void sendVideoPictureAdjust(IFrameOutput& output, const CDeviceSimulator& tree,
                            const std::vector<COutputGroup*>& groups, uint16_t slot, uint8_t boardType) {
    // Read once before the loops, so all frames of one call agree on neutral or stored values.
    const bool neutral = isAnyGroupMeasuringColour(groups);
    for (CInputBoardSimulator* board : selectBoards(tree, slot, boardType)) {
        for (const CInputPortSimulator* port : board->getInputPorts()) {
            if (port == nullptr) continue;
            // Stays at its defaults while neutral or when the port has no source. The frame is
            // sent all the same, so the port does not keep an earlier adjustment.
            SPictureAdjustCode code;
            const CVideoSource* video = port->getVideoSource();
            if (!neutral && video != nullptr) {
                const SVideoPictureAdjust p = video->getPictureAdjust();
                logging::info("to fpga hue={}, saturation={}, contrast={}, brightCompensation={}",
                             static_cast<float>(p.hue) / 1024.0f, static_cast<float>(p.saturation) / 10000.0f,
                             static_cast<float>(p.contrast) / 10000.0f, int{p.brightCompensation});
                code = pictureAdjustCode(p.hue, p.saturation, p.brightCompensation, p.contrast);
                // The adjustment is switched off only when all four values are at their neutral
                // point. A contrast of 9000 with the rest neutral already gives 1.
                code.enable = p.hue == 0 && p.saturation == 10000 && p.brightCompensation == 0 && p.contrast == 10000
                                  ? 0
                                  : 1;
            }
            CFpgaFrameBuilder b(0x8C);
            b.interval(2);
            b.w().put8(17, 1);
            b.w().put8(18, port->getPortIndex());
            putPictureAdjust(b.w(), code);
            b.sendTo(output, 33, "setVideoPictureAdjust");
        }
    }
}

void sendVideoBright(IFrameOutput& output, const CDeviceSimulator& tree, const std::vector<COutputGroup*>& groups,
                     uint16_t slot, uint8_t boardType) {
    const bool neutral = isAnyGroupMeasuringColour(groups);
    const auto boards = selectBoards(tree, slot, boardType);
    uint8_t records[kRecordCount * 8] = {};
    for (CInputBoardSimulator* board : boards) {
        const auto ports = board->getInputPorts();
        logging::info("{}: boardCnt={} slot ={}, input portCnt={}", "setVideoBright", boards.size(),
                     board->getSlot(), ports.size());
        for (const CInputPortSimulator* port : ports) {
            // Ports past 10 are left out here, not folded into the last record as recordIndex does
            // for balance and gray range.
            if (port == nullptr || port->getPortIndex() > kMaxPortIndex) continue;
            uint8_t* r = records + port->getPortIndex() * 8;
            if (neutral) {
                // Sets brightness and the three colour levels to full. This comes before the
                // source check, so ports without a source get it too.
                std::memset(r, 0xFF, 4);
                continue;
            }
            const CVideoSource* video = port->getVideoSource();
            if (video == nullptr) continue;
            const SVideoColorTemperature t = video->getColorTemperature();
            // Byte 0 is the overall brightness and bytes 1 to 3 are red, green and blue, all on
            // the brightLevel curve.
            r[0] = brightLevel(video->getBright());
            r[1] = brightLevel(t.red);
            r[2] = brightLevel(t.green);
            r[3] = brightLevel(t.blue);
        }
        CFpgaFrameBuilder b(0x80);
        b.interval(2);
        b.w().put8(17, 2);
        // 11 records of 8 bytes from offset 22 end at 110, the frame length.
        b.w().putBytes(22, records, sizeof(records));
        b.sendTo(output, 110, "setVideoBright");
    }
}
