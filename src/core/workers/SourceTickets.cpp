#include "core/workers/SourceTickets.h"
#include "platform/Locks.h"

CSourceTickets::CSourceTickets(unsigned perSource, unsigned total) : m_perSource(perSource), m_total(total) {}

bool CSourceTickets::admits(uint32_t source) const {
    platform::LockGuard lock(m_state->mutex);
    if (m_state->total >= m_total) return false;
    const auto it = m_state->held.find(source);
    return it == m_state->held.end() || it->second < m_perSource;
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
