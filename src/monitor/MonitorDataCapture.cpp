/*
 * Requests change the capture table under m_captureMutex and queue objects in m_toLaunch.
 * launcherTurn, run by launcherLoop or by wakeLauncher itself when there is no launcher, turns
 * that queue into threads. A deleted capture moves to m_retired, and its thread's end report
 * raises m_launcherWork so that the next turn can drop it and let a queued successor of the same
 * name start. m_threadsAlive counts threads made and not yet reported gone, which the destructor
 * waits for. Captures must be created before enable(true), which reaches only those already in the
 * table.
 */
#include "monitor/MonitorDataCapture.h"

#include <algorithm>
#include <exception>

#include "platform/Log.h"

#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"
#include "monitor/DeviceDataCaptureThread.h"
#include "monitor/MonitorLog.h"
#include "monitor/RecvDataCaptureThread.h"
#include "monitor/MonitorManager.h"
#include "monitor/SelfMessager.h"
#include "platform/Locks.h"

namespace {

constexpr const char* kDeviceCaptureName = "deviceCaptureThread";
constexpr const char* kRecvCaptureName = "recvCaptureThread";

}  // namespace

MonitorDataCaptureManager::MonitorDataCaptureManager(MonitorManager* owner) : MonitorSubModelManagerBase(owner) {
    MessageSubscriber<MonitorMessage::tagMonitorBoardChange> subscriber;
    subscriber.orderMajor = 1;
    subscriber.orderMinor = 1;
    subscriber.owner = this;
    subscriber.handler = [this](MonitorMessage::tagMonitorBoardChange& message) { boardChangeMsg(message); };
    if (SelfMessager* bus = busOf(m_owner)) bus->subscribe(monitorTopicName(kTopicMonitorBoardChange), subscriber);
    try {
        m_launcher = threadlaunch::launch([this] { launcherLoop(); });
        // Set only after launch has returned: a throw leaves it false, and wakeLauncher then makes
        // the threads in the calling thread.
        m_hasLauncher = true;
    } catch (const std::exception& e) {
        logging::error("monitoring: no launcher thread ({}); capture threads are made by the switch's caller and "
                       "the receiving-card capture is not restarted after a pause",
                       e.what());
    }
}

// The launcher is stopped and joined before the captures are, so it cannot make a new thread while
// the old ones are being waited for.
MonitorDataCaptureManager::~MonitorDataCaptureManager() {
    {
        // The flag changes under the mutex, or the launcher could test it, miss the notify and
        // sleep on while this thread joins it.
        platform::LockGuard lock(m_captureMutex);
        m_launcherStop = true;
    }
    m_launcherWake.notify_all();
    if (m_launcher.joinable()) m_launcher.awaitEnd();
    // Keeps references to the captures so that clearing the tables destroys none of them under the
    // mutex; they are let go after the block.
    std::vector<std::shared_ptr<IDataCaptureBase>> gone;
    {
        platform::UniqueLock lock(m_captureMutex);
        for (auto& [name, capture] : m_captureThreads) {
            capture->stop();
            gone.push_back(capture);
        }
        m_captureThreads.clear();
        m_toLaunch.clear();
        for (const auto& capture : m_retired) capture->stop();
        // The threads report to this object: it stays until the last has.
        m_threadsGone.wait(lock, [this] { return m_threadsAlive <= 0; });
        gone.insert(gone.end(), m_retired.begin(), m_retired.end());
        m_retired.clear();
    }
    gone.clear();
    MessageSubscriber<MonitorMessage::tagMonitorBoardChange> subscriber;
    subscriber.owner = this;
    if (SelfMessager* bus = busOf(m_owner)) bus->unsubscribe(monitorTopicName(kTopicMonitorBoardChange), subscriber);
}

// Needs m_captureMutex held through `lock`. The flag makes a wake stick when the launcher is busy
// making threads rather than waiting. Without a launcher the lock may be released and taken again
// in here, so callers must not rely on table iterators across this call.
void MonitorDataCaptureManager::wakeLauncher(platform::UniqueLock& lock) {
    m_launcherWork = true;
    if (m_hasLauncher) {
        m_launcherWake.notify_all();
        return;
    }
    // No launcher: the caller makes the threads itself.
    launcherTurn(lock);
}

