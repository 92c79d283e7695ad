#include "core/links/Admission.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <unordered_map>

namespace {

// The idler of two entries: the older last use, then the later arrival (the
// newest held goes first), then the lower index (equal in every respect).
bool idler(const std::vector<CAdmission::SEntry>& held, size_t a, size_t b) {
    return std::make_tuple(held[a].lastUse, -held[a].since.time_since_epoch().count(), a) <
           std::make_tuple(held[b].lastUse, -held[b].since.time_since_epoch().count(), b);
}

}  // namespace

std::vector<bool> CAdmission::kept(const std::vector<SEntry>& held) const {
    std::vector<bool> keep(held.size(), false);
    std::vector<size_t> inUse;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].inUse) inUse.push_back(i);
    }
    // Longest held first; among equals, the most recently used.
    std::sort(inUse.begin(), inUse.end(), [&](size_t a, size_t b) {
        return std::make_tuple(held[a].since, -held[a].lastUse.time_since_epoch().count(), a) <
               std::make_tuple(held[b].since, -held[b].lastUse.time_since_epoch().count(), b);
    });
    size_t weight = 0;
    for (size_t i : inUse) {
        if (weight + held[i].weight > m_capacity / 2) break;
        weight += held[i].weight;
        keep[i] = true;
    }
    return keep;
}

CAdmission::SDecision CAdmission::decide(const std::vector<SEntry>& held, uint32_t source, size_t weight) const {
    std::unordered_map<uint32_t, size_t> bySource;
    size_t total = 0;
    for (const SEntry& e : held) {
        bySource[e.source] += e.weight;
        total += e.weight;
    }
    const auto ownIt = bySource.find(source);
    const size_t own = ownIt == bySource.end() ? 0 : ownIt->second;
    if (own + weight > m_perSource) {
        // Past its share a source gives up its own idlest, no one else's.
        size_t victim = kNone;
        for (size_t i = 0; i < held.size(); ++i) {
            if (held[i].source != source || !held[i].evictable) continue;
            if (victim == kNone || idler(held, i, victim)) victim = i;
        }
        return {EVerdict::OwnShare, victim};
    }
    if (total + weight <= m_capacity) return {EVerdict::Admit, kNone};
    const std::vector<bool> keep = kept(held);
    size_t victim = kNone;
    size_t most = 0;  // held by the victim's source, more than the newcomer's
    for (size_t i = 0; i < held.size(); ++i) {
        if (keep[i] || !held[i].evictable) continue;
        const size_t holds = bySource[held[i].source];
        if (holds <= own) continue;
        if (victim != kNone && (holds < most || (holds == most && !idler(held, i, victim)))) continue;
        most = holds;
        victim = i;
    }
    if (victim == kNone) return {EVerdict::Refuse, kNone};
    return {EVerdict::Evict, victim};
}
