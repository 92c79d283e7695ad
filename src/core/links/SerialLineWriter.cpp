/*
 * Queues frames for one serial line and writes them in order on a dedicated thread. enqueue()
 * starts the thread if needed and wakes run(), which waits for the pacing time, has writeFrame()
 * push out the bytes, then removes the frame and reports it through finish(). The mutex covers the
 * queue and callbacks but is released during waits, writes and reports. stop() is final: once
 * m_stopped is set, start() and enqueue() refuse.
 */
#include "core/links/SerialLineWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/threads/WorkBoundary.h"
#include "platform/Log.h"

#include "core/threads/ThreadLaunch.h"
#include "core/threads/ThreadName.h"
#include "platform/SerialLine.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

CSerialLineWriter::CSerialLineWriter(int line, PinFn pin) : m_line(line), m_pin(std::move(pin)) {}

CSerialLineWriter::~CSerialLineWriter() {
    stop();
    // Closed only after stop() has joined the thread, which may be waiting on this descriptor.
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void CSerialLineWriter::setWrite(WriteFn write) {
    platform::LockGuard lock(m_mutex);
    m_write = std::move(write);
}

void CSerialLineWriter::setDone(DoneFn done) {
    platform::LockGuard lock(m_mutex);
    m_done = std::move(done);
}

size_t CSerialLineWriter::queuedBytes() {
    platform::LockGuard lock(m_mutex);
    return m_queuedBytes;
}

size_t CSerialLineWriter::queuedFrames() {
    platform::LockGuard lock(m_mutex);
    return m_queue.size();
}

void CSerialLineWriter::noteDrop(const char* why) {
    const uint64_t all = m_dropped.fetch_add(1) + 1;
    const CLogBudget::SGrant grant = m_dropLog.take();
    if (grant.unlogged > 0) logging::warn("serial line {}: {} more frames dropped", m_line, grant.unlogged);
    if (grant.log) logging::warn("serial line {}: frame dropped ({}), {} dropped in all", m_line, why, all);
}

bool CSerialLineWriter::start() {
    platform::LockGuard lock(m_mutex);
    return !m_stopped && startLocked();
}

bool CSerialLineWriter::startLocked() {
    if (m_started) return true;
    m_started = true;
    if (m_wakeFd < 0) m_wakeFd = platform::openWakeDescriptor();
    try {
        // Set before the launch, because run() returns as soon as it sees false. A failed launch
        // undoes both flags so a later call can try again.
        m_running.store(true);
        m_thread = threadlaunch::launch([this] { run(); });
    } catch (const std::system_error&) {
        m_running.store(false);
        m_started = false;
        return false;
    }
    return true;
}

// A null or empty frame is refused without counting as a drop. Otherwise both limits must hold
// with the new frame included: with 65,000 bytes queued, a 600-byte frame would make 65,600, over
// the 65,536 allowed, and is refused. Drops are logged after the lock is released.
bool CSerialLineWriter::enqueue(const FrameWrapperPtr& frame) {
    if (!frame || frame->data == nullptr || frame->bufferSize <= 0) return false;
    const size_t size = static_cast<size_t>(frame->bufferSize);
    const char* refused = nullptr;
    {
        platform::LockGuard lock(m_mutex);
        if (m_stopped) {
            refused = "stopped";
        } else if (m_queue.size() >= kQueueFramesLimit || m_queuedBytes + size > kQueueBytesLimit) {
            refused = "the line is not taking its frames";
        } else if (!startLocked()) {
            refused = "no thread to write it";
        }
        if (refused == nullptr) {
            m_queue.push_back(frame);
            m_queuedBytes += size;
            if (m_queuedBytes > m_peakBytes.load()) m_peakBytes.store(m_queuedBytes);
        }
    }
    if (refused != nullptr) {
        noteDrop(refused);
        return false;
    }
    m_condition.notify_one();
    return true;
}

void CSerialLineWriter::stop() {
    platform::Thread thread;
    {
        platform::LockGuard lock(m_mutex);
        m_stopped = true;
        m_running.store(false);
        // Taking the thread out under the lock lets one caller join it; a second stop() finds
        // nothing to join.
        thread.swap(m_thread);
    }
    // The thread can be waiting in three places, and each needs its own wake: the condition for an
    // empty queue, the pacing for a gap, the descriptor for a full line. m_running is already
    // false, so whichever wait ends sees the stop.
    m_condition.notify_all();
    m_pacing.wake();
    platform::signalWake(m_wakeFd);
    if (thread.joinable()) thread.awaitEnd();
    // Frames still waiting are given up; their owners are told.
    std::deque<FrameWrapperPtr> left;
    {
        platform::LockGuard lock(m_mutex);
        left.swap(m_queue);
        m_queuedBytes = 0;
    }
    for (const FrameWrapperPtr& frame : left) finish(frame);
}

// Calls a copy of the callback without the lock, so the callback may itself use methods that take
// m_mutex, such as enqueue().
void CSerialLineWriter::finish(const FrameWrapperPtr& frame) {
    DoneFn done;
    {
        platform::LockGuard lock(m_mutex);
        done = m_done;
    }
    if (done) done(frame);
}

void CSerialLineWriter::run() {
    setThreadName("SerialWriter" + std::to_string(m_line));
    for (;;) {
        FrameWrapperPtr frame;
        {
            platform::UniqueLock lock(m_mutex);
            m_condition.wait(lock, [this] { return !m_queue.empty() || !m_running.load(); });
            if (!m_running.load()) return;
            // The frame stays at the front while it is written, so it still counts towards the
            // queue limits.
            frame = m_queue.front();
        }
        // The line's pacing: a gap after the previous frame, and the
        // frame's own interval (milliseconds) since the previous one left.
        int64_t due = m_nextSendUs;
        // With the last frame out at 1,000,000 us and an interval of 5, the frame is due at
        // 1,005,000 rather than at the gap's 1,000,200. The first frame has no predecessor (-1)
        // and is due at 0, so it leaves at once.
        if (m_lastSendUs >= 0 && frame->interval != 0) {
            due = std::max(due, m_lastSendUs + static_cast<int64_t>(frame->interval) * 1000);
        }
        if (!m_pacing.until(due, m_running)) return;
        // A frame that cannot be written for memory is dropped like one the
        // line refused: taken off the queue and reported done.
        bool whole = true;
        workboundary::run("serial write", [this, &frame, &whole] { whole = writeFrame(frame); });
        {
            platform::LockGuard lock(m_mutex);
            // stop() may have taken the queue meanwhile; then it tells the owner.
            if (m_queue.empty() || m_queue.front() != frame) return;
            m_queue.pop_front();
            m_queuedBytes -= static_cast<size_t>(frame->bufferSize);
        }
        // Taken after the write, so the gap and the next interval run from its end, also when the
        // frame was dropped.
        m_lastSendUs = CDeadlineWait::nowUsRoundedUp();
        m_nextSendUs = m_lastSendUs + kGapUs;
        workboundary::run("serial write's report", [this, &frame] { finish(frame); });
        if (!whole && !m_running.load()) return;
    }
}

// True means the frame is finished with, whether written or dropped; false means the stop cut it
// short.
bool CSerialLineWriter::writeFrame(const FrameWrapperPtr& frame) {
    WriteFn write;
    {
        platform::LockGuard lock(m_mutex);
        write = m_write;
    }
    const uint8_t* data = frame->data;
    size_t left = static_cast<size_t>(frame->bufferSize);
    // Pinned for the whole frame: a line closed meanwhile stays open until
    // this frame is over; a frame for a descriptor that is no longer the
    // line's is not written (the lines' rule).
    const platform::CSharedDescriptor::Pin pin = m_pin ? m_pin(static_cast<int>(frame->route.fd)) : nullptr;
    if (!pin) return true;
    while (left > 0) {
        if (!m_running.load()) return false;
        const ssize_t n = write ? write(*pin, data, left) : platform::writeSerial(*pin, data, left);
        if (n > 0) {
            // A write may take only part: if 120 of 300 bytes go, the next call starts at byte 120
            // with 180 left.
            data += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        // Saved at once, before another call can change errno. A result of 0 is handled like a
        // full line and goes on to the wait.
        const int error = errno;
        if (n < 0 && error == EINTR) continue;
        if (n < 0 && error != EAGAIN && error != EWOULDBLOCK) {
            noteDrop(std::strerror(error));
            return true;
        }
        // The line is full: wait until it takes bytes again, or the stop.
        const int ready = platform::waitSerialWritable(*pin, m_wakeFd);
        if (ready == 0) {
            // Without clearing, the wake would stay pending and the next wait would return at
            // once.
            platform::clearWake(m_wakeFd);
            continue;  // looks at m_running again
        }
        if (ready < 0) {
            noteDrop("the line failed");
            return true;
        }
    }
    m_written.fetch_add(1);
    return true;
}
