/*
 * Appends compact JSON text to the caller's string as calls arrive, with a stack of frames
 * recording which objects and arrays are still open. Values first pass through beforeValue, which
 * settles the comma or uses up the pending key, and then append their text. In an object the
 * caller must alternate key and value, and the asserts check this order. Keys are also noted as
 * offsets into the output, so that an object closed with its keys out of order can be rearranged
 * there.
 */
#include "params/json/ParamJsonWriter.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "params/json/ParamText.h"

// Array elements after the first get their comma here. In an object, key() has already written it,
// so only the pending key is cleared. With no open container nothing is added.
void CParamJsonWriter::beforeValue() {
    if (m_frames.empty()) return;
    SFrame& frame = m_frames.back();
    if (frame.object) {
        assert(m_afterKey && "a member value needs its key first");
        m_afterKey = false;
        return;
    }
    if (frame.count++ > 0) m_out.push_back(',');
}

void CParamJsonWriter::beginObject() {
    beforeValue();
    m_out.push_back('{');
    m_frames.push_back({true, true, 0, m_members.size()});
}

// Sorting comes before the resize because sortMembers takes this object's members to be everything
// from firstMember to the end of m_members.
void CParamJsonWriter::endObject() {
    assert(!m_frames.empty() && m_frames.back().object && !m_afterKey);
    const SFrame frame = m_frames.back();
    if (!frame.ordered) sortMembers(frame);
    m_members.resize(frame.firstMember);
    m_frames.pop_back();
    m_out.push_back('}');
}

void CParamJsonWriter::beginArray() {
    beforeValue();
    m_out.push_back('[');
    m_frames.push_back({false, true, 0, m_members.size()});
}

void CParamJsonWriter::endArray() {
    assert(!m_frames.empty() && !m_frames.back().object);
    m_frames.pop_back();
    m_out.push_back(']');
}

void CParamJsonWriter::key(std::string_view name) {
    assert(!m_frames.empty() && m_frames.back().object && !m_afterKey);
    SFrame& frame = m_frames.back();
    if (frame.count++ > 0) {
        m_out.push_back(',');
        // Nested objects dropped their members when they ended, so the last entry is this object's
        // previous key. An equal key also clears the flag, which leads to the duplicate assert in
        // sortMembers.
        const SMember& last = m_members.back();
        if (std::string_view(m_out.data() + last.keyBegin, last.keyLength) >= name) frame.ordered = false;
    }
    // Offsets, not pointers, since m_out may reallocate as it grows.
    m_members.push_back({m_out.size() + 1, name.size(), m_out.size()});
    m_out.push_back('"');
    m_out.append(name);
    m_out.append("\":", 2);
    m_afterKey = true;
}

// Members were written in the order the caller chose: rewrite them in key
// order, as a std::map iterates.
void CParamJsonWriter::sortMembers(const SFrame& frame) {
    const size_t first = frame.firstMember;
    const size_t count = m_members.size() - first;
    if (count < 2) return;
    const size_t start = m_members[first].begin;
    m_scratch.assign(m_out, start, std::string::npos);
    std::vector<SSpan>& spans = m_spans;
    spans.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const SMember& m = m_members[first + i];
        // For {"b":1,"a":2 the members begin at 1 and 7, so b ends at 6 and a at 12, the output's
        // size. Relative to start the spans are 0 to 5 and 6 to 11, and the result is
        // {"a":2,"b":1.
        const size_t end = i + 1 < count ? m_members[first + i + 1].begin - 1 : m_out.size();  // before the comma
        spans[i] = {std::string_view(m_scratch.data() + (m.keyBegin - start), m.keyLength), m.begin - start,
                    end - start};
    }
    std::sort(spans.begin(), spans.end(), [](const SSpan& a, const SSpan& b) { return a.key < b.key; });
    m_out.resize(start);
    for (size_t i = 0; i < count; ++i) {
        assert((i == 0 || spans[i - 1].key != spans[i].key) && "a key written twice");
        if (i > 0) m_out.push_back(',');
        m_out.append(m_scratch, spans[i].begin, spans[i].end - spans[i].begin);
    }
}

void CParamJsonWriter::null() {
    beforeValue();
    m_out.append("null", 4);
}

void CParamJsonWriter::boolean(bool v) {
    beforeValue();
    if (v) m_out.append("true", 4);
    else m_out.append("false", 5);
}

void CParamJsonWriter::signedNumber(int64_t v) {
    beforeValue();
    // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    m_out.append(buffer, r.ptr);
}

void CParamJsonWriter::unsignedNumber(uint64_t v) {
    beforeValue();
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof(buffer), v);
    m_out.append(buffer, r.ptr);
}

void CParamJsonWriter::real(double v) {
    beforeValue();
    if (!std::isfinite(v)) {
        m_out.append("null", 4);
        return;
    }
    // The library's own shortest round-trip formatting.
    std::array<char, 64> buffer{};
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
    m_out.append(buffer.data(), end);
}

void CParamJsonWriter::string(std::string_view v) {
    beforeValue();
    const bool plain = std::all_of(v.begin(), v.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
        m_out.push_back('"');
        m_out.append(v);
        m_out.push_back('"');
        return;
    }
    // Escapes and UTF-8 checks (rare in parameter text) as the library does them.
    m_out += dumpParamJson(nlohmann::json(std::string(v)));
}

void CParamJsonWriter::value(const nlohmann::json& v) {
    beforeValue();
    m_out += dumpParamJson(v);
}
