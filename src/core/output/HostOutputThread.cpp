/*
 * Shares the sending loop fairly among hosts: sources take turns, and within a source its routes
 * take turns, one element at a time. setOutputFrame() queues an element under its route;
 * takeRotation() opens a batch from the waiting routes, and run() draws from it with nextInTurn()
 * until nothing is left. Elements arriving meanwhile join the open batch or wait in the route's
 * next queue. m_mutex guards the queues, the rotation and m_queued, which have to change together,
 * and is not held while run() sends.
 */
#include "core/output/HostOutputThread.h"

#include <algorithm>
#include <cstring>

#include "platform/Log.h"

#include "core/threads/ThreadName.h"
#include "platform/Locks.h"

namespace {

bool isHostChannel(int32_t channel) {
    return channel == FrameChannelType_HTA_LAN || channel == FrameChannelType_ATH_LAN;
}

}  // namespace

CHostOutputThread::CHostOutputThread() = default;

SFrameRoute CHostOutputThread::routeOf(const _stFrameWrapper& frame) {
    if (isHostChannel(frame.channelType)) return frame.route;
    // The serial lines keep their one order among themselves, under a route
    // no host has (no descriptor is negative).
    SFrameRoute lines;
    lines.fd = -1;
    lines.serial = UINT64_MAX;
    return lines;
}

// Refuses a host's answer once kAnswersTotalLimit elements are queued. Null frames and frames of
// other channels pass without the test, though queued ones count towards the total.
bool CHostOutputThread::admit(const OutputFramePtr& frame) {
    if (!frame || !isHostChannel(frame->getChannelType())) return true;
    {
        platform::LockGuard lock(m_mutex);
        if (m_queued < kAnswersTotalLimit) return true;
    }
    m_refused.fetch_add(1);
    const CLogBudget::SGrant grant = m_refusalLog.take();
    // The budget limits the log lines, not the refusals; what went unlogged is reported as a
    // number with a later grant.
    if (grant.unlogged > 0) logging::warn("CHostOutputThread: {} more answers refused, {} queued", grant.unlogged, kAnswersTotalLimit);
    if (grant.log) logging::warn("CHostOutputThread: {} answers queued: answer refused", kAnswersTotalLimit);
    return false;
}

void CHostOutputThread::setOutputFrame(const OutputFramePtr& frame) {
    if (!frame) return;
    if (logging::shouldLog(logging::Level::debug)) {
        logging::debug("CBaseOutputThread/{}: {}", "setOutputFrame", frame->toString());
    }
    const FrameWrapperPtr head = frame->getFrameWrapper();
    const RouteKey key = head ? routeOf(*head) : RouteKey{};
    // Found before the lock is taken, as m_sourceOf is a callback whose work should not run under
    // m_mutex.
    const uint32_t source = sourceOf(key);
    platform::UniqueLock lock(m_mutex);
    // A true result ends the call with nothing queued. The last argument says whether the queue is
    // empty, so that a direct send need not overtake waiting elements.
    if (sentAtOnce(lock, frame, m_queued == 0)) return;
    queueLocked(frame, key, source);
    lock.unlock();
    m_condition.notify_one();
}

// With no m_sourceOf set, all routes with descriptor 0 share source 0: they still take turns among
// themselves, but as one source.
uint32_t CHostOutputThread::sourceOf(const RouteKey& key) const {
    if (key.fd != 0) return key.udpAddress;  // a datagram's host, or the serial lines (0)
    return m_sourceOf ? m_sourceOf(key) : 0;
}

// Adds an element with m_mutex held. A route already in the rotation puts it in next, for the
// following batch.
void CHostOutputThread::queueLocked(const OutputFramePtr& frame, const RouteKey& key, uint32_t source) {
    SRoute& route = m_routes[key];
    ++m_queued;
    // The source may change only while the route is empty; leaveRotation() later finds the route
    // under the source stored here.
    if (!route.inRotation && route.current.empty() && route.next.empty()) route.source = source;
    if (m_batchOpen && !route.inRotation && route.next.empty()) {
        // Nothing of this route is queued: it joins the batch being sent, at
        // the end of the current round.
        route.current.push_back(frame);
        joinRotation(key, route, m_turn);
        return;
    }
    // Only the first element of next enters the key, so m_waiting holds each route once, in order
    // of arrival.
    if (route.next.empty()) m_waiting.push_back(key);
    route.next.push_back(frame);
}

// Adds the route to its source, and the source to the rotation before at if it is not there yet; a
// source already present keeps its place.
void CHostOutputThread::joinRotation(const RouteKey& key, SRoute& route, std::list<uint32_t>::iterator at) {
    route.inRotation = true;
    auto [it, fresh] = m_sources.try_emplace(route.source);
    SSource& source = it->second;
    if (fresh) {
        // A new source needs a valid position: end means its next turn starts at its first route.
        source.turn = source.routes.end();
        m_rotation.insert(at, route.source);
    }
    // Behind the source's routes still to come in this round.
    source.routes.insert(source.turn == source.routes.end() ? source.routes.end() : source.turn, key);
}

