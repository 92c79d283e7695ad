/*
 * Turns flash operations on a board's chip, the audio source choice and the audio levels into FPGA
 * frames. The flash path has two halves: the destination is resolved from the board tree, then a
 * frame is filled from that result alone, so the two halves can run at different moments. The
 * audio path builds a list of frames first and sends it afterwards. The source choice also carries
 * the last source it found, which is recorded before the frames go out.
 */
#include "fpga/FlashAudioFrames.h"

#include "platform/Log.h"

#include "fpga/FpgaFrameBuilder.h"
#include "fpga/FrameSender.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/FpgaWriteReactions.h"

namespace {

// The FPGA chip index of a chip on a board; 0 (logged) when not listed.
uint8_t fpgaChipIndex(const CSubBoardSimulator* board, uint8_t boardType, uint8_t chipType, uint8_t chipNumber) {
    uint8_t wantType = chipType;
    uint8_t wantNumber = chipNumber;
    // On analog input boards a type 2 chip is searched for as number 0 whatever number the caller
    // gave, so each number leads to the same entry.
    if (chipType == 2 && isAnalogInputBoardType(boardType)) wantNumber = 0;
    if (board != nullptr) {
        for (const SChipEntry& chip : board->getChipList()) {
            // An entry is read as FPGA index, chip number, chip type, and the first match wins. A
            // matching entry may itself hold index 0, so the result alone does not tell a match
            // from a miss.
            if (chip[1] == wantNumber && chip[2] == wantType) return chip[0];
        }
    }
    // A null board ends here too, which happens when flashDestination is called with kAnySlot and
    // finds no board.
    logging::warn("FindChipIdxToFpga fail\r\n");
    return 0;
}

// Both pointers are set or both are null, because the lookups return either a full pair or {}.
// That is why testing port alone is enough before board is used.
struct SAudioSource {
    const CInputBoardSimulator* board = nullptr;
    const CInputPortSimulator* port = nullptr;
};

// Resolves the one source named in the audio settings: the board by slot and type, then the port
// by video index on that board. Unlike followedSource it looks at neither signal nor video type,
// so a disconnected input can still be chosen.
SAudioSource fixedSource(const CDeviceSimulator& tree, const SAudioInfo& audio, const char* name) {
    // Packed fields are copied before use.
    const uint16_t slot = audio.source.boardSlot;
    const uint8_t boardType = audio.source.boardType;
    const uint8_t videoIdx = audio.source.videoIdx;
    CInputBoardSimulator* board = tree.getInputBoardSimulator(slot, boardType, true);
    if (board == nullptr) {
        logging::error("{} cannot find slot={} bType={} in ibs", name, slot, boardType);
        return {};
    }
    CInputPortSimulator* port = board->getInputPort(videoIdx);
    if (port == nullptr) {
        logging::error("{} cannot find vidx={} in ips", name, videoIdx);
        return {};
    }
    return {board, port};
}

// The topmost shown input layer with a connected audio-carrying video.
SAudioSource followedSource(const CDeviceSimulator& tree, const COutputGroupLayers& group, const char* name) {
    const auto layers = group.getOGLayersBySourceType(EOGLayerSourceType_Video, true);
    // Walking from the back makes the last suitable layer in the list win. A layer whose board,
    // port or video source is missing is logged and passed over, so a lower layer can still supply
    // the audio.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const uint16_t slot = it->boardSlot;
        const uint8_t boardType = it->boardType;
        const uint8_t videoIdx = it->videoIdx;
        CInputBoardSimulator* board = tree.getInputBoardSimulator(slot, boardType, true);
        if (board == nullptr) {
            logging::error("{} cannot find slot={} bType={} in ibs", name, slot, boardType);
            continue;
        }
        CInputPortSimulator* port = tree.getInputPortSimulator(slot, boardType, videoIdx, true);
        if (port == nullptr) {
            logging::error("{} cannot find slot={} bType={} vidx={} in ips", name, slot, boardType, videoIdx);
            continue;
        }
        const CVideoSource* video = port->getVideoSource();
        if (video == nullptr) {
            logging::error("{} cannot find pVsrc,slot={} bType={} vidx={} ", name, slot, boardType, videoIdx);
            continue;
        }
        const bool connected = (video->getSignalInfo().flags & 1) != 0;
        // Type 0x21 qualifies with any video index, type 0x11 only with index 0. A connected 0x11
        // layer with index 1 is therefore passed over and the search goes on below it.
        const bool carriesAudio = it->videoType == 0x21 || (it->videoType == 0x11 && it->videoIdx == 0);
        if (connected && carriesAudio) return {board, port};
    }
    return {};
}

}  // namespace

