/*
 * Turns JSON text into flat arrays of nodes, string bytes and member tables, and answers reads
 * from them through small handles. CParamDoc::parse trims the text and picks simdjson or the JSON
 * library as reader; a walker for either feeds the values one by one to CDomBuilder, whose close()
 * fixes each container's extent and lookup table. CParamValue and its iterator rely on the layout
 * this leaves: a value's subtree is contiguous, a member's value sits right after its key node,
 * and the root is node 0.
 */
#include "params/ParamDom.h"

#include "params/BaseStoreParam.h"

#include <algorithm>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <nlohmann/json.hpp>
#include <simdjson.h>

using paramdom::EKind;
using paramdom::SNode;

// The header states its own padding so that it need not include simdjson; a library that needs
// more than that stops the build here.
static_assert(CParamDoc::kPadding >= simdjson::SIMDJSON_PADDING);

namespace {

constexpr size_t kHugeFrom = size_t(1) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

// A parse touches megabytes of fresh memory at once, and where a page fault
// is dear (virtual machines) one per 4 KiB costs more than the parse itself:
// large buffers ask for huge pages (advice, refused where unsupported).
void adviseHugePages(const void* p, size_t bytes) {
    if (p == nullptr || bytes < kHugeFrom) return;
    // Only whole huge pages inside the buffer are advised, so the start rounds up and the end
    // down: 4 MiB starting at address 3 MiB covers 3 to 7, which leaves the one page from 4 to 6.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) / kHugePage * kHugePage;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The parser's buffers sized for the text before it runs, so that they can
// take that advice (they are the library's public members).
void prepareParser(simdjson::dom::parser& parser, size_t length) {
    // The buffer pointers below may be read only after both allocations succeeded; a short text
    // skips the work because no advice would follow.
    if (length < kHugeFrom || parser.allocate(length) != simdjson::SUCCESS ||
        parser.doc.allocate(length) != simdjson::SUCCESS) {
        return;  // the parse allocates what it needs itself
    }
    adviseHugePages(parser.implementation->structural_indexes.get(), length * sizeof(uint32_t));
    adviseHugePages(parser.doc.tape.get(), length * sizeof(uint64_t));
    adviseHugePages(parser.doc.string_buf.get(), length);
}

// The view points into the string buffer, so it must not be kept across an append, which may move
// the bytes.
std::string_view domKeyOf(const paramdom::SDocData& d, uint32_t keyNode) {
    const SNode& n = d.nodes[keyNode];
    return {d.strings.data() + n.s.offset, n.s.length};
}

// Raises the library's own exception type, so a handler written for the library catches it too; no
// JSON value is attached as context.
[[noreturn]] void throwDomTypeError(int id, const std::string& text) {
    throw nlohmann::json::type_error::create(id, text, nullptr);
}

// Lays out the nodes of a parsed value, told about it value by value in text
// order (members as key, then value).
class CDomBuilder {
public:
    explicit CDomBuilder(size_t textSize) {
        // Values take a dozen bytes or more each in the files written here;
        // strings unescaped are never longer than the text.
        m_d.nodes.reserve(textSize / 8 + 16);
        m_d.strings.reserve(textSize);
        m_d.members.reserve(textSize / 16 + 16);
        // The advice applies to addresses, so it comes after the reserves and covers capacity, the
        // size still being zero. An array that outgrew its reserve would move to memory without
        // it.
        adviseHugePages(m_d.nodes.data(), m_d.nodes.capacity() * sizeof(SNode));
        adviseHugePages(m_d.strings.data(), m_d.strings.capacity());
        adviseHugePages(m_d.members.data(), m_d.members.capacity() * sizeof(uint32_t));
        m_keys.reserve(256);
    }

    void null() { add(EKind::Null); }
    void boolean(bool value) { add(value ? EKind::True : EKind::False); }
    void integer(int64_t value) { add(EKind::Integer).i = value; }
    void unsignedInteger(uint64_t value) { add(EKind::Unsigned).u = value; }
    void floating(double value) { add(EKind::Float).d = value; }
    void string(std::string_view text) { fillString(add(EKind::String), text); }
    void openObject() { open(EKind::Object); }
    void openArray() { open(EKind::Array); }
    // A member's key; its value follows.
    void key(std::string_view text) {
        // The key node is made with addNode, because add would record the key as a value of the
        // open container.
        SFrame& f = m_stack.back();
        const uint32_t keyNode = static_cast<uint32_t>(m_d.nodes.size());
        fillString(addNode(EKind::String), text);
        // The last entry of m_keys is this object's previous key, as nested containers have
        // removed theirs by now. Keys a, b, b clear the flag at the second b: equal is not
        // ascending.
        if (f.sorted && m_keys.size() > f.keyStart && !(domKeyOf(m_d, m_keys.back()) < text)) f.sorted = false;
        m_keys.push_back(keyNode);
        ++f.count;
        m_member = true;
    }
    void close();
    paramdom::SDocData take() { return std::move(m_d); }

private:
    struct SFrame {
        // An index, since the node array may move while the container is open.
        uint32_t node;
        uint32_t count;
        uint32_t keyStart;  // the first entry of this container in m_keys
        bool object;
        bool sorted;
    };

    // The end set here, one past the node itself, is final for scalars, keys and empty containers;
    // close() raises it for the others. The reference holds only until the next node is added.
    SNode& addNode(EKind kind) {
        SNode& n = m_d.nodes.emplace_back();
        n.kind = kind;
        n.end = static_cast<uint32_t>(m_d.nodes.size());
        return n;
    }
    // A value: an array's element is noted as it starts, a member at its key.
    SNode& add(EKind kind) {
        // The root has no container to be counted in, and a member was already counted by key().
        // The size taken below is the index addNode is about to hand out.
        if (!m_member && !m_stack.empty()) {
            ++m_stack.back().count;
            m_keys.push_back(static_cast<uint32_t>(m_d.nodes.size()));
        }
        // Cleared before anything nested arrives, so that the elements of an array that is itself
        // a member's value are counted as elements.
        m_member = false;
        return addNode(kind);
    }
    // The 32-bit casts lose nothing: parse() refuses texts above UINT32_MAX bytes, and unescaped
    // strings are no longer than their text.
    void fillString(SNode& n, std::string_view text) {
        n.s.offset = static_cast<uint32_t>(m_d.strings.size());
        n.s.length = static_cast<uint32_t>(text.size());
        m_d.strings.append(text);
    }
    void open(EKind kind) {
        const uint32_t at = static_cast<uint32_t>(m_d.nodes.size());
        // Must precede the push: add() counts this container in its parent, which is still on top
        // of the stack, and the entry it leaves in m_keys then lies below the new keyStart.
        add(kind);
        const bool object = kind == EKind::Object;
        m_stack.push_back({at, 0, static_cast<uint32_t>(m_keys.size()), object, object});
    }

    paramdom::SDocData m_d;
    std::vector<SFrame> m_stack;
    // Key nodes of the open objects' members, element nodes of the open arrays.
    std::vector<uint32_t> m_keys;
    // Scratch for close(), kept as a member so that its capacity is reused.
    std::vector<uint32_t> m_order;
    bool m_member = false;  // a key was given: the next value is its member's
};

// Completes the innermost open container. For {"a":[1,2],"b":3} the nodes are 0 object, 1 key a, 2
// array, 3 and 4 its elements, 5 key b, 6 the value 3; the array closes with end 5 and count 2,
// the object with end 7, count 2 and member entries 1 and 5.
void CDomBuilder::close() {
    const SFrame f = m_stack.back();
    m_stack.pop_back();
    SNode& n = m_d.nodes[f.node];
    n.end = static_cast<uint32_t>(m_d.nodes.size());
    n.count = f.count;
    auto& members = m_d.members;
    if (!f.object) {
        // One node per element: element i found by arithmetic; otherwise a table.
        if (n.end == f.node + 1 + f.count) {
            // [1,[],2] at node 0 ends at 4, which is 0 + 1 + 3, and is flat. [1,[2]] also ends at
            // 4 but has two elements, so it gets the table 1, 2.
            n.flags = paramdom::kFlatArray;
        } else {
            n.s.offset = static_cast<uint32_t>(members.size());
            members.insert(members.end(), m_keys.begin() + f.keyStart, m_keys.end());
        }
        // Drops this container's entries, so that the parent's are last again.
        m_keys.resize(f.keyStart);
        return;
    }
    n.s.offset = static_cast<uint32_t>(members.size());
    n.s.length = f.count;
    members.insert(members.end(), m_keys.begin() + f.keyStart, m_keys.end());
    if (f.sorted) {
        n.flags = paramdom::kSortedUnique;
    } else {
        // The distinct keys in key order, the last of equal keys kept.
        m_order.assign(m_keys.begin() + f.keyStart, m_keys.end());
        // The sort must be stable: equal keys stay in text order, so the last of a run is the last
        // in the text. Keys b, a, b at nodes 1, 3, 5 sort to 3, 1, 5; node 1 is skipped, and the
        // members become 1, 3, 5, then 3, 5, with count 3 and length 2.
        std::stable_sort(m_order.begin(), m_order.end(),
                         [&](uint32_t a, uint32_t b) { return domKeyOf(m_d, a) < domKeyOf(m_d, b); });
        uint32_t distinct = 0;
        for (size_t i = 0; i < m_order.size(); ++i) {
            if (i + 1 < m_order.size() && domKeyOf(m_d, m_order[i]) == domKeyOf(m_d, m_order[i + 1])) continue;
            members.push_back(m_order[i]);
            ++distinct;
        }
        n.s.length = distinct;
    }
    m_keys.resize(f.keyStart);
}

// The parsed value, walked without recursion: deep documents must not
// exhaust the stack.
void buildFromSimdjson(simdjson::dom::element root, CDomBuilder& b) {
    // Only the iterator pair that matches the object flag is used.
    struct SWalk {
        bool object;
        simdjson::dom::array::iterator element, elementsEnd;
        simdjson::dom::object::iterator member, membersEnd;
    };
    std::vector<SWalk> open;
    // Reports a scalar at once; for a container it reports the opening and pushes a frame, and the
    // loop below reports the close when that frame runs out.
    const auto value = [&](simdjson::dom::element e) {
        using EType = simdjson::dom::element_type;
        switch (e.type()) {
        case EType::ARRAY: {
            const simdjson::dom::array a = e.get_array().value_unsafe();
            b.openArray();
            open.push_back({false, a.begin(), a.end(), {}, {}});
            break;
        }
        case EType::OBJECT: {
            const simdjson::dom::object o = e.get_object().value_unsafe();
            b.openObject();
            open.push_back({true, {}, {}, o.begin(), o.end()});
            break;
        }
        case EType::INT64: {
            // The library keeps what is not negative unsigned.
            const int64_t v = e.get_int64().value_unsafe();
            if (v < 0) b.integer(v);
            else b.unsignedInteger(static_cast<uint64_t>(v));
            break;
        }
        // simdjson uses this type only above the int64_t range: 5 arrives as INT64,
        // 9223372036854775808 as UINT64, and both are stored as Unsigned.
        case EType::UINT64: b.unsignedInteger(e.get_uint64().value_unsafe()); break;
        case EType::DOUBLE: b.floating(e.get_double().value_unsafe()); break;
        case EType::STRING: b.string(e.get_string().value_unsafe()); break;
        case EType::BOOL: b.boolean(e.get_bool().value_unsafe()); break;
        case EType::NULL_VALUE: b.null(); break;
        }
    };
    value(root);
    while (!open.empty()) {
        SWalk& w = open.back();
        if (w.object ? w.member == w.membersEnd : w.element == w.elementsEnd) {
            open.pop_back();
            b.close();
            continue;
        }
        if (w.object) {
            const simdjson::dom::key_value_pair member = *w.member;
            // Advance before calling value(): it may push a frame, which can move the vector and
            // leave w dangling.
            ++w.member;
            b.key(member.key);
            value(member.value);
        } else {
            const simdjson::dom::element element = *w.element;
            ++w.element;
            value(element);
        }
    }
}

// The library's own value, for the texts simdjson leaves to it.
void buildFromLibrary(const nlohmann::json& root, CDomBuilder& b) {
    // The library's objects iterate in key order with duplicates already resolved, so each object
    // built this way ends up flagged kSortedUnique.
    struct SWalk {
        const nlohmann::json* container;
        nlohmann::json::const_iterator next;
    };
    std::vector<SWalk> open;
    const auto value = [&](const nlohmann::json& j) {
        switch (j.type()) {
        case nlohmann::json::value_t::array: b.openArray(); open.push_back({&j, j.cbegin()}); break;
        case nlohmann::json::value_t::object: b.openObject(); open.push_back({&j, j.cbegin()}); break;
        case nlohmann::json::value_t::number_integer: b.integer(j.get<int64_t>()); break;
        case nlohmann::json::value_t::number_unsigned: b.unsignedInteger(j.get<uint64_t>()); break;
        case nlohmann::json::value_t::number_float: b.floating(j.get<double>()); break;
        case nlohmann::json::value_t::string: b.string(j.get_ref<const std::string&>()); break;
        case nlohmann::json::value_t::boolean: b.boolean(j.get<bool>()); break;
        default: b.null(); break;
        }
    };
    value(root);
    while (!open.empty()) {
        SWalk& w = open.back();
        if (w.next == w.container->cend()) {
            open.pop_back();
            b.close();
            continue;
        }
        const nlohmann::json& v = *w.next;
        if (w.container->is_object()) b.key(w.next.key());
        // Stepped after the key is read and before value(), which may move the frame w refers to.
        ++w.next;
        value(v);
    }
}

// A "-0" standing as a whole number: the library reads it as a signed
// integer, simdjson as the same 0 as "0".
bool hasNegativeZero(std::string_view text) {
    // The scan does not tell numbers from string contents. A match inside a string such as "id-0"
    // only sends the text to the slower library, which yields the same values. -0.5 and -0e1 do
    // not match, as both readers take them as doubles.
    for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
        if (at + 2 == text.size()) return true;
        const char next = text[at + 2];
        if ((next < '0' || next > '9') && next != '.' && next != 'e' && next != 'E') return true;
    }
    return false;
}

}  // namespace

