/*
 * Keeps the run-time state tied to a board tree and forwards board work to that tree. The state
 * starts on a blank tree of its own, and setDeviceSimulator swaps in the real one, so the methods
 * here use m_tree without a null check. Changes are made on the loop thread, which the setters
 * assert. The layer list, monitoring text and busy flags can also be read from other threads,
 * through a mutex or atomics.
 */
#include "model/state/DeviceSimulatorHelper.h"

#include <cstring>

#include "core/loop/LoopThread.h"
#include "platform/Log.h"

#include "core/frames/FrameWrapper.h"
#include "model/board/BoardPlug.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/SubBoardSimulator.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/ReactionMemory.h"
#include "platform/Locks.h"

// m_tree is initialised from m_blankTree, which works because the class declares m_blankTree
// first; members are initialised in declaration order, not in the order written here.
CDeviceSimulatorHelper::CDeviceSimulatorHelper()
    : m_blankTree(CDeviceSimulator::makeBlank()),
      m_tree(m_blankTree.get()),
      m_reactions(std::make_unique<SReactionMemory>()) {
    // Every kind is there from the start, so that nothing is ever inserted
    // while other threads read; only the atomic flags change.
    for (auto& flag : m_workStatus) flag.store(false);
    logging::info("{} construct", "CDeviceSimulatorHelper");
    m_paramReady.store(false);
    m_paramLoaded.store(false);
}

CDeviceSimulatorHelper::~CDeviceSimulatorHelper() {
    // The tree may stay a while (the composer frees it next): its boards
    // find no state rather than a freed one. The teardown runs after the
    // loop has ended, so not through the loop's setter.
    if (m_tree->runTimeState() == this) m_tree->linkRunTimeState(nullptr);
    // Keeps m_tree valid for the rest of the teardown: the blank tree is the first member
    // declared, so it is the last one freed.
    m_tree = m_blankTree.get();
    // The groups end with the process, not by a host's change: their quick
    // files stay stored (the jobs that would release them are gone).
    for (COutputGroup* group : m_outputGroups) delete group;
    m_outputGroups.clear();
    platform::LockGuard lock(m_fpgaLayerListMutex);
    m_fpgaLayerList.clear();
}

// The old tree is unlinked before m_tree is overwritten, and only if it still points to this
// state, so a link to another state is left alone. Null and a blank tree passed in both end on the
// state's own blank tree. Passing the tree already linked unlinks it and links it again.
void CDeviceSimulatorHelper::setDeviceSimulator(CDeviceSimulator* simulator) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_tree->runTimeState() == this) m_tree->linkRunTimeState(nullptr);
    m_tree = simulator != nullptr && !simulator->isBlank() ? simulator : m_blankTree.get();
    m_tree->linkRunTimeState(this);
}

CDeviceSimulator* CDeviceSimulatorHelper::getDeviceSimulator() const {
    return m_tree->isBlank() ? nullptr : m_tree;
}

namespace {
// The check for negatives must precede the casts to size_t, where -1 would become a huge index
// into the flag array.
bool isWorkStatusKind(int32_t kind) { return kind >= 0 && kind < kDeviceWorkStatusKindCount; }
}  // namespace

void CDeviceSimulatorHelper::clearFpgaLayerList() {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_fpgaLayerListMutex);
    m_fpgaLayerList.clear();
}

void CDeviceSimulatorHelper::addFpgaLayerRecord(const SFpgaLayerRecord& record) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_fpgaLayerListMutex);
    m_fpgaLayerList.push_back(record);
}

// The copy is made under the lock, so a caller can walk it while the loop thread clears or refills
// the list.
std::vector<SFpgaLayerRecord> CDeviceSimulatorHelper::getFpgaLayerList() const {
    platform::LockGuard lock(m_fpgaLayerListMutex);
    return m_fpgaLayerList;
}

void CDeviceSimulatorHelper::setDeviceWorkStatus(int32_t kind, bool busy) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (!isWorkStatusKind(kind)) {
        logging::warn("CDeviceSimulatorHelper/setDeviceWorkStatus unknown kind {}", kind);
        return;
    }
    m_workStatus[static_cast<size_t>(kind)].store(busy);
}

bool CDeviceSimulatorHelper::getDeviceWorkStatus(int32_t kind) const {
    return isWorkStatusKind(kind) && m_workStatus[static_cast<size_t>(kind)].load();
}

// exchange sets the flag and returns its former value in one step. The first caller gets false
// back and is told true; a second gets true back, is told false and leaves the flag set. The
// caller told true has to see that the kind is set idle again, or later starts are refused.
bool CDeviceSimulatorHelper::tryStartDeviceWork(int32_t kind) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return isWorkStatusKind(kind) && !m_workStatus[static_cast<size_t>(kind)].exchange(true);
}

// Each flag is loaded on its own, so off the loop thread the list may mix values from before and
// after a change.
std::vector<std::pair<int32_t, bool>> CDeviceSimulatorHelper::getDeviceWorkStatusList() const {
    std::vector<std::pair<int32_t, bool>> list;
    for (int32_t kind = 0; kind < kDeviceWorkStatusKindCount; ++kind)
        list.emplace_back(kind, m_workStatus[static_cast<size_t>(kind)].load());
    return list;
}

