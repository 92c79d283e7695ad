// The output groups' links to the rest of the model: the board tree, the
// device record's vsync and IP-camera list, and the image ids the image
// library's last import renamed. They live here, with the state, which sees
// the groups and the state alike. Loop thread.

#include "model/output_group/GroupEnvironment.h"

#include <cstring>

#include "core/loop/LoopThread.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

// The (old id, new id) table and state of the image library's last import.
SImageLibImportResult lastImportResult(const CDeviceSimulatorHelper& model) {
    return model.getDeviceParam().getImageLibInfo().getImportResult();
}

}  // namespace

namespace grouplinks {

CDeviceSimulator* boardTree(CDeviceSimulatorHelper* model) {
    return model != nullptr ? &model->boardTree() : nullptr;
}

const CDeviceSimulator* boardTree(const CDeviceSimulatorHelper* model) {
    return model != nullptr ? &model->boardTree() : nullptr;
}

float deviceOutputVsyncFreq(const CDeviceSimulatorHelper* model) {
    float freq = 0.0f;
    if (model != nullptr) {
        // The record keeps the multiple in the low byte and the frequency's
        // float bits above it.
        const uint64_t packed = model->getDeviceParam().getCurVsyncInfo();
        const uint32_t bits = static_cast<uint32_t>(packed >> 8);
        std::memcpy(&freq, &bits, sizeof(freq));
    }
    return freq;
}

bool ipcKnown(const CDeviceSimulatorHelper* model, uint16_t ipcId) {
    SIpcInfo info;
    return model != nullptr && model->getDeviceParam().getIpcList().getIpcInfoById(ipcId, info);
}

}  // namespace grouplinks

bool COutputGroupOsd::remapOsdImageIds(const CDeviceSimulatorHelper& model) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const SImageLibImportResult r = lastImportResult(model);
    return remapOsdImageIds(r.idTable, r.state);
}

bool COutputGroupOsd::remapBackgroundImageIds(const CDeviceSimulatorHelper& model) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const SImageLibImportResult r = lastImportResult(model);
    return remapBackgroundImageIds(r.idTable, r.state);
}

bool COutputGroupPresets::remapPresetSceneBackgroundImageIds(const CDeviceSimulatorHelper& model) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const SImageLibImportResult r = lastImportResult(model);
    return remapPresetSceneBackgroundImageIds(r.idTable, r.state);
}

bool COutputGroupPresets::remapPresetSceneLogoImageIds(const CDeviceSimulatorHelper& model) {
    TAMRIK_ASSERT_LOOP_THREAD();
    const SImageLibImportResult r = lastImportResult(model);
    return remapPresetSceneLogoImageIds(r.idTable, r.state);
}
