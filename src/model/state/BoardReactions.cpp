// The model's reactions to a processed FPGA status report. Their work (HDR
// states, layer sources, clips, hot backup, signals, brightness and
// temperature) is not attached yet: each logs that it ran, so the order the
// status handler calls them in stays visible.

#include <spdlog/spdlog.h>

#include "model/state/DeviceSimulatorHelper.h"

void CDeviceSimulatorHelper::dealHdrStatusChange() { spdlog::debug("{}: nothing to do yet", "dealHdrStatusChange"); }

void CDeviceSimulatorHelper::autoSetSubBoardLayerInfo() {
    spdlog::debug("{}: nothing to do yet", "autoSetSubBoardLayerInfo");
}

void CDeviceSimulatorHelper::dealInputClipChanges() { spdlog::debug("{}: nothing to do yet", "dealInputClipChanges"); }

void CDeviceSimulatorHelper::dealBypassHotBackup() { spdlog::debug("{}: nothing to do yet", "dealBypassHotBackup"); }

void CDeviceSimulatorHelper::dealInputSignalChange() {
    spdlog::debug("{}: nothing to do yet", "dealInputSignalChange");
}

void CDeviceSimulatorHelper::dealDeviceAutoBrightChange() {
    spdlog::debug("{}: nothing to do yet", "dealDeviceAutoBrightChange");
}

void CDeviceSimulatorHelper::dealDeviceTemperatureChange() {
    spdlog::debug("{}: nothing to do yet", "dealDeviceTemperatureChange");
}
