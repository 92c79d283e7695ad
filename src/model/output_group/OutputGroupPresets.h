#pragma once
// The presets family of an output group: its 128 preset scenes, preset
// cycling and scene groups. It checks presets against the canvas of the
// ports family and writes a loaded preset's layers into the layers family,
// through the references it is built with; capturing a preset reads the
// whole group, so COutputGroup does that. Loop thread, like the group.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "model/output_group/CompareAndSet.h"
#include "model/output_group/OutputGroupTypes.h"
#include "model/output_group/PresetScene.h"
#include "core/loop/LoopAssert.h"

class CDeviceSimulatorHelper;
class COutputGroupIdentity;
class COutputGroupLayers;
class COutputGroupPorts;

class COutputGroupPresets {
public:
    static constexpr int kPresetSceneCount = 128;
    static constexpr uint16_t kAllIds = 0xFFFF;

    // ---- preset scenes ----
    std::vector<SPresetSceneInfo> getPresetScenes() const { return m_presetScenes; }
    void setPresetScenes(const std::vector<SPresetSceneInfo>& scenes) {
        TAMRIK_ASSERT_LOOP_THREAD();
        m_presetScenes = scenes;
    }
    void setPresetScenes(std::vector<SPresetSceneInfo>&& scenes) {
        TAMRIK_ASSERT_LOOP_THREAD();
        m_presetScenes = std::move(scenes);
    }
    size_t getPresetSceneCount() const { return m_presetScenes.size(); }
    bool isPresetSceneIdxValid(uint16_t index) const { return index < m_presetScenes.size(); }
    uint16_t getPresetSceneIdByIdx(size_t index) const;
    bool setLoadColorAndBrightParam(uint16_t id, uint8_t flag);
    uint8_t getPresetLoadColorAndBrightParam(uint16_t id) const;
    bool setPresetSceneName(uint16_t id, const char* name, size_t maxLen = 64);
    PresetSceneName getPresetSceneName(uint16_t id) const;
    SPresetSceneOGInfo getPresetSceneOGInfo(uint16_t id) const;
    bool loadPresetScene(uint16_t id);
    bool getDesignatedPresetScene(uint16_t id, SPresetSceneInfo& out) const;
    bool setDesignatedPresetScene(uint16_t id, const SPresetSceneInfo& scene);
    bool isPresetSceneValid(uint16_t id, uint8_t& valid) const;
    bool isPresetSceneEmpty(uint16_t id, uint8_t& empty) const;
    bool getPresetSceneFlags(uint16_t id, uint8_t& flags) const;
    bool setPresetSceneAttributeColor(uint16_t id, int32_t color);
    void getPresetSceneAttributeColor(uint16_t id, int32_t& color) const;
    bool setPresetSceneEmpty(uint16_t id, bool empty);
    bool setPresetScenesEmpty(const std::vector<uint16_t>& ids);
    bool deletePresetScene(uint16_t id);
    bool insertPresetScene(uint16_t dstId, uint16_t srcId, bool after);
    bool sortPresetScenes();
    bool validatePresetScenes();
    bool checkPresetScenes() { return validatePresetScenes(); }
    bool judgePresetScenesResourceCapacity(std::vector<uint16_t>& changedIds);
    bool remapPresetSceneBackgroundImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state);
    bool remapPresetSceneLogoImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state);
    // The same with the result of the model's image library's last import.
    bool remapPresetSceneBackgroundImageIds(const CDeviceSimulatorHelper& model);
    bool remapPresetSceneLogoImageIds(const CDeviceSimulatorHelper& model);
    std::vector<uint16_t> clearPresetSceneImagesInList(const std::vector<int32_t>& ids);
    std::vector<uint16_t> clearPresetSceneImagesNotInLibrary(const std::vector<int32_t>& ids);

    bool setPresetSceneCyclicallyMode(uint8_t mode) { return OG_COMPARE_AND_SET(m_presetCyclically.mode, mode); }
    bool setPresetSceneCyclicallyEnable(uint8_t enable) { return OG_COMPARE_AND_SET(m_presetCyclically.enable, enable); }
    bool setPresetSceneCyclicallyInterval(int32_t interval);
    bool setPresetSceneCyclicallyList(uint16_t count, const uint8_t* list, size_t length);
    SOGPresetCyclically getPresetSceneCyclically() const { return m_presetCyclically; }

    // ---- scene groups ----
    bool addSceneGroup(uint16_t id);
    bool newSceneGroup(uint16_t& id);
    bool deleteSceneGroup(uint16_t id);
    bool setSceneGroupPolling(uint16_t id, uint8_t value);
    bool setSceneGroupName(uint16_t id, const char* name, size_t maxLen = 32);
    bool setSceneGroupPresetList(uint16_t id, const std::vector<SOGScenePreset>& list);
    bool setSceneGroupIntervals(uint16_t id, const std::map<uint16_t, SOGScenePreset>& intervals);
    bool setSceneGroupPollingState(uint16_t id, uint16_t pollingPreset, uint16_t pollingPosition);
    bool getSceneGroup(uint16_t id, SOGSceneGroup& out) const;
    bool getPollingSceneGroup(SOGSceneGroup& out) const;
    std::vector<SOGSceneGroup> getSceneGroups() const { return m_sceneGroups; }
    void getSceneGroupIds(uint16_t& count, std::vector<uint16_t>& ids) const;
    void removePresetFromSceneGroups(uint16_t presetId);
    void removePresetsFromSceneGroups(const std::vector<uint16_t>& presetIds);

    // Built, reset, copied and assigned only by the group that holds it.
    friend class COutputGroup;

protected:
    // Only as a part of COutputGroup, which resets, copies and assigns the
    // records below as a whole; the two families outlive this one there.
    COutputGroupPresets(const COutputGroupIdentity& identity, const COutputGroupPorts& ports,
                        COutputGroupLayers& layers)
        : m_identity(identity), m_ports(ports), m_layerFamily(layers) {
        m_presetCyclically.interval = 10;
    }
    ~COutputGroupPresets() = default;
    COutputGroupPresets(const COutputGroupPresets&) = delete;
    COutputGroupPresets& operator=(const COutputGroupPresets&) = delete;

    SPresetSceneInfo* findPreset(uint16_t id);
    const SPresetSceneInfo* findPreset(uint16_t id) const;

    std::vector<SPresetSceneInfo> m_presetScenes;
    SOGPresetCyclically m_presetCyclically;
    std::vector<SOGSceneGroup> m_sceneGroups;

private:
    SOGSceneGroup* findSceneGroup(uint16_t id);
    const SOGSceneGroup* findSceneGroup(uint16_t id) const;
    bool remapPresetImageIds(const std::vector<std::pair<int32_t, int32_t>>& pairs, uint32_t state, bool logo);
    std::vector<uint16_t> clearPresetImages(const std::vector<int32_t>& ids, bool inList);

    const COutputGroupIdentity& m_identity;  // its linked model: the boards the scenes are checked against
    const COutputGroupPorts& m_ports;
    COutputGroupLayers& m_layerFamily;
};
