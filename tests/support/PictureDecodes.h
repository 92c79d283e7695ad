#pragma once
// The threads on which pictures were decoded while the object lives (after
// their header passed the size bound). Thread-safe.

#include <mutex>
#include <thread>
#include <vector>

#include "platform/ImageProcessor.h"

namespace testsupport {

class PictureDecodes {
public:
    PictureDecodes()
        : m_hook([this](uint32_t, uint32_t) {
              std::lock_guard<std::mutex> lock(m_mutex);
              m_threads.push_back(std::this_thread::get_id());
          }) {}

    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::thread::id> m_threads;
    CSkiaImageProcessor::ScopedDecodeHook m_hook;
};

}  // namespace testsupport
