#include "params/ParamDom.h"

#include "params/BaseStoreParam.h"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <type_traits>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using paramdom::EKind;
using paramdom::SNode;

namespace paramdom {

namespace {

constexpr size_t kBulkFrom = size_t(1) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

size_t hugePages(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* bulkAllocate(size_t bytes) {
    if (bytes < kBulkFrom) return ::operator new(bytes);
    // One huge page more than asked, to cut an aligned run out of it.
    const size_t length = hugePages(bytes);
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t tail = aligned + length;
    const uintptr_t mappedEnd = start + length + kHugePage;
    if (mappedEnd > tail) ::munmap(reinterpret_cast<void*>(tail), mappedEnd - tail);
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // advice: refused where unsupported
    return reinterpret_cast<void*>(aligned);
}

void bulkFree(void* p, size_t bytes) {
    if (p == nullptr) return;
    if (bytes < kBulkFrom) {
        ::operator delete(p);
        return;
    }
    ::munmap(p, hugePages(bytes));
}

}  // namespace paramdom

namespace {

// Byte classes of the scanner.
constexpr bool isDomSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool isDomDigit(unsigned char c) { return c >= '0' && c <= '9'; }

struct SDomTables {
    bool plain[256] = {};  // string bytes copied as they are
    constexpr SDomTables() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    }
};
constexpr SDomTables kDomTables;

inline const char* skipDomSpace(const char* p, const char* e) {
    while (p < e && isDomSpace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

inline int domHexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at p (p + 4 <= e checked by the caller); -1 when malformed.
inline long hex4(const unsigned char* p) {
    const int a = domHexValue(p[0]), b = domHexValue(p[1]), c = domHexValue(p[2]), d = domHexValue(p[3]);
    if ((a | b | c | d) < 0) return -1;
    return (a << 12) | (b << 8) | (c << 4) | d;
}

inline bool inByteRange(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), 0 when
// it is malformed, overlong, a surrogate, above U+10FFFF or cut short.
inline size_t utf8Length(const unsigned char* p, const unsigned char* e) {
    const unsigned char c = p[0];
    const size_t left = static_cast<size_t>(e - p);
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && inByteRange(p[1], 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3) return 0;
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return inByteRange(p[1], lo, hi) && inByteRange(p[2], 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4) return 0;
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return inByteRange(p[1], lo, hi) && inByteRange(p[2], 0x80, 0xBF) && inByteRange(p[3], 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

inline char* putUtf8(char* o, uint32_t cp) {
    if (cp < 0x80) {
        *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<char>(0xC0 | (cp >> 6));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (cp >> 12));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
}

// Scans a string body from just after its opening quote, writing the
// unescaped bytes at o. The output never runs ahead of the input, so a
// buffer as long as the text holds every string, and a 16-byte store at o is
// in bounds whenever 16 input bytes are left at p.
inline bool scanString(const char*& pp, const char* end, char*& oo) {
    const auto* p = reinterpret_cast<const unsigned char*>(pp);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    char* o = oo;
    for (;;) {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (e - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            // Signed compare: below 0x20 catches control bytes and every byte >= 0x80.
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                                 _mm_cmplt_epi8(v, space));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
            if (mask != 0) {
                const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
                p += k;
                o += k;
                goto special;
            }
            p += 16;
            o += 16;
        }
#endif
        while (p < e && kDomTables.plain[*p]) *o++ = static_cast<char>(*p++);
        if (p == e) return false;
#if defined(__SSE2__)
    special:
#endif
        const unsigned char c = *p;
        if (c == '"') {
            pp = reinterpret_cast<const char*>(p + 1);
            oo = o;
            return true;
        }
        if (c == '\\') {
            if (e - p < 2) return false;
            switch (p[1]) {
            case '"': *o++ = '"'; break;
            case '\\': *o++ = '\\'; break;
            case '/': *o++ = '/'; break;
            case 'b': *o++ = '\b'; break;
            case 'f': *o++ = '\f'; break;
            case 'n': *o++ = '\n'; break;
            case 'r': *o++ = '\r'; break;
            case 't': *o++ = '\t'; break;
            case 'u': {
                if (e - p < 6) return false;
                long cp = hex4(p + 2);
                if (cp < 0) return false;
                p += 6;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // A high surrogate needs its low half right after it.
                    if (e - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
                    const long low = hex4(p + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                o = putUtf8(o, static_cast<uint32_t>(cp));
                continue;
            }
            default: return false;
            }
            p += 2;
            continue;
        }
        if (c < 0x20) return false;
        const size_t n = utf8Length(p, e);
        if (n == 0) return false;
        std::memcpy(o, p, n);
        o += n;
        p += n;
    }
}

// strtod in the "C" locale, for what from_chars leaves (out of range).
double strtodC(const char* begin, const char* end) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string token(begin, end);
    return strtod_l(token.c_str(), nullptr, cLocale);
}

struct SDomFrame {
    uint32_t node;
    uint32_t count;
    uint32_t keyStart;  // objects: their first entry in the key scratch
    bool object;
    bool sorted;
};

std::string_view domKeyOf(const paramdom::SDocData& d, uint32_t keyNode) {
    const SNode& n = d.nodes[keyNode];
    return {d.strings.data() + n.s.offset, n.s.length};
}

[[noreturn]] void throwDomTypeError(int id, const std::string& text) {
    throw nlohmann::json::type_error::create(id, text, nullptr);
}

}  // namespace

bool CParamDoc::parse(std::string_view text) {
    m_data.reset();
    // Offsets and counts are 32-bit.
    if (text.size() > UINT32_MAX) return false;

    paramdom::SDocData d;
    const char* p = text.data();
    const char* const e = p + text.size();
    if (p < e && static_cast<unsigned char>(*p) == 0xEF) {
        if (e - p < 3 || static_cast<unsigned char>(p[1]) != 0xBB || static_cast<unsigned char>(p[2]) != 0xBF) return false;
        p += 3;
    }

    // Sized from the text: values take a dozen bytes or more each in the
    // files written here; pages never touched cost nothing.
    d.nodes.reserve(text.size() / 8 + 16);
    d.strings.resize(text.size());
    char* const strBase = d.strings.data();
    char* out = strBase;
    std::vector<SDomFrame> stack;
    stack.reserve(64);
    std::vector<uint32_t> keys;  // key nodes of the open objects' members, element nodes of the open arrays
    keys.reserve(256);
    std::vector<uint32_t> order;

    auto addNode = [&](EKind kind) -> SNode& {
        SNode& n = d.nodes.emplace_back();
        n.kind = kind;
        n.end = static_cast<uint32_t>(d.nodes.size());
        return n;
    };
    // A string at p (just past its quote) as a node of the given kind.
    auto addString = [&]() -> bool {
        char* const start = out;
        if (!scanString(p, e, out)) return false;
        SNode& n = addNode(EKind::String);
        n.s.offset = static_cast<uint32_t>(start - strBase);
        n.s.length = static_cast<uint32_t>(out - start);
        return true;
    };
    // A member's key and colon; p at the key's opening quote or else fails.
    auto addKey = [&]() -> bool {
        if (p == e || *p != '"') return false;
        ++p;
        if (!addString()) return false;
        SDomFrame& f = stack.back();
        const uint32_t keyNode = static_cast<uint32_t>(d.nodes.size() - 1);
        if (f.sorted && keys.size() > f.keyStart && !(domKeyOf(d, keys.back()) < domKeyOf(d, keyNode))) f.sorted = false;
        keys.push_back(keyNode);
        ++f.count;
        p = skipDomSpace(p, e);
        if (p == e || *p != ':') return false;
        p = skipDomSpace(p + 1, e);
        return true;
    };
    auto closeContainer = [&]() {
        const SDomFrame f = stack.back();
        stack.pop_back();
        SNode& n = d.nodes[f.node];
        n.end = static_cast<uint32_t>(d.nodes.size());
        n.count = f.count;
        if (!f.object) {
            // One node per element: element i found by arithmetic; otherwise a table.
            if (n.end == f.node + 1 + f.count) {
                n.flags = paramdom::kFlatArray;
            } else {
                n.s.offset = static_cast<uint32_t>(d.members.size());
                d.members.insert(d.members.end(), keys.begin() + f.keyStart, keys.end());
            }
            keys.resize(f.keyStart);
            return;
        }
        n.s.offset = static_cast<uint32_t>(d.members.size());
        n.s.length = f.count;
        d.members.insert(d.members.end(), keys.begin() + f.keyStart, keys.end());
        if (f.sorted) {
            n.flags = paramdom::kSortedUnique;
        } else {
            // The distinct keys in key order, the last of equal keys kept.
            order.assign(keys.begin() + f.keyStart, keys.end());
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t b) { return domKeyOf(d, a) < domKeyOf(d, b); });
            uint32_t distinct = 0;
            for (size_t i = 0; i < order.size(); ++i) {
                if (i + 1 < order.size() && domKeyOf(d, order[i]) == domKeyOf(d, order[i + 1])) continue;
                d.members.push_back(order[i]);
                ++distinct;
            }
            n.s.length = distinct;
        }
        keys.resize(f.keyStart);
    };

    p = skipDomSpace(p, e);
    for (;;) {
        // A value at p.
        if (p == e) return false;
        switch (*p) {
        case '{': {
            stack.push_back({static_cast<uint32_t>(d.nodes.size()), 0, static_cast<uint32_t>(keys.size()), true, true});
            addNode(EKind::Object);
            p = skipDomSpace(p + 1, e);
            if (p < e && *p == '}') {
                ++p;
                closeContainer();
                break;
            }
            if (!addKey()) return false;
            continue;
        }
        case '[': {
            stack.push_back({static_cast<uint32_t>(d.nodes.size()), 0, static_cast<uint32_t>(keys.size()), false, false});
            addNode(EKind::Array);
            p = skipDomSpace(p + 1, e);
            if (p < e && *p == ']') {
                ++p;
                closeContainer();
                break;
            }
            ++stack.back().count;
            keys.push_back(static_cast<uint32_t>(d.nodes.size()));
            continue;
        }
        case '"':
            ++p;
            if (!addString()) return false;
            break;
        case 't':
            if (e - p < 4 || std::memcmp(p, "true", 4) != 0) return false;
            addNode(EKind::True);
            p += 4;
            break;
        case 'f':
            if (e - p < 5 || std::memcmp(p, "false", 5) != 0) return false;
            addNode(EKind::False);
            p += 5;
            break;
        case 'n':
            if (e - p < 4 || std::memcmp(p, "null", 4) != 0) return false;
            addNode(EKind::Null);
            p += 4;
            break;
        default: {
            const char* const start = p;
            const bool negative = *p == '-';
            if (negative) ++p;
            if (p == e || !isDomDigit(static_cast<unsigned char>(*p))) return false;
            uint64_t v = 0;
            bool overflow = false;
            if (*p == '0') {
                ++p;
            } else {
                int digits = 0;
                while (p < e && isDomDigit(static_cast<unsigned char>(*p))) {
                    const auto digit = static_cast<uint64_t>(*p - '0');
                    if (digits < 19) {
                        v = v * 10 + digit;
                    } else if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, digit, &v)) {
                        overflow = true;
                    }
                    ++digits;
                    ++p;
                }
            }
            bool isFloat = false;
            if (p < e && *p == '.') {
                ++p;
                if (p == e || !isDomDigit(static_cast<unsigned char>(*p))) return false;
                while (p < e && isDomDigit(static_cast<unsigned char>(*p))) ++p;
                isFloat = true;
            }
            if (p < e && (*p == 'e' || *p == 'E')) {
                ++p;
                if (p < e && (*p == '+' || *p == '-')) ++p;
                if (p == e || !isDomDigit(static_cast<unsigned char>(*p))) return false;
                while (p < e && isDomDigit(static_cast<unsigned char>(*p))) ++p;
                isFloat = true;
            }
            if (!isFloat && !overflow) {
                if (!negative) {
                    addNode(EKind::Unsigned).u = v;
                    break;
                }
                if (v <= (uint64_t{1} << 63)) {
                    addNode(EKind::Integer).i = static_cast<int64_t>(0 - v);
                    break;
                }
            }
            // A fraction, an exponent or an integer out of range: a double.
            double value = 0;
            const auto res = std::from_chars(start, p, value);
            if (res.ec != std::errc() || res.ptr != p) value = strtodC(start, p);
            if (!std::isfinite(value)) return false;
            addNode(EKind::Float).d = value;
            break;
        }
        }

        // After a value: the next member or element, or closing brackets.
        for (;;) {
            p = skipDomSpace(p, e);
            if (stack.empty()) {
                // The library reads a NUL byte as the end of the text: what follows one is ignored.
                if (p != e && *p != '\0') return false;
                d.strings.resize(static_cast<size_t>(out - strBase));
                m_data = std::make_unique<paramdom::SDocData>(std::move(d));
                return true;
            }
            if (p == e) return false;
            SDomFrame& f = stack.back();
            if (*p == ',') {
                p = skipDomSpace(p + 1, e);
                if (f.object) {
                    if (!addKey()) return false;
                } else {
                    ++f.count;
                    keys.push_back(static_cast<uint32_t>(d.nodes.size()));
                }
                break;
            }
            if (*p == (f.object ? '}' : ']')) {
                ++p;
                closeContainer();
                continue;
            }
            return false;
        }
    }
}

CParamDoc CParamDoc::fromJson(const nlohmann::json& value) {
    CParamDoc doc;
    doc.parse(dumpParamJson(value));
    return doc;
}

const paramdom::SDocData& CParamDoc::data() const {
    static const paramdom::SDocData kEmpty;
    return m_data != nullptr ? *m_data : kEmpty;
}

CParamValue CParamDoc::root() const { return valid() ? CParamValue(m_data.get(), 0) : CParamValue(); }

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
    switch (kind()) {
    case EKind::Null: return 0;
    case EKind::Array: return node().count;
    case EKind::Object: return node().s.length;
    default: return 1;
    }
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
        case EKind::Unsigned: return static_cast<T>(node().u);
        case EKind::Integer: return static_cast<T>(node().i);
        case EKind::Float: return static_cast<T>(node().d);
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
    const SNode& n = node();
    return {(*m_doc).strings.data() + n.s.offset, n.s.length};
}

