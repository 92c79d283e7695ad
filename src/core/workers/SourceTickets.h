#pragma once
// Job tickets counted per source address, for a link that cannot stop
// reading one host (a datagram socket): each source may hold jobs up to its
// share, and all sources together up to a small total; a frame from a source
// at its share is not taken. A newcomer always gets in: while the total is
// spent, a source holding less than an even share of it (total / sources
// holding tickets) is still taken, so that many sources holding the total
// cost their owner, not the others; everything held stays within
// perSource x total. A source past its share loses its own frames only.
//
// Thread-safe: tickets are taken on the loop and released on any thread, and
// may outlive the counter's owner.

#include <cstdint>
#include <map>
#include <memory>
#include "platform/Locks.h"

#include "core/workers/JobOrigin.h"

class CSourceTickets {
public:
    CSourceTickets(unsigned perSource, unsigned total);

    // Whether a frame from this source (IPv4, network byte order) may be taken now.
    bool admits(uint32_t source) const;
    // A ticket of this source for a job queued while its frame is processed;
    // counted until the job has been applied.
    joborigin::Ticket issue(uint32_t source, unsigned weight);
    // Jobs' weight held by the source, and by all sources.
    unsigned held(uint32_t source) const;
    unsigned heldInAll() const;

private:
    struct SState {
        mutable platform::Mutex mutex;
        std::map<uint32_t, unsigned> held;  // sources with tickets only
        unsigned total = 0;
    };

    const unsigned m_perSource;
    const unsigned m_total;
    std::shared_ptr<SState> m_state = std::make_shared<SState>();
};
