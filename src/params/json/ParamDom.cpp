#include "params/json/ParamDom.h"

#include "params/json/ParamText.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/JsonTeardown.h"
#include <simdjson.h>

using paramdom::EKind;

static_assert(CParamDoc::kPadding >= simdjson::SIMDJSON_PADDING);

// The tape is simdjson's: one 64-bit word per value (numbers take a second
// word for their bits), the type's letter in the top byte. A container's
// opening word holds in its low 32 bits the place after its closing word;
// the closing word is made to hold the container's entry in `index`: the
// number of elements (objects: of distinct keys), then the place of each
// element in order (objects: of each distinct key, the last of equal keys,
// in key order; its value follows it). Strings are the length (32 bits)
// then the bytes in `strings`.
struct paramdom::SDocData {
    simdjson::dom::document parsed;  // the tape and strings simdjson made
    // Or the same layout made from the library's value, where it had the word.
    std::vector<uint64_t> ownTape;
    std::vector<uint8_t> ownStrings;
    uint64_t* tape = nullptr;
    const uint8_t* strings = nullptr;
    std::vector<uint32_t> index;
};

namespace {

using paramdom::SDocData;

constexpr uint64_t kPayloadMask = (uint64_t(1) << 56) - 1;
// Only in a tape made from the library's value: a signed integer the library
// keeps signed although it is not negative ("-0"). simdjson's own 'l' is
// read as the library reads the number: unsigned unless negative.
constexpr char kSignedInteger = 'i';

using paramdom::adviseHugePages;

constexpr size_t kHugeFrom = size_t(1) << 20;
constexpr size_t kHugePage = size_t(2) << 20;


// The parser's buffers sized for the text before it runs, so that they can
// take that advice (they are the library's public members).
void prepareParser(simdjson::dom::parser& parser, size_t length) {
    if (length < kHugeFrom || parser.allocate(length) != simdjson::SUCCESS ||
        parser.doc.allocate(length) != simdjson::SUCCESS) {
        return;  // the parse allocates what it needs itself
    }
    adviseHugePages(parser.implementation->structural_indexes.get(), length * sizeof(uint32_t));
    adviseHugePages(parser.doc.tape.get(), length * sizeof(uint64_t));
    adviseHugePages(parser.doc.string_buf.get(), length);
}

inline char typeAt(const SDocData& d, uint32_t at) { return static_cast<char>(d.tape[at] >> 56); }
inline bool isContainer(char type) { return type == '[' || type == '{'; }

// The place after the value at `at`.
inline uint32_t afterValue(const SDocData& d, uint32_t at) {
    switch (typeAt(d, at)) {
    case '[':
    case '{': return static_cast<uint32_t>(d.tape[at]);
    case 'l':
    case 'u':
    case 'd':
    case kSignedInteger: return at + 2;
    default: return at + 1;
    }
}

// The container's entry in the index.
inline const uint32_t* entryOf(const SDocData& d, uint32_t at) {
    return d.index.data() + (d.tape[afterValue(d, at) - 1] & kPayloadMask);
}

inline std::string_view stringAt(const SDocData& d, uint32_t at) {
    const uint8_t* s = d.strings + (d.tape[at] & kPayloadMask);
    uint32_t length = 0;
    std::memcpy(&length, s, sizeof length);
    return {reinterpret_cast<const char*>(s + sizeof length), length};
}

template <typename T>
inline T bitsAt(const SDocData& d, uint32_t at) {
    T value;
    std::memcpy(&value, &d.tape[at + 1], sizeof value);
    return value;
}

EKind kindAt(const SDocData& d, uint32_t at) {
    switch (typeAt(d, at)) {
    case 't': return EKind::True;
    case 'f': return EKind::False;
    case 'l': return bitsAt<int64_t>(d, at) < 0 ? EKind::Integer : EKind::Unsigned;
    case kSignedInteger: return EKind::Integer;
    case 'u': return EKind::Unsigned;
    case 'd': return EKind::Float;
    case '"': return EKind::String;
    case '[': return EKind::Array;
    case '{': return EKind::Object;
    default: return EKind::Null;
    }
}

[[noreturn]] void throwDomTypeError(int id, const std::string& text) {
    throw nlohmann::json::type_error::create(id, text, nullptr);
}

// Every container's entry in the index, in one pass over the tape.
void indexContainers(SDocData& d, size_t textSize) {
    struct SOpen {
        uint32_t at;
        uint32_t first;  // its first place in `entries`
        bool object;
        bool sorted;  // keys strictly ascending so far (as the writers write them)
    };
    std::vector<SOpen> open;
    std::vector<uint32_t> entries;  // element or key places of the open containers
    std::vector<uint32_t> order;
    d.index.reserve(textSize / 8 + 16);
    adviseHugePages(d.index.data(), d.index.capacity() * sizeof(uint32_t));
    const uint32_t end = afterValue(d, 1);
    for (uint32_t at = 1; at < end;) {
        char type = typeAt(d, at);
        if (type == ']' || type == '}') {
            const SOpen o = open.back();
            open.pop_back();
            const uint64_t offset = d.index.size();
            const uint32_t* const first = entries.data() + o.first;
            const uint32_t* const last = entries.data() + entries.size();
            if (!o.object || o.sorted) {
                d.index.push_back(static_cast<uint32_t>(last - first));
                d.index.insert(d.index.end(), first, last);
            } else {
                // The distinct keys in key order, the last of equal keys kept.
                order.assign(first, last);
                std::stable_sort(order.begin(), order.end(),
                                 [&](uint32_t a, uint32_t b) { return stringAt(d, a) < stringAt(d, b); });
                const size_t countAt = d.index.size();
                d.index.push_back(0);
                for (size_t i = 0; i < order.size(); ++i) {
                    if (i + 1 < order.size() && stringAt(d, order[i]) == stringAt(d, order[i + 1])) continue;
                    d.index.push_back(order[i]);
                }
                d.index[countAt] = static_cast<uint32_t>(d.index.size() - countAt - 1);
            }
            entries.resize(o.first);
            d.tape[at] = (d.tape[at] & ~kPayloadMask) | offset;
            ++at;
            continue;
        }
        if (!open.empty()) {
            SOpen& o = open.back();
            if (o.object) {
                if (o.sorted && entries.size() > o.first && !(stringAt(d, entries.back()) < stringAt(d, at))) {
                    o.sorted = false;
                }
                entries.push_back(at);
                type = typeAt(d, ++at);  // the member's value
            } else {
                entries.push_back(at);
            }
        }
        if (isContainer(type)) {
            open.push_back({at, static_cast<uint32_t>(entries.size()), type == '{', true});
            ++at;
        } else {
            at = afterValue(d, at);
        }
    }
}

// The library's value laid out as simdjson lays out a tape, without recursion.
class CTapeWriter {
public:
    explicit CTapeWriter(SDocData& d) : m_d(d) {}

