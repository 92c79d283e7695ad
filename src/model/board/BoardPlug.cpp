/*
 * Turns board reports into plug events and the events into model effects. judgeAndDealBoardPlug
 * changes the tree and notes each real change in the plug record; from that record
 * hotPlugLoadParam derives the parameter loads, while its flags, handed to dealBoardPlugChanges,
 * select the ordered steps that update the model and write the FPGA. The effects are only
 * collected here, for the caller to carry out. The remaining functions look up boards by slot or
 * set, and chips by type and index, in the same tree.
 */
#include "model/board/BoardPlug.h"

#include <string>

#include "platform/Log.h"

#include "model/ModelServices.h"
#include "model/board/BoardEnvironment.h"
#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "util/Wire.h"

namespace {

// Notes one event under its slot and board type; a later event with the same key replaces the
// earlier one. An input board sets the plugged and changed flags in both directions, an output
// board sets a flag only when inserted, and a preview board is marked as changed either way.
// Boards of other sets leave no trace in the record.
void recordPlug(SBoardPlugInfo& plug, uint16_t slot, uint8_t boardType, uint8_t boardSet, bool insert) {
    const SBoardKey key{slot, boardType};
    const uint8_t event = insert ? EBoardPlug_Inserted : EBoardPlug_PulledOut;
    if (boardSet == EBoardSet_PreviewOutBoard) {
        plug.previewChanged = 1;
    } else if (boardSet == EBoardSet_VideoOutputBoard) {
        if (insert) plug.outputInserted = 1;
        plug.outputBoards[key] = event;
    } else if (boardSet == EBoardSet_VideoInputBoard) {
        plug.inputPlugged = 1;
        plug.inputChanged = 1;
        if (insert) plug.inputInserted = 1;
        plug.inputBoards[key] = event;
    }
}

// The board of a slot, without touching what the tree must keep: a fixed
// board in the slot stays and the new board is added beside it.
void replaceAndAdd(CDeviceSimulator* tree, uint16_t slot, uint8_t fpgaSlot, uint8_t boardType,
                   uint8_t fpgaBoardType, uint8_t boardSet, uint8_t extendedFlag, uint16_t extendedIndex) {
    // Reached when no board of the reported type is in the slot, so a board found here has another
    // type. If slot 3 held type 0x20 and 0x21 is reported, 0x20 is removed before 0x21 is added.
    // Only the insertion of the new board is recorded, not a pull-out of the old one.
    CSubBoardSimulator* other = tree->findSubBoard(slot, CDeviceSimulator::kAnyType, false);
    if (other != nullptr && !tree->isFixedBoard(other)) {
        tree->removeSubBoard(static_cast<uint8_t>(slot), other->getBoardType());
        logging::info("{}:change: slot = {} board = {}!", "judgeAndDealBoardPlug", slot, boardType);
    }
    tree->addSubBoard(static_cast<uint8_t>(slot), fpgaSlot, boardType, fpgaBoardType, boardSet, 1, extendedFlag,
                      extendedIndex);
}

}  // namespace

// Returns true only when the tree changed, so repeated reports of a board that is already online
// cause no further events. The plug record is added to and never cleared here, which lets several
// reports gather in one record.
bool judgeAndDealBoardPlug(CDeviceSimulator* tree, uint16_t slot, uint8_t fpgaSlot, uint8_t boardType,
                           uint8_t fpgaBoardType, uint8_t chipIdx, uint8_t boardSet, bool valid,
                           uint8_t extendedFlag, uint16_t extendedIndex, SBoardPlugInfo& plug) {
    if (tree == nullptr) return false;
    if (valid) {
        CSubBoardSimulator* board = tree->findSubBoard(slot, boardType, false);
        if (board != nullptr && board->isOnline()) return false;
        if (board != nullptr) {
            // A known board that was offline is only switched back on: it keeps its object, and
            // with it the temperature and chip-version records.
            board->update(board->getSlot(), board->getBoardType(), board->getBoardSet(), 1);
            logging::info("{}: board insert,slot = {},boardType = {}!", "judgeAndDealBoardPlug", slot, boardType);
        } else {
            replaceAndAdd(tree, slot, fpgaSlot, boardType, fpgaBoardType, boardSet, extendedFlag, extendedIndex);
        }
        logging::info("{}: board insert,slot = 0x{:x},boardType = 0x{:x},chipIdx = {},boardSet = {}",
                     "judgeAndDealBoardPlug", slot, boardType, chipIdx, boardSet);
        recordPlug(plug, slot, boardType, boardSet, true);
        return true;
    }
    // Searches by slot alone, whatever type the report names; the log and the plug record then use
    // the type of the board found.
    CSubBoardSimulator* board = tree->findSubBoard(slot, CDeviceSimulator::kAnyType, true);
    if (board == nullptr) return false;
    // The board stays in the tree as offline, so plugging the same type in again finds this object
    // instead of adding another.
    board->update(slot, board->getBoardType(), boardSet, 0);
    logging::info("{}: board pullout,slot = 0x{:x},boardType = 0x{:x},chipIdx = {},boardSet = {}",
                 "judgeAndDealBoardPlug", slot, board->getBoardType(), chipIdx, boardSet);
    recordPlug(plug, slot, board->getBoardType(), boardSet, false);
    return true;
}

