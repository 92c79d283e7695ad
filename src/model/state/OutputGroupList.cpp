// The output-group list of the run-time state: lookup, creation, deletion,
// ordering, the double-canvas pairs, and the lookups of groups and layers
// that show a given input.

#include "platform/Log.h"

#include <algorithm>
#include <memory>
#include <set>

#include "core/loop/LoopThread.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/InputPortSimulator.h"
#include "model/board/OutputPortSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/board/VideoSource.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/DeviceSimulatorHelper.h"

namespace {

}  // namespace

// Returns the live vector, not a copy. Adding, deleting, moving or clearing groups changes it
// under the caller, so an iteration over it must not span such a call. Entries may be null, which
// is why the loops over m_outputGroups test each pointer before using it.
const std::vector<COutputGroup*>& CDeviceSimulatorHelper::getOutputGroups() const {
    TAMRIK_ASSERT_LOOP_THREAD();
    return m_outputGroups;
}

std::vector<uint8_t> CDeviceSimulatorHelper::getOutputGroupIndices() const { return outputGroupList().indices(); }

COutputGroup* CDeviceSimulatorHelper::getOutputGroup(uint8_t index) const { return outputGroupList().find(index); }

// Only scene groups whose flags equal exactly 1 are stopped. The group's index is appended once
// per stopped scene group, so a group with two of them appears twice in the result.
std::vector<uint8_t> CDeviceSimulatorHelper::stopScenePolling() {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<uint8_t> stopped;
    for (COutputGroup* group : m_outputGroups) {
        if (group == nullptr) continue;
        for (const SOGSceneGroup& scene : group->presets().getSceneGroups()) {
            if (scene.flags != 1) continue;
            group->presets().setSceneGroupPolling(scene.id, 0);
            stopped.push_back(group->identity().getGroupIdx());
        }
    }
    return stopped;
}

// Uses the lowest free index of 0 and 1. With both taken it creates nothing and returns the first
// entry of the list, so a non-null result does not prove that a new group exists. The list owns
// what is created here through its raw pointer.
COutputGroup* CDeviceSimulatorHelper::newOutputGroup(uint8_t screenType, uint8_t canvasType) {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::set<uint8_t> used;
    for (COutputGroup* g : m_outputGroups) {
        if (g == nullptr) continue;
        // insert(...).second is false when the index was already in the set. A duplicate is only
        // logged, and the search for a free index goes on with the set as it is.
        if (!used.insert(g->identity().getGroupIdx()).second)
            logging::warn("{}: have same output group id ={}", "newOutputGroup", g->identity().getGroupIdx());
    }
    uint8_t index = 0;
    if (used.count(0) == 0) {
        index = 0;
    } else if (used.count(1) == 0) {
        index = 1;
    } else {
        return m_outputGroups.empty() ? nullptr : m_outputGroups.front();
    }
    auto* group = new COutputGroup(index, screenType, canvasType, this, &m_outputGroupIds);
    m_outputGroups.push_back(group);
    logging::info("{}: new output group {}, screenType {}, canvasType {}", "newOutputGroup", index, screenType,
                 canvasType);
    return group;
}

// Takes the index as given, without the search that newOutputGroup makes. The caller must pass a
// free one, because lookups and deletion go by index, and deleteOutputGroup removes just the first
// match.
COutputGroup* CDeviceSimulatorHelper::addOutputGroup(uint8_t index, uint8_t screenType, uint8_t canvasType) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto* group = new COutputGroup(index, screenType, canvasType, this, &m_outputGroupIds);
    m_outputGroups.push_back(group);
    return group;
}

SModelEffects CDeviceSimulatorHelper::deleteOutputGroup(uint8_t index) {
    TAMRIK_ASSERT_LOOP_THREAD();
    auto it = std::find_if(m_outputGroups.begin(), m_outputGroups.end(),
                           [&](COutputGroup* g) { return g != nullptr && g->identity().getGroupIdx() == index; });
    if (it == m_outputGroups.end()) return {};
    // The unique_ptr takes ownership from the raw entry, so the group lives until the return. That
    // leaves time to collect the effects of releaseQuickFile and to erase the entry before the
    // object is destroyed. An unknown index has already returned empty effects.
    std::unique_ptr<COutputGroup> group(*it);
    SModelEffects effects = group->releaseQuickFile();
    m_outputGroups.erase(it);
    return effects;
}