void CDeviceSimulatorHelper::setMonitorParams(const std::string& params) {
    TAMRIK_ASSERT_LOOP_THREAD();
    platform::LockGuard lock(m_monitorParamsMutex);
    m_monitorParams = params;
}

std::string CDeviceSimulatorHelper::getMonitorParams() const {
    platform::LockGuard lock(m_monitorParamsMutex);
    return m_monitorParams;
}

void CDeviceSimulatorHelper::setCascadeReplyTarget(const SReplyTarget& target) {
    TAMRIK_ASSERT_LOOP_THREAD();
    m_cascadeGate.claim(target);
    m_rcvCardGate.claim(target);
}

CPassThroughGate::ESubmit CDeviceSimulatorHelper::requestCascadeTurn(const SReplyTarget& target,
                                                                     CPassThroughGate::SendFn later) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Claimed whatever the cascade gate answers, so also when the request itself has to wait for
    // its turn.
    m_rcvCardGate.claim(target);
    return m_cascadeGate.request(target, std::move(later));
}

SReplyTarget CDeviceSimulatorHelper::cascadeReplyTarget() const { return m_cascadeGate.owner(); }

// ---- CDeviceSimulatorHelper's forms, on the tree it is linked to ----

std::vector<CSubBoardSimulator*> CDeviceSimulatorHelper::getBoardsOfSet(uint8_t boardSet) const {
    // The leading :: is needed here and in the forwards below: inside the class the plain name
    // finds the member, which hides the free function.
    return ::getBoardsOfSet(*m_tree, boardSet);
}

SModelEffects CDeviceSimulatorHelper::hotPlugLoadParam(SBoardPlugInfo& plug) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return ::hotPlugLoadParam(plug);
}

SModelEffects CDeviceSimulatorHelper::dealBoardPlugChanges(uint8_t inputPlugged, uint8_t inputInserted,
                                                  uint8_t outputInserted, uint8_t inputChanged,
                                                  uint8_t previewChanged) {
    TAMRIK_ASSERT_LOOP_THREAD();
    return ::dealBoardPlugChanges(*this, inputPlugged, inputInserted, outputInserted, inputChanged, previewChanged);
}

// With grouping disabled every netport found goes to 10000. With it enabled only the ports marked
// in a group are written: a port in no group keeps its brightness, and one in several ends with
// the last group's.
void CDeviceSimulatorHelper::applyNetportGroupBright() {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<COutputBoardSimulator*> boards;
    for (CSubBoardSimulator* b : m_tree->getNetportBoardList(true)) {
        if (auto* o = dynamic_cast<COutputBoardSimulator*>(b)) boards.push_back(o);
    }
    SNetportGroupInfo groups;
    m_basicData.getNetportGroups(groups);
    if (groups.netportGroupInfo_enable == 0) {
        for (COutputBoardSimulator* board : boards) {
            for (CNetportSimulator* port : board->getNetportList()) {
                if (port != nullptr) port->setBright(10000);
            }
        }
        return;
    }
    for (const SNetportGroup& group : groups.groups) {
        const uint16_t bright = group.netportGroupInfo_bright;
        for (int j = 0; j < 32; ++j) {
            // Each group marks its ports in a 32-byte bitmap, lowest bit first. Byte 2 holding
            // 0x05 has bits 0 and 2 set, which gives ports 16 and 18. The highest index is 8 * 31
            // + 7 = 255, so the cast to uint8_t loses nothing.
            const uint8_t bits = group.netportGroupInfo_content[j];
            for (int k = 0; k < 8; ++k) {
                if ((bits >> k & 1) == 0) continue;
                // The search goes on after a match, so every board that has a port of this index
                // gets the brightness.
                for (COutputBoardSimulator* board : boards) {
                    if (CNetportSimulator* port = board->findNetportByIndex(static_cast<uint8_t>(8 * j + k)))
                        port->setBright(bright);
                }
            }
        }
    }
}

void CDeviceSimulatorHelper::recordAppliedAudioSource(uint8_t type, uint64_t source) {
    TAMRIK_ASSERT_LOOP_THREAD();
    // Type 0 records nothing and leaves the earlier entries as they are.
    if (type != 0) m_basicData.setAppliedAudioSource(type, source);
}

void CDeviceSimulatorHelper::clearChipFlashFlags(uint16_t slot, uint8_t boardType, uint8_t chipType,
                                                 uint8_t chipIdx) {
    TAMRIK_ASSERT_LOOP_THREAD();
    ::clearChipFlashState(*m_tree, slot, boardType, chipType, chipIdx);
}

void CDeviceSimulatorHelper::clearRecordFlashFlags(uint16_t slot, uint8_t boardType, uint8_t chipType,
                                                   uint8_t chipIdx) {
    TAMRIK_ASSERT_LOOP_THREAD();
    CSubBoardSimulator* board = m_tree->findSubBoard(slot, boardType, false);
    // A slot and type that match no board are passed over silently.
    if (board != nullptr) board->clearChipFlashState(chipType, chipIdx);
}

void CDeviceSimulatorHelper::updateImageLibStorageUsage() {
    TAMRIK_ASSERT_LOOP_THREAD();
    // The image library's figures live in the device record, which the monitoring object does not
    // hold, so they are handed over here.
    m_deviceMonitoringInfo.updateImageLibStorageUsage(m_basicData.getImageLibInfo());
}
