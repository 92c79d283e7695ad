/*
 * Sends a private copy of the waiting table in repeated passes over its boards. Each round of
 * send() picks the front frames, keeps those that are due, sends or discards them and removes them
 * from the table; when nothing was due it sleeps until the earliest may go. Picking removes
 * nothing, so a frame that was not due is simply offered again in the next pass.
 */
#include "core/output/OutputParallelFrame.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/output/OutputThread.h"

COutputParallelFrame::COutputParallelFrame(const PendingFrameTable& pending) : m_pendingFrames(pending) {
    m_name = "COutputParallelFrame";
    // This pass only finds the head; its frames stay in the table for send(). The head outlives
    // the table's clearing, so the accessors keep answering.
    OutputFrameList first = buildPass();
    if (!first.empty()) m_headFrame = first.front();
}

OutputFrameList COutputParallelFrame::buildPass() {
    OutputFrameList pass;
    for (auto& [key, slots] : m_pendingFrames) {
        std::vector<OutputFramePtr> heads;
        for (auto& [slot, queue] : slots) {
            if (!queue.empty()) heads.push_back(queue.front());
        }
        // Oldest first by the low 32 bits of the sequence, as signed values.
        std::stable_sort(heads.begin(), heads.end(), [](const OutputFramePtr& a, const OutputFramePtr& b) {
            return a->getSequence() < b->getSequence();
        });
        bool taken = false;
        // With heads of sequence 5 (slot 1), 7 (whole board) and 9 (slot 2), only 5 goes: the loop
        // ends at 7, and 9 must not overtake it. Once 7 is the oldest head it goes alone.
        for (const OutputFramePtr& frame : heads) {
            if (frame->getSlot() == kWholeBoardSlot) {
                // A whole-board frame goes alone, and only when it is the
                // board's oldest.
                if (!taken) pass.push_back(frame);
                break;
            }
            pass.push_back(frame);
            taken = true;
        }
    }
    return pass;
}

OutputFrameList COutputParallelFrame::filterDue(CBaseOutputThread* thread, const OutputFrameList& pass) {
    OutputFrameList due;
    for (const OutputFramePtr& frame : pass) {
        if (thread->isTimeToSend(frame)) due.push_back(frame);
    }
    return due;
}

void COutputParallelFrame::removeSent(const OutputFrameList& sent) {
    for (const OutputFramePtr& frame : sent) {
        auto board = m_pendingFrames.find({frame->getBoardType(), frame->getChipIdx()});
        if (board == m_pendingFrames.end()) continue;
        auto queue = board->second.find(frame->getSlot());
        if (queue == board->second.end()) continue;
        const std::string info = frame->getInfo();
        auto match = std::find_if(queue->second.begin(), queue->second.end(),
                                  [&info](const OutputFramePtr& queued) { return queued->getInfo() == info; });
        // One entry goes per sent frame: of the infos a, a, b the first a is erased. Emptied
        // queues stay in the table, which is why pendingFrames() adds up sizes.
        if (match != queue->second.end()) queue->second.erase(match);
    }
}

size_t COutputParallelFrame::pendingFrames() const {
    size_t count = 0;
    for (const auto& [key, slots] : m_pendingFrames) {
        for (const auto& [slot, queue] : slots) count += queue.size();
    }
    return count;
}

void COutputParallelFrame::send(CBaseOutputThread* thread) {
    // Runs until every frame is sent or discarded; a thread that is being
    // stopped drops the rest instead of waiting out long intervals.
    while (pendingFrames() > 0 && thread->isActive()) {
        const OutputFrameList pass = buildPass();
        OutputFrameList sent;
        for (const OutputFramePtr& frame : filterDue(thread, pass)) {
            // An earlier send of this pass may have changed the answer.
            if (!thread->isTimeToSend(frame)) continue;
            if (!thread->isToDiscard(frame)) frame->send(thread);
            // A discarded frame counts as sent; left in the table, it would be picked again and
            // the loop would not end.
            sent.push_back(frame);
        }
        removeSent(sent);
        // After any send the next pass follows at once, since the frames behind may already be
        // due.
        if (sent.empty()) waitForNextDue(thread, pass);
    }
    thread->updateLastSendTime(this);
    m_pendingFrames.clear();
}

void COutputParallelFrame::waitForNextDue(CBaseOutputThread* thread, const OutputFrameList& pass) {
    // The maximum is only a starting value: while frames are pending, each board with a non-empty
    // queue adds at least one to the pass. Due times of 12000 and 15000 give a wait until 12000.
    int64_t next = std::numeric_limits<int64_t>::max();
    for (const OutputFramePtr& frame : pass) next = std::min(next, thread->dueTimeUs(frame));
    // A frame that tells no due time is asked again after one gap.
    if (next <= thread->nowUs()) {
        thread->waitOneGap();
    } else {
        thread->waitUntilUs(next);
    }
}

// Lists by board type, chip, slot and queue position, which is not the order of sending.
FrameWrapperList COutputParallelFrame::getFrameWrappers() {
    FrameWrapperList all;
    for (auto& [key, slots] : m_pendingFrames) {
        for (auto& [slot, queue] : slots) {
            for (const OutputFramePtr& frame : queue) all.splice(all.end(), frame->getFrameWrappers());
        }
    }
    return all;
}

std::string COutputParallelFrame::getFramesInfo() {
    std::string text;
    for (const auto& [key, slots] : m_pendingFrames) {
        char line[128];
        // snprintf cuts a text too long for the buffer and still terminates it.
        std::snprintf(line, sizeof(line), "--------- boardType: %s, chipIdx:%d \n", boardTypeToString(key.first).c_str(),
                      key.second);
        text += line;
        for (const auto& [slot, queue] : slots) {
            if (queue.empty()) continue;
            char slotLine[256];
            std::snprintf(slotLine, sizeof(slotLine), "slot :%d frames: %ld\n", slot, static_cast<long>(queue.size()));
            text += slotLine;
        }
    }
    return text;
}