namespace {
constexpr const char* kFlashLogName = "sLowUpgrade";
}  // namespace

std::optional<SFlashDestination> flashDestination(const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType,
                                                  uint8_t chipType, uint8_t chipNumber) {
    const CSubBoardSimulator* board = tree.findSubBoard(slot, boardType, true);
    // With kAnySlot the frame keeps that slot and a missing board is tolerated: the board type
    // stays the caller's. A concrete slot needs the board, because its FPGA slot is read from
    // there.
    uint16_t fpgaSlot = CDeviceSimulator::kAnySlot;
    uint8_t fpgaBoardType = boardType;
    if (slot == CDeviceSimulator::kAnySlot) {
        if (board != nullptr) fpgaBoardType = board->getFpgaBoardType();
    } else {
        if (board == nullptr) {
            logging::warn("{}: No board found, slot={}, boardType={}", kFlashLogName, slot, boardType);
            return std::nullopt;
        }
        fpgaSlot = board->getFpgaSlot();
        fpgaBoardType = board->getFpgaBoardType();
    }
    const uint8_t found = fpgaChipIndex(board, boardType, chipType, chipNumber);
    // The second chip of an 0x84 board answers at the next slot.
    const bool nextSlot = found == 1 && boardType == 0x84 && slot != CDeviceSimulator::kAnySlot;
    SFlashDestination to;
    // For example, an 0x84 board at FPGA slot 4 whose chip is found as 1 is addressed at slot 5,
    // chip 0; found as 0, it stays at slot 4, chip 0.
    to.slot = nextSlot ? static_cast<uint16_t>(fpgaSlot + 1) : fpgaSlot;
    to.chipIdx = nextSlot ? 0 : found;
    // The board's FPGA type replaces the caller's type, except when it is 0 or the caller asked
    // for 0xF0.
    to.boardType = (fpgaBoardType == 0 || boardType == 0xF0) ? boardType : fpgaBoardType;
    return to;
}

void sendFpgaFlashFrame(IFrameOutput& output, const SFlashDestination& to, uint8_t operation, uint32_t address,
                        uint32_t value, const uint8_t* data, uint32_t interval) {
    // Lengths include the header: 22 covers the operation at 17 and the address at 18 to 21. A
    // page write adds 256 bytes and gives 278, a check adds two four-byte fields and gives 30, and
    // a word write ends at 35 because its value sits at 31 to 34.
    size_t length = 22;
    if (operation == kFlashOpWriteWord) length = 35;
    else if (operation == kFlashOpWritePage) length = 22 + kFlashPageSize;
    else if (operation == kFlashOpCheck) length = 30;
    // Tested before a frame is built, so neither operation goes out with zeroes where its data
    // belongs.
    if ((operation == kFlashOpWritePage || operation == kFlashOpCheck) && data == nullptr) {
        logging::error("{}: operation {:#x} without data", kFlashLogName, operation);
        return;
    }
    CFpgaFrameBuilder b(to.slot, to.boardType, 0x06);
    // The header has one byte for the interval, so 300 appears there as 44 while the descriptor
    // keeps 300.
    b.chip(to.chipIdx).interval(static_cast<int32_t>(interval), true);
    wire::ByteWriter& w = b.w();
    w.put8(17, operation);
    w.put32(18, address);
    if (operation == kFlashOpWriteWord) {
        // Bytes 22 to 30 stay zero, as the builder cleared them.
        w.put32(31, value);
    } else if (operation == kFlashOpWritePage) {
        w.putBytes(22, data, kFlashPageSize);
    } else if (operation == kFlashOpCheck) {
        w.put32(22, value);
        w.putBytes(26, data, 4);
    }
    b.sendTo(output, length, kFlashLogName);
}

void sLowUpgrade(IFrameOutput& output, const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType, uint8_t chipType,
                 uint8_t chipNumber, uint8_t operation, uint32_t address, uint32_t value, const uint8_t* data,
                 uint32_t interval) {
    // An empty result has already been logged by flashDestination, so the operation is dropped
    // here without another message.
    const std::optional<SFlashDestination> to = flashDestination(tree, slot, boardType, chipType, chipNumber);
    if (to) sendFpgaFlashFrame(output, *to, operation, address, value, data, interval);
}

