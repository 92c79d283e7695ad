#pragma once
// One screen of the video processor: its output ports joined into one
// canvas, layers, OSD items, background images, colour and picture
// settings, timing, double canvas, 128 preset scenes and scene groups.
//
// The group holds its record families as members, each with its own records
// and members in its own header, reached through an accessor named for what
// it is: identity() (OutputGroupIdentity.h), colour() (OutputGroupColor.h),
// osd() (OutputGroupOsd.h), ports() (OutputGroupPorts.h), layers()
// (OutputGroupLayers.h), presets() (OutputGroupPresets.h) and boards()
// (OutputGroupBoards.h); a caller names the family it uses, and a function
// that needs only one family takes that family. A family that needs another
// one holds a reference to it. What is the whole group's stays here: its
// name, the resets, the copies and assignment of the whole record, the batch
// and canvas lock state, and capturing a preset.
//
// Not thread-safe: the group takes no lock of its own. It belongs to the
// loop thread, like the rest of the model; another thread works on a copy
// made on the loop or posts its work there.
//
// Setters follow compare-and-set: they store and return true only when the
// value changed; setters that look an entry up by id return false when the
// id is absent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/output_group/CompareAndSet.h"
#include "model/output_group/OsdTypes.h"
#include "model/output_group/OutputGroupBoards.h"
#include "model/output_group/OutputGroupColor.h"
#include "model/output_group/OutputGroupIdentity.h"
#include "model/output_group/OutputGroupLayers.h"
#include "model/output_group/OutputGroupOsd.h"
#include "model/output_group/OutputGroupPorts.h"
#include "model/output_group/OutputGroupPresets.h"
#include "model/output_group/OutputGroupTypes.h"
#include "model/output_group/PresetScene.h"
#include "core/FpgaParamBlocks.h"
#include "core/loop/LoopThread.h"
#include "model/ModelEffects.h"

class CDeviceSimulator;

using OGName = std::array<char, 64>;

class CDeviceSimulatorHelper;

// The families are members, built in the order declared below: a family is
// built after the ones it holds a reference to.
class COutputGroup {
public:
    // model: the run-time state whose boards the group sees (linkedModel),
    // from its defaults on; null for a group of its own, which sees none.
    // ids: the device's output port and split line ids (the model's); null
    // for ids of the group's own.
    COutputGroup(uint8_t groupIdx, uint8_t screenType, uint8_t canvasType, CDeviceSimulatorHelper* model = nullptr,
                 COutputGroupIds* ids = nullptr);
    ~COutputGroup();
    COutputGroup(const COutputGroup&) = delete;
    COutputGroup& operator=(const COutputGroup& other);

    // ---- record, resets and copies ----
    void resetToDefault();
    void resetToFactory(bool keepOutputPorts);
    void initDefaultLayout();
    void copyDisplaySettings(const COutputGroup& source);
    void copyLayout(const COutputGroup& source);
    // The group is going: its quick file is released (by the caller).
    SModelEffects releaseQuickFile() const;

    // Compares and copies within the 64-byte field.
    bool setName(const char* name, size_t maxLen = 64);
    bool setName(std::string_view name);
    OGName getName() const { return m_name; }

    // Whether the host holds a batch of FPGA writes open on the group (a
    // reset closes it); what the batch gathers is the FPGA driver's.
    void setBatchMode(uint8_t flag) { TAMRIK_ASSERT_LOOP_THREAD(); m_batchMode = flag; }
    bool isWriteImmediately() const { return m_batchMode == 0; }
    bool isDirectWrite() const { return isWriteImmediately(); }
    void setScalerLayerCount(uint8_t count) { TAMRIK_ASSERT_LOOP_THREAD(); m_scalerLayerCount = count; }
    uint8_t getScalerLayerCount() const { return m_scalerLayerCount; }

    // The double canvas seen with the screen status and the group's index.
    bool isCanvasLocked() const;
    uint8_t getActiveCanvasIdx() const;

    // Captures the whole group (colour, vsync, layers, OSD) into a preset.
    bool replacePresetScene(uint16_t id);

    // The run-time state that holds the group (identity's link): what the
    // group's links reach for the board tree and the device record.
    CDeviceSimulatorHelper* linkedModel() const { return m_identityFamily.linkedModel(); }
    void linkModel(CDeviceSimulatorHelper* model) { m_identityFamily.linkModel(model); }

    // ---- the families ----
    const COutputGroupIdentity& identity() const { return m_identityFamily; }
    COutputGroupColour& colour() { return m_colourFamily; }
    const COutputGroupColour& colour() const { return m_colourFamily; }
    COutputGroupOsd& osd() { return m_osdFamily; }
    const COutputGroupOsd& osd() const { return m_osdFamily; }
    COutputGroupPorts& ports() { return m_portFamily; }
    const COutputGroupPorts& ports() const { return m_portFamily; }
    COutputGroupLayers& layers() { return m_layerFamily; }
    const COutputGroupLayers& layers() const { return m_layerFamily; }
    COutputGroupPresets& presets() { return m_presetFamily; }
    const COutputGroupPresets& presets() const { return m_presetFamily; }
    COutputGroupBoards& boards() { return m_boardFamily; }
    const COutputGroupBoards& boards() const { return m_boardFamily; }

private:
    void resetCommon(bool factory, bool keepOutputPorts);
    void resetVsyncDefaults();
    void copyPlainFields(const COutputGroup& other);

    std::unique_ptr<COutputGroupIds> m_ownIds;  // when no ids were handed in
    COutputGroupIdentity m_identityFamily;
    COutputGroupColour m_colourFamily;
    COutputGroupOsd m_osdFamily;
    COutputGroupPorts m_portFamily;
    COutputGroupLayers m_layerFamily;
    COutputGroupPresets m_presetFamily;
    COutputGroupBoards m_boardFamily;

    OGName m_name{};
    uint8_t m_batchMode = 0;
    uint8_t m_scalerLayerCount = 0;
};
