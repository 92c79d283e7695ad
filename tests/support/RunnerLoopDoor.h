#pragma once
// A loop door over a test's own way of running work "on the loop" (one lock
// standing in for the loop's thread, a gate that holds the work, a loop
// that has stopped): every form, the post too, runs the work through it and
// answers what it answers. For code handed its door; a door that runs work
// at once is CInlineLoopDoor (core/loop/LoopDoor.h).

#include <functional>
#include <utility>

#include "core/loop/LoopDoor.h"

namespace testsupport {

class RunnerLoopDoor final : public ILoopDoor {
public:
    using Runner = std::function<bool(const std::function<void()>&)>;
    explicit RunnerLoopDoor(Runner runner) : m_runner(std::move(runner)) {}

    bool post(std::function<void()> work, const char* = CLoopTaskQueue::kPostedWork) override { return m_runner(work); }
    bool runAndWait(const std::function<void()>& work) override { return m_runner(work); }
    bool runModelWork(const std::function<void()>& work) override { return m_runner(work); }

private:
    Runner m_runner;
};

}  // namespace testsupport
