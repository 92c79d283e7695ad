#pragma once
// Who gets into a bounded table that hosts share (TCP connections, the UDP
// queue, slice sets, quick-file pieces, ...): the one place that picks what
// gives way to a newcomer. A table describes what it holds, one entry per
// thing held, and asks before it takes a newcomer's:
//
// - A share per source: a source past its own share gives up its own
//   idlest entry (or the table refuses it); never another's.
// - With room, the newcomer gets in.
// - Full: the longest-held entries in use (a connection that sent a frame
//   in the last seconds, a set being completed), up to half the table, are
//   kept whoever comes, so the hosts that were there keep their place.
//   Of the rest, only transient entries (never stored data) may give way:
//   the one whose source holds the most, when that is more than the
//   newcomer's source holds; among sources holding as much, the idlest entry
//   of all of them (then the newest held), never the order of a container.
//   With none, the newcomer is refused.
//
// Pure: the table keeps its own entries and carries out the decision
// (closing, dropping, answering the evicted holder's received work).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class CAdmission {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // What "in use" means for a table that goes by activity: something came
    // within this long.
    static constexpr std::chrono::seconds kInUseWithin{5};

    struct SEntry {
        uint32_t source = 0;          // IPv4, network byte order; 0 the service's own and the serial lines
        size_t weight = 1;            // its part of the table (1 each, or bytes)
        Clock::time_point since{};    // when it got in
        Clock::time_point lastUse{};  // its last activity
        bool inUse = false;           // in use now: may be kept against newcomers
        bool evictable = true;        // transient; stored data is never evicted
    };

    enum class EVerdict {
        Admit,     // room: take it
        Evict,     // take it once `victim` has gone
        OwnShare,  // its source is at its share: `victim` is its own idlest (kNone: refuse)
        Refuse,    // full, and nothing may give way to it
    };
    struct SDecision {
        EVerdict verdict = EVerdict::Refuse;
        size_t victim = kNone;  // index into the entries
    };

    // capacity and perSource in weight (entries, or bytes).
    CAdmission(size_t capacity, size_t perSource) : m_capacity(capacity), m_perSource(perSource) {}

    // Whether a newcomer of `weight` from `source` gets in beside `held`. A
    // table that must free more than one entry asks again after each.
    SDecision decide(const std::vector<SEntry>& held, uint32_t source, size_t weight = 1) const;

    // The entries `decide` keeps against newcomers (true at their index).
    std::vector<bool> kept(const std::vector<SEntry>& held) const;

    size_t capacity() const { return m_capacity; }
    size_t perSource() const { return m_perSource; }

    static bool usedWithin(Clock::time_point lastUse, Clock::time_point now) { return now - lastUse < kInUseWithin; }

private:
    size_t m_capacity;
    size_t m_perSource;
};
