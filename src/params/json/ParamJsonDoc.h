#pragma once
// The JSON value of one parameter file (declared in params/save/BaseSaveParam.h).
// Includes the JSON library: include only from .cpp files.

#include <nlohmann/json.hpp>

#include "util/JsonTeardown.h"

// Emptied from the leaves up when it goes: a save that memory cut short
// drops a half-built tree from a destructor, where the library's own
// teardown would allocate.
struct SParamJsonDoc {
    SParamJsonDoc() = default;
    ~SParamJsonDoc() { jsonteardown::release(value); }
    SParamJsonDoc(const SParamJsonDoc&) = delete;
    SParamJsonDoc& operator=(const SParamJsonDoc&) = delete;

    nlohmann::json value;
};