// Queues the capture only if requestStart answers true. Nothing is launched until a launcher turn
// runs, so a caller outside launcherTurn has to follow with wakeLauncher.
void MonitorDataCaptureManager::requestStartLocked(const std::shared_ptr<IDataCaptureBase>& capture) {
    if (capture->requestStart()) m_toLaunch.push_back(capture);
}

// An unknown name does nothing, so switching off twice is harmless. The move leaves a null pointer
// in the table, hence the erase under the same lock.
void MonitorDataCaptureManager::retireLocked(const std::string& name) {
    auto it = m_captureThreads.find(name);
    if (it == m_captureThreads.end()) return;
    it->second->stop();
    m_retired.push_back(std::move(it->second));
    m_captureThreads.erase(it);
}

void MonitorDataCaptureManager::enable(bool on) {
    platform::UniqueLock lock(m_captureMutex);
    for (auto& [name, capture] : m_captureThreads) {
        if (on) {
            requestStartLocked(capture);
        } else {
            capture->stop();
        }
    }
    // One wake after the loop, not one per capture: without a launcher it can release the lock,
    // and the table could then change under the iteration.
    if (on) wakeLauncher(lock);
}

void MonitorDataCaptureManager::setRecvCapture(bool on) {
    platform::LockGuard lock(m_captureMutex);
    if (!on) {
        retireLocked(kRecvCaptureName);
        return;
    }
    // An existing capture is left as it is, so repeating the switch does not replace a running
    // one.
    if (m_captureThreads.count(kRecvCaptureName) != 0) return;
    auto capture = std::make_shared<RecvDataCaptureThread>(this);
    // Set before the capture enters the table, so no thread can be launched without its end
    // report, on which m_threadsAlive depends.
    capture->setEndReport([this] { onCaptureThreadEnded(); });
    m_captureThreads[kRecvCaptureName] = std::move(capture);
}

void MonitorDataCaptureManager::setDeviceCapture(bool on) {
    platform::LockGuard lock(m_captureMutex);
    if (!on) {
        retireLocked(kDeviceCaptureName);
        return;
    }
    if (m_captureThreads.count(kDeviceCaptureName) != 0) return;
    auto capture = std::make_shared<DeviceDataCaptureThread>(this);
    capture->setEndReport([this] { onCaptureThreadEnded(); });
    m_captureThreads[kDeviceCaptureName] = std::move(capture);
}

void MonitorDataCaptureManager::scheduleRecvRestart(int32_t ms) {
    platform::UniqueLock lock(m_captureMutex);
    // Only the launcher sleeps until a due time; without it nothing would ever act on one, so none
    // is stored.
    if (!m_hasLauncher) {
        logging::error("monitoring: no launcher thread, the receiving-card capture stays paused until monitoring is "
                       "switched again");
        return;
    }
    // A negative delay counts as zero: -5 makes the restart due at once.
    m_recvRestartDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    wakeLauncher(lock);
}

void MonitorDataCaptureManager::cancelRecvRestart() {
    platform::LockGuard lock(m_captureMutex);
    m_recvRestartDue.reset();
}

bool MonitorDataCaptureManager::recvRestartPending() const {
    platform::LockGuard lock(m_captureMutex);
    return m_recvRestartDue.has_value();
}

int MonitorDataCaptureManager::captureThreadsAlive() const {
    platform::LockGuard lock(m_captureMutex);
    return m_threadsAlive;
}

// A capture's thread has gone (its last act): the launcher may now drop
// the capture and start the next thread of its name.
void MonitorDataCaptureManager::onCaptureThreadEnded() {
    platform::UniqueLock lock(m_captureMutex);
    --m_threadsAlive;
    // Notified with the mutex still held, so the destructor cannot leave its wait and destroy the
    // condition during this call.
    m_threadsGone.notify_all();
    // During teardown no further turn may run; without a launcher it would run right here and
    // could make new threads.
    if (m_launcherStop) return;
    wakeLauncher(lock);
}