CParamValue CParamValue::operator[](std::string_view key) const {
    const EKind k = kind();
    if (k == EKind::Null) return {};
    if (k != EKind::Object) throwDomTypeError(305, std::string("cannot use operator[] with a string argument with ") + type_name());
    const paramdom::SDocData& d = (*m_doc);
    const SNode& n = node();
    const uint32_t* const first = d.members.data() + n.s.offset;
    if (n.flags & paramdom::kSortedUnique) {
        const uint32_t* lo = first;
        size_t len = n.count;
        while (len > 0) {
            const size_t half = len / 2;
            if (domKeyOf(d, lo[half]) < key) {
                lo += half + 1;
                len -= half + 1;
            } else {
                len = half;
            }
        }
        if (lo != first + n.count && domKeyOf(d, *lo) == key) return {m_doc, *lo + 1};
        return {};
    }
    for (const uint32_t* it = first + n.count; it != first;) {
        --it;
        if (domKeyOf(d, *it) == key) return {m_doc, *it + 1};
    }
    return {};
}

CParamValue CParamValue::operator[](size_t index) const {
    const EKind k = kind();
    if (k == EKind::Null) return {};
    if (k != EKind::Array) throwDomTypeError(305, std::string("cannot use operator[] with a numeric argument with ") + type_name());
    const SNode& n = node();
    if (index >= n.count) return {};
    if (n.flags & paramdom::kFlatArray) return {m_doc, m_node + 1 + static_cast<uint32_t>(index)};
    return {m_doc, (*m_doc).members[n.s.offset + index]};
}