bool CParamDoc::parse(std::string_view text, size_t readableAfter) {
    // Done first, so that every failing return leaves an empty document; handles into the previous
    // data end here.
    m_data.reset();
    // Offsets and counts are 32-bit.
    if (text.size() > UINT32_MAX) return false;
    // The library reads a NUL byte as the end of the text: what follows one is ignored.
    if (const void* nul = std::memchr(text.data(), '\0', text.size())) {
        const size_t at = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
        // The bytes cut off remain readable: 100 bytes with a NUL at 30 add 70, enough to parse
        // without a copy.
        readableAfter += text.size() - at;
        text = text.substr(0, at);
    }
    // A byte order mark is skipped, part of one refused, as the library does.
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) {
        if (text.size() < 3 || static_cast<unsigned char>(text[1]) != 0xBB || static_cast<unsigned char>(text[2]) != 0xBF)
            return false;
        text.remove_prefix(3);
    }
    CDomBuilder builder(text.size());
    // simdjson refuses what the library reads as a double (integers beyond
    // 64 bits) and nesting deeper than its limit: those texts, and every text
    // it refuses, are left to the library, which has the last word.
    simdjson::dom::parser parser;
    prepareParser(parser, text.size());
    simdjson::dom::element root;
    // The last argument to parse asks simdjson to copy the text into a padded buffer of its own
    // when too few bytes may be read past the end.
    if (!hasNegativeZero(text) &&
        parser.parse(text.data(), text.size(), readableAfter < simdjson::SIMDJSON_PADDING).get(root) ==
            simdjson::SUCCESS) {
        // The element refers to the parser's buffers, so the builder must copy all of it before
        // the parser goes out of scope.
        buildFromSimdjson(root, builder);
    } else {
        const nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (value.is_discarded()) return false;
        buildFromLibrary(value, builder);
    }
    m_data = std::make_unique<paramdom::SDocData>(builder.take());
    return true;
}

