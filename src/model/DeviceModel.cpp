/*
 * Ties the board tree to the run-time state, runs the health probes over that state, and resolves
 * model pointers handed to other code. Linking installs a callback through which HDMI readings
 * reach the preview board's output ports. The handed functions return what they were given, or the
 * matching part of a single blank model when the pointer is null, so their callers always get a
 * usable reference.
 */
#include "model/DeviceModel.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/Log.h"

#include "model/board/BoardTypes.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

// Gives the online preview board's output ports, in port order, the HDMI
// connection states; empty without an online preview board.
std::optional<bool> applyPreviewHdmiStates(const CDeviceSimulator& tree,
                                           const std::vector<SDeviceInterfaceEntry>& entries) {
    CPreviewBoardSimulator* board = tree.getPreviewBoard(true);
    if (board == nullptr) return std::nullopt;
    const auto ports = board->getOutputPorts();
    bool changed = false;
    for (size_t i = 0; i < entries.size() && i < ports.size(); ++i) {
        // A missing port still uses up its index, so later entries stay matched to their own
        // ports.
        if (ports[i] == nullptr) continue;
        const uint8_t connected = entries[i].bytes[2];
        const uint8_t kind = getSignalKind(0xC0, entries[i].bytes[0], 0);
        logging::info("{}: {} bConnection ={}", "setDeviceInterfaceInfo", i, connected);
        // The kind goes in bits 8 to 15 and the connection byte below it: kind 3 with connection 1
        // gives 0x301. The port is set before changed is touched, so one change never skips the
        // ports after it.
        if (ports[i]->setSignalInfo((static_cast<uint64_t>(kind) << 8) | connected)) changed = true;
    }
    return changed;
}

}  // namespace

void linkModel(CDeviceSimulatorHelper& state, CDeviceSimulator& tree) {
    state.setDeviceSimulator(&tree);
    // The applier reads the state's tree when it runs: a tree that went
    // before the state leaves the blank one there, never a freed one.
    CDeviceSimulatorHelper* owner = &state;
    // The callback holds a plain pointer to the state, so the state must stay at its address while
    // the callback can run.
    state.getDeviceMonitoringInfo().setPreviewApplier([owner](const std::vector<SDeviceInterfaceEntry>& entries) {
        return applyPreviewHdmiStates(owner->boardTree(), entries);
    });
}

SModelEffects runDeviceHealthProbes(CDeviceSimulatorHelper& model, const SHealthReadings& readings) {
    CDeviceMonitoringInfo& monitoring = model.getDeviceMonitoringInfo();
    // Each probe runs whatever the earlier ones returned; their effects are collected in probe
    // order.
    SModelEffects effects = monitoring.detectDeviceTempState(readings.temperature);
    effects.append(monitoring.detectDeviceResourceUsage(readings));
    effects.append(monitoring.detectDeviceFanState(readings.fans));
    effects.append(monitoring.detectDeviceInterfaceState(readings.hdmi));
    return effects;
}

CDeviceSimulatorHelper& handedModel(CDeviceSimulatorHelper* handed, std::string_view who, logging::Site where) {
    if (handed != nullptr) return *handed;
    // Built at the first null and shared by later ones, so anything written to it stays visible to
    // the next caller that gets it.
    static CDeviceSimulatorHelper blank;
    logging::writeBudgeted(logging::Level::error, where,
                           std::string(who) + ": no model handed in, a blank one is used");
    return blank;
}

namespace {

// A part of the model handed in, or the blank model's part (logged).
template <typename Part>
Part& handedModelPart(Part* handed, std::string_view who, logging::Site where) {
    if (handed != nullptr) return *handed;
    // Compiles only while CDeviceSimulatorHelper converts to Part. Passing where on keeps the log
    // budget at the outer caller's site; the default would charge this line instead.
    return handedModel(nullptr, who, where);
}

}  // namespace

const IFpgaModelView& handedFpgaModelView(const IFpgaModelView* handed, std::string_view who, logging::Site where) {
    return handedModelPart(handed, who, where);
}

// With null for both FPGA parts, this and the read view refer to the same blank model.
IFpgaWriteReactions& handedFpgaWriteReactions(IFpgaWriteReactions* handed, std::string_view who,
                                              logging::Site where) {
    return handedModelPart(handed, who, where);
}

IProtocolModelView& handedProtocolModelView(IProtocolModelView* handed, std::string_view who, logging::Site where) {
    return handedModelPart(handed, who, where);
}

IUpgradeModelView& handedUpgradeModelView(IUpgradeModelView* handed, std::string_view who, logging::Site where) {
    return handedModelPart(handed, who, where);
}

IMediaModelView& handedMediaModelView(IMediaModelView* handed, std::string_view who, logging::Site where) {
    return handedModelPart(handed, who, where);
}

IJobsModelView& handedJobsModelView(IJobsModelView* handed, std::string_view who, logging::Site where) {
    return handedModelPart(handed, who, where);
}

ICommandsModelView& handedCommandsModelView(ICommandsModelView* handed, std::string_view who, logging::Site where) {
    return handedModelPart(handed, who, where);
}