    void write(const nlohmann::json& root) {
        m_d.ownTape.push_back(word('r', 0));
        value(root);
        while (!m_open.empty()) {
            SOpen& o = m_open.back();
            if (o.next == o.container->cend()) {
                const uint32_t at = o.at;
                const char close = o.container->is_object() ? '}' : ']';
                m_open.pop_back();
                m_d.ownTape.push_back(word(close, at));
                m_d.ownTape[at] = word(typeAt(at), m_d.ownTape.size());
                continue;
            }
            const nlohmann::json& v = *o.next;
            if (o.container->is_object()) string(o.next.key());
            ++o.next;
            value(v);
        }
        m_d.ownTape.push_back(word('r', 0));
        m_d.tape = m_d.ownTape.data();
        m_d.strings = m_d.ownStrings.data();
    }

private:
    struct SOpen {
        const nlohmann::json* container;
        nlohmann::json::const_iterator next;
        uint32_t at;
    };

    static uint64_t word(char type, uint64_t payload) {
        return (static_cast<uint64_t>(static_cast<unsigned char>(type)) << 56) | payload;
    }
    char typeAt(uint32_t at) const { return static_cast<char>(m_d.ownTape[at] >> 56); }
    template <typename T>
    void number(char type, T value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof value);
        m_d.ownTape.push_back(word(type, 0));
        m_d.ownTape.push_back(bits);
    }
    void string(const std::string& text) {
        m_d.ownTape.push_back(word('"', m_d.ownStrings.size()));
        const uint32_t length = static_cast<uint32_t>(text.size());
        const auto* lengthBytes = reinterpret_cast<const uint8_t*>(&length);
        m_d.ownStrings.insert(m_d.ownStrings.end(), lengthBytes, lengthBytes + sizeof length);
        m_d.ownStrings.insert(m_d.ownStrings.end(), text.begin(), text.end());
    }
    void value(const nlohmann::json& j) {
        using EType = nlohmann::json::value_t;
        switch (j.type()) {
        case EType::array:
        case EType::object:
            m_open.push_back({&j, j.cbegin(), static_cast<uint32_t>(m_d.ownTape.size())});
            m_d.ownTape.push_back(word(j.is_object() ? '{' : '[', 0));
            break;
        case EType::number_integer: number(kSignedInteger, j.get<int64_t>()); break;
        case EType::number_unsigned: number('u', j.get<uint64_t>()); break;
        case EType::number_float: number('d', j.get<double>()); break;
        case EType::string: string(j.get_ref<const std::string&>()); break;
        case EType::boolean: m_d.ownTape.push_back(word(j.get<bool>() ? 't' : 'f', 0)); break;
        default: m_d.ownTape.push_back(word('n', 0)); break;
        }
    }