// Both ranges include their end slots and are tested before the fixed slot numbers, input first,
// so a slot in both ranges counts as input. Without a valid main board the answer is 0 even for
// the fixed slots.
uint8_t getBoardSetBySlot(const CDeviceSimulator& tree, uint16_t slot) {
    const CMainBoardSimulator* main = tree.getMainBoard(true);
    if (main == nullptr) return 0;
    const SMainBoardSummary s = main->getSummaryInfo();
    if (slot >= s.inputSlotStart && slot <= s.inputSlotEnd) return EBoardSet_VideoInputBoard;
    if (slot >= s.outputSlotStart && slot <= s.outputSlotEnd) return EBoardSet_VideoOutputBoard;
    switch (slot) {
        case 0xC0: return EBoardSet_PreviewOutBoard;
        case 0xF0: return EBoardSet_MainBoard;
        case 0xF1: return EBoardSet_BackBoard;
        case 0xF8: return EBoardSet_FrontBoard;
        default: return 0;
    }
}

// Sets are numbered from 1, so set 4 reads entry 3 and gives 4. A set outside 1 to 6 logs a
// warning and gives 0.
int32_t getPresetBoardCount(uint8_t boardSet) {
    static const int32_t kCounts[6] = {1, 0, 1, 4, 3, 0};
    if (boardSet >= 1 && boardSet <= 6) return kCounts[boardSet - 1];
    logging::warn("Assert Board Count: {}", 0);
    return 0;
}

std::vector<CSubBoardSimulator*> getBoardsOfSet(const CDeviceSimulator& tree, uint8_t boardSet) {
    std::vector<CSubBoardSimulator*> out;
    for (CSubBoardSimulator* b : tree.getSubBoardList(true)) {
        if (b->getBoardSet() == boardSet) out.push_back(b);
    }
    // Having more boards than the preset count is only logged; the full list is still returned.
    // Fewer boards pass without a message.
    if (out.size() > static_cast<size_t>(getPresetBoardCount(boardSet))) {
        logging::error("real board cnt not equal to preset board cnt {}", out.size());
    }
    return out;
}

// Loads are asked for inserted boards only, inputs first, then outputs. The preview load comes
// last and follows any preview change, a pull-out included, with slot and type left at 0.
SModelEffects hotPlugLoadParam(const SBoardPlugInfo& plug) {
    using Load = SModelEffects::SBoardParamLoad;
    SModelEffects effects;
    for (const auto& [key, event] : plug.inputBoards) {
        if (event != EBoardPlug_Inserted) continue;
        effects.loadBoardParam({Load::Input, key.slot, key.boardType});
    }
    for (const auto& [key, event] : plug.outputBoards) {
        if (event != EBoardPlug_Inserted) continue;
        effects.loadBoardParam({Load::Output, key.slot, key.boardType});
    }
    if (plug.previewChanged != 0) effects.loadBoardParam({Load::Preview, 0, 0});
    return effects;
}

// Pulling out an input board gives layer sources, a write of layers and gamut, then preset scenes.
// Inserting one adds the long write at the end, and inserting an output board gives the long write
// alone. A pulled-out output board sets none of these flags, so it yields no steps. The source
// states come before the first write because the layers depend on them.
std::vector<SBoardPlugStep> boardPlugSteps(uint8_t inputPlugged, uint8_t inputInserted, uint8_t outputInserted,
                                           uint8_t inputChanged) {
    using B = EFpgaParamBlock;
    std::vector<SBoardPlugStep> steps;
    if (inputChanged != 0) {
        steps.push_back({SBoardPlugStep::LayerSources, {}});
        steps.push_back({SBoardPlugStep::WriteFpga, {B::Layers, B::Gamut}});
    }
    if (inputPlugged != 0) steps.push_back({SBoardPlugStep::PresetScenes, {}});
    if (inputInserted != 0 || outputInserted != 0) {
        steps.push_back({SBoardPlugStep::WriteFpga,
                         {B::Vsync, B::PortArea, B::PortJoint, B::DeviceEdid, B::Background, B::Layers,
                          B::FreqMultArea, B::NetportBackup, B::NetportBright, B::Gamut, B::Reserved43,
                          B::InputSplice, B::InputEdid, B::Reserved52, B::Reserved53, B::VsyncRefresh,
                          B::GrayRangeExtend, B::Reserved57}});
    }
    return steps;
}

// The first two kinds change the model at once and return what must follow. A write step leaves
// the model alone and only asks for its blocks, for every group; the ids matter to this kind only.
SModelEffects runBoardPlugStep(CDeviceSimulatorHelper& model, const SBoardPlugStep& step) {
    switch (step.kind) {
        case SBoardPlugStep::LayerSources: return boardlinks::updateLayerSourceStates(&model);
        case SBoardPlugStep::PresetScenes: return boardlinks::validatePresetScenes(&model);
        case SBoardPlugStep::WriteFpga: break;
    }
    SModelEffects effects;
    effects.writeFpga(SFpgaParamWrite::ofEveryGroup(step.ids));
    return effects;
}