CParamValue::const_iterator CParamValue::begin() const {
    const_iterator it;
    it.m_doc = m_doc;
    it.m_parent = m_node;
    if (kind() == EKind::Array) it.m_pos = m_node + 1;
    return it;
}

CParamValue::const_iterator CParamValue::end() const {
    const_iterator it;
    it.m_doc = m_doc;
    it.m_parent = m_node;
    switch (kind()) {
    case EKind::Null: break;
    case EKind::Array: it.m_pos = node().end; break;
    case EKind::Object: it.m_pos = node().s.length; break;
    default: it.m_pos = 1; break;
    }
    return it;
}

CParamValue CParamValue::const_iterator::operator*() const {
    const paramdom::SDocData& d = (*m_doc);
    const SNode& parent = d.nodes[m_parent];
    switch (parent.kind) {
    case EKind::Array: return {m_doc, m_pos};
    case EKind::Object: {
        const uint32_t base = parent.s.offset + ((parent.flags & paramdom::kSortedUnique) ? 0 : parent.count);
        return {m_doc, d.members[base + m_pos] + 1};
    }
    default: return {m_doc, m_parent};
    }
}

CParamValue::const_iterator& CParamValue::const_iterator::operator++() {
    const paramdom::SDocData& d = (*m_doc);
    if (d.nodes[m_parent].kind == EKind::Array) {
        m_pos = d.nodes[m_pos].end;
    } else {
        ++m_pos;
    }
    return *this;
}

