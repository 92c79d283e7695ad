#include "core/workers/SourceTickets.h"
#include "platform/Locks.h"

CSourceTickets::CSourceTickets(unsigned perSource, unsigned total) : m_perSource(perSource), m_total(total) {}

bool CSourceTickets::admits(uint32_t source) const {
    platform::LockGuard lock(m_state->mutex);
    const auto it = m_state->held.find(source);
    const unsigned own = it == m_state->held.end() ? 0 : it->second;
    if (own >= m_perSource) return false;
    if (m_state->total < m_total) return true;
    // The total is spent. A job cannot be taken back, so a source holding
    // less than an even share of the total among those holding tickets (the
    // newcomer counted) is still taken: many sources cost their owner, not
    // the newcomer. Past the total only while fewer than m_total sources
    // hold any, so all tickets stay within m_perSource x m_total.
    const size_t holders = m_state->held.size() + (own == 0 ? 1 : 0);
    return own < m_total / holders;
}

joborigin::Ticket CSourceTickets::issue(uint32_t source, unsigned weight) {
    {
        platform::LockGuard lock(m_state->mutex);
        m_state->held[source] += weight;
        m_state->total += weight;
    }
    // Gives the weight back wherever the job ends.
    struct STicket {
        std::weak_ptr<SState> state;
        uint32_t source = 0;
        unsigned weight = 0;
        ~STicket() {
            const std::shared_ptr<SState> owner = state.lock();
            if (!owner) return;
            platform::LockGuard lock(owner->mutex);
            owner->total -= weight;
            const auto it = owner->held.find(source);
            if (it == owner->held.end()) return;
            if (it->second <= weight) {
                owner->held.erase(it);
            } else {
                it->second -= weight;
            }
        }
    };
    auto ticket = std::make_shared<STicket>();
    ticket->state = m_state;
    ticket->source = source;
    ticket->weight = weight;
    return ticket;
}

unsigned CSourceTickets::held(uint32_t source) const {
    platform::LockGuard lock(m_state->mutex);
    const auto it = m_state->held.find(source);
    return it == m_state->held.end() ? 0 : it->second;
}

unsigned CSourceTickets::heldInAll() const {
    platform::LockGuard lock(m_state->mutex);
    return m_state->total;
}
