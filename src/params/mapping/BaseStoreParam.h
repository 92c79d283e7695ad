#pragma once
// The base of the JSON mapping classes (one per category: model to document
// and back). The mappings write byte arrays and names with the byte-text
// codec (params/json/ParamText.h), which they name as their own. Mapping
// objects live on the stack for one call. storeParam reads the live model,
// so it runs on the model's thread (the save batch takes its snapshot
// there); loadParam likewise.

#include <nlohmann/json_fwd.hpp>

#include "params/json/ParamText.h"

class CBaseStoreParam : public CParamByteText {
public:
    virtual ~CBaseStoreParam() = default;

    // Fills the document from the live model (cleared first).
    virtual void storeParam(nlohmann::json& doc) = 0;
    // Applies the document to the live model; false when it does not hold
    // the category, or (logged at err) when a value has the wrong type.
    virtual bool loadParam(nlohmann::json& doc) = 0;
};
