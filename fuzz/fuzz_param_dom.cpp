// The parameter document against the JSON library on the same bytes: it must
// take exactly the texts the library takes and read back, value by value,
// what the library reads (types, sizes, conversions and their errors, key
// order, lookups). Any difference traps.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/json/ParamDom.h"
#include "FuzzTarget.h"

namespace {

using json = nlohmann::json;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The value or the error text of a call, for comparing two calls.
template <typename F>
std::string outcome(F&& f) {
    try {
        return "=" + f();
    } catch (const json::exception& e) {
        return std::string("!") + e.what();
    }
}

// Two outcomes that must agree; shown before the trap.
void same(const std::string& ours, const std::string& library) {
    if (ours == library) return;
    std::fprintf(stderr, "document: %s\nlibrary:  %s\n", ours.c_str(), library.c_str());
    __builtin_trap();
}

std::string doubleBits(double d) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return std::to_string(bits);
}

// Same type and size; scalars also the same value.
void checkShallow(const CParamValue& v, const json& j) {
    check(v.is_null() == j.is_null() && v.is_boolean() == j.is_boolean() && v.is_number() == j.is_number() &&
          v.is_number_integer() == j.is_number_integer() && v.is_number_unsigned() == j.is_number_unsigned() &&
          v.is_number_float() == j.is_number_float() && v.is_string() == j.is_string() &&
          v.is_array() == j.is_array() && v.is_object() == j.is_object());
    check(std::strcmp(v.type_name(), j.type_name()) == 0);
    check(v.size() == j.size() && v.empty() == j.empty());
    if (!j.is_array() && !j.is_object()) check(v.toJson() == j);
}

void checkConversions(const CParamValue& v, const json& j) {
    // Converting a double the target cannot hold is undefined: skip those.
    const bool isFloat = j.is_number_float();
    const double d = isFloat ? j.get<double>() : 0;
    if (!isFloat || (d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        same(outcome([&] { return std::to_string(v.get<int64_t>()); }),
             outcome([&] { return std::to_string(j.get<int64_t>()); }));
    if (!isFloat || (d > -1.0 && d < 18446744073709551616.0))
        same(outcome([&] { return std::to_string(v.get<uint64_t>()); }),
             outcome([&] { return std::to_string(j.get<uint64_t>()); }));
    if (!isFloat || (d > -2147483649.0 && d < 2147483648.0))
        same(outcome([&] { return std::to_string(v.get<int32_t>()); }),
             outcome([&] { return std::to_string(j.get<int32_t>()); }));
    same(outcome([&] { return doubleBits(v.get<double>()); }), outcome([&] { return doubleBits(j.get<double>()); }));
    same(outcome([&] { return std::to_string(v.get<bool>()); }), outcome([&] { return std::to_string(j.get<bool>()); }));
    same(outcome([&] { return v.get<std::string>(); }), outcome([&] { return j.get<std::string>(); }));
    same(outcome([&] { return std::string(v.str()); }), outcome([&] { return j.get<std::string>(); }));
}

void checkLookups(const CParamValue& v, const json& j) {
    const json& cj = j;
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) checkShallow(v[key], value);
        std::string missing;
        while (j.contains(missing)) missing += '\x7f';
        check(v[missing].is_null());
    } else if (j.is_null()) {
        check(v["k"].is_null() && v[size_t{0}].is_null());
    } else {
        same(outcome([&] { return std::string(v["k"].type_name()); }),
             outcome([&] { return std::string(cj["k"].type_name()); }));
    }
    if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i) checkShallow(v[i], j[i]);
        check(v[j.size()].is_null());
    } else if (!j.is_null()) {
        same(outcome([&] { return std::string(v[size_t{0}].type_name()); }),
             outcome([&] { return std::string(cj[size_t{0}].type_name()); }));
    }
}

}  // namespace

TAMRIK_FUZZ_TARGET(param_dom) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const json expected = json::parse(text, nullptr, false);
    CParamDoc doc;
    const bool ok = doc.parse(text);
    check(ok == !expected.is_discarded());
    check(doc.valid() == ok);
    if (!ok) {
        check(doc.root().is_null());
        return 0;
    }
    const json rebuilt = doc.root().toJson();
    check(rebuilt == expected && rebuilt.dump() == expected.dump());

    // Every value, without recursion; children paired through iteration.
    std::vector<std::pair<CParamValue, const json*>> todo{{doc.root(), &expected}};
    while (!todo.empty()) {
        const auto [v, j] = todo.back();
        todo.pop_back();
        checkShallow(v, *j);
        checkConversions(v, *j);
        checkLookups(v, *j);
        // A scalar iterates as itself once: compared here, not walked again.
        const bool container = j->is_array() || j->is_object();
        auto it = v.begin();
        for (auto jt = j->cbegin(); jt != j->cend(); ++jt, ++it) {
            check(it != v.end());
            if (container) {
                todo.emplace_back(*it, &*jt);
            } else {
                checkShallow(*it, *jt);
            }
        }
        check(it == v.end());
    }
    return 0;
}