// The dumped text is a temporary, which is enough because the document copies its strings. If
// parse() refuses it, the returned document is empty and its root null.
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
    // The distinct keys, not count: {"a":1,"a":2} has size 1.
    case EKind::Object: return node().s.length;
    default: return 1;
    }
}

template <typename T>
T CParamValue::get() const {
    // Handled apart from the other arithmetic types, as a number is not accepted here: 1 raises
    // type error 302.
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
        // Plain casts without a range check: 300 read as uint8_t gives 44.
        case EKind::Unsigned: return static_cast<T>(node().u);
        case EKind::Integer: return static_cast<T>(node().i);
        case EKind::Float: return static_cast<T>(node().d);
        case EKind::True:
            // So true reads as 1 for int32_t, while int64_t falls through to the type error.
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

// The template's body is visible only in this file, so a type not listed here fails to link
// elsewhere.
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
        // Finds the first key not below the one sought. With keys a, c, e and c sought, half 1 is
        // not below, so len becomes 1; then a is below, lo moves to c and len is 0.
        while (len > 0) {
            const size_t half = len / 2;
            if (domKeyOf(d, lo[half]) < key) {
                lo += half + 1;
                len -= half + 1;
            } else {
                len = half;
            }
        }
        // A key above all others leaves lo one past the last entry, so the bound is tested before
        // lo is read.
        if (lo != first + n.count && domKeyOf(d, *lo) == key) return {m_doc, *lo + 1};
        return {};
    }
    // Unsorted objects are searched linearly through the text-order entries, backwards so that the
    // last of equal keys wins: b in {"b":1,"a":2,"b":3} gives 3.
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
    // This also catches a negative int index, which the header's overload turns into a huge
    // size_t.
    if (index >= n.count) return {};
    if (n.flags & paramdom::kFlatArray) return {m_doc, m_node + 1 + static_cast<uint32_t>(index)};
    return {m_doc, (*m_doc).members[n.s.offset + index]};
}

