#pragma once
// A parameter file parsed into one read-only block: the document the large
// categories (basic file, preset scenes) are mapped from at a load. simdjson
// parses the text into its tape, which the document keeps and reads in
// place; the document takes exactly the texts the JSON library takes
// (nlohmann::json::parse with exceptions off) and reads back the same values.
//
// A CParamValue is a handle (pass it by value) into a CParamDoc and is valid
// while the document lives. Its accessors follow the JSON library's rules:
// an object's duplicate keys read as the last one, an object iterates its
// values in key order, a scalar iterates as one element, and a value of the
// wrong type raises the library's type error (302 for a conversion, 305 for
// a key looked up in something that is neither null nor an object).
//
// Not thread-safe to build; a built document may be read from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace paramdom {

enum class EKind : uint8_t { Null, False, True, Integer, Unsigned, Float, String, Array, Object };

struct SDocData;

}  // namespace paramdom

class CParamDoc;

namespace paramdom {

// A buffer a parse fills at once: where a page fault is dear (virtual
// machines), one per 4 KiB of fresh memory costs more than the parse itself,
// so a large one asks for huge pages (advice, refused where unsupported).
void adviseHugePages(const void* p, size_t bytes);

}  // namespace paramdom

class CParamValue {
public:
    CParamValue() = default;  // null

    bool is_null() const { return kind() == paramdom::EKind::Null; }
    bool is_boolean() const { return kind() == paramdom::EKind::False || kind() == paramdom::EKind::True; }
    bool is_number() const {
        const paramdom::EKind k = kind();
        return k == paramdom::EKind::Integer || k == paramdom::EKind::Unsigned || k == paramdom::EKind::Float;
    }
    // As the library: true for signed and unsigned integers.
    bool is_number_integer() const {
        const paramdom::EKind k = kind();
        return k == paramdom::EKind::Integer || k == paramdom::EKind::Unsigned;
    }
    bool is_number_unsigned() const { return kind() == paramdom::EKind::Unsigned; }
    bool is_number_float() const { return kind() == paramdom::EKind::Float; }
    bool is_string() const { return kind() == paramdom::EKind::String; }
    bool is_array() const { return kind() == paramdom::EKind::Array; }
    bool is_object() const { return kind() == paramdom::EKind::Object; }
    // "null", "boolean", "number", "string", "array" or "object".
    const char* type_name() const;
    // 0 for null, 1 for a scalar, the elements of an array, the distinct
    // keys of an object.
    size_t size() const;
    bool empty() const { return size() == 0; }

    // bool, int64_t, uint64_t, double, float, the integer types, std::string:
    // numbers and booleans convert to each other as the library converts them;
    // a string only to a string, a boolean only to bool.
    template <typename T>
    T get() const;
    // A string's bytes without a copy (type error 302 for anything else).
    std::string_view str() const;

    // The member under key (the last of equal keys), null when absent or
    // when this value is null; any other type raises type error 305.
    CParamValue operator[](std::string_view key) const;
    // An array's element i, null past its end; type error 305 for anything
    // but an array or null.
    CParamValue operator[](size_t index) const;
    CParamValue operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }

    // Elements: an array's in order, an object's values in key order (the
    // last of equal keys), a scalar once, null none.
    class const_iterator {
    public:
        CParamValue operator*() const;
        const_iterator& operator++() {
            ++m_pos;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return m_pos == o.m_pos; }
        bool operator!=(const const_iterator& o) const { return m_pos != o.m_pos; }

    private:
        friend class CParamValue;
        CParamValue parent() const { return {m_doc, m_parent}; }
        const paramdom::SDocData* m_doc = nullptr;
        uint32_t m_pos = 0;     // the element's rank (objects: in key order); scalars: 0 or 1
        uint32_t m_parent = 0;  // the iterated value
    };
    const_iterator begin() const;
    const_iterator end() const;

    // The same value as the JSON library's document (tests, fuzzing).
    nlohmann::json toJson() const;

private:
    friend class CParamDoc;
    CParamValue(const paramdom::SDocData* doc, uint32_t at) : m_doc(doc), m_at(at) {}
    paramdom::EKind kind() const;

    // The document's data, which stays where it is when the document moves;
    // null: the null value.
    const paramdom::SDocData* m_doc = nullptr;
    uint32_t m_at = 0;  // the value's place in the document's tape
};

class CParamDoc {
public:
    // Bytes past a text's end that let the parser read it where it lies.
    static constexpr size_t kPadding = 64;

    CParamDoc();
    ~CParamDoc();
    CParamDoc(CParamDoc&&) noexcept;
    CParamDoc& operator=(CParamDoc&&) noexcept;
    CParamDoc(const CParamDoc&) = delete;
    CParamDoc& operator=(const CParamDoc&) = delete;

    // Parses the text; false (and an empty document, whose root is null) for
    // exactly the texts the library rejects. readableAfter: bytes that may be
    // read (never used) past the text's end, as a string's spare capacity;
    // with kPadding or more the text is not copied first.
    bool parse(std::string_view text, size_t readableAfter = 0);
    // The document of a value of the JSON library (its parameter-file text
    // parsed again), for callers holding one.
    static CParamDoc fromJson(const nlohmann::json& value);
    CParamValue root() const;
    bool valid() const { return m_data != nullptr; }

private:
    std::unique_ptr<paramdom::SDocData> m_data;  // handles point here: a move keeps them valid
};
