#pragma once
// The preset-scene file of one output group: the group's preset scenes to
// {"presetSceneInfo": [...]} and back. storeParam reads a copy of the
// group's list; loadParam reads the whole array into a local list and
// replaces the group's list only when every element read cleanly. Model
// thread; objects live on the stack for one call.

#include <cstdint>
#include <memory>
#include <string>

#include "model/output_group/OutputGroupListView.h"
#include "params/mapping/BaseStoreParam.h"
#include "params/json/ParamDom.h"
#include "params/json/ParamStaged.h"

class COutputGroupPresets;
class SImageLibInfo;

class CStorePresetSceneParam : public CBaseStoreParam {
public:
    // groups: the list whose group a store reads and a load changes; imageLib:
    // the image library record a load prunes and renames picture ids by.
    CStorePresetSceneParam(COutputGroupListView groups, const SImageLibInfo& imageLib, uint8_t groupIdx)
        : m_groups(groups), m_imageLib(imageLib), m_groupIdx(groupIdx) {}

    // Leaves doc null when the group is missing or has no preset scene.
    void storeParam(nlohmann::json& doc) override;
    // The same mapping on a given group's presets (a copy taken on the model's thread
    // may be stored on another): it reads nothing else.
    static void storeFrom(const COutputGroupPresets& group, nlohmann::json& doc);
    // What dumpParamJson makes of storeFrom's document ("null" for a group
    // without preset scenes), written without building it.
    static void storeText(const COutputGroupPresets& group, std::string& out);
    // False, and the group's scenes untouched, when the document holds no
    // scene array, the group is missing or a value has the wrong JSON type.
    bool loadParam(nlohmann::json& doc) override;
    // loadParam on a parsed parameter file.
    bool loadDocument(CParamValue doc);
    // The reading half of loadDocument, on any thread, touching no group.
    static std::unique_ptr<CParamStaged> stage(CParamValue doc);
    // The rest of loadDocument on what stage() read from doc.
    bool applyStaged(CParamStaged& staged, CParamValue doc);

private:
    COutputGroupListView m_groups;
    const SImageLibInfo& m_imageLib;
    uint8_t m_groupIdx;
};