// Removes a route, and its source with the last route. If a turn iterator points at the erased
// entry it moves on to the following one, as it would otherwise dangle.
void CHostOutputThread::leaveRotation(const RouteKey& key, uint32_t sourceKey) {
    auto it = m_sources.find(sourceKey);
    if (it == m_sources.end()) return;
    SSource& source = it->second;
    const auto at = std::find(source.routes.begin(), source.routes.end(), key);
    if (at != source.routes.end()) {
        if (at == source.turn) {
            source.turn = source.routes.erase(at);
        } else {
            source.routes.erase(at);
        }
    }
    if (!source.routes.empty()) return;
    m_sources.erase(it);
    const auto turn = std::find(m_rotation.begin(), m_rotation.end(), sourceKey);
    if (turn == m_rotation.end()) return;
    if (turn == m_turn) {
        m_turn = m_rotation.erase(turn);
    } else {
        m_rotation.erase(turn);
    }
}

void CHostOutputThread::forgetIfEmpty(const RouteKey& key) {
    auto it = m_routes.find(key);
    if (it != m_routes.end() && !it->second.inRotation && it->second.current.empty() && it->second.next.empty()) {
        m_routes.erase(it);
    }
}

// Opens the next batch. Returns false on a stop, or when dropRoute() emptied the queue during the
// gap; run() then checks m_running again.
bool CHostOutputThread::takeRotation() {
    platform::UniqueLock lock(m_mutex);
    m_idle = true;
    m_condition.wait(lock, [this] { return (m_queued > 0 && !m_callerSending) || !m_running.load(); });
    m_idle = false;
    if (!m_running.load()) return false;
    if (pacingNowUs() < m_nextSendUs) {
        // What arrives before the gap ends joins this batch.
        lock.unlock();
        if (!waitForPacingGap()) return false;
        lock.lock();
        if (!m_running.load()) return false;
    }
    for (const RouteKey& key : m_waiting) {
        SRoute& route = m_routes[key];
        // A drained route has an empty current, so the swap leaves next free for what arrives
        // during the batch.
        route.current.swap(route.next);
        joinRotation(key, route, m_rotation.end());
    }
    m_waiting.clear();
    m_turn = m_rotation.begin();
    m_batchOpen = !m_rotation.empty();
    return m_batchOpen;
}

// Takes one element with m_mutex held, or closes the batch and returns null. If source A has route
// a1 with two elements and a2 with one, and B has b1 with one, the order is a1, b1, a2, a1.
OutputFramePtr CHostOutputThread::nextInTurn() {
    if (m_turn == m_rotation.end()) m_turn = m_rotation.begin();
    if (m_turn == m_rotation.end()) {
        m_batchOpen = false;
        return nullptr;
    }
    const uint32_t sourceKey = *m_turn;
    SSource& source = m_sources[sourceKey];
    if (source.turn == source.routes.end()) source.turn = source.routes.begin();
    // A copy, because the list entry is erased below before forgetIfEmpty() uses the key.
    const RouteKey key = *source.turn;
    SRoute& route = m_routes[key];
    OutputFramePtr element = std::move(route.current.front());
    route.current.pop_front();
    --m_queued;
    if (route.current.empty()) {
        route.inRotation = false;
        source.turn = source.routes.erase(source.turn);
        forgetIfEmpty(key);
    } else {
        ++source.turn;
    }
    if (source.routes.empty()) {
        m_sources.erase(sourceKey);
        m_turn = m_rotation.erase(m_turn);
    } else {
        ++m_turn;
    }
    return element;
}

void CHostOutputThread::run() {
    setThreadName(m_name);
    setThreadTimerSlackMinimum();
    while (m_running.load()) {
        if (!takeRotation()) continue;
        m_batchesTaken.fetch_add(1);
        OutputFramePtr head;
        while (isActive()) {
            OutputFramePtr element;
            {
                // Held only for the choice, so producers can queue during the waits and the send.
                // An element taken here is out of dropRoute()'s reach.
                platform::LockGuard lock(m_mutex);
                element = nextInTurn();
            }
            if (!element) break;
            m_framesBatched.fetch_add(1);
            if (!head) head = element;
            // Paced exactly as an element of the base's batch: a gap after
            // the previous element, then the element's own interval.
            bool go = true;
            while (go) {
                go = waitForPacingGap();
                if (!go || isTimeToSend(element)) break;
                waitUntilDue(element);
            }
            if (!go) break;
            if (!isToDiscard(element)) element->send(this);
            noteDeparture();
        }
        // The send time is noted once per batch, for its first element, even if that one was
        // discarded.
        if (head) updateLastSendTime(head.get());
        noteBatchEnd();
    }
    platform::LockGuard lock(m_mutex);
    clearLocked();
}

// The caller holds m_mutex. Clearing the list invalidates m_turn, so it is set to end again.
void CHostOutputThread::clearLocked() {
    m_routes.clear();
    m_waiting.clear();
    m_sources.clear();
    m_rotation.clear();
    m_turn = m_rotation.end();
    m_batchOpen = false;
    m_queued = 0;
}

// Removes all that waits for a route and returns the number of elements, 0 for an unknown route.
size_t CHostOutputThread::dropRoute(const SFrameRoute& route) {
    const RouteKey& key = route;
    platform::LockGuard lock(m_mutex);
    auto it = m_routes.find(key);
    if (it == m_routes.end()) return 0;
    const size_t dropped = it->second.current.size() + it->second.next.size();
    if (it->second.inRotation) leaveRotation(key, it->second.source);
    // A key left in m_waiting would make takeRotation() create the route anew with no elements,
    // and nextInTurn() would then take the front of an empty queue.
    if (!it->second.next.empty()) m_waiting.remove(key);
    m_routes.erase(it);
    m_queued -= dropped;
    return dropped;
}

// An element already handed to the loop is not counted.
size_t CHostOutputThread::queuedElements() {
    platform::LockGuard lock(m_mutex);
    return m_queued;
}
