// Parameter files as a load reads them: the bytes parsed as JSON and handed
// to the basic, profile and security mappings, and to the output-group and
// preset-scene mappings of group 0 (whose file work stays under a data root
// of the target's own); the basic and preset-scene mappings also from the
// parameter document, as the package load reads them. The basic mapping
// fills a local record only; a type error must end as a failed load, never a
// crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "model/DeviceModel.h"
#include "support/ProcessModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/json/ParamDom.h"
#include "params/mapping/StoreBasicParam.h"
#include "params/mapping/StoreOutputGroupParam.h"
#include "params/mapping/StorePresetSceneParam.h"
#include "params/mapping/StoreSmallParams.h"
#include "FuzzTarget.h"

TAMRIK_FUZZ_TARGET(param_files) {
    fuzzsupport::dataRoot();  // before anything resolves a device path
    const std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return 0;
    CBasicData live, staging;
    CDeviceSimulatorHelper& model = testsupport::processModel();
    CStorePresetSceneParam presetFile(model.outputGroupList(), model.getDeviceParam().getImageLibInfo(), 0);
    for (bool import : {false, true}) {
        nlohmann::json copy = doc;
        try {
            CStoreBasicParam(import).loadInto(copy, live, staging);
        } catch (const nlohmann::json::exception&) {
        }
    }
    nlohmann::json profile = doc;
    CStoreProfile().loadParam(profile);
    nlohmann::json security = doc;
    CStoreSecuityParam(model.getSecurityInfo()).loadParam(security);
    nlohmann::json group = doc;
    CStoreOutputGroupParam(model, 0, fuzzsupport::dataRoot() + "/og0_pos0").loadParam(group);
    nlohmann::json presets = doc;
    presetFile.loadParam(presets);
    CParamDoc parsed;
    if (parsed.parse(text)) {
        try {
            CStoreBasicParam(false).loadInto(parsed.root(), live, staging);
        } catch (const nlohmann::json::exception&) {
        }
        presetFile.loadDocument(parsed.root());
    }
    // No group outlives the input (nor reaches the model's teardown at exit).
    carryOutModelEffects(unwiredModelServiceDefaults(), model.clearOutputGroups());
    return 0;
}