    SDocData& m_d;
    std::vector<SOpen> m_open;
};

// A "-0" standing as a whole number: the library reads it as a signed
// integer, simdjson as the same 0 as "0". Only where a value may begin (the
// text's start, after ':', '[' or ','), so that names such as "Screen-0"
// leave a large file on the fast parser; a string holding ", -0" is merely
// read by the library.
bool hasNegativeZero(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
        size_t before = at;
        while (before > 0 && isSpace(text[before - 1])) --before;
        if (before > 0 && text[before - 1] != ':' && text[before - 1] != '[' && text[before - 1] != ',') continue;
        if (at + 2 == text.size()) return true;
        const char next = text[at + 2];
        if ((next < '0' || next > '9') && next != '.' && next != 'e' && next != 'E') return true;
    }
    return false;
}

}  // namespace

void paramdom::adviseHugePages(const void* p, size_t bytes) {
    if (p == nullptr || bytes < kHugeFrom) return;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) / kHugePage * kHugePage;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

CParamDoc::CParamDoc() = default;
CParamDoc::~CParamDoc() = default;
CParamDoc::CParamDoc(CParamDoc&&) noexcept = default;
CParamDoc& CParamDoc::operator=(CParamDoc&&) noexcept = default;

bool CParamDoc::parse(std::string_view text, size_t readableAfter) {
    m_data.reset();
    // Places in the tape are 32-bit.
    if (text.size() >= UINT32_MAX / 2) return false;
    // The library reads a NUL byte as the end of the text: what follows one is ignored.
    if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
        readableAfter += text.size() - at;
        text = text.substr(0, at);
    }
    // A byte order mark is skipped, part of one refused, as the library does.
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) {
        if (text.size() < 3 || static_cast<unsigned char>(text[1]) != 0xBB || static_cast<unsigned char>(text[2]) != 0xBF)
            return false;
        text.remove_prefix(3);
    }
    // The library skips one mark only: a second one is a byte no value starts with.
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) return false;
    auto data = std::make_unique<paramdom::SDocData>();
    // simdjson refuses what the library reads as a double (integers beyond
    // 64 bits) and nesting deeper than its limit: those texts, and every text
    // it refuses, are left to the library, which has the last word.
    simdjson::dom::parser parser;
    prepareParser(parser, text.size());
    if (!hasNegativeZero(text) &&
        parser.parse(text.data(), text.size(), readableAfter < simdjson::SIMDJSON_PADDING).error() ==
            simdjson::SUCCESS) {
        data->parsed = std::move(parser.doc);
        data->tape = data->parsed.tape.get();
        data->strings = data->parsed.string_buf.get();
    } else {
        nlohmann::json value;
        const CJsonRelease valueGoes(value);
        if (!jsonteardown::parse(text, value)) return false;
        CTapeWriter(*data).write(value);
    }
    indexContainers(*data, text.size());
    m_data = std::move(data);
    return true;
}

