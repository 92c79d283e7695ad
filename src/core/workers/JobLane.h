#pragma once
// Work items that run one after another, in the order they were posted, on
// the worker pool: one pool job at a time carries the lane's items, so the
// lane holds no thread while it is empty. Used for the work that must wait
// on the device (the FPGA driver's pauses, the board-plug reactions) and
// therefore never runs on the main loop. Once a stop is requested
// (platform/WorkStop.h) the items still waiting are dropped, so a stop never
// waits behind them. Thread-safe.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include "platform/Locks.h"

#include "core/workers/Worker.h"

// A pool job that runs one function (worker type kType; see CTaskWorker).
class CTaskEvent : public CBaseEvent {
public:
    static constexpr int32_t kType = EJobType_Task;
    explicit CTaskEvent(std::function<void()> task) : CBaseEvent(kType, nullptr), m_task(std::move(task)) {}
    void run() {
        if (m_task) m_task();
    }

private:
    std::function<void()> m_task;
};

class CTaskWorker : public CWorker {
public:
    void process(std::shared_ptr<CBaseEvent> event) override;
    bool canHandle(std::shared_ptr<CBaseEvent> event) override { return event && event->m_type == CTaskEvent::kType; }
};

class CJobLane : public std::enable_shared_from_this<CJobLane> {
public:
    // Hands a job to the pool: the runner the lane's owner was handed (none:
    // the core's unwired default, which queues nothing and counts the call).
    using Runner = std::function<bool(const std::shared_ptr<CBaseEvent>&)>;

    static std::shared_ptr<CJobLane> create(const char* name, Runner runner);

    // Queues an item; false (logged) when no job could carry it.
    bool post(std::function<void()> item);
    // Items waiting or running.
    bool busy();
    uint64_t itemsRun() const;

private:
    CJobLane(const char* name, Runner runner);
    void drain();

    const char* m_name;
    Runner m_runner;
    mutable platform::Mutex m_mutex;
    std::deque<std::function<void()>> m_items;
    bool m_carried = false;  // a job is queued or running for the lane
    uint64_t m_run = 0;
};
