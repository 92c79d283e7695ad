#pragma once
// What the boards need from outside the board tree: the tree whose main board
// decides the slot ranges, and the services of the run-time state, output
// groups, FPGA link, parameter loaders and monitoring that board records and
// plug events call. Those modules sit beside or above the tree, so they
// install their operations here at start-up (the composition root); an empty
// hook is skipped, which lets the tree run alone in tests.
// The hooks are set before the event loop starts and only read afterwards.

#include <cstdint>
#include <functional>
#include <set>
#include <string>

class CDeviceSimulator;
class CMainBoardSimulator;
class CInputPortSimulator;

// The live tree: the most recently constructed CDeviceSimulator that still
// exists. Trees live nested (a test's own tree inside the service's), so a
// tree that goes away hands the role back to the one it replaced.
// Thread-safe.
CDeviceSimulator* boardEnvironmentTree();
// Returns the tree that was live before.
CDeviceSimulator* setBoardEnvironmentTree(CDeviceSimulator* tree);
void clearBoardEnvironmentTree(CDeviceSimulator* tree, CDeviceSimulator* previous);
// The valid main board of the live tree, or null.
const CMainBoardSimulator* boardEnvironmentMainBoard();

// Output-group values that a main-board record carries for output group 0.
struct SMainBoardGroupTiming {
    uint8_t curMultiple = 0;
    float outputFreq = 0.0f;  // hundredths of a hertz
    uint8_t frameCnt = 0;
    uint8_t condition = 0;
    uint8_t effectLayer = 0;
    uint8_t inputSignalBackup = 0;
};

// Output group 0's values that the preview source list shows for the
// loop-back videos (types 0x40, 0x41).
struct SPreviewLoopback {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t colourFlags = 0;
    uint16_t frameRate = 0;
    uint8_t vsyncBytes[7] = {};  // source entry bytes 30-36 as the vsync block gives them
};

struct SBoardServices {
    // Device record (CBasicData).
    std::function<uint8_t()> getCurFiberMode;
    std::function<bool(uint8_t multiple, float freq)> setCurVsyncInfo;
    std::function<bool(uint8_t mode)> setCurFiberMode;
    // Run-time state.
    std::function<void()> requestResourceRecheck;
    std::function<void()> clearFpgaLayerList;
    std::function<void(const uint8_t* record7)> addFpgaLayerRecord;
    std::function<bool(const CInputPortSimulator* port)> isInputPortSignalValid;
    // Preview source list: the output groups showing a port (bit g for group
    // g), and output group 0's loop-back values (false when there is none).
    std::function<uint32_t(const CInputPortSimulator* port)> getOutputGroupBits;
    std::function<bool(struct SPreviewLoopback* out)> getGroup0Loopback;
    // Output group 0 and its double-canvas partner; true when group 0 changed.
    std::function<bool(const SMainBoardGroupTiming& timing)> applyGroupTiming;
    // Monitoring: MonitorBoardChange with three bytes.
    std::function<void(uint8_t, uint8_t, uint8_t)> publishBoardChange;
    // Parameter loaders of hot-plugged boards (directory, slot, type).
    std::function<std::string()> getSaveParamTmpDir;
    std::function<void(const std::string&, uint16_t, uint8_t)> loadInputBoardParam;
    std::function<void(const std::string&, uint16_t, uint8_t)> loadOutputBoardParam;
    std::function<void(const std::string&)> loadPreviewBoardParam;
    // Reactions of output groups, uploads and FPGA blocks to plug events.
    std::function<void()> updateLayerSourceStates;  // every group + uploads 54, 4299, 971
    std::function<void()> validatePresetScenes;     // pause cycling, check, upload, resume
    std::function<void(const std::set<uint8_t>& blockIds)> setParamToFpga;  // all groups, flags 0
};

SBoardServices& boardServices();
