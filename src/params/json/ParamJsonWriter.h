#pragma once
// Writes parameter JSON straight into a string, byte for byte what
// dumpParamJson makes of the same values as nlohmann documents: compact,
// object keys in bytewise order (the default object is a std::map), numbers
// and strings formatted and escaped alike. The large files (device record
// lists, preset scenes) are written this way: building and dumping a
// document of a few hundred thousand values costs several times more.
//
// Members may be written in any key order; an object whose keys came out of
// order is put in order when it ends. Writing a key twice in one object is a
// programming error (a document would keep the last value).

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class CParamJsonWriter {
public:
    explicit CParamJsonWriter(std::string& out) : m_out(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next member of the open object (plain ASCII names).
    void key(std::string_view name);

    void null();
    void boolean(bool v);
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    void number(T v) {
        if constexpr (std::is_signed_v<T>) signedNumber(static_cast<int64_t>(v));
        else unsignedNumber(static_cast<uint64_t>(v));
    }
    // A floating value: shortest round-trip text, null when not finite.
    void real(double v);
    // Text as a JSON string; bytes that are not valid UTF-8 are written as
    // replacement characters.
    void string(std::string_view v);
    // A whole document value, as dumpParamJson writes it.
    void value(const nlohmann::json& v);

    // key + value in one call.
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    void field(std::string_view name, T v) {
        key(name);
        number(v);
    }
    void field(std::string_view name, bool v) {
        key(name);
        boolean(v);
    }
    void field(std::string_view name, double v) {
        key(name);
        real(v);
    }
    void field(std::string_view name, std::string_view v) {
        key(name);
        string(v);
    }
    void field(std::string_view name, const char* v) = delete;  // a byte array is not text
    void field(std::string_view name, const std::string& v) { field(name, std::string_view(v)); }

private:
    struct SMember {
        size_t keyBegin;  // first byte of the key's text
        size_t keyLength;
        size_t begin;  // the opening quote of the key
    };
    struct SFrame {
        bool object;
        bool ordered;  // keys so far in increasing order
        size_t count;
        size_t firstMember;  // index into m_members
    };
    struct SSpan {
        std::string_view key;
        size_t begin, end;  // in m_scratch
    };
    void beforeValue();
    void signedNumber(int64_t v);
    void unsignedNumber(uint64_t v);
    void sortMembers(const SFrame& frame);

    std::string& m_out;
    std::vector<SFrame> m_frames;
    std::vector<SMember> m_members;
    std::string m_scratch;
    std::vector<SSpan> m_spans;
    bool m_afterKey = false;
};
