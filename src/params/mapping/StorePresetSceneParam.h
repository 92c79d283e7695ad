#pragma once
// The preset-scene file of one output group: the group's preset scenes to
// {"presetSceneInfo": [...]} and back. storeParam reads a copy of the
// group's list; loadParam reads the whole array into a local list and
// replaces the group's list only when every element read cleanly. Model
// thread; objects live on the stack for one call.

#include <cstdint>
#include <memory>
#include <string>

#include "params/mapping/BaseStoreParam.h"
#include "params/json/ParamDom.h"
#include "params/json/ParamStaged.h"

class CDeviceSimulatorHelper;
class COutputGroupPresets;

class CStorePresetSceneParam : public CBaseStoreParam {
public:
    // model: the one whose group a store reads and a load changes.
    CStorePresetSceneParam(CDeviceSimulatorHelper& model, uint8_t groupIdx) : m_model(model), m_groupIdx(groupIdx) {}

    // Leaves doc null when the group is missing or has no preset scene.
    void storeParam(nlohmann::json& doc) override;
    // The same mapping on a given group's presets (a copy taken on the model's thread
    // may be stored on another).
    void storeFrom(const COutputGroupPresets& group, nlohmann::json& doc) const;
    // What dumpParamJson makes of storeFrom's document ("null" for a group
    // without preset scenes), written without building it.
    void storeText(const COutputGroupPresets& group, std::string& out) const;
    // False, and the group's scenes untouched, when the document holds no
    // scene array, the group is missing or a value has the wrong JSON type.
    bool loadParam(nlohmann::json& doc) override;
    // loadParam on a parsed parameter file.
    bool loadDocument(CParamValue doc);
    // The reading half of loadDocument, on any thread, touching no model.
    static std::unique_ptr<CParamStaged> stage(CParamValue doc);
    // The rest of loadDocument on what stage() read from doc.
    bool applyStaged(CParamStaged& staged, CParamValue doc);

private:
    CDeviceSimulatorHelper& m_model;
    uint8_t m_groupIdx;
};
