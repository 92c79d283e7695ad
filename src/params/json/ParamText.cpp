/*
 * Turns raw bytes into JSON-safe text and back, the string forms sizing the result and leaving the
 * work to the buffer forms, and serialises whole documents on one line.
 */
#include "params/json/ParamText.h"

#include <nlohmann/json.hpp>

void CParamByteText::bytesToText(const void* src, uint32_t count, std::string& out) {
    if (src == nullptr) return;
    const auto* bytes = static_cast<const uint8_t*>(src);
    out.assign(static_cast<size_t>(count) * 3, ' ');
    for (uint32_t i = 0; i < count; ++i) {
        // Nibbles above 9 run on past '9' in ASCII instead of becoming letters: 0x2F gives '2',
        // '?' and the space already filled in.
        out[3 * i] = static_cast<char>(0x30 + (bytes[i] >> 4));
        out[3 * i + 1] = static_cast<char>(0x30 + (bytes[i] & 0x0F));
    }
}

void CParamByteText::textToBytes(void* dst, uint32_t count, std::string_view text) {
    if (dst == nullptr) return;
    auto* bytes = static_cast<uint8_t*>(dst);
    // A trailing group of fewer than three characters is dropped, and bytes of dst past the
    // decoded ones keep what they held.
    const size_t n = std::min<size_t>(text.size() / 3, count);
    for (size_t k = 0; k < n; ++k) {
        bytes[k] = static_cast<uint8_t>(((static_cast<uint8_t>(text[3 * k]) & 0x0F) << 4) |
                                        (static_cast<uint8_t>(text[3 * k + 1]) & 0x0F));
    }
}

std::string CParamByteText::stringToText(const std::string& bytes) {
    std::string out;
    bytesToText(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return out;
}

std::string CParamByteText::textToString(const std::string& text) {
    std::string out(text.size() / 3, '\0');
    textToBytes(out.data(), static_cast<uint32_t>(out.size()), text);
    return out;
}

std::string dumpParamJson(const nlohmann::json& doc) {
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
