/*
 * Publishes one board tree to any thread through an atomic pointer that does not own it: the
 * release on storing pairs with the acquire on loading.
 */
#include "model/board/BoardEnvironment.h"

#include <atomic>

#include "model/board/DeviceSimulator.h"

namespace {
std::atomic<CDeviceSimulator*> g_liveTree{nullptr};
}

CDeviceSimulator* boardEnvironmentTree() { return g_liveTree.load(std::memory_order_acquire); }

CDeviceSimulator* setBoardEnvironmentTree(CDeviceSimulator* tree) {
    return g_liveTree.exchange(tree, std::memory_order_acq_rel);
}

void clearBoardEnvironmentTree(CDeviceSimulator* tree, CDeviceSimulator* previous) {
    CDeviceSimulator* expected = tree;
    // Puts the previous tree back only while this one is still current; a tree set later stays in
    // place.
    g_liveTree.compare_exchange_strong(expected, previous, std::memory_order_acq_rel);
}

const CMainBoardSimulator* boardEnvironmentMainBoard() {
    CDeviceSimulator* tree = boardEnvironmentTree();
    return tree != nullptr ? tree->getMainBoard(true) : nullptr;
}