CParamDoc CParamDoc::fromJson(const nlohmann::json& value) {
    CParamDoc doc;
    doc.parse(dumpParamJson(value));
    return doc;
}

CParamValue CParamDoc::root() const { return valid() ? CParamValue(m_data.get(), 1) : CParamValue(); }

EKind CParamValue::kind() const { return m_doc == nullptr ? EKind::Null : kindAt(*m_doc, m_at); }

const char* CParamValue::type_name() const {
    switch (kind()) {
    case EKind::Null: return "null";
    case EKind::False:
    case EKind::True: return "boolean";
    case EKind::Integer:
    case EKind::Unsigned:
    case EKind::Float: return "number";
    case EKind::String: return "string";
    case EKind::Array: return "array";
    case EKind::Object: return "object";
    }
    return "null";
}

size_t CParamValue::size() const {
    if (m_doc == nullptr) return 0;
    const char type = typeAt(*m_doc, m_at);
    if (isContainer(type)) return entryOf(*m_doc, m_at)[0];
    return type == 'n' ? 0 : 1;
}

template <typename T>
T CParamValue::get() const {
    if constexpr (std::is_same_v<T, bool>) {
        const EKind k = kind();
        if (k == EKind::True) return true;
        if (k == EKind::False) return false;
        throwDomTypeError(302, std::string("type must be boolean, but is ") + type_name());
    } else if constexpr (std::is_same_v<T, std::string>) {
        return std::string(str());
    } else {
        // As the library: its own number types take numbers only, every
        // other arithmetic type takes a boolean too.
        constexpr bool kTakesBoolean =
            !std::is_same_v<T, int64_t> && !std::is_same_v<T, uint64_t> && !std::is_same_v<T, double>;
        switch (kind()) {
        case EKind::Unsigned: return static_cast<T>(bitsAt<uint64_t>(*m_doc, m_at));
        case EKind::Integer: return static_cast<T>(bitsAt<int64_t>(*m_doc, m_at));
        case EKind::Float: return static_cast<T>(bitsAt<double>(*m_doc, m_at));
        case EKind::True:
            if constexpr (kTakesBoolean) return static_cast<T>(true);
            break;
        case EKind::False:
            if constexpr (kTakesBoolean) return static_cast<T>(false);
            break;
        default: break;
        }
        throwDomTypeError(302, std::string("type must be number, but is ") + type_name());
    }
}

template bool CParamValue::get<bool>() const;
template float CParamValue::get<float>() const;
template double CParamValue::get<double>() const;
template int8_t CParamValue::get<int8_t>() const;
template int16_t CParamValue::get<int16_t>() const;
template int32_t CParamValue::get<int32_t>() const;
template int64_t CParamValue::get<int64_t>() const;
template uint8_t CParamValue::get<uint8_t>() const;
template uint16_t CParamValue::get<uint16_t>() const;
template uint32_t CParamValue::get<uint32_t>() const;
template uint64_t CParamValue::get<uint64_t>() const;
template std::string CParamValue::get<std::string>() const;

