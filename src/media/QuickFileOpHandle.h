#pragma once
// A quick-file job (type 13): reads, writes, checks or releases the quick
// file of an output group for a host request. Made on the main loop thread
// by the 0x0008 commands, run by the worker pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/workers/Worker.h"
#include "media/MediaLinks.h"
#include "media/QuickFileJobs.h"
#include "params/save/SaveRequest.h"
#include "protocol/datablocks/BlockRequest.h"

class CQuickFileOpHandle : public CBaseEvent, public std::enable_shared_from_this<CQuickFileOpHandle> {
public:
    using JobRunner = std::function<bool(const std::shared_ptr<CBaseEvent>&)>;

    static constexpr int32_t kJobType = EJobType_QuickFile;
    static constexpr uint8_t kOpRead = 1;
    static constexpr uint8_t kOpCrcCheck = 2;
    static constexpr uint8_t kOpWrite = 5;
    static constexpr uint8_t kOpRelease = 6;
    // The service's own: the next step of a read answered in steps.
    static constexpr uint8_t kOpReadStep = 0x81;

    // Fragments one step of a read sends before it waits for room on its route.
    static constexpr size_t kFragmentsPerStep = 16;
    // Bytes of write pieces queued, beyond which a piece is dropped: one
    // quick file's worth. A newcomer's piece still gets in as CAdmission
    // decides (core/links/Admission.h): the source with the most piece bytes
    // queued, when it holds more than the newcomer's, gives up its oldest
    // pieces; among sources holding as much, the piece that came first.
    static size_t queuedWriteLimit();
    // What one datagram may make the service send back: a read whose answer
    // would be larger is refused when it came as a datagram.
    static constexpr size_t kDatagramAnswerLimit = 64 * 1024;

    // The request is the command's payload: the 36-byte head, and for a
    // write the data bytes that arrived with it.
    CQuickFileOpHandle(uint8_t operation, std::vector<uint8_t> request, bool internal, uint16_t requestId,
                       const SFrameRoute& route)
        : CBaseEvent(kJobType, nullptr),
          m_operation(operation),
          m_request(std::move(request)),
          m_internal(internal),
          m_requestId(requestId),
          m_route(route) {}

    // A read keeps its host's link busy until its last fragment is queued.
    unsigned originWeight() const override;

    uint8_t operation() const { return m_operation; }
    const std::vector<uint8_t>& request() const { return m_request; }
    bool internal() const { return m_internal; }
    uint16_t requestId() const { return m_requestId; }
    const SFrameRoute& route() const { return m_route; }

    // Queues the job in jobs (app's queue) behind those posted before it and
    // hands the pool (runJob) a turn to apply that queue: the job itself is
    // in one place only, the queue, and whole when it gets there. A turn
    // runJob refuses takes its job out of the queue; false then.
    // A write piece past queuedWriteLimit() is dropped (false, logged within
    // a budget and counted in jobs; the host's CRC check then fails as for a
    // lost piece).
    static bool post(const QuickFileJobsPtr& jobs, const std::shared_ptr<CQuickFileOpHandle>& job,
                     const JobRunner& runJob);
    // Write bytes queued in jobs now, in all and of one source (tests).
    static size_t queuedWriteBytes(SQuickFileJobs& jobs);
    static size_t queuedWriteBytesOf(SQuickFileJobs& jobs, uint32_t source);
    // The source address of the host that asked (network byte order; 0 for
    // the service's own and the serial lines): its pieces count against it.
    void setSource(uint32_t source) { m_source = source; }
    // A read step job carries the read it continues.
    void attachSteps(std::shared_ptr<struct SQuickFileReadSteps> steps);

    // Runs on a worker thread, for a job never posted (it joins the links'
    // queue first): applies every queued job, as a turn does.
    void run(const SMediaLinks& links);

private:
    friend class CQuickFileTurn;
    enum class EQueued : uint8_t { No, Waiting, Taken };

    // False when a write piece would pass queuedWriteLimit().
    static bool enqueue(SQuickFileJobs& jobs, const std::shared_ptr<CQuickFileOpHandle>& job);
    // Applies every queued job, in the order they were posted, unless
    // another thread is already doing so (then that one applies them). Jobs
    // apply one at a time; a host job for a group that is gone does nothing,
    // and a host check, release or (when it changed something) write queues
    // the group's save. The draining worker's links (saves, model, the pool
    // a read queues its next steps on) serve every job it applies: no job
    // carries links another thread sets.
    static void drainQueue(const QuickFileJobsPtr& jobs, const SMediaLinks& links);
    void apply(const QuickFileJobsPtr& jobs, const SMediaLinks& links);

    void readFile(uint8_t group, const QuickFileJobsPtr& jobs, const SMediaLinks& links);
    void crcFile(uint8_t group, const CQuickFileStates& states);
    // The group's state when the request's range lies inside its file (else
    // logged for operation op, and null).
    std::shared_ptr<struct SQuickFileState> stateForRange(const CQuickFileStates& states, uint8_t group,
                                                          const char* op, uint32_t& start, uint32_t& len,
                                                          int64_t& size);
    void writeFile(uint8_t group, CQuickFileStates& states);
    void release(uint8_t group, CQuickFileStates& states);
    void readStep();

    uint8_t m_operation;
    std::vector<uint8_t> m_request;
    bool m_internal;
    uint16_t m_requestId;
    SFrameRoute m_route;
    uint32_t m_source = 0;
    EQueued m_queued = EQueued::No;  // guarded by the queue's mutex
    uint64_t m_arrival = 0;          // its number of arrival in the queue (the queue's mutex)
    // The host's ticket while queued (guarded by the queue's mutex), and
    // the steps a read still has to send.
    std::shared_ptr<void> m_held;
    std::shared_ptr<struct SQuickFileReadSteps> m_steps;
};

// The pool's turn to apply the quick-file queue, posted for one job: it
// carries that job's host ticket over to the job while it waits, then
// drains the queue the job was posted to. It never applies or changes its
// job otherwise.
class CQuickFileTurn : public CBaseEvent {
public:
    CQuickFileTurn(const std::shared_ptr<CQuickFileOpHandle>& job, QuickFileJobsPtr jobs)
        : CBaseEvent(CQuickFileOpHandle::kJobType, nullptr),
          m_job(job),
          m_jobs(std::move(jobs)),
          m_weight(job->originWeight()) {}
    unsigned originWeight() const override { return m_weight; }
    // The job it was posted for while that one is still queued (tests).
    std::shared_ptr<CQuickFileOpHandle> job() const { return m_job.lock(); }
    // Runs on a worker thread.
    void run(const SMediaLinks& links);

private:
    std::weak_ptr<CQuickFileOpHandle> m_job;
    QuickFileJobsPtr m_jobs;
    unsigned m_weight;
};