SAudioChoice buildAudioChoice_ex(const CDeviceSimulator& tree, const CBasicData& device,
                                 const std::vector<COutputGroup*>& displayed) {
    static constexpr const char* kName = "setAuidoChoice_ex";
    SAudioChoice choice;
    std::list<FrameWrapperPtr>& out = choice.frames;
    const SAudioInfo audio = device.getAudioInfo();
    const CMainBoardSimulator* main = tree.getMainBoard(true);
    // Each group with a source overwrites these two, so after the loop they describe the last one.
    uint8_t lastFound = 0;
    SVideoId lastSource;
    for (COutputGroup* group : displayed) {
        if (group == nullptr) continue;
        SAudioSource source;
        // State 1 is set only by the two cases below. In follow mode (type 0) it means the group
        // has a source; in fixed mode (type 1) the source is the same for all groups, so it
        // depends on the group having at least one layer.
        uint8_t state = 2;
        if (audio.audioInfoType == 1) {
            source = fixedSource(tree, audio, kName);
            // The fixed source does not depend on the group, so a failed lookup leaves the whole
            // list empty. In follow mode a group without a source still gets its frame, with state
            // 2.
            if (source.port == nullptr) continue;
            state = group->layers().getOGLayers().empty() ? 2 : 1;
        } else if (audio.audioInfoType == 0) {
            source = followedSource(tree, group->layers(), kName);
            if (source.port != nullptr) state = 1;
        }
        // Each frame starts zeroed: a group without a source never carries
        // the previous group's board and port.
        CFpgaFrameBuilder b(0xC2);
        b.group(group->identity().getGroupIdx());
        wire::ByteWriter& w = b.w();
        if (source.port != nullptr) {
            const uint8_t type = source.board->getBoardType();
            lastFound = 1;
            lastSource.boardSlot = source.board->getSlot();
            lastSource.boardType = type;
            lastSource.boardIdx = source.board->getBoardIdx();
            // The recorded type follows the board: 0x26 gives 0x21, 0x11 gives 0x11, and other
            // boards take the port's own type.
            lastSource.videoType = type == 0x26 ? 0x21 : (type == 0x11 ? 0x11 : source.port->getVideoType());
            lastSource.videoIdx = source.port->getVideoIdx();
            const uint16_t fpgaSlot = source.board->getFpgaSlot();
            w.put16(19, fpgaSlot);
            w.put8(21, source.board->getFpgaBoardType());
            // Byte 22 holds the slot counted from the first input slot: FPGA slot 7 with inputs
            // starting at 3 gives 4. Without a main board it is 0.
            const uint8_t firstInput = main != nullptr ? static_cast<uint8_t>(main->getSummaryInfo().inputSlotStart) : 0;
            w.put8(22, main != nullptr ? static_cast<uint8_t>(fpgaSlot - firstInput) : 0);
            w.put8(25, source.port->getPortIndex());
        }
        w.put8(23, state);
        b.appendTo(out, 51, kName);
    }
    choice.appliedType = lastFound;
    choice.appliedSource = lastSource.toU64();
    return choice;
}

void sendAudioChoice(IFrameOutput& output, IFpgaWriteReactions& reactions, const CDeviceSimulator& tree,
                     const CBasicData& device, const std::vector<COutputGroup*>& displayed) {
    const SAudioChoice choice = buildAudioChoice_ex(tree, device, displayed);
    // Recorded even when no group has a source or the list is empty; type 0 then reports that
    // nothing is applied.
    reactions.recordAppliedAudioSource(choice.appliedType, choice.appliedSource);
    sendFrameList(output, choice.frames);
}

std::list<FrameWrapperPtr> buildAudioVolume_ex(const CBasicData& device) {
    const SAudioInfo audio = device.getAudioInfo();
    std::list<FrameWrapperPtr> out;
    CFpgaFrameBuilder b(0xC1);
    // The levels go to bytes 17 and 19; byte 18 and the rest up to the length of 37 stay zero.
    b.w().put8(17, audio.audioInfoSpeaker);
    b.w().put8(19, audio.audioInfoHeadphone);
    b.appendTo(out, 37, "setAuidoVolume_ex");
    return out;
}

void sendAudioVolume(IFrameOutput& output, const CBasicData& device) {
    sendFrameList(output, buildAudioVolume_ex(device));
}
