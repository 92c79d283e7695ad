#pragma once
// Collects the wrappers an output side sends, with a bounded wait for them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/frames/FrameWrapper.h"

namespace linkstest {

class WrapperRecorder {
public:
    // Keeps only frames whose builder label is listed: frames that other
    // work left in the shared output threads then cannot disturb a test.
    void only(std::set<std::string> labels) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_labels = std::move(labels);
    }
    void add(const FrameWrapperPtr& frame) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_labels.empty() && m_labels.count(frame->debug) == 0) return;
            m_frames.push_back(frame);
        }
        m_changed.notify_all();
    }
    bool waitFor(size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= count; });
    }
    std::vector<FrameWrapperPtr> frames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<FrameWrapperPtr> m_frames;
    std::set<std::string> m_labels;
};

}  // namespace linkstest
