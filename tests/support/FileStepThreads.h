#pragma once
// For one scope, which thread did each file step (the file-step hook of
// util/FileUtils.h): the paths handled on the marked loop thread, and how
// many steps ran elsewhere. A test of work that must stay off the loop.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/LoopThreadMark.h"
#include "util/FileUtils.h"

namespace testsupport {

class FileStepThreads {
public:
    FileStepThreads() {
        setFileStepHook([this](EFileStep, const std::string& path) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (platform::onMarkedLoopThread()) {
                m_onLoop.push_back(path);
            } else {
                ++m_offLoop;
            }
            return 0;
        });
    }
    ~FileStepThreads() { release(); }
    FileStepThreads(const FileStepThreads&) = delete;
    FileStepThreads& operator=(const FileStepThreads&) = delete;

    void release() { setFileStepHook(nullptr); }
    std::vector<std::string> onLoop() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onLoop;
    }
    size_t offLoop() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_offLoop;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_onLoop;
    size_t m_offLoop = 0;
};

}  // namespace testsupport
