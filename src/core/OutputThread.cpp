/*
 * Runs one sending thread fed by a locked queue. Producers append and signal; the loop swaps out
 * the whole queue, wraps it in one serial frame and gives that frame this object to send through.
 * Pacing compares the clock with the time stored by updateLastSendTime(). The sender and clock are
 * read without a lock, so they must be set before start().
 */
#include "core/OutputThread.h"

#include <chrono>

#include <spdlog/spdlog.h>

#include "core/CoreServices.h"
#include "core/ThreadName.h"

namespace {

int64_t steadyUs() {
    // Fixed at the first call in the process and shared by all objects on this default clock, so
    // readings start near 0.
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin).count();
}

void sleepPacingGap() { std::this_thread::sleep_for(std::chrono::nanoseconds(200000)); }

}  // namespace

CBaseOutputThread::CBaseOutputThread() : m_clock(steadyUs) {}

bool CBaseOutputThread::isChannel(int32_t channelType) {
    if (channelType < 1 || channelType > 19) return false;
    // Bit n-1 stands for channel type n. Bits 1, 5, 9 and 10 are clear, so types 2, 6, 10 and 11
    // are refused and the others from 1 to 19 taken; for type 6, 0x7F9DD >> 5 is 0x3FCE, whose low
    // bit is 0. The range check above keeps the shift between 0 and 18.
    return (0x7F9DDu >> (channelType - 1)) & 1u;
}

void CBaseOutputThread::start() {
    if (m_thread) return;
    // Set before the thread exists, or its loop could read false and end at once.
    m_running.store(true);
    m_active.store(true);
    m_thread = std::make_unique<std::thread>([this] { run(); });
}

// Waits for the loop to end, so the thread must not call it on itself. Resetting m_thread lets
// start() run again.
void CBaseOutputThread::stop() {
    if (!m_thread || !m_thread->joinable()) return;
    m_active.store(false);
    {
        // Cleared under the lock so the loop cannot miss the wake-up between
        // its check and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.store(false);
    }
    m_condition.notify_one();
    m_thread->join();
    m_thread.reset();
}

void CBaseOutputThread::setOutputFrame(const OutputFramePtr& frame) {
    if (!frame) return;
    spdlog::debug("CBaseOutputThread/{}: {}", "setOutputFrame", frame->toString());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(frame);
    }
    m_condition.notify_one();
}

size_t CBaseOutputThread::queuedFrames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

bool CBaseOutputThread::isOutputFrameThrough(const OutputFramePtr& frame) {
    // While the serial lines are locked, the two channels below pass only their own upgrade
    // frames; other channels are not held back.
    if (!frame || !coreServices().serialIOLocked()) return true;
    const int32_t channel = frame->getChannelType();
    const int32_t control = frame->getControlType();
    if (channel == FrameChannelType_ATFA_RS232 && control != FrameControlType_UPGRADE_ATFA_RS232) return false;
    if (channel == FrameChannelType_ATPower_UART && control != FrameControlType_UPGRADE_ATPower_UART) return false;
    return true;
}

bool CBaseOutputThread::isTimeToSend(const OutputFramePtr& frame) {
    // Nothing has been sent before the first updateLastSendTime(), so the first frame need not
    // wait.
    if (!m_lastSendTime || !frame) return true;
    // With the last send at 1000 us and an interval of 200 us, this turns true when the clock
    // reads 1200.
    return nowUs() >= m_lastSendTime->m_timeUs + frame->getIntervalUs();
}

void CBaseOutputThread::send(const FrameWrapperPtr& frame) {
    if (!frame) {
        spdlog::warn("CBaseOutputThread/send sfw not valid");
        return;
    }
    if (m_sender) m_sender(frame);
}

void CBaseOutputThread::updateLastSendTime(COutputBaseFrame* frame) {
    if (frame == nullptr) return;
    if (!m_lastSendTime) m_lastSendTime = std::make_shared<_tagSLastFrameSendTime>();
    m_lastSendTime->m_boardType = frame->getBoardType();
    m_lastSendTime->m_slot = frame->getSlot();
    m_lastSendTime->m_timeUs = nowUs();
}

int64_t CBaseOutputThread::getNowMs() {
    // Wall-clock time, which can jump when the system time is set; pacing uses nowUs() instead.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() /
           1000;
}

OutputFramePtr CBaseOutputThread::takeBatch() {
    OutputFrameList batch;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return !m_frames.empty() || !m_running.load(); });
        // Stopping wins over waiting frames: they stay in the queue and run() clears them unsent.
        if (!m_running.load()) return nullptr;
        // The swap keeps the lock short; the serial frame is built after it is released.
        batch.swap(m_frames);
    }
    if (batch.empty()) return nullptr;
    return std::make_shared<COutputSerialFrame>(batch);
}

void CBaseOutputThread::run() {
    setThreadName(m_name);
    while (m_running.load()) {
        OutputFramePtr batch = takeBatch();
        if (batch && batch->isValid()) batch->send(this);
        sleepPacingGap();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.clear();
}
