#include "model/DeviceModel.h"

#include <memory>
#include "platform/Locks.h"
#include <optional>
#include <string>
#include <vector>

#include "platform/Log.h"

#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"

CDeviceSimulatorHelper* g_deviceSimulatorHelper = nullptr;

namespace {

platform::Mutex g_rootMutex;

// Deletes the model at process exit: the run-time state first (its output
// groups refer to the tree's ports), then the tree.
struct SModelRootOwner {
    std::unique_ptr<CDeviceSimulator> tree;
    // The logger must outlive the model, which logs while it is torn down:
    // making it first makes it last to go.
    SModelRootOwner() { logging::initialise(); }
    ~SModelRootOwner() {
        delete g_deviceSimulatorHelper;
        g_deviceSimulatorHelper = nullptr;  // late readers see no state rather than a freed one
        tree.reset();
    }
};
SModelRootOwner g_rootOwner;

// Gives the online preview board's output ports, in port order, the HDMI
// connection states; empty without an online preview board.
std::optional<bool> applyPreviewHdmiStates(CDeviceSimulator* tree, const std::vector<SDeviceInterfaceEntry>& entries) {
    CPreviewBoardSimulator* board = tree->getPreviewBoard(true);
    if (board == nullptr) return std::nullopt;
    const auto ports = board->getOutputPorts();
    bool changed = false;
    for (size_t i = 0; i < entries.size() && i < ports.size(); ++i) {
        if (ports[i] == nullptr) continue;
        const uint8_t connected = entries[i].bytes[2];
        const uint8_t kind = getSignalKind(0xC0, entries[i].bytes[0], 0);
        logging::info("{}: {} bConnection ={}", "setDeviceInterfaceInfo", i, connected);
        if (ports[i]->setSignalInfo((static_cast<uint64_t>(kind) << 8) | connected)) changed = true;
    }
    return changed;
}

}  // namespace

CDeviceSimulatorHelper* getDeviceSimulatorHelper() {
    getDeviceSimulator();
    return g_deviceSimulatorHelper;
}

CDeviceSimulator* getDeviceSimulator() {
    platform::LockGuard lock(g_rootMutex);
    static CDeviceSimulator* tree = [] {
        // Code run by the boards' constructors sees no run-time state yet.
        g_deviceSimulatorHelper = nullptr;
        return new CDeviceSimulator();
    }();
    if (!g_rootOwner.tree) {
        CDeviceSimulator* root = tree;
        g_rootOwner.tree.reset(root);
        g_deviceSimulatorHelper = new CDeviceSimulatorHelper();
        g_deviceSimulatorHelper->setDeviceSimulator(root);
        g_deviceSimulatorHelper->getDeviceMonitoringInfo().setPreviewApplier(
            [root](const std::vector<SDeviceInterfaceEntry>& entries) { return applyPreviewHdmiStates(root, entries); });
    }
    return g_rootOwner.tree.get();
}

SModelEffects runDeviceHealthProbes() {
    getDeviceSimulator();
    CDeviceMonitoringInfo& monitoring = g_deviceSimulatorHelper->getDeviceMonitoringInfo();
    SModelEffects effects = monitoring.detectDeviceTempState();
    effects.append(monitoring.detectDeviceResourceUsage());
    effects.append(monitoring.detectDeviceFanState());
    effects.append(monitoring.detectDeviceInterfaceState());
    return effects;
}

CDeviceSimulatorHelper& handedModel(CDeviceSimulatorHelper* handed, std::string_view who, logging::Site where) {
    if (handed != nullptr) return *handed;
    static CDeviceSimulatorHelper blank;
    logging::writeBudgeted(logging::Level::error, where,
                           std::string(who) + ": no model handed in, a blank one is used");
    return blank;
}
