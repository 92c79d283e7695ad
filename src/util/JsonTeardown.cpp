#include "util/JsonTeardown.h"

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/JsonOrderedMap.h"

namespace {

// A container or string whose storage was never made: the library marks a
// value an object (or an array) before it allocates the storage, so an
// allocation that fails there leaves one behind, which its own teardown
// would read through. It owns nothing; it is made null in place.
template <typename Json>
void mend(Json& v) noexcept {
    const bool broken = (v.is_object() && v.template get_ptr<typename Json::object_t*>() == nullptr) ||
                        (v.is_array() && v.template get_ptr<typename Json::array_t*>() == nullptr) ||
                        (v.is_string() && v.template get_ptr<typename Json::string_t*>() == nullptr) ||
                        (v.is_binary() && v.template get_ptr<typename Json::binary_t*>() == nullptr);
    if (broken) ::new (static_cast<void*>(&v)) Json();
}

template <typename Json>
bool isOpen(Json& v) noexcept {
    mend(v);
    return v.is_structured() && !v.empty();
}

// The last child of a non-empty container (an object's last member).
template <typename Json>
Json& lastOf(Json& container) {
    return container.is_array() ? container.back() : std::prev(container.end()).value();
}

template <typename Json>
void dropLast(Json& container) {
    if (container.is_array()) {
        container.erase(container.size() - 1);
    } else {
        container.erase(std::prev(container.end()));
    }
}

// The way down from the root, as far as a fixed array holds it: a deeper
// document goes on from the root again where its path was forgotten.
template <typename Json>
class CPathDown {
public:
    void push(Json* container) noexcept {
        m_at[(m_first + m_count) % kKept] = container;
        if (m_count < kKept) {
            ++m_count;
        } else {
            m_first = (m_first + 1) % kKept;  // the oldest is forgotten
        }
    }
    Json* pop(Json& root) noexcept {
        if (m_count == 0) return &root;
        --m_count;
        return m_at[(m_first + m_count) % kKept];
    }

private:
    static constexpr size_t kKept = 4096;  // 32 KiB of stack
    Json* m_at[kKept];
    size_t m_first = 0;
    size_t m_count = 0;
};

template <typename Json>
void releaseTree(Json& root) noexcept {
    // Descend along last children to a container whose last child is a leaf
    // (a scalar or an empty container), drop its leaves from the end, and go
    // back up when it is empty. Removing the last element of an array, a map
    // or an ordered map's vector moves nothing and allocates nothing.
    CPathDown<Json> path;
    Json* at = &root;
    while (isOpen(root)) {
        while (isOpen(*at) && isOpen(lastOf(*at))) {
            path.push(at);
            at = &lastOf(*at);
        }
        while (isOpen(*at) && !isOpen(lastOf(*at))) dropLast(*at);
        if (!isOpen(*at)) at = path.pop(root);
    }
    root = nullptr;  // an empty container or a scalar goes without a stack
}

// Builds the library's document through its event parser, as its own parse
// does (an object's repeated key keeps its place and takes the last value),
// into a document the caller holds from the first value on.
template <typename Json>
class CBuilder {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    explicit CBuilder(Json& root) : m_root(root) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool v) { return put(v) != nullptr; }
    bool number_integer(number_integer_t v) { return put(v) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return put(v) != nullptr; }
    bool string(string_t& v) { return put(std::move(v)) != nullptr; }
    bool binary(binary_t& v) { return put(Json::binary(std::move(v))) != nullptr; }
    bool start_object(std::size_t) {
        m_open.push_back(put(Json::value_t::object));
        return true;
    }
    bool key(string_t& name) {
        Json& slot = (*m_open.back())[name];
        jsonteardown::release(slot);  // a repeated key: its old value goes without a stack
        m_slot = &slot;
        return true;
    }
    bool end_object() {
        m_open.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        m_open.push_back(put(Json::value_t::array));
        return true;
    }
    bool end_array() {
        m_open.pop_back();
        return true;
    }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    template <typename Value>
    Json* put(Value&& v) {
        if (m_open.empty()) {
            m_root = Json(std::forward<Value>(v));
            return &m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(Json(std::forward<Value>(v)));
            return &parent.back();
        }
        *m_slot = Json(std::forward<Value>(v));
        return m_slot;
    }

    Json& m_root;
    // The open containers; each is the last child of the one before, which
    // does not change (nor move) while it is open.
    std::vector<Json*> m_open;
    Json* m_slot = nullptr;  // the value of the key just read
};

// Empties the document unless the parse got through (an exception: an
// allocation failed half-way).
template <typename Json>
struct SEmptyUnlessKept {
    Json& value;
    bool kept = false;
    ~SEmptyUnlessKept() {
        if (!kept) releaseTree(value);
    }
};

template <typename Json>
bool parseInto(std::string_view text, Json& out) {
    releaseTree(out);
    SEmptyUnlessKept<Json> guard{out};
    CBuilder<Json> builder(out);
    guard.kept = Json::sax_parse(text.begin(), text.end(), &builder);
    return guard.kept;
}

}  // namespace

namespace jsonteardown {

void release(nlohmann::json& value) noexcept { releaseTree(value); }
void release(ordered_json& value) noexcept { releaseTree(value); }

bool parse(std::string_view text, nlohmann::json& out) { return parseInto(text, out); }
bool parse(std::string_view text, ordered_json& out) { return parseInto(text, out); }

}  // namespace jsonteardown
