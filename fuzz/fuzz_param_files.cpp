// Parameter files as a load reads them: the bytes parsed as JSON and handed
// to the basic, profile and security mappings. The basic mapping fills a
// local record only; a type error must end as a failed load, never a crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "model/state/BasicData.h"
#include "params/StoreBasicParam.h"
#include "params/StoreSmallParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    return 0;
}
