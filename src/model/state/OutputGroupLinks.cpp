// The output groups' links to the rest of the model: the board tree, the
// device record's vsync and IP-camera list, and the image ids the image
// library's last import renamed. They live here, with the state, which sees
// the groups and the state alike. Loop thread.

#include "model/output_group/GroupEnvironment.h"

#include <cstring>

#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

// The (old id, new id) table and state of the image library's last import.
SImageLibImportResult lastImportResult() {
    getDeviceSimulator();  // creates the run-time state on first use
    if (g_deviceSimulatorHelper == nullptr) return SImageLibImportResult{};
    return g_deviceSimulatorHelper->getDeviceParam().getImageLibInfo().getImportResult();
}

}  // namespace

namespace grouplinks {

CDeviceSimulator* boardTree() { return getDeviceSimulator(); }

float deviceOutputVsyncFreq() {
    getDeviceSimulator();  // creates the run-time state on first use
    float freq = 0.0f;
    if (g_deviceSimulatorHelper != nullptr) {
        // The record keeps the multiple in the low byte and the frequency's
        // float bits above it.
        const uint64_t packed = g_deviceSimulatorHelper->getDeviceParam().getCurVsyncInfo();
        const uint32_t bits = static_cast<uint32_t>(packed >> 8);
        std::memcpy(&freq, &bits, sizeof(freq));
    }
    return freq;
}

bool ipcKnown(uint16_t ipcId) {
    SIpcInfo info;
    return g_deviceSimulatorHelper != nullptr &&
           g_deviceSimulatorHelper->getDeviceParam().getIpcList().getIpcInfoById(ipcId, info);
}

}  // namespace grouplinks

bool COutputGroupOsd::remapOsdImageIds() {
    const SImageLibImportResult r = lastImportResult();
    return remapOsdImageIds(r.idTable, r.state);
}

bool COutputGroupOsd::remapBackgroundImageIds() {
    const SImageLibImportResult r = lastImportResult();
    return remapBackgroundImageIds(r.idTable, r.state);
}

bool COutputGroupPresets::remapPresetSceneBackgroundImageIds() {
    const SImageLibImportResult r = lastImportResult();
    return remapPresetSceneBackgroundImageIds(r.idTable, r.state);
}

bool COutputGroupPresets::remapPresetSceneLogoImageIds() {
    const SImageLibImportResult r = lastImportResult();
    return remapPresetSceneLogoImageIds(r.idTable, r.state);
}