// Lets the lock go while it makes threads: the analysis cannot follow a lock handed in.
void MonitorDataCaptureManager::launcherTurn(platform::UniqueLock& lock) NO_THREAD_SAFETY_ANALYSIS {
    // Cleared before the lock is let go, so work reported while threads are being made sets it
    // again and gets a turn of its own.
    m_launcherWork = false;
    // Has to come before the name check below, since a retired capture still listed holds back its
    // successor.
    std::erase_if(m_retired, [](const std::shared_ptr<IDataCaptureBase>& c) { return c->threadEnded(); });
    if (m_recvRestartDue && std::chrono::steady_clock::now() >= *m_recvRestartDue) {
        m_recvRestartDue.reset();
        // A switch during the pause may already have created the capture again; that one is kept.
        if (m_captureThreads.count(kRecvCaptureName) == 0) {
            auto capture = std::make_shared<RecvDataCaptureThread>(this);
            capture->setEndReport([this] { onCaptureThreadEnded(); });
            m_captureThreads[kRecvCaptureName] = std::move(capture);
        }
        for (auto& [name, capture] : m_captureThreads) requestStartLocked(capture);
    }
    // A capture whose name still has a thread finishing waits for its report.
    std::vector<std::shared_ptr<IDataCaptureBase>> launch;
    std::vector<std::shared_ptr<IDataCaptureBase>> waiting;
    // Example: the receiving-card capture is switched off and on while its thread is in a cycle.
    // The old object is in m_retired and the new one here under the same name, so the new one
    // waits; the old thread's report brings a turn that drops the old object and launches the new.
    for (auto& capture : m_toLaunch) {
        const bool finishing = std::any_of(m_retired.begin(), m_retired.end(), [&](const auto& old) {
            return old->name() == capture->name();
        });
        (finishing ? waiting : launch).push_back(std::move(capture));
    }
    m_toLaunch = std::move(waiting);
    if (launch.empty()) return;
    // Counted before launching, because a thread may end and report before the lock is back. With
    // two launches the count goes from 0 to 2; if one fails it is corrected to 1, and the other's
    // report brings it to 0.
    m_threadsAlive += static_cast<int>(launch.size());
    // A new thread that ends at once needs the mutex to report. The references in `launch` keep
    // the captures alive if they are retired meanwhile.
    lock.unlock();
    int notMade = 0;
    for (const auto& capture : launch) {
        if (!capture->launchThread()) ++notMade;
    }
    launch.clear();
    lock.lock();
    m_threadsAlive -= notMade;
    // A thread that was never made sends no report, so a waiting destructor is woken here.
    if (notMade != 0) m_threadsGone.notify_all();
}

void MonitorDataCaptureManager::launcherLoop() {
    setThreadName("monitorLauncher");
    platform::UniqueLock lock(m_captureMutex);
    while (!m_launcherStop) {
        const auto ready = [this] { return m_launcherStop || m_launcherWork; };
        // With a restart pending the sleep also ends at its due time, without any work flagged;
        // launcherTurn compares the clock itself, so the result of the wait is not needed.
        if (m_recvRestartDue) {
            m_launcherWake.wait_until(lock, *m_recvRestartDue, ready);
        } else {
            m_launcherWake.wait(lock, ready);
        }
        if (m_launcherStop) return;
        launcherTurn(lock);
    }
}

// The flag outlives the capture objects: it is set even
// while the capture is absent (during a pause), so that the capture created
// after the pause searches the changed boards. Only the log line needs a
// capture.
void MonitorDataCaptureManager::resetDetectBoardAgainFlag() {
    platform::LockGuard lock(m_captureMutex);
    setDetectBoardAgainFlag(true);
    if (m_captureThreads.count(kRecvCaptureName) == 0) return;
    monitorlog::write(logging::Level::info, "MonitorDataCaptureManager::resetDetectBoardAgainFlag");
}

void MonitorDataCaptureManager::boardChangeMsg(MonitorMessage::tagMonitorBoardChange message) {
    // Only bit 0 counts: 0x02 is ignored, 0x03 re-arms the search.
    if ((message.boardChanged & 0x01) == 0) return;
    platform::LockGuard lock(m_captureMutex);
    setDetectBoardAgainFlag(true);
    if (m_captureThreads.count(kRecvCaptureName) == 0) return;
    monitorlog::write(logging::Level::info, "MonitorDataCaptureManager::boardChangeMsg");
}

bool MonitorDataCaptureManager::hasCapture(const std::string& name) const {
    platform::LockGuard lock(m_captureMutex);
    return m_captureThreads.count(name) != 0;
}

// False for a capture that exists but was not started, and for a retired one even if its thread is
// still finishing; captureThreadsAlive counts that thread.
bool MonitorDataCaptureManager::isCaptureRunning(const std::string& name) const {
    platform::LockGuard lock(m_captureMutex);
    auto it = m_captureThreads.find(name);
    return it != m_captureThreads.end() && it->second->isRunning();
}