CParamValue::const_iterator CParamValue::begin() const {
    const_iterator it;
    it.m_doc = m_doc;
    it.m_parent = m_node;
    // An empty array's end is this same node index, so the loop does not start.
    if (kind() == EKind::Array) it.m_pos = m_node + 1;
    return it;
}

CParamValue::const_iterator CParamValue::end() const {
    const_iterator it;
    it.m_doc = m_doc;
    it.m_parent = m_node;
    switch (kind()) {
    // Begin and end both stay 0, so a loop over null never reaches the operators that dereference
    // m_doc.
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
        // The key-order entries of an unsorted object follow its text-order ones. With offset 0
        // and members 1, 3, 5, 3, 5, count 3 makes the base 3, and position 0 reads key node 3.
        const uint32_t base = parent.s.offset + ((parent.flags & paramdom::kSortedUnique) ? 0 : parent.count);
        return {m_doc, d.members[base + m_pos] + 1};
    }
    default: return {m_doc, m_parent};
    }
}

CParamValue::const_iterator& CParamValue::const_iterator::operator++() {
    const paramdom::SDocData& d = (*m_doc);
    if (d.nodes[m_parent].kind == EKind::Array) {
        // Skips the element's whole subtree, so no member table is needed: in [[1,2],3] at node 0
        // the first element is node 1 with end 4, and node 4 is the second.
        m_pos = d.nodes[m_pos].end;
    } else {
        ++m_pos;
    }
    return *this;
}

nlohmann::json CParamValue::toJson() const {
    if (m_doc == nullptr) return nullptr;
    const paramdom::SDocData& d = (*m_doc);
    // Containers come back empty; the loop below fills them.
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
        // Stays valid while its frame is open: the parent container gets its next value, which
        // could move its elements, only after this frame is popped.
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
            // Duplicates are visited too, in text order. A later one gets the slot of the earlier
            // and replaces its whole value, so {"a":[1],"a":2} ends as 2.
            slot = &(*target)[std::string(d.strings.data() + key.s.offset, key.s.length)];
            *slot = scalar(value);
        } else {
            target->push_back(scalar(value));
            slot = &target->back();
        }
        const SNode& v = d.nodes[value];
        // Set before the push below, which may move the vector and invalidate o.
        o.next = v.end;
        // Scalars and empty containers end right after themselves and need no frame.
        if (v.end > value + 1) open.push_back({slot, value + 1, v.end});
    }
    return result;
}
