/*
 * Keeps one request in flight on a shared route and hands each answer to the owner of the moment.
 * Entry points first release an owner whose deadline has passed, then decide under the mutex what
 * happens to the route. Send functions are moved out into locals and run, like the logging, only
 * after the mutex is released, so a send may call back into the gate. Time moves the gate only
 * through these calls, so a waiting request needs an answer or a regular expire() to go out.
 */
#include "core/frames/PassThroughGate.h"

#include <algorithm>
#include <utility>

CPassThroughGate::CPassThroughGate(const char* name) : m_name(name) {}

void CPassThroughGate::logOutcome(size_t timedOut, size_t refusedWaiting, bool unowned) {
    if (timedOut > 0) {
        logBudgeted(m_log, logging::Level::warn, "{} pass-through: no answer in {} ms, the next request goes out",
                    m_name, kAnswerWait.count());
    }
    // A refusal always reports a count above zero: it happens only with the queue full or with
    // four requests of the same source in it.
    if (refusedWaiting > 0) {
        logBudgeted(m_log, logging::Level::warn, "{} pass-through refused: busy, {} requests waiting", m_name,
                    refusedWaiting);
    }
    if (unowned) {
        logBudgeted(m_log, logging::Level::warn, "{} answer dropped: no request in flight", m_name);
    }
}

CPassThroughGate::ESubmit CPassThroughGate::submit(const SReplyTarget& owner, SendFn send, Clock::time_point now) {
    const ESubmit result = enter(owner, send, now);
    // The function is still here when the result is Sent, as enter moves it away only when it
    // queues the request.
    if (result == ESubmit::Sent && send) send();
    return result;
}

CPassThroughGate::ESubmit CPassThroughGate::request(const SReplyTarget& owner, SendFn later, Clock::time_point now) {
    return enter(owner, later, now);
}

CPassThroughGate::ESubmit CPassThroughGate::enter(const SReplyTarget& owner, SendFn& send, Clock::time_point now) {
    size_t released = 0;
    SendFn expired;
    size_t refusedWaiting = 0;
    ESubmit result = ESubmit::Busy;
    {
        platform::LockGuard lock(m_mutex);
        // Done before the route is tested, so a timed-out owner can't block. If that promotes a
        // waiting request, the newcomer finds the route taken and is queued or refused.
        expireLocked(now, released, expired);
        // The queue is empty whenever the owner gives way (it would have
        // been promoted), so nothing is overtaken here.
        if (!expired && (!m_owner || m_givesWay) && m_queue.empty()) {
            m_owner = owner;
            m_givesWay = false;
            m_deadline = now + kAnswerWait;
            ++m_stats.sent;
            result = ESubmit::Sent;
        } else if (m_queue.size() < kQueueMax && queuedFromLocked(owner.route) < kQueuePerSource) {
            // The request in flight isn't counted in the share: one source may have one sent and
            // four waiting, and its next is refused even with four places free.
            m_queue.push_back({owner, std::move(send)});
            ++m_stats.queued;
            result = ESubmit::Queued;
        } else {
            ++m_stats.refused;
            refusedWaiting = m_queue.size();
        }
    }
    logOutcome(released, refusedWaiting, false);
    if (expired) expired();
    return result;
}

void CPassThroughGate::claim(const SReplyTarget& owner, Clock::time_point now) {
    size_t released = 0;
    SendFn expired;
    {
        platform::LockGuard lock(m_mutex);
        expireLocked(now, released, expired);
        // An unanswered request keeps the route and the claim is dropped, so its answers aren't
        // diverted.
        if (!m_owner || m_givesWay) {
            m_owner = owner;
            m_givesWay = true;
            m_deadline = now + kAnswerWait;
        }
    }
    logOutcome(released, 0, false);
    if (expired) expired();
}

std::optional<SReplyTarget> CPassThroughGate::answer(Clock::time_point now) {
    size_t released = 0;
    SendFn expired;
    SendFn next;
    std::optional<SReplyTarget> to;
    {
        platform::LockGuard lock(m_mutex);
        expireLocked(now, released, expired);
        if (!m_owner) {
            ++m_stats.unowned;
        } else {
            // Copied before the promotion below, which overwrites the owner.
            to = m_owner;
            ++m_stats.answered;
            // With nobody waiting the owner stays for further answers, but the deadline isn't
            // moved: sent at 0 s and answered at 1 s, it is released from 6 s on.
            m_givesWay = true;
            if (!m_queue.empty()) next = promoteLocked(now);
        }
    }
    logOutcome(released, 0, !to);
    // This request left the queue before the next one, so running it first keeps their order.
    if (expired) expired();
    if (next) next();
    return to;
}

size_t CPassThroughGate::expire(Clock::time_point now) {
    size_t released = 0;
    SendFn next;
    {
        platform::LockGuard lock(m_mutex);
        expireLocked(now, released, next);
    }
    logOutcome(released, 0, false);
    if (next) next();
    return released;
}

void CPassThroughGate::clear() {
    // Declared outside the locked block, so the dropped functions and what they captured are
    // destroyed after the unlock. The counters are kept.
    std::deque<SRequest> dropped;
    {
        platform::LockGuard lock(m_mutex);
        m_owner.reset();
        m_givesWay = false;
        dropped.swap(m_queue);
    }
}

SReplyTarget CPassThroughGate::owner() const {
    platform::LockGuard lock(m_mutex);
    return m_owner.value_or(SReplyTarget{});
}

size_t CPassThroughGate::queued() const {
    platform::LockGuard lock(m_mutex);
    return m_queue.size();
}

CPassThroughGate::SStats CPassThroughGate::stats() const {
    platform::LockGuard lock(m_mutex);
    return m_stats;
}

// Needs the lock held and a non-empty queue.
CPassThroughGate::SendFn CPassThroughGate::promoteLocked(Clock::time_point now) {
    SRequest next = std::move(m_queue.front());
    m_queue.pop_front();
    m_owner = next.owner;
    m_givesWay = false;
    // The wait starts at promotion, so time spent in the queue doesn't shorten it.
    m_deadline = now + kAnswerWait;
    ++m_stats.sent;
    return std::move(next.send);
}

void CPassThroughGate::expireLocked(Clock::time_point now, size_t& released, SendFn& next) {
    if (!m_owner || now < m_deadline) return;
    // Only an unanswered request counts as timed out; an answered owner or a claim ends silently.
    if (!m_givesWay) {
        ++released;
        ++m_stats.timedOut;
    }
    m_owner.reset();
    m_givesWay = false;
    if (!m_queue.empty()) next = promoteLocked(now);
}

size_t CPassThroughGate::queuedFromLocked(const SFrameRoute& source) const {
    // Compares whole routes, so two TCP connections from one host are two sources with a share
    // each.
    return static_cast<size_t>(
        std::count_if(m_queue.begin(), m_queue.end(), [&](const SRequest& r) { return r.owner.route == source; }));
}
