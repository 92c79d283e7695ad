// The one admission policy of the tables hosts share: a share per source,
// the longest-held entries in use kept up to half the table, the largest
// holder's idlest transient entry giving way, ties by idleness and never by
// the order of the sources.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/links/Admission.h"

namespace {

using Clock = CAdmission::Clock;
using EVerdict = CAdmission::EVerdict;

const Clock::time_point kT0{std::chrono::seconds(1000)};

Clock::time_point at(int ms) { return kT0 + std::chrono::milliseconds(ms); }

CAdmission::SEntry entry(uint32_t source, int sinceMs, int lastUseMs, bool inUse = false, bool evictable = true) {
    CAdmission::SEntry e;
    e.source = source;
    e.since = at(sinceMs);
    e.lastUse = at(lastUseMs);
    e.inUse = inUse;
    e.evictable = evictable;
    return e;
}

struct SCase {
    const char* name;
    size_t capacity;
    size_t perSource;
    std::vector<CAdmission::SEntry> held;
    uint32_t newcomer;
    EVerdict verdict;
    size_t victim;
};

TEST(Admission, DecidesByShareUseIdlenessAndNeverBySourceOrder) {
    const size_t kNone = CAdmission::kNone;
    const std::vector<SCase> cases = {
        {"room", 4, 4, {entry(1, 0, 0)}, 2, EVerdict::Admit, kNone},
        {"own share: its own idlest", 8, 2, {entry(1, 0, 50), entry(2, 0, 0), entry(1, 0, 10)}, 1,
         EVerdict::OwnShare, 2},
        {"own share, nothing transient", 8, 1, {entry(1, 0, 0, false, false)}, 1, EVerdict::OwnShare, kNone},
        // Every source holding one: the idlest of all of them, wherever its
        // source sorts.
        {"tie: idlest sorts last", 3, 4, {entry(1, 0, 30), entry(2, 0, 20), entry(9, 0, 10)}, 5, EVerdict::Evict, 2},
        {"tie: idlest sorts first", 3, 4, {entry(1, 0, 10), entry(2, 0, 20), entry(9, 0, 30)}, 5, EVerdict::Evict, 0},
        {"tie: equally idle, the newest held", 3, 4, {entry(1, 0, 10), entry(2, 5, 10), entry(9, 1, 10)}, 5,
         EVerdict::Evict, 1},
        // The largest holder first, however busy.
        {"largest holder", 4, 4, {entry(1, 0, 0), entry(2, 0, 90), entry(2, 0, 80), entry(3, 0, 1)}, 5,
         EVerdict::Evict, 2},
        // A source holding as many as any other gets nothing.
        {"newcomer holds as many", 2, 4, {entry(1, 0, 0), entry(2, 0, 0)}, 1, EVerdict::Refuse, kNone},
        // In use and held longest: kept, up to half; the rest competes.
        {"kept in use", 4, 4, {entry(1, 0, 0, true), entry(2, 1, 1, true), entry(3, 2, 5), entry(4, 3, 9, true)}, 5,
         EVerdict::Evict, 2},
        {"kept only up to half", 4, 4,
         {entry(1, 0, 0, true), entry(2, 1, 1, true), entry(3, 2, 2, true), entry(4, 3, 3, true)}, 5, EVerdict::Evict,
         2},
        {"all kept or stored: refused", 4, 4,
         {entry(1, 0, 0, true), entry(2, 1, 1, true), entry(3, 2, 2, false, false), entry(4, 3, 3, false, false)}, 5,
         EVerdict::Refuse, kNone},
    };
    for (const SCase& c : cases) {
        const CAdmission admission(c.capacity, c.perSource);
        const CAdmission::SDecision d = admission.decide(c.held, c.newcomer);
        EXPECT_EQ(d.verdict, c.verdict) << c.name;
        EXPECT_EQ(d.victim, c.victim) << c.name;
    }
}

TEST(Admission, WeightedEntriesCountTheirWeight) {
    const CAdmission admission(100, 100);
    std::vector<CAdmission::SEntry> held = {entry(1, 0, 0), entry(2, 0, 1), entry(2, 0, 2)};
    held[0].weight = 50;
    held[1].weight = 20;
    held[2].weight = 20;
    // 90 held: 10 fit, 11 do not; source 1's 50 outweigh source 2's 40.
    EXPECT_EQ(admission.decide(held, 3, 10).verdict, EVerdict::Admit);
    const CAdmission::SDecision d = admission.decide(held, 3, 11);
    EXPECT_EQ(d.verdict, EVerdict::Evict);
    EXPECT_EQ(d.victim, 0u);
    // Source 2 asking for more: source 1 still holds more than it.
    EXPECT_EQ(admission.decide(held, 2, 11).victim, 0u);
    // Source 1 holds the most: nobody gives way to it.
    EXPECT_EQ(admission.decide(held, 1, 11).verdict, EVerdict::Refuse);
}

// Forged churn against a bystander held longest and in use: however many
// sources come and go, on whichever side of it they sort, it keeps its
// place and each newcomer takes a forged one's.
TEST(Admission, ChurnOfForgedSourcesNeverTakesAKeptBystander) {
    for (const uint32_t base : {0x00000010u, 0xF0000000u}) {
        const CAdmission admission(16, 4);
        std::vector<CAdmission::SEntry> held = {entry(0x80000000u, 0, 0, true)};
        size_t bystanderEvicted = 0;
        for (uint32_t i = 0; i < 500; ++i) {
            const CAdmission::SDecision d = admission.decide(held, base + i);
            ASSERT_NE(d.verdict, EVerdict::Refuse);
            if (d.verdict == EVerdict::Evict) {
                if (held[d.victim].source == 0x80000000u) ++bystanderEvicted;
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(d.victim));
            }
            held.push_back(entry(base + i, 1 + static_cast<int>(i), 1 + static_cast<int>(i), true));
            held.front().lastUse = at(1 + static_cast<int>(i));
        }
        EXPECT_EQ(bystanderEvicted, 0u) << base;
        EXPECT_EQ(held.size(), 16u);
    }
}

}  // namespace
