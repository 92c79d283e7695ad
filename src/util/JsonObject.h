#pragma once
// JSON objects built member by member, and values replaced whole. The library's brace form
// (json{{"key", value}, ...}) first makes each member a two-element array
// and tears those down afterwards; tearing down a non-empty array allocates
// inside a destructor, so a failed allocation there ends the process. Built
// here, each member is assigned as it stands and nothing non-empty is torn
// down.
//
//     family["display"] = jsonteardown::object("x", x, "y", y);
//
// Assigning onto a value that holds data tears the old data down inside the
// library's assignment, which may not throw: replace() empties it first.
//
//     jsonteardown::replace(doc["outputGroupInfo"], std::move(info));
//
// Include only from .cpp files (nlohmann's heavy header stays there).

#include <utility>

#include <nlohmann/json.hpp>

#include "util/JsonTeardown.h"

namespace jsonteardown {

namespace objectdetail {

inline void put(nlohmann::json&) {}

template <class Value, class... Rest>
void put(nlohmann::json& made, const char* key, Value&& value, Rest&&... rest) {
    made[key] = std::forward<Value>(value);
    put(made, std::forward<Rest>(rest)...);
}

}  // namespace objectdetail

// An object of the keys and values given in turn.
template <class... KeysAndValues>
nlohmann::json object(KeysAndValues&&... keysAndValues) {
    static_assert(sizeof...(KeysAndValues) % 2 == 0, "a key and a value in turn");
    nlohmann::json made = nlohmann::json::object();
    CJsonRelease<nlohmann::json> madeGoes(made);
    objectdetail::put(made, std::forward<KeysAndValues>(keysAndValues)...);
    madeGoes.keep();  // returned whole
    return made;
}

// What target holds goes (emptied from its leaves up, allocating nothing)
// and target takes value whole. A value that cannot be made (a copy short of
// memory) throws before target is touched.
template <class Json, class Value>
void replace(Json& target, Value&& value) {
    Json made(std::forward<Value>(value));
    release(target);
    target = std::move(made);  // onto null: nothing is torn down
}

}  // namespace jsonteardown
