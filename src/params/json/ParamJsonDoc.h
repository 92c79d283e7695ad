#pragma once
// The JSON value of one parameter file (declared in params/save/BaseSaveParam.h).
// Includes the JSON library: include only from .cpp files.

#include <nlohmann/json.hpp>

struct SParamJsonDoc {
    nlohmann::json value;
};
