#include "model/board/BoardEnvironment.h"

#include <atomic>
#include <cstring>

#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {
std::atomic<CDeviceSimulator*> g_liveTree{nullptr};
}

CDeviceSimulator* boardEnvironmentTree() { return g_liveTree.load(std::memory_order_acquire); }

CDeviceSimulator* setBoardEnvironmentTree(CDeviceSimulator* tree) {
    return g_liveTree.exchange(tree, std::memory_order_acq_rel);
}

void clearBoardEnvironmentTree(CDeviceSimulator* tree, CDeviceSimulator* previous) {
    CDeviceSimulator* expected = tree;
    g_liveTree.compare_exchange_strong(expected, previous, std::memory_order_acq_rel);
}

const CMainBoardSimulator* boardEnvironmentMainBoard() {
    CDeviceSimulator* tree = boardEnvironmentTree();
    return tree != nullptr ? tree->getMainBoard(true) : nullptr;
}

namespace boardlinks {

uint8_t curFiberMode() {
    return g_deviceSimulatorHelper != nullptr ? g_deviceSimulatorHelper->getDeviceParam().getCurFiberMode() : uint8_t{0};
}

bool setCurFiberMode(uint8_t mode) {
    return g_deviceSimulatorHelper != nullptr && g_deviceSimulatorHelper->getDeviceParam().setCurFiberMode(mode);
}

bool setCurVsyncInfo(uint8_t multiple, float freq) {
    if (g_deviceSimulatorHelper == nullptr) return false;
    // The record keeps the multiple in the low byte and the frequency's
    // float bits above it.
    uint32_t bits = 0;
    std::memcpy(&bits, &freq, sizeof(bits));
    const uint64_t packed = static_cast<uint64_t>(multiple) | (static_cast<uint64_t>(bits) << 8);
    return g_deviceSimulatorHelper->getDeviceParam().setCurVsyncInfo(packed);
}

void requestResourceRecheck() {
    if (g_deviceSimulatorHelper != nullptr) g_deviceSimulatorHelper->setResourceRecheck(true);
}

void clearFpgaLayerList() {
    if (g_deviceSimulatorHelper != nullptr) g_deviceSimulatorHelper->clearFpgaLayerList();
}

void addFpgaLayerRecord(const uint8_t* record7) {
    if (g_deviceSimulatorHelper == nullptr || record7 == nullptr) return;
    SFpgaLayerRecord record;
    static_assert(sizeof(record) == 7);
    std::memcpy(&record, record7, sizeof(record));
    g_deviceSimulatorHelper->addFpgaLayerRecord(record);
}

}  // namespace boardlinks