SModelEffects dealBoardPlugChanges(CDeviceSimulatorHelper& model, uint8_t inputPlugged, uint8_t inputInserted,
                                   uint8_t outputInserted, uint8_t inputChanged, uint8_t /*previewChanged*/) {
    SModelEffects effects;
    for (const SBoardPlugStep& step : boardPlugSteps(inputPlugged, inputInserted, outputInserted, inputChanged)) {
        // All steps run on the model before the caller carries out any effect. Appending keeps the
        // step order, so the layer uploads stay ahead of the layer write.
        effects.append(runBoardPlugStep(model, step));
    }
    return effects;
}

namespace {

CSubBoardSimulator* findChipBoard(const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType,
                                        uint8_t chipType, uint8_t chipIdx) {
    CSubBoardSimulator* board = tree.findSubBoard(slot, boardType, true);
    if (board == nullptr) {
        logging::warn("Can't find subboard slot: 0x{:02x} type: 0x{:02x}", slot, boardType);
        return nullptr;
    }
    for (const SChipEntry& e : board->getChipList()) {
        // Entry 1 is the index among chips of the same type and entry 2 the type: {5, 1, 2}
        // matches chip index 1 of type 2. Entry 0, the index among all chips, is not compared.
        if (e[1] == chipIdx && e[2] == chipType) return board;
    }
    logging::warn("Can't find chip index: 0x{:02x} type: 0x{:02x}", chipIdx, chipType);
    return nullptr;
}

}  // namespace

// Returns false for an unknown board or chip, for a chip that has no version record yet and for a
// bit index above 3, so false alone does not prove that the bit was read.
bool getChipFlashState(const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType, uint8_t chipType,
                       uint8_t chipIdx, uint8_t bitIndex) {
    const CSubBoardSimulator* board = findChipBoard(tree, slot, boardType, chipType, chipIdx);
    if (board == nullptr) return false;
    const auto record = board->findChipVersionInfo(chipType, chipIdx);
    if (!record || bitIndex >= 4) return false;
    // Maps the caller's bit index to the bit in the state byte: with a state of 0x08, index 0
    // reads bit 3 and gives true, while indexes 1 to 3 read bits 2, 0 and 1 and give false.
    static const uint8_t kBits[4] = {3, 2, 0, 1};
    return ((record->flashState() >> kBits[bitIndex]) & 1) != 0;
}

// Must run on the loop thread, as the board's own method asserts. It clears all flash bits of the
// chip at once.
void clearChipFlashState(const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType, uint8_t chipType,
                         uint8_t chipIdx) {
    CSubBoardSimulator* board = findChipBoard(tree, slot, boardType, chipType, chipIdx);
    if (board != nullptr) board->clearChipFlashState(chipType, chipIdx);
}

// Adds to the map without clearing it. A slot whose chip is not listed or has no version record
// gets no new entry, so a missing slot means that no version is known.
void getChipVersionsBySlot(const CDeviceSimulator& tree, uint8_t boardType, uint8_t chipType, uint8_t chipIdx,
                           std::map<uint16_t, SChipVersionOfSlot>& out) {
    const std::vector<CSubBoardSimulator*> boards = tree.getSubBoardListByType(boardType, true);
    logging::info("subListSize:{}", boards.size());
    for (const CSubBoardSimulator* b : boards) {
        for (const SChipEntry& e : b->getChipList()) {
            logging::info("get chipType {} sameTypeChipIdx {} allChipIdx:{} chipIdx:{}", e[2], e[1], e[0], chipIdx);
            if (e[2] != chipType || e[1] != chipIdx) continue;
            const auto record = b->findChipVersionInfo(chipType, chipIdx);
            if (!record) continue;
            logging::info("get version");
            const uint8_t* r = record->bytes;
            const uint32_t word = wire::load32(r + 11);
            // The first value is the 32-bit word at bytes 11 to 14 plus byte 15: a word of 1000
            // and a byte of 5 give 1005.
            out[b->getSlot()] = SChipVersionOfSlot{word + r[15], r[6]};
        }
    }
}

// Gives the chips that belong together in an upgrade. For board type 0x21 and chip type 2, chip 1
// gives {0, 1, 2, 3}, but chip 5 is not in that group and gives {5}. The result always contains
// the chip asked for.
std::set<uint8_t> getUpgradeChipGroup(uint8_t boardType, uint8_t chipType, uint8_t chipIdx) {
    // Built once on first use, then only read.
    static const std::map<std::pair<uint8_t, uint8_t>, std::set<uint8_t>> kLinked = {
        {{0x20, 2}, {0, 1, 2, 3}}, {{0x21, 2}, {0, 1, 2, 3}}, {{0x22, 2}, {0, 1, 2, 3}}};
    const auto it = kLinked.find({boardType, chipType});
    if (it != kLinked.end() && it->second.count(chipIdx) != 0) return it->second;
    return {chipIdx};
}
