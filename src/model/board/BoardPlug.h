#pragma once
// Board plug-in and pull-out decisions, the board-set rules by slot, preset
// board counts, the reactions to plug events and the chip lookups of
// firmware upgrades. The plug operations run on the thread that handles FPGA
// status frames (main event loop); the chip lookups take the boards'
// chip-version mutex and only read the tree.
// CDeviceSimulatorHelper's members of the same names forward here with the
// tree it is linked to.

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/FpgaParamBlocks.h"
#include "model/ModelEffects.h"

class CDeviceSimulator;
class CDeviceSimulatorHelper;
class CSubBoardSimulator;

struct SBoardKey {
    uint16_t slot = 0;
    uint8_t boardType = 0;
    bool operator<(const SBoardKey& o) const {
        return slot != o.slot ? slot < o.slot : boardType < o.boardType;
    }
    bool operator==(const SBoardKey& o) const = default;
};

enum EBoardPlugEvent : uint8_t { EBoardPlug_Inserted = 1, EBoardPlug_PulledOut = 2 };

// The plug events of one FPGA status frame.
struct SBoardPlugInfo {
    uint8_t inputPlugged = 0;
    uint8_t inputInserted = 0;
    uint8_t outputInserted = 0;
    uint8_t inputChanged = 0;
    uint8_t previewChanged = 0;
    std::map<SBoardKey, uint8_t> inputBoards;
    std::map<SBoardKey, uint8_t> outputBoards;
};

// The chip version of one board, as the upgrade-package check reads it.
struct SChipVersionOfSlot {
    uint32_t version = 0;
    uint8_t byte6 = 0;
};

bool judgeAndDealBoardPlug(CDeviceSimulator* tree, uint16_t slot, uint8_t fpgaSlot, uint8_t boardType,
                           uint8_t fpgaBoardType, uint8_t chipIdx, uint8_t boardSet, bool valid,
                           uint8_t extendedFlag, uint16_t extendedIndex, SBoardPlugInfo& plug);
uint8_t getBoardSetBySlot(const CDeviceSimulator& tree, uint16_t slot);
int32_t getPresetBoardCount(uint8_t boardSet);
std::vector<CSubBoardSimulator*> getBoardsOfSet(const CDeviceSimulator& tree, uint8_t boardSet);
// The parameter loads of the boards inserted (read from files: a worker).
SModelEffects hotPlugLoadParam(const SBoardPlugInfo& plug);
// The steps of dealBoardPlugChanges in their order: the model's own steps
// (main loop) and the FPGA writes between them (any thread).
struct SBoardPlugStep {
    enum EKind : uint8_t { LayerSources, PresetScenes, WriteFpga } kind = WriteFpga;
    FpgaParamBlockSet ids;  // WriteFpga: the parameter blocks, for every output group
};
std::vector<SBoardPlugStep> boardPlugSteps(uint8_t inputPlugged, uint8_t inputInserted, uint8_t outputInserted,
                                           uint8_t inputChanged);
// Runs one step on the calling thread (the model's steps need the loop) and
// returns what follows it; the FPGA step only returns its write.
// The model's steps change the run-time state they are handed.
SModelEffects runBoardPlugStep(CDeviceSimulatorHelper& model, const SBoardPlugStep& step);
SModelEffects dealBoardPlugChanges(CDeviceSimulatorHelper& model, uint8_t inputPlugged, uint8_t inputInserted,
                                   uint8_t outputInserted, uint8_t inputChanged, uint8_t previewChanged);
bool getChipFlashState(const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType, uint8_t chipType,
                       uint8_t chipIdx, uint8_t bitIndex);
void clearChipFlashState(const CDeviceSimulator& tree, uint16_t slot, uint8_t boardType, uint8_t chipType,
                         uint8_t chipIdx);
void getChipVersionsBySlot(const CDeviceSimulator& tree, uint8_t boardType, uint8_t chipType, uint8_t chipIdx,
                           std::map<uint16_t, SChipVersionOfSlot>& out);
std::set<uint8_t> getUpgradeChipGroup(uint8_t boardType, uint8_t chipType, uint8_t chipIdx);
