#include "model/board/BoardEnvironment.h"

#include <atomic>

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

namespace {
// The device record and run-time state, read through the model root at call
// time; other services are installed by their owners.
SBoardServices defaultServices() {
    SBoardServices s;
    s.getCurFiberMode = [] {
        return g_deviceSimulatorHelper != nullptr ? g_deviceSimulatorHelper->getDeviceParam().getCurFiberMode()
                                                  : uint8_t{0};
    };
    s.setCurFiberMode = [](uint8_t mode) {
        return g_deviceSimulatorHelper != nullptr && g_deviceSimulatorHelper->getDeviceParam().setCurFiberMode(mode);
    };
    s.requestResourceRecheck = [] {
        if (g_deviceSimulatorHelper != nullptr) g_deviceSimulatorHelper->setResourceRecheck(true);
    };
    return s;
}
}  // namespace

SBoardServices& boardServices() {
    static SBoardServices services = defaultServices();
    return services;
}