std::string_view CParamValue::str() const {
    if (kind() != EKind::String) throwDomTypeError(302, std::string("type must be string, but is ") + type_name());
    return stringAt(*m_doc, m_at);
}

CParamValue CParamValue::operator[](std::string_view key) const {
    const EKind k = kind();
    if (k == EKind::Null) return {};
    if (k != EKind::Object) throwDomTypeError(305, std::string("cannot use operator[] with a string argument with ") + type_name());
    const SDocData& d = *m_doc;
    const uint32_t* const entry = entryOf(d, m_at);
    const uint32_t* const first = entry + 1;
    const uint32_t* const last = first + entry[0];
    const uint32_t* const found =
        std::lower_bound(first, last, key, [&](uint32_t keyAt, std::string_view k2) { return stringAt(d, keyAt) < k2; });
    if (found != last && stringAt(d, *found) == key) return {m_doc, *found + 1};
    return {};
}

CParamValue CParamValue::operator[](size_t index) const {
    const EKind k = kind();
    if (k == EKind::Null) return {};
    if (k != EKind::Array) throwDomTypeError(305, std::string("cannot use operator[] with a numeric argument with ") + type_name());
    const uint32_t* const entry = entryOf(*m_doc, m_at);
    if (index >= entry[0]) return {};
    return {m_doc, entry[1 + index]};
}

CParamValue::const_iterator CParamValue::begin() const {
    const_iterator it;
    it.m_doc = m_doc;
    it.m_parent = m_at;
    return it;
}

CParamValue::const_iterator CParamValue::end() const {
    const_iterator it = begin();
    it.m_pos = static_cast<uint32_t>(size());
    return it;
}

CParamValue CParamValue::const_iterator::operator*() const {
    const SDocData& d = *m_doc;
    switch (typeAt(d, m_parent)) {
    case '[': return {m_doc, entryOf(d, m_parent)[1 + m_pos]};
    case '{': return {m_doc, entryOf(d, m_parent)[1 + m_pos] + 1};
    default: return parent();
    }
}

nlohmann::json CParamValue::toJson() const {
    if (m_doc == nullptr) return nullptr;
    const SDocData& d = *m_doc;
    const auto scalar = [&](uint32_t at) -> nlohmann::json {
        switch (kindAt(d, at)) {
        case EKind::Null: return nullptr;
        case EKind::False: return false;
        case EKind::True: return true;
        case EKind::Integer: return bitsAt<int64_t>(d, at);
        case EKind::Unsigned: return bitsAt<uint64_t>(d, at);
        case EKind::Float: return bitsAt<double>(d, at);
        case EKind::String: return std::string(stringAt(d, at));
        case EKind::Array: return nlohmann::json::array();
        case EKind::Object: return nlohmann::json::object();
        }
        return nullptr;
    };
    // Built in text order, so that the last of equal keys stays, and without
    // recursion: deep documents must not exhaust the stack.
    struct SOpen {
        nlohmann::json* target;
        uint32_t next;  // the next member's key or the next element
        uint32_t close;
    };
    nlohmann::json result = scalar(m_at);
    std::vector<SOpen> open;
    if (isContainer(typeAt(d, m_at))) open.push_back({&result, m_at + 1, afterValue(d, m_at) - 1});
    while (!open.empty()) {
        SOpen& o = open.back();
        if (o.next == o.close) {
            open.pop_back();
            continue;
        }
        nlohmann::json* target = o.target;
        uint32_t value = o.next;
        nlohmann::json* slot = nullptr;
        if (target->is_object()) {
            slot = &(*target)[std::string(stringAt(d, value))];
            ++value;
            *slot = scalar(value);
        } else {
            target->push_back(scalar(value));
            slot = &target->back();
        }
        o.next = afterValue(d, value);
        if (isContainer(typeAt(d, value))) open.push_back({slot, value + 1, afterValue(d, value) - 1});
    }
    return result;
}
