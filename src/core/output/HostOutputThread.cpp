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

bool CHostOutputThread::admit(const OutputFramePtr& frame) {
    if (!frame || !isHostChannel(frame->getChannelType())) return true;
    {
        platform::LockGuard lock(m_mutex);
        if (m_queued < kAnswersTotalLimit) return true;
    }
    m_refused.fetch_add(1);
    const CLogBudget::SGrant grant = m_refusalLog.take();
    if (grant.unlogged > 0) logging::warn("CHostOutputThread: {} more answers refused, {} queued", grant.unlogged, kAnswersTotalLimit);
    if (grant.log) logging::warn("CHostOutputThread: {} answers queued: answer refused", kAnswersTotalLimit);
    return false;
}

void CHostOutputThread::setOutputFrame(const OutputFramePtr& frame) {
    if (!frame) return;
    if (logging::shouldLog(logging::Level::debug)) {
        logging::debug("CBaseOutputThread/{}: {}", "setOutputFrame", frame->toString());
    }
    platform::UniqueLock lock(m_mutex);
    if (sentAtOnce(lock, frame, m_queued == 0)) return;
    queueLocked(frame);
    lock.unlock();
    m_condition.notify_one();
}

void CHostOutputThread::queueLocked(const OutputFramePtr& frame) {
    const FrameWrapperPtr head = frame->getFrameWrapper();
    const RouteKey key = head ? routeOf(*head) : RouteKey{};
    SRoute& route = m_routes[key];
    ++m_queued;
    if (m_batchOpen && !route.inRotation && route.next.empty()) {
        // Nothing of this route is queued: it joins the batch being sent, at
        // the end of the current round.
        route.current.push_back(frame);
        route.inRotation = true;
        m_rotation.insert(m_turn, key);
        return;
    }
    if (route.next.empty()) m_waiting.push_back(key);
    route.next.push_back(frame);
}

void CHostOutputThread::forgetIfEmpty(const RouteKey& key) {
    auto it = m_routes.find(key);
    if (it != m_routes.end() && !it->second.inRotation && it->second.current.empty() && it->second.next.empty()) {
        m_routes.erase(it);
    }
}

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
        route.current.swap(route.next);
        route.inRotation = true;
        m_rotation.push_back(key);
    }
    m_waiting.clear();
    m_turn = m_rotation.begin();
    m_batchOpen = !m_rotation.empty();
    return m_batchOpen;
}

OutputFramePtr CHostOutputThread::nextInTurn() {
    if (m_turn == m_rotation.end()) m_turn = m_rotation.begin();
    if (m_turn == m_rotation.end()) {
        m_batchOpen = false;
        return nullptr;
    }
    const RouteKey key = *m_turn;
    SRoute& route = m_routes[key];
    OutputFramePtr element = std::move(route.current.front());
    route.current.pop_front();
    --m_queued;
    if (route.current.empty()) {
        route.inRotation = false;
        m_turn = m_rotation.erase(m_turn);
        forgetIfEmpty(key);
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
        if (head) updateLastSendTime(head.get());
        noteBatchEnd();
    }
    platform::LockGuard lock(m_mutex);
    clearLocked();
}

void CHostOutputThread::clearLocked() {
    m_routes.clear();
    m_waiting.clear();
    m_rotation.clear();
    m_turn = m_rotation.end();
    m_batchOpen = false;
    m_queued = 0;
}

size_t CHostOutputThread::dropRoute(const SFrameRoute& route) {
    const RouteKey& key = route;
    platform::LockGuard lock(m_mutex);
    auto it = m_routes.find(key);
    if (it == m_routes.end()) return 0;
    const size_t dropped = it->second.current.size() + it->second.next.size();
    if (it->second.inRotation) {
        auto at = std::find(m_rotation.begin(), m_rotation.end(), key);
        if (at != m_rotation.end()) {
            if (at == m_turn) {
                m_turn = m_rotation.erase(at);
            } else {
                m_rotation.erase(at);
            }
        }
    }
    if (!it->second.next.empty()) m_waiting.remove(key);
    m_routes.erase(it);
    m_queued -= dropped;
    return dropped;
}

size_t CHostOutputThread::queuedElements() {
    platform::LockGuard lock(m_mutex);
    return m_queued;
}