// The group ends up at the position the destination group held, and those in between shift by one.
// With [A,B,C,D], moving A to C gives [B,C,A,D], and moving D to B gives [A,D,B,C].
void CDeviceSimulatorHelper::moveOutputGroup(uint8_t sourceIndex, uint8_t destinationIndex) {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::ptrdiff_t src = -1;
    std::ptrdiff_t dst = -1;
    for (size_t i = 0; i < m_outputGroups.size(); ++i) {
        const COutputGroup* g = m_outputGroups[i];
        if (g == nullptr) continue;
        if (g->identity().getGroupIdx() == sourceIndex) src = static_cast<std::ptrdiff_t>(i);
        if (g->identity().getGroupIdx() == destinationIndex) dst = static_cast<std::ptrdiff_t>(i);
    }
    // Without both ends there is nowhere sound to put the group.
    if (src < 0 || dst < 0 || src == dst) return;
    COutputGroup* group = m_outputGroups[src];
    m_outputGroups.erase(m_outputGroups.begin() + src);
    // dst was found before the erase and is deliberately not adjusted. It is at most the old size
    // minus one, which equals the size after the erase, so the insert position stays valid even
    // for the last place.
    m_outputGroups.insert(m_outputGroups.begin() + dst, group);
}

SModelEffects CDeviceSimulatorHelper::clearOutputGroups() {
    TAMRIK_ASSERT_LOOP_THREAD();
    SModelEffects effects;
    for (COutputGroup* g : m_outputGroups) {
        if (g == nullptr) continue;
        // The effects have to be taken from each group before it is deleted. The vector holds
        // dangling pointers from the first delete until the clear after the loop, so nothing in
        // between may walk the list.
        effects.append(g->releaseQuickFile());
        delete g;
    }
    m_outputGroups.clear();
    return effects;
}

