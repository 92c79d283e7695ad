// The changes the device jobs make through their view of the state
// (model/state/JobsModelView.h). Main loop thread, as every change of the
// records the hosts read.

#include "core/loop/LoopThread.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/DeviceSimulatorHelper.h"

// The kind is cast to EDeviceWorkStatus without a range check here, so callers must pass a value
// of that enum.
void CDeviceSimulatorHelper::setWorkProgress(int32_t kind, const tagSDeviceWorkProcessInfo& info) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_basicData.setDeviceWorkProcessInfo(static_cast<EDeviceWorkStatus>(kind), info);
}

// The clear comes first so that whatever it resets cannot wipe the transfer state and type set
// after it.
void CDeviceSimulatorHelper::beginFileOperation(uint8_t type, uint8_t transferState) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_basicData.clearFileOpProgress();
    m_basicData.setFileTransferProgress(transferState, 0);
    m_basicData.setFileOpType(type);
}

void CDeviceSimulatorHelper::setFileTransfer(uint8_t state, uint16_t progress) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_basicData.setFileTransferProgress(state, progress);
}

void CDeviceSimulatorHelper::setFileProcess(uint8_t state, uint16_t progress) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_basicData.setFileProcessProgress(state, progress);
}

// Has no loop-thread assertion, unlike its neighbours: the view lets any thread reach the
// upgrade's record, which has its own lock.
void CDeviceSimulatorHelper::clearUpgradeStatus() { m_upgradeFileManager.clearUpgradeStatus(); }

void CDeviceSimulatorHelper::updateStorageUsage() {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_deviceMonitoringInfo.updateStorageUsage(m_basicData.getImageLibInfo());
}

void CDeviceSimulatorHelper::setPreviewPortsPreset(uint16_t presetId) {
    TAMRIK_ASSERT_LOOP_THREAD();
    CPreviewBoardSimulator* board = m_tree->getPreviewBoard(true);
    if (board == nullptr) return;
    for (CVideoOutputPortSimulator* port : board->getOutputPorts()) {
        // The port packs its load flag in the low byte and its group in the next one. For example
        // 0x0201 unpacks to load flag 1 and group 2, and both go back unchanged beside the new
        // preset id. Preset id 300 is recorded as 44, its low byte.
        const uint32_t info = port->getPreviewPresetInfo();
        SPreviewPresetInfo next;
        next.loadPreset = static_cast<uint8_t>(info & 0xFF);
        next.groupIndex = static_cast<uint8_t>((info >> 8) & 0xFF);
        next.presetId = static_cast<uint8_t>(presetId & 0xFF);
        port->setPreviewPresetInfo(next);
    }
}
