// Device-wide resets: the model back to factory values (factory-reset
// command and backup loading), and the preparation of the model for
// entering and leaving the bypass working mode. Loop thread.

#include "platform/Log.h"

#include "core/loop/LoopThread.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

constexpr uint8_t kIpInputBoard = 0x24;
// Counted afresh for each output group, not across the device.
constexpr size_t kShownBypassLayers = 3;

}  // namespace

// Works from the ports up to the groups, then the device record and the login. The flags marked
// bSave keep their part. The returned effects come only from the quick files the groups release,
// so they are empty when the layout is kept.
SModelEffects CDeviceSimulatorHelper::resetDeviceParam(bool bSaveIp, bool bSaveLayout, bool bSaveEdid, bool bSaveUserInfo,
                                              bool bSaveImageLib) {
    TAMRIK_ASSERT_LOOP_THREAD();
    logging::info("{}: bSaveIp={}, bSaveLayout={}, bSaveEdid={}, bSaveUserInfo={}, bSaveImageLib={}",
                 "resetDeviceParam", bSaveIp, bSaveLayout, bSaveEdid, bSaveUserInfo, bSaveImageLib);
    for (CSubBoardSimulator* sub : m_tree->getNetportBoardList(true)) {
        auto* board = dynamic_cast<COutputBoardSimulator*>(sub);
        // The list is typed by the base class; a board that is not an output board yields null
        // here and is passed over.
        if (board == nullptr) continue;
        for (CNetportSimulator* netport : board->getNetportList()) {
            if (netport != nullptr) netport->reset(bSaveLayout);
        }
    }
    for (CFiberBoardSimulator* board : m_tree->getFiberBoardList(true)) {
        if (board == nullptr) continue;
        for (CFiberPortSimulator* fiber : board->getFiberPorts()) {
            if (fiber != nullptr) fiber->reset(bSaveLayout);
        }
    }
    for (CInputBoardSimulator* board : m_tree->getInputBoardList(true)) {
        if (board == nullptr) continue;
        for (CInputPortSimulator* port : board->getInputPorts()) {
            if (port != nullptr && port->getVideoSource() != nullptr)
                port->getVideoSource()->resetToDefault(port->getVideoType());
        }
        if (board->getBoardType() == kIpInputBoard) board->resetIpBoardParams();
    }
    for (CSubBoardSimulator* sub : getBoardsOfSet(5)) {
        auto* board = dynamic_cast<COutputBoardSimulator*>(sub);
        if (board == nullptr) continue;
        for (COutputPortSimulator* port : board->getPorts()) {
            if (port != nullptr) port->resetParams(bSaveLayout);
        }
    }
    // The preview ports get false whatever bSaveLayout says, so a reset that keeps the layout
    // elsewhere still asks for their full reset.
    if (CPreviewBoardSimulator* preview = m_tree->getPreviewBoard(true)) {
        for (CVideoOutputPortSimulator* port : preview->getOutputPorts()) {
            if (port != nullptr) port->resetParams(false);
        }
        preview->resetParams();
    }
    SModelEffects effects;
    for (COutputGroup* group : m_outputGroups) {
        if (group == nullptr) continue;
        group->resetToFactory(bSaveLayout);
        if (!bSaveLayout) effects.append(group->releaseQuickFile());
    }
    m_basicData.setDefaults(bSaveIp, bSaveEdid, bSaveImageLib);
    if (!bSaveUserInfo) m_securityInfo.resetLogin();
    // Comes after the groups' reset because the map is rebuilt from the group list; run earlier,
    // it would describe the layers from before the reset.
    updateLayerBackupMap();
    return effects;
}

// Strips each displayed group of double canvas, layers, background image, subtitles, logos and
// frequency multiplication, and turns off the input clips. Nothing is remembered here for the way
// back: exitBypassModePretreated works on whatever layers the groups hold by then.
void CDeviceSimulatorHelper::enterBypassModePretreated() {
    TAMRIK_ASSERT_LOOP_THREAD();
    logging::info("enterBypassModePretreated");
    for (COutputGroup* group : getDisplayOutputGroups()) {
        uint8_t partnerIdx = 0;
        // The partner is looked up while the group still has its double canvas mode, since both
        // sides are set to 0 just below. The pointer is kept for the frequency step further down;
        // null means there is no partner to treat.
        COutputGroup* partner = group->ports().getDoubleCanvasMapCanvas(partnerIdx) ? getOutputGroup(partnerIdx) : nullptr;
        group->ports().setDoubleCanvasMode(0);
        if (partner != nullptr) partner->ports().setDoubleCanvasMode(0);
        group->layers().resetOGLayers(1);
        uint8_t hidden = 0;
        group->osd().hideShownBackgroundImage(hidden);
        for (uint8_t type : {uint8_t{EOGOsdType_Subtitle}, uint8_t{EOGOsdType_Logo}}) {
            for (uint8_t id : group->osd().getEnabledOsdIds(type)) group->osd().setOsdEnable(id, 0);
        }
        group->ports().setFreqMultEnable(0);
        syncDoubleCanvas(group->identity().getGroupIdx());
        // Cleared after the sync, so the partner's flag is set to 0 whatever the sync did to it.
        if (partner != nullptr) partner->ports().setFreqMultEnable(0);
        for (CInputBoardSimulator* board : m_tree->getInputBoardList(true)) {
            if (board == nullptr) continue;
            for (CInputPortSimulator* port : board->getInputPorts()) {
                if (port != nullptr && port->getVideoSource() != nullptr)
                    port->getVideoSource()->setVideoClipEnable(0);
            }
        }
    }
    updateLayerBackupMap();
}

// Edits a copy of each group's layer list and writes it back whole, so the flag changes take
// effect only through setOGLayers. The canvas sync follows that write, and the backup map is
// rebuilt once all groups are done.
void CDeviceSimulatorHelper::exitBypassModePretreated() {
    TAMRIK_ASSERT_LOOP_THREAD();
    logging::info(" exitBypassModePretreated");
    for (COutputGroup* group : getDisplayOutputGroups()) {
        std::vector<SOGLayerInfo> layers = group->layers().getOGLayers();
        size_t videoLayers = 0;
        for (SOGLayerInfo& layer : layers) {
            // Other layers keep their flags and do not use up one of the shown places.
            if (layer.sourceType != EOGLayerSourceType_Video) continue;
            // Present and shown for the first three, present but hidden after.
            layer.flag = static_cast<uint8_t>(layer.flag | 0x08);
            // The count is compared before it is raised. With five video layers the comparisons
            // see 0, 1, 2, 3 and 4, so the first three lose bit 0x40 and the last two gain it. A
            // flag of 0x40 becomes 0x48 above and then 0x08 when shown, while a hidden layer's
            // 0x00 ends as 0x48.
            if (videoLayers++ < kShownBypassLayers) {
                layer.flag = static_cast<uint8_t>(layer.flag & ~0x40);
            } else {
                layer.flag = static_cast<uint8_t>(layer.flag | 0x40);
            }
        }
        group->layers().setOGLayers(layers);
        syncDoubleCanvas(group->identity().getGroupIdx());
    }
    updateLayerBackupMap();
}
