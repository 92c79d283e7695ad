#pragma once
// JSON documents that come apart without allocating. The JSON library's own
// teardown of an array or object first copies the children to a stack it
// allocates, inside a destructor that may not throw: under short memory the
// destructor ends the process (std::terminate). What a host, a peer or an
// uploaded package sends is parsed here instead, into a document that is
// emptied from its leaves up (removing a leaf allocates nothing) before it
// goes, and the parse itself builds into the caller's document so that a
// parse that fails half-way leaves nothing for the library to tear down.
//
// An ordered document is jsonteardown::ordered_json, never the library's
// own ordered one, which copies its members each time an object grows and
// tears the old copies down (util/JsonOrderedMap.h).
//
// Use: declare the document, then a CJsonRelease of it right after, so that
// every way out of the scope (a return, an exception) empties it first:
//
//     jsonteardown::ordered_json body;
//     const CJsonRelease bodyGoes(body);
//     if (!jsonteardown::parse(text, body)) return refuse();
//
// Include only from .cpp files (nlohmann's heavy header stays there).
// Thread-compatible: a document belongs to the thread that holds it.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace jsonteardown {

template <class Key, class T, class IgnoredLess, class IgnoredAllocator>
class CMovingOrderedMap;
// Members in the order they came (util/JsonOrderedMap.h has the map).
using ordered_json = nlohmann::basic_json<CMovingOrderedMap>;

// Empties the value from its leaves up and leaves null; allocates nothing.
void release(nlohmann::json& value) noexcept;
void release(ordered_json& value) noexcept;

// Parses exactly what the library's parse (exceptions off) takes, into out
// (emptied first). False, and out null, for a text the library rejects. An
// allocation that fails throws std::bad_alloc with out already emptied.
bool parse(std::string_view text, nlohmann::json& out);
bool parse(std::string_view text, ordered_json& out);

}  // namespace jsonteardown

// Empties the document when the scope ends, whatever way it ends.
// A value built piece by piece needs one too: the library marks a null value
// an object (or an array) before it has the storage, on `v["key"]`,
// `push_back` and the like, so an allocation that fails there leaves a value
// half made, which its own destructor or a move asserts on (a debug build
// aborts); the release makes it null first. A value the function returns
// is kept: `keep()` right before `return value;`.
template <typename Json>
class CJsonRelease {
public:
    explicit CJsonRelease(Json& value) : m_value(value) {}
    ~CJsonRelease() {
        if (!m_kept) jsonteardown::release(m_value);
    }
    CJsonRelease(const CJsonRelease&) = delete;
    CJsonRelease& operator=(const CJsonRelease&) = delete;
    // The value goes to the caller whole (returned): not emptied.
    void keep() noexcept { m_kept = true; }

private:
    Json& m_value;
    bool m_kept = false;
};
