#pragma once
// Reading helpers of the mapping classes. Include only from .cpp files.
// Numbers accept signed, unsigned, floating (truncated toward zero) and
// boolean values and are cut to the field's width; a value of another type
// raises the JSON library's type error, which each loadParam catches. The
// readers take the library's values and the parameter documents' alike.

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "params/json/ParamText.h"
#include "params/json/ParamDom.h"

namespace paramjson {

using json = nlohmann::json;

// A copy of a (possibly packed) field: JSON assignment binds a reference.
template <typename T>
constexpr T copyOf(T v) {
    return v;
}

inline bool absent(const json& v) { return v.is_null(); }

template <typename T, typename J>
T num(const J& v) {
    if (v.is_null()) return T(0);
    if (v.is_boolean()) return static_cast<T>(v.template get<bool>() ? 1 : 0);
    if (v.is_number_unsigned()) return static_cast<T>(v.template get<uint64_t>());
    if (v.is_number_integer()) return static_cast<T>(static_cast<uint64_t>(v.template get<int64_t>()));
    if (v.is_number_float()) {
        const double d = std::trunc(v.template get<double>());
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return T(0);
        return static_cast<T>(static_cast<uint64_t>(static_cast<int64_t>(d)));
    }
    return static_cast<T>(v.template get<int64_t>());  // raises type error 302
}

// Board-type and video-type fields: numbers only.
template <typename T, typename J>
T enumNum(const J& v) {
    if (v.is_boolean()) throw json::type_error::create(302, "type must be number, but is boolean", nullptr);
    return num<T>(v);
}

template <typename J>
std::string text(const J& v) {
    if (v.is_null()) return {};
    return v.template get<std::string>();  // raises type error 302 for non-strings
}

// Byte text (see params/json/ParamText.h) into count bytes; null leaves them as they
// are, anything but a string raises type error 302.
template <typename J>
void fromByteText(const J& v, void* bytes, uint32_t count) {
    if (v.is_null()) return;
    if constexpr (std::is_same_v<J, CParamValue>) {
        CParamByteText::textToBytes(bytes, count, v.str());  // no copy of the document's text
    } else {
        CParamByteText::textToBytes(bytes, count, v.template get<std::string>());
    }
}

}  // namespace paramjson

namespace paramjson {

// A member of an object read without changing the document: null when the
// object is null or lacks the key; a value that is not an object raises the
// JSON library's type error.
inline const json& member(const json& obj, const char* key) {
    static const json kNull;
    if (obj.is_null()) return kNull;
    if (!obj.is_object()) {
        throw json::type_error::create(302, std::string("type must be object, but is ") + obj.type_name(), &obj);
    }
    const auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

// An array value, or a type error for anything else.
inline const json& arrayOf(const json& v) {
    if (!v.is_array()) {
        throw json::type_error::create(302, std::string("type must be array, but is ") + v.type_name(), &v);
    }
    return v;
}

// A number read as a 32-bit float (the clip fractions).
template <typename J>
float real(const J& v) {
    if (v.is_null()) return 0.0f;
    if (v.is_number()) return static_cast<float>(v.template get<double>());
    if (v.is_boolean()) return v.template get<bool>() ? 1.0f : 0.0f;
    return static_cast<float>(v.template get<double>());  // raises type error 302
}

}  // namespace paramjson
