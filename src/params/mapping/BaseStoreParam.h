#pragma once
// The base of the JSON mapping classes (one per category: model to document
// and back) and the byte-text codec with which byte arrays and names travel
// in JSON strings: three characters per byte, '0' + high nibble, '0' + low
// nibble, a space. Mapping objects live on the stack for one call; the codec
// keeps no state. storeParam reads the live model, so it runs on the model's
// thread (the save batch takes its snapshot there); loadParam likewise.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

class CBaseStoreParam {
public:
    virtual ~CBaseStoreParam() = default;

    // Fills the document from the live model (cleared first).
    virtual void storeParam(nlohmann::json& doc) = 0;
    // Applies the document to the live model; false when it does not hold
    // the category, or (logged at err) when a value has the wrong type.
    virtual bool loadParam(nlohmann::json& doc) = 0;

    static void bytesToText(const void* src, uint32_t count, std::string& out);
    static void textToBytes(void* dst, uint32_t count, std::string_view text);
    static std::string stringToText(const std::string& bytes);
    static std::string textToString(const std::string& text);
};

// The compact serialisation every parameter file uses; text that is not
// valid UTF-8 is written with replacement characters instead of failing.
std::string dumpParamJson(const nlohmann::json& doc);
