// Parameter files as a load reads them: the bytes parsed as JSON and handed
// to the basic, profile and security mappings, and to the output-group and
// preset-scene mappings of group 0 (whose file work stays under a data root
// of the target's own). The basic mapping fills a local record only; a type
// error must end as a failed load, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "model/DeviceModel.h"
#include "model/state/BasicData.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "params/StoreBasicParam.h"
#include "params/StoreOutputGroupParam.h"
#include "params/StorePresetSceneParam.h"
#include "params/StoreSmallParams.h"

namespace {

const std::string& dataRoot() {
    static const std::string root = [] {
        if (const char* set = std::getenv("TAMRIK_ROOT")) return std::string(set);
        std::string tmpl = (std::filesystem::temp_directory_path() / "tamrik-fuzz-params-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        ::setenv("TAMRIK_ROOT", tmpl.c_str(), 1);
        static std::string created;
        created = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(created, ec);
        });
        return tmpl;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dataRoot();  // before anything resolves a device path
    const std::string text(reinterpret_cast<const char*>(data), size);
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return 0;
    CBasicData live, staging;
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
    CStoreSecuityParam().loadParam(security);
    nlohmann::json group = doc;
    CStoreOutputGroupParam(0, dataRoot() + "/og0_pos0").loadParam(group);
    nlohmann::json presets = doc;
    CStorePresetSceneParam(0).loadParam(presets);
    // No group outlives the input (nor reaches the model's teardown at exit).
    getDeviceSimulatorHelper()->clearOutputGroups();
    return 0;
}
