#pragma once
// The JSON value behind JsonValuePtr. Include only from .cpp files.

#include <nlohmann/json.hpp>

#include "model/board/AbstractSimulator.h"

struct SJsonValue {
    nlohmann::json value;
};

inline JsonValuePtr makeJson(nlohmann::json value) {
    auto p = std::make_shared<SJsonValue>();
    p->value = std::move(value);
    return p;
}

inline nlohmann::json jsonOf(const JsonValuePtr& p) { return p ? p->value : nlohmann::json(); }