nlohmann::json CParamValue::toJson() const {
    if (m_doc == nullptr) return nullptr;
    const paramdom::SDocData& d = (*m_doc);
    const auto scalar = [&](uint32_t at) -> nlohmann::json {
        const SNode& n = d.nodes[at];
        switch (n.kind) {
        case EKind::Null: return nullptr;
        case EKind::False: return false;
        case EKind::True: return true;
        case EKind::Integer: return n.i;
        case EKind::Unsigned: return n.u;
        case EKind::Float: return n.d;
        case EKind::String: return std::string(d.strings.data() + n.s.offset, n.s.length);
        case EKind::Array: return nlohmann::json::array();
        case EKind::Object: return nlohmann::json::object();
        }
        return nullptr;
    };
    // Built without recursion: deep documents must not exhaust the stack.
    struct SOpen {
        nlohmann::json* target;
        uint32_t next;  // the next member's key node or the next element
        uint32_t end;
    };
    nlohmann::json result = scalar(m_node);
    std::vector<SOpen> open;
    const SNode& top = node();
    if (top.kind == EKind::Array || top.kind == EKind::Object) open.push_back({&result, m_node + 1, top.end});
    while (!open.empty()) {
        SOpen& o = open.back();
        if (o.next == o.end) {
            open.pop_back();
            continue;
        }
        nlohmann::json* target = o.target;
        uint32_t value = o.next;
        nlohmann::json* slot = nullptr;
        if (target->is_object()) {
            const SNode& key = d.nodes[value];
            ++value;
            slot = &(*target)[std::string(d.strings.data() + key.s.offset, key.s.length)];
            *slot = scalar(value);
        } else {
            target->push_back(scalar(value));
            slot = &target->back();
        }
        const SNode& v = d.nodes[value];
        o.next = v.end;
        if (v.end > value + 1) open.push_back({slot, value + 1, v.end});
    }
    return result;
}
