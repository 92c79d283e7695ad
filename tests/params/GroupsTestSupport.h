#pragma once
// Helpers of the output-group and preset-scene file tests: a data root with
// a fresh group list, and store/load shortcuts on the test's own thread
// (which plays the model's thread).

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "model/DeviceModel.h"
#include "model/output_group/OutputGroup.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/mapping/StoreOutputGroupParam.h"
#include "params/mapping/StorePresetSceneParam.h"
#include "support/OwnModel.h"
#include "params/ParamsServices.h"
#include "support/TempDataRoot.h"

namespace grouptest {

using json = nlohmann::json;

inline std::string nameOf(const COutputGroup& g) {
    const OGName n = g.getName();
    return std::string(n.data(), strnlen(n.data(), n.size()));
}

// A model of the case's own, with no output group.
class GroupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        carryOutModelEffects(unwiredModelServiceDefaults(), helper()->clearOutputGroups());
        helper()->getDeviceParam().getImageLibInfo().setCapacityValid(0);
        helper()->outputGroupIds().reset();
    }

    CDeviceSimulatorHelper* helper() { return &own.state; }

    COutputGroup* addGroup(uint8_t idx, uint8_t screenType = 1, uint8_t canvasType = 0) {
        return helper()->addOutputGroup(idx, screenType, canvasType);
    }
    COutputGroup* group(uint8_t idx) { return helper()->getOutputGroup(idx); }
    std::string groupDir(uint8_t idx) const {
        return root.path() + "/work/outputGroup/og" + std::to_string(idx) + "_pos0";
    }
    json store(uint8_t idx) {
        json doc;
        CStoreOutputGroupParam(*helper(), idx, groupDir(idx), groupParams).storeParam(doc);
        return doc;
    }
    // The group file is handed the services the test sets in groupParams.
    bool load(uint8_t idx, json doc) {
        return CStoreOutputGroupParam(*helper(), idx, groupDir(idx), groupParams).loadParam(doc);
    }
    // The preset-scene file of a group of the case's model: handed its
    // group list and image library record.
    CStorePresetSceneParam presetFile(uint8_t idx) {
        return CStorePresetSceneParam(helper()->outputGroupList(), helper()->getDeviceParam().getImageLibInfo(), idx);
    }
    json storePresets(uint8_t idx) {
        json doc;
        presetFile(idx).storeParam(doc);
        return doc;
    }
    bool loadPresets(uint8_t idx, json doc) { return presetFile(idx).loadParam(doc); }

    testsupport::OwnModel own;
    testsupport::TempDataRoot root;
    // The params services the group files are handed (null: the unwired default).
    IParamsServices* groupParams = nullptr;
};

}  // namespace grouptest
