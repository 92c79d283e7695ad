#pragma once
// How parameter files carry bytes and documents as text. The byte-text
// codec writes byte arrays and names into JSON strings: three characters per
// byte, '0' + high nibble, '0' + low nibble, a space. It keeps no state.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

class CParamByteText {
public:
    static void bytesToText(const void* src, uint32_t count, std::string& out);
    static void textToBytes(void* dst, uint32_t count, std::string_view text);
    static std::string stringToText(const std::string& bytes);
    static std::string textToString(const std::string& text);
};

// The compact serialisation every parameter file uses; text that is not
// valid UTF-8 is written with replacement characters instead of failing.
std::string dumpParamJson(const nlohmann::json& doc);