// The position is the place in m_outputGroups, with null entries counted. When no group has the
// index, position is left untouched and only the return value tells.
bool CDeviceSimulatorHelper::getOutputGroupPosition(uint8_t index, uint8_t& position) const {
    for (size_t i = 0; i < m_outputGroups.size(); ++i) {
        if (m_outputGroups[i] != nullptr && m_outputGroups[i]->identity().getGroupIdx() == index) {
            position = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

std::vector<COutputGroup*> CDeviceSimulatorHelper::getDisplayOutputGroups() const {
    return outputGroupList().displayed();
}

// Emptying the list first is what lets newOutputGroup hand out 0 and then 1. Group 0 gets canvas
// type 1, group 1 gets canvas type 2, and each stores the other's index. The canvas switch, sync
// and copy methods follow that stored index to find the partner.
void CDeviceSimulatorHelper::initDoubleCanvasGroups() {
    TAMRIK_ASSERT_LOOP_THREAD();
    for (COutputGroup* g : m_outputGroups) delete g;
    m_outputGroups.clear();
    COutputGroup* a = newOutputGroup(1, 1);
    COutputGroup* b = newOutputGroup(1, 2);
    if (a != nullptr) a->initDefaultLayout();
    if (b != nullptr) b->initDefaultLayout();
    if (a != nullptr && b != nullptr) {
        a->ports().setDoubleCanvasMapCanvas(b->identity().getGroupIdx());
        b->ports().setDoubleCanvasMapCanvas(a->identity().getGroupIdx());
    }
}

// Returns the groups whose display settings were overwritten, or an empty list when the group, its
// mapping or its partner is absent. The group's own switch state is reset before the mapping is
// checked, the partner's only after the copy.
std::vector<COutputGroup*> CDeviceSimulatorHelper::switchOGCanvas(uint8_t index, bool fromPresetLoad) {
    COutputGroup* s = getOutputGroup(index);
    if (s == nullptr) return {};
    s->ports().setCanvasSwitchState(0);
    uint8_t mapIdx = 0;
    if (!s->ports().getDoubleCanvasMapCanvas(mapIdx)) return {};
    COutputGroup* p = getOutputGroup(mapIdx);
    if (p == nullptr) return {};

    std::vector<COutputGroup*> changed;
    if (!fromPresetLoad && s->ports().getDoubleCanvasInfo().switchMode != 0) {
        // A swap needs a third holder, since the first copy overwrites s. The temporary group is
        // not put into m_outputGroups and is freed at the end of this branch.
        auto temp = std::make_unique<COutputGroup>(255, 1, 2, this, &m_outputGroupIds);
        temp->copyDisplaySettings(*s);
        s->copyDisplaySettings(*p);
        p->copyDisplaySettings(*temp);
        // Without a swap the copy goes one way. For a pair with canvas types 1 and 2, the type 1
        // group is the one written, whichever of the two indexes was passed in.
        changed = {s, p};
    } else if (s->identity().getCanvasType() == 1) {
        s->copyDisplaySettings(*p);
        changed = {s};
    } else {
        p->copyDisplaySettings(*s);
        changed = {p};
    }
    p->ports().setCanvasSwitchState(0);
    updateLayerBackupMap();
    (void)dealLayerLowVsyncDelayStatus(false);  // asks for no upload: no effects
    return changed;
}

// Copies in the opposite direction to the one-way case of switchOGCanvas: in a pair of types 1 and
// 2, the type 1 group is the source and its partner is overwritten. False means that nothing was
// copied.
bool CDeviceSimulatorHelper::syncDoubleCanvas(uint8_t index) {
    COutputGroup* r = getOutputGroup(index);
    uint8_t mapIdx = 0;
    if (r == nullptr || !r->ports().getDoubleCanvasMapCanvas(mapIdx)) return false;
    COutputGroup* s = getOutputGroup(mapIdx);
    if (s == nullptr) return false;
    if (r->identity().getCanvasType() == 1) {
        s->copyDisplaySettings(*r);
    } else {
        r->copyDisplaySettings(*s);
    }
    updateLayerBackupMap();
    (void)dealLayerLowVsyncDelayStatus(false);  // asks for no upload: no effects
    return true;
}

// Copies the layout from the type 1 group to its partner, whichever index of the pair is given,
// and returns the group written. Nothing is copied, and the result is null, in bypass mode, while
// a preview output port has a non-zero low byte in its show mode, or when the group's canvasMode
// is not 0.
COutputGroup* CDeviceSimulatorHelper::copyToMapCanvas(uint8_t index) {
    TAMRIK_ASSERT_LOOP_THREAD();
    if (m_basicData.inBypassMode()) return nullptr;
    if (CPreviewBoardSimulator* preview = m_tree->getPreviewBoard(true)) {
        for (CVideoOutputPortSimulator* port : preview->getOutputPorts()) {
            if (port != nullptr && (port->getShowMode() & 0xFF) != 0) return nullptr;
        }
    }
    COutputGroup* r = getOutputGroup(index);
    uint8_t mapIdx = 0;
    if (r == nullptr || !r->ports().getDoubleCanvasMapCanvas(mapIdx)) return nullptr;
    COutputGroup* s = getOutputGroup(mapIdx);
    if (s == nullptr || r->ports().getDoubleCanvasInfo().canvasMode != 0) return nullptr;
    COutputGroup* written = nullptr;
    if (r->identity().getCanvasType() == 1) {
        s->copyLayout(*r);
        written = s;
    } else {
        r->copyLayout(*s);
        written = r;
    }
    (void)dealLayerLowVsyncDelayStatus(false);  // asks for no upload: no effects
    return written;
}

std::vector<CInputBoardSimulator*> CDeviceSimulatorHelper::clearInputVideoFreeze() {
    TAMRIK_ASSERT_LOOP_THREAD();
    std::vector<CInputBoardSimulator*> changed;
    for (CInputBoardSimulator* board : m_tree->getInputBoardList(true)) {
        if (board == nullptr) continue;
        bool any = false;
        for (CInputPortSimulator* port : board->getInputPorts()) {
            // The call in this condition does the work. The loop does not stop at the first
            // success, so the remaining ports of the board are cleared too, while the board is
            // listed once.
            if (port != nullptr && port->getVideoSource() != nullptr && port->getVideoSource()->setFreezeFlag(0))
                any = true;
        }
        if (any) changed.push_back(board);
    }
    return changed;
}

std::vector<SOGLayerInfo> CDeviceSimulatorHelper::getOGLayerList(uint8_t index, bool withBackground) const {
    return outputGroupList().layerList(index, withBackground);
}

namespace {

// The groups that show the port's video (and, when given, that clip of it).
std::vector<COutputGroup*> groupsShowing(const std::vector<COutputGroup*>& groups, const CInputPortSimulator* port,
                                         const uint8_t* clipId) {
    std::vector<COutputGroup*> out;
    if (port == nullptr || port->getBoard() == nullptr) return out;
    const uint16_t slot = port->getBoard()->getSlot();
    const uint8_t boardType = port->getBoard()->getBoardType();
    const uint8_t videoIdx = port->getVideoIdx();
    for (COutputGroup* g : groups) {
        if (g == nullptr) continue;
        const auto layers = groupLayerList(*g, false);
        const bool shows = std::any_of(layers.begin(), layers.end(), [&](const SOGLayerInfo& l) {
            // Slot, board type and video index must all agree. A null clipId leaves the clip out
            // of the comparison.
            return l.boardSlot == slot && l.boardType == boardType && l.videoIdx == videoIdx &&
                   (clipId == nullptr || l.clipId == *clipId);
        });
        if (shows) out.push_back(g);
    }
    return out;
}

}  // namespace

std::vector<COutputGroup*> CDeviceSimulatorHelper::getOGLayersOfInputBoard(const CInputPortSimulator* port) const {
    return groupsShowing(m_outputGroups, port, nullptr);
}

std::vector<COutputGroup*> CDeviceSimulatorHelper::getOGLayersOfInputClip(const CInputPortSimulator* port,
                                                                          uint8_t clipId) const {
    // Passing the address keeps clip 0 distinct from "no clip given". The parameter outlives the
    // call, so the pointer stays valid while it is used.
    return groupsShowing(m_outputGroups, port, &clipId);
}
