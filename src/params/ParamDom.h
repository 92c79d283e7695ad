#pragma once
// A parameter file parsed into one read-only block: the document the large
// categories (basic file, preset scenes) are mapped from at a load. simdjson
// parses the text; the document takes exactly the texts the JSON library
// takes (nlohmann::json::parse with exceptions off) and reads back the same
// values, in a fraction of the time and memory: one array of nodes, one
// buffer of unescaped strings, no allocation per value.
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
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace paramdom {

enum class EKind : uint8_t { Null, False, True, Integer, Unsigned, Float, String, Array, Object };

struct SNode {
    EKind kind = EKind::Null;
    uint8_t flags = 0;   // objects: kSortedUnique; arrays: kFlatArray
    uint32_t end = 0;    // index one past this value's subtree
    uint32_t count = 0;  // arrays: elements; objects: members, duplicates included
    // Strings: offset into the string buffer and length. Objects: offset into
    // the member table and the number of distinct keys. Arrays not flat:
    // offset into the member table.
    union {
        int64_t i;
        uint64_t u;
        double d;
        struct {
            uint32_t offset;
            uint32_t length;
        } s;
    };
    SNode() : u(0) {}
};

// Object flag: keys strictly ascending in byte order (as the writers write
// them), so a key is found by binary search and members are already in the
// library's iteration order.
constexpr uint8_t kSortedUnique = 1;
// Array flag: every element is a single node (a scalar or an empty
// container), so element i is the array's node + 1 + i; no member table entry.
constexpr uint8_t kFlatArray = 2;

struct SDocData {
    std::vector<SNode> nodes;  // the root is node 0
    std::string strings;       // unescaped string bytes, keys included
    // Per object, at its offset: the key node of each member in text order;
    // for an object that is not sorted-unique, then also the key node of
    // each distinct key (the last of equal keys) in key order. Per array
    // that is not flat: the node of each element.
    std::vector<uint32_t> members;
};

static_assert(sizeof(SNode) <= 24);

}  // namespace paramdom

class CParamDoc;

class CParamValue {
public:
    CParamValue() = default;  // null

    bool is_null() const { return kind() == paramdom::EKind::Null; }
    bool is_boolean() const { return kind() == paramdom::EKind::False || kind() == paramdom::EKind::True; }
    bool is_number() const {
        return kind() == paramdom::EKind::Integer || kind() == paramdom::EKind::Unsigned ||
               kind() == paramdom::EKind::Float;
    }
    // As the library: true for signed and unsigned integers.
    bool is_number_integer() const {
        return kind() == paramdom::EKind::Integer || kind() == paramdom::EKind::Unsigned;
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
        const_iterator& operator++();
        bool operator==(const const_iterator& o) const { return m_pos == o.m_pos; }
        bool operator!=(const const_iterator& o) const { return m_pos != o.m_pos; }

    private:
        friend class CParamValue;
        const paramdom::SDocData* m_doc = nullptr;
        uint32_t m_pos = 0;     // arrays: element node; objects: position in key order; scalars: 0 or 1
        uint32_t m_parent = 0;  // the iterated value's node
    };
    const_iterator begin() const;
    const_iterator end() const;

    // The same value as the JSON library's document (tests, fuzzing).
    nlohmann::json toJson() const;

private:
    friend class CParamDoc;
    CParamValue(const paramdom::SDocData* doc, uint32_t node) : m_doc(doc), m_node(node) {}
    paramdom::EKind kind() const;
    const paramdom::SNode& node() const;

    // The document's data, which stays where it is when the document moves;
    // null: the null value.
    const paramdom::SDocData* m_doc = nullptr;
    uint32_t m_node = 0;
};

class CParamDoc {
public:
    CParamDoc() = default;
    CParamDoc(CParamDoc&&) noexcept = default;
    CParamDoc& operator=(CParamDoc&&) noexcept = default;
    CParamDoc(const CParamDoc&) = delete;
    CParamDoc& operator=(const CParamDoc&) = delete;

    // Bytes past a text's end that let the parser read it where it lies.
    static constexpr size_t kPadding = 64;

    // Parses the text; false (and an empty document, whose root is null) for
    // exactly the texts the library rejects. readableAfter: bytes that may be
    // read (never used) past the text's end, as a string's spare capacity;
    // with kPadding or more the text is not copied first.
    bool parse(std::string_view text, size_t readableAfter = 0);
    // The document of a value of the JSON library (its parameter-file text
    // parsed again), for callers holding one.
    static CParamDoc fromJson(const nlohmann::json& value);
    CParamValue root() const;
    bool valid() const { return m_data != nullptr && !m_data->nodes.empty(); }
    // The nodes and strings (empty before a successful parse).
    const paramdom::SDocData& data() const;

private:
    std::unique_ptr<paramdom::SDocData> m_data;  // handles point here: a move keeps them valid
};

inline const paramdom::SNode& CParamValue::node() const { return m_doc->nodes[m_node]; }
inline paramdom::EKind CParamValue::kind() const { return m_doc == nullptr ? paramdom::EKind::Null : node().kind; }
