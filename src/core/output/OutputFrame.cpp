/*
 * Implements the units an output thread sends: one wrapper, a paced list, or a list sent back to
 * back, with the grouping record they carry. The thread calls send() and passes itself in; the
 * frame calls back into it for pacing, discarding and the hand-over. A serial frame uses up its
 * list as it sends, so what it still holds has not gone out.
 */
#include "core/output/OutputFrame.h"

#include <algorithm>

#include "platform/Log.h"

#include "core/output/OutputThread.h"
#include "platform/Locks.h"

// ---- CCompostieBaseFrame ----

bool CCompostieBaseFrame::isComposite() {
    platform::LockGuard lock(m_mutex);
    return m_id != 0;
}

// Stores whole percent, cut off rather than rounded: 0.756 gives 75 and 1.2 is capped at 100. A
// negative ratio or NaN fails the test below and gives 0.
void CCompostieBaseFrame::setProgress(float ratio) {
    const float percent = std::min(ratio * 100.0f, 100.0f);
    platform::LockGuard lock(m_mutex);
    m_progress = percent > 0.0f ? static_cast<uint16_t>(percent) : 0;
}

uint16_t CCompostieBaseFrame::getProgress() {
    platform::LockGuard lock(m_mutex);
    return m_progress;
}

void CCompostieBaseFrame::setId(int32_t id) {
    platform::LockGuard lock(m_mutex);
    m_id = id;
}

int32_t CCompostieBaseFrame::getId() {
    platform::LockGuard lock(m_mutex);
    return m_id;
}

// With A, B and C in the group, C is set aside, A names the queue, A and B are removed from it and
// the group ends as C alone. Frames are matched by getInfo(), one entry per older frame; one not
// found is passed over.
void CCompostieBaseFrame::mergeFrames(OutputFrameList& group, PendingFrameTable& pending) {
    if (group.size() < 2) return;
    OutputFramePtr newest = group.back();
    group.pop_back();
    const OutputFramePtr& oldest = group.front();
    OutputFrameList& queue = pending[{oldest->getBoardType(), oldest->getChipIdx()}][oldest->getSlot()];
    for (const OutputFramePtr& older : group) {
        const std::string info = older->getInfo();
        auto match = std::find_if(queue.begin(), queue.end(),
                                  [&info](const OutputFramePtr& queued) { return queued->getInfo() == info; });
        if (match != queue.end()) queue.erase(match);
    }
    group.clear();
    group.push_back(newest);
}

// ---- COutputBaseFrame ----

COutputBaseFrame::COutputBaseFrame()
    : m_name("COutputBaseFrame"), m_composite(std::make_shared<CCompostieBaseFrame>()) {}

// ---- COutputRawFrame ----

COutputRawFrame::COutputRawFrame(FrameWrapperPtr frame) : m_frameWrapper(std::move(frame)) {
    m_name = "COutputRawFrame";
}

void COutputRawFrame::send(CBaseOutputThread* thread) {
    thread->send(m_frameWrapper);
    thread->updateLastSendTime(this);
}

std::string COutputRawFrame::toString() { return m_name + ": " + frameWrapperToString(m_frameWrapper); }

int32_t COutputRawFrame::getIntervalUs() {
    // Multiplied as unsigned because signed overflow is undefined; 2147483 is the largest interval
    // whose product fits the signed result.
    return static_cast<int32_t>(static_cast<uint32_t>(m_frameWrapper->interval) * 1000u);
}

// ---- COutputSerialFrame ----

COutputSerialFrame::COutputSerialFrame(const FrameWrapperList& frames) {
    m_name = "COutputSerialFrame";
    for (const FrameWrapperPtr& frame : frames) m_frames.push_back(std::make_shared<COutputRawFrame>(frame));
    // Held beside the list so that the header accessors still answer after send() has popped this
    // element.
    m_headFrame = m_frames.front();
}

COutputSerialFrame::COutputSerialFrame(const OutputFrameList& frames) : m_frames(frames) {
    m_name = "COutputSerialFrame";
    m_headFrame = m_frames.front();
}

FrameWrapperList COutputSerialFrame::getFrameWrappers() {
    FrameWrapperList all;
    for (const OutputFramePtr& element : m_frames) all.splice(all.end(), element->getFrameWrappers());
    return all;
}

std::string COutputSerialFrame::getFramesInfo() {
    std::string text = "serial: ";
    for (const OutputFramePtr& element : m_frames) {
        for (const FrameWrapperPtr& wrapper : element->getFrameWrappers()) {
            if (wrapper) text += " tm - " + std::to_string(wrapper->tm);
        }
    }
    return text;
}

std::string COutputSerialFrame::toString() { return m_name + ": " + std::to_string(m_frames.size()); }

void COutputSerialFrame::send(CBaseOutputThread* thread) {
    if (logging::shouldLog(logging::Level::debug)) {
        logging::debug("{}/{}: size {}:  {}", m_name, "send", m_frames.size(), getFramesInfo());
    }
    while (!m_frames.empty() && thread->isActive()) {
        OutputFramePtr element = m_frames.front();
        // At least one gap after the previous element, then the element's
        // own interval; an element not yet due holds back those behind it.
        if (!thread->waitForPacingGap()) break;
        if (!thread->isTimeToSend(element)) {
            thread->waitUntilDue(element);
            continue;
        }
        if (!thread->isToDiscard(element)) element->send(thread);
        // A discarded element is popped too and costs a gap like a sent one.
        m_frames.pop_front();
        // From the end of the send: no two elements are seen closer than the gap.
        thread->noteDeparture();
    }
    thread->updateLastSendTime(this);
}

// ---- COutputFastFrame ----

void COutputFastFrame::send(CBaseOutputThread* thread) {
    // Bypasses the elements' own send(), so no gap, interval or stop is looked at between
    // wrappers, and the list stays intact.
    for (const FrameWrapperPtr& wrapper : getFrameWrappers()) thread->send(wrapper);
}
