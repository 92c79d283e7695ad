#pragma once
// Which output group this is: its index and the screen and canvas types it
// was made with. A member of COutputGroup, so that a family that must tell
// screens apart (the boards family) reads these three values and nothing
// else of the group. Loop thread, like the group.

#include <cstdint>
#include "core/loop/LoopAssert.h"

class CDeviceSimulatorHelper;

class COutputGroupIdentity {
public:
    uint8_t getGroupIdx() const { return m_groupIdx; }
    uint8_t getScreenType() const { return m_screenType; }
    uint8_t getCanvasType() const { return m_canvasType; }
    // Canvas type 2: the group shows the canvas of the group it maps.
    bool mappedCanvas() const { return m_canvasType == 2; }

    // The run-time state that holds the group, linked by it when it makes the
    // group: what the group's links (grouplinks::) reach for the board tree
    // and the device record. Null for a group made on its own, which then
    // sees no boards.
    CDeviceSimulatorHelper* linkedModel() const { return m_model; }
    void linkModel(CDeviceSimulatorHelper* model) { TAMRIK_ASSERT_LOOP_THREAD(); m_model = model; }

    // Built, reset, copied and assigned only by the group that holds it.
    friend class COutputGroup;

protected:
    COutputGroupIdentity(uint8_t groupIdx, uint8_t screenType, uint8_t canvasType, CDeviceSimulatorHelper* model)
        : m_groupIdx(groupIdx), m_screenType(screenType), m_canvasType(canvasType), m_model(model) {}
    ~COutputGroupIdentity() = default;
    COutputGroupIdentity(const COutputGroupIdentity&) = delete;
    COutputGroupIdentity& operator=(const COutputGroupIdentity&) = delete;

    uint8_t m_groupIdx = 0;
    uint8_t m_screenType = 0;
    uint8_t m_canvasType = 0;
    CDeviceSimulatorHelper* m_model = nullptr;  // not owned: it owns the group
};
