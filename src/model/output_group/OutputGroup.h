#pragma once
// One screen of the video processor: its output ports joined into one
// canvas, layers, OSD items, background images, colour and picture
// settings, timing, double canvas, 128 preset scenes and scene groups.
//
// The group is composed of its record families, each a base class with its
// own records and members in its own header: ports (OutputGroupPorts.h),
// colour (OutputGroupColor.h), layers (OutputGroupLayers.h), OSD
// (OutputGroupOsd.h), presets (OutputGroupPresets.h) and boards
// (OutputGroupBoards.h). A family that needs another one holds a reference
// to it. What is the whole group's stays here: its identity and name, the
// resets, the copies and assignment of the whole record, the batch and
// canvas lock state, and capturing a preset.
//
// Not thread-safe: the group takes no lock of its own. It is used from the
// host-command threads, the preset workers and the FPGA status handling,
// which serialise their access to the model.
//
// Setters follow compare-and-set: they store and return true only when the
// value changed; setters that look an entry up by id return false when the
// id is absent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

// The families are built in the order listed: a family is built after the
// ones it holds a reference to.
class COutputGroup : public COutputGroupIdentity,
                     public COutputGroupColour,
                     public COutputGroupOsd,
                     public COutputGroupPorts,
                     public COutputGroupLayers,
                     public COutputGroupPresets,
                     public COutputGroupBoards {
public:
    // model: the run-time state whose boards the group sees (linkedModel),
    // from its defaults on; null for a group of its own, which sees none.
    COutputGroup(uint8_t groupIdx, uint8_t screenType, uint8_t canvasType, CDeviceSimulatorHelper* model = nullptr);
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
    void setBatchMode(uint8_t flag) { m_batchMode = flag; }
    bool isWriteImmediately() const { return m_batchMode == 0; }
    bool isDirectWrite() const { return isWriteImmediately(); }
    void setScalerLayerCount(uint8_t count) { m_scalerLayerCount = count; }
    uint8_t getScalerLayerCount() const { return m_scalerLayerCount; }

    // The double canvas seen with the screen status and the group's index.
    bool isCanvasLocked() const;
    uint8_t getActiveCanvasIdx() const;

    // Captures the whole group (colour, vsync, layers, OSD) into a preset.
    bool replacePresetScene(uint16_t id);

private:
    void resetCommon(bool factory, bool keepOutputPorts);
    void resetVsyncDefaults();
    void copyPlainFields(const COutputGroup& other);

    OGName m_name{};
    uint8_t m_batchMode = 0;
    uint8_t m_scalerLayerCount = 0;
};
