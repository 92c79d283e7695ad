#include "media/QuickFileOpHandle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include "platform/Locks.h"
#include <vector>

#include "platform/Log.h"

#include "core/FrameOutput.h"
#include "core/links/Admission.h"
#include "core/logging/LogBudget.h"
#include "core/workers/JobOrigin.h"
#include "media/QuickFileState.h"
#include "model/output_group/QuickFileLimits.h"
#include "model/state/MediaModelView.h"
#include "protocol/PostChangeServices.h"
#include "protocol/AnswerSink.h"
#include "protocol/datablocks/ArmToHostAnswer.h"

namespace {

constexpr size_t kHeadLen = 36;
constexpr size_t kReadRecordHead = 40;

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
    if (bytes.size() < at + 4) return 0;
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void putLe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Lines about refused work, a flood's worth in one line a second.
CLogBudget& refusalLog() {
    static auto* budget = new CLogBudget(1);
    return *budget;
}

template <typename... Args>
void logRefusal(const char* format, const Args&... args) {
    const CLogBudget::SGrant grant = refusalLog().take();
    if (grant.unlogged > 0) logging::error("quick file: {} more requests refused", grant.unlogged);
    if (grant.log) logging::error(fmt::runtime(format), args...);
}

size_t writeBytesOf(const CQuickFileOpHandle& job) {
    return job.operation() == CQuickFileOpHandle::kOpWrite ? job.request().size() : 0;
}

// The range [start, start + len) lies in a file of `size` bytes; summed in
// 64 bits so that a wrapping 32-bit sum is not taken for a small one.
bool rangeInside(uint32_t start, uint32_t len, int64_t size) {
    return size >= 0 && static_cast<uint64_t>(start) + len <= static_cast<uint64_t>(size);
}

// A piece may only extend the file from where it ends (or start it anew at
// 0), within the size a quick file can have: a piece far past the end would
// leave a hole the bytes that arrived never filled.
bool pieceFits(uint32_t start, uint32_t len, uint32_t fileSize, int64_t currentSize) {
    if (fileSize > kQuickFileMaxSize || !rangeInside(start, len, fileSize)) return false;
    return start == 0 || (currentSize >= 0 && start <= static_cast<uint64_t>(currentSize));
}

bool groupExists(const SMediaLinks& links, uint8_t group) {
    IMediaModelView& model = links.mediaModel();
    bool found = false;
    links.loopDoor().runAndWait([&] {
        found = model.groupList().find(group) != nullptr;
    });
    return found;
}

}  // namespace

// A read answered in steps: each step sends the next fragments of the
// answer record (its 40-byte head, then the file's bytes), reading only
// those bytes from the file, then waits for room on its route. It stops
// when the route has gone, or when the file changed under it (the host sees
// an incomplete answer, as for a lost one, and asks again).
struct SQuickFileReadSteps : std::enable_shared_from_this<SQuickFileReadSteps> {
    QuickFileStatePtr state;
    SFrameRoute route{};
    uint16_t requestId = 0;
    uint32_t start = 0;
    std::array<uint8_t, kReadRecordHead> head{};
    size_t recordLen = 0;
    size_t count = 0;
    uint32_t total = 0;
    size_t next = 0;
    uint64_t changes = 0;
    joborigin::Ticket ticket;  // the host's link stays busy until the last step
    SMediaLinks links;         // the pool each next step is queued on
    QuickFileJobsPtr jobs;     // the queue each next step is posted to

    void step();
};

void SQuickFileReadSteps::step() {
    constexpr size_t kChunk = CArmToHostAnswer::kFragmentChunkLen;
    if (state->changes() != changes) {
        jobs->readsStopped.fetch_add(1);
        logRefusal("{}: the quick file changed while it was read: read stopped at fragment {} of {}", "readFile",
                   next, count);
        return;
    }
    std::vector<uint8_t> chunk;
    const size_t end = std::min(count, next + CQuickFileOpHandle::kFragmentsPerStep);
    for (; next < end; ++next) {
        const size_t from = next * kChunk;
        const size_t to = std::min(recordLen, from + kChunk);
        chunk.assign(to - from, 0);
        size_t at = from;
        if (at < kReadRecordHead) {
            const size_t n = std::min(to, kReadRecordHead) - at;
            std::memcpy(chunk.data(), head.data() + at, n);
            at += n;
        }
        if (at < to) {
            state->readBlock(start + static_cast<uint32_t>(at - kReadRecordHead), static_cast<uint32_t>(to - at),
                             chunk.data() + (at - from));
        }
        sendAnswerFrame(links.frameSender(), CArmToHostAnswer::fragmentFrame(1, chunk.data(), chunk.size(), next, count,
                                                                             total, requestId, route));
    }
    if (next >= count) return;
    std::shared_ptr<SQuickFileReadSteps> self = shared_from_this();
    // The next step runs as a job of its own once the route drained; a
    // route that has gone drops it, and the read ends here.
    links.frameSender().whenRouteHasRoom(route, [self] {
        auto job = std::make_shared<CQuickFileOpHandle>(CQuickFileOpHandle::kOpReadStep, std::vector<uint8_t>{}, true,
                                                        self->requestId, self->route);
        job->attachSteps(self);
        CQuickFileOpHandle::post(self->jobs, job, [self](const std::shared_ptr<CBaseEvent>& posted) {
            return self->links.queueJob(posted);
        });
    });
}

size_t CQuickFileOpHandle::queuedWriteLimit() { return kQuickFileMaxSize + 64 * kHeadLen; }

size_t CQuickFileOpHandle::queuedWriteBytes(SQuickFileJobs& queue) {
    platform::LockGuard lock(queue.mutex);
    return queue.writeBytes;
}

unsigned CQuickFileOpHandle::originWeight() const {
    return m_operation == kOpRead ? joborigin::kJobsPerHost : 1;
}

bool CQuickFileOpHandle::post(const QuickFileJobsPtr& jobs, const std::shared_ptr<CQuickFileOpHandle>& job,
                              const JobRunner& runJob) {
    if (!enqueue(*jobs, job)) {
        jobs->piecesDropped.fetch_add(1);
        logRefusal("{}: {} bytes of pieces queued: piece of {} bytes dropped", "writeFile", queuedWriteLimit(),
                   job->m_request.size());
        return false;
    }
    if (runJob(std::make_shared<CQuickFileTurn>(job, jobs))) return true;
    SQuickFileJobs& queue = *jobs;
    platform::LockGuard lock(queue.mutex);
    if (job->m_queued == EQueued::Waiting) {
        std::erase(queue.jobs, job);
        queue.writeBytes -= writeBytesOf(*job);
    }
    job->m_queued = EQueued::Taken;
    return false;
}

size_t CQuickFileOpHandle::queuedWriteBytesOf(SQuickFileJobs& queue, uint32_t source) {
    platform::LockGuard lock(queue.mutex);
    size_t bytes = 0;
    for (const auto& job : queue.jobs) bytes += job->m_source == source ? writeBytesOf(*job) : 0;
    return bytes;
}

bool CQuickFileOpHandle::enqueue(SQuickFileJobs& queue, const std::shared_ptr<CQuickFileOpHandle>& job) {
    std::vector<std::shared_ptr<void>> released;  // tickets of pieces given up, let go outside the lock
    platform::LockGuard lock(queue.mutex);
    if (job->m_queued != EQueued::No) return true;
    const size_t bytes = writeBytesOf(*job);
    while (bytes > 0 && queue.writeBytes + bytes > queuedWriteLimit()) {
        // Full: a piece waiting gives way as CAdmission decides: of the
        // sources with the most piece bytes waiting, when more than the
        // newcomer's, the piece that came first; its host's CRC check then
        // fails as for a lost piece.
        std::vector<CAdmission::SEntry> held;
        std::vector<std::deque<std::shared_ptr<CQuickFileOpHandle>>::iterator> at;
        for (auto waiting = queue.jobs.begin(); waiting != queue.jobs.end(); ++waiting) {
            const size_t weight = writeBytesOf(**waiting);
            if (weight == 0) continue;
            CAdmission::SEntry entry;
            entry.source = (*waiting)->m_source;
            entry.weight = weight;
            entry.since = entry.lastUse = CAdmission::Clock::time_point(CAdmission::Clock::duration((*waiting)->m_arrival));
            held.push_back(entry);
            at.push_back(waiting);
        }
        const CAdmission::SDecision decision =
            CAdmission(queuedWriteLimit(), queuedWriteLimit()).decide(held, job->m_source, bytes);
        if (decision.verdict != CAdmission::EVerdict::Evict) return false;
        const auto oldest = at[decision.victim];
        queue.writeBytes -= writeBytesOf(**oldest);
        (*oldest)->m_queued = EQueued::Taken;  // its pool task finds it gone and applies nothing
        released.push_back(std::move((*oldest)->m_held));
        queue.jobs.erase(oldest);
        queue.piecesDropped.fetch_add(1);
        queue.piecesGivenUp.fetch_add(1);
    }
    queue.writeBytes += bytes;
    job->m_arrival = ++queue.arrivals;
    job->m_queued = EQueued::Waiting;
    queue.jobs.push_back(job);
    return true;
}

void CQuickFileOpHandle::attachSteps(std::shared_ptr<SQuickFileReadSteps> steps) { m_steps = std::move(steps); }

void CQuickFileOpHandle::run(const SMediaLinks& links) {
    const QuickFileJobsPtr& jobs = links.quickFiles;
    if (std::shared_ptr<CQuickFileOpHandle> self = weak_from_this().lock()) enqueue(*jobs, self);
    drainQueue(jobs, links);
}

void CQuickFileTurn::run(const SMediaLinks& links) {
    if (std::shared_ptr<CQuickFileOpHandle> job = m_job.lock()) {
        // The host's ticket stays with the job until it is applied, whichever
        // pool thread applies it.
        platform::LockGuard lock(m_jobs->mutex);
        if (job->m_queued == CQuickFileOpHandle::EQueued::Waiting && !job->m_held) job->m_held = std::move(m_originTicket);
    }
    CQuickFileOpHandle::drainQueue(m_jobs, links);
}

// A job that throws does not stop the ones behind it; the first failure is
// passed on once the queue is empty.
void CQuickFileOpHandle::drainQueue(const QuickFileJobsPtr& jobs, const SMediaLinks& links) {
    SQuickFileJobs& queue = *jobs;
    {
        platform::LockGuard lock(queue.mutex);
        if (queue.draining) return;
        queue.draining = true;
    }
    std::exception_ptr failure;
    for (;;) {
        std::shared_ptr<CQuickFileOpHandle> next;
        {
            platform::LockGuard lock(queue.mutex);
            if (queue.jobs.empty()) {
                queue.draining = false;
                break;
            }
            next = std::move(queue.jobs.front());
            queue.jobs.pop_front();
            queue.writeBytes -= writeBytesOf(*next);
            next->m_queued = EQueued::Taken;
        }
        try {
            next->apply(jobs, links);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        std::shared_ptr<void> done;
        {
            platform::LockGuard lock(queue.mutex);
            done = std::move(next->m_held);
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void CQuickFileOpHandle::apply(const QuickFileJobsPtr& jobs, const SMediaLinks& links) {
    if (m_request.size() < kHeadLen) m_request.resize(kHeadLen, 0);
    const uint8_t group = m_request[1];
    if (!m_internal && !groupExists(links, group)) return;
    switch (m_operation) {
        case kOpRead: readFile(group, jobs, links); break;
        case kOpCrcCheck: crcFile(group, jobs->states); break;
        case kOpWrite: writeFile(group, jobs->states); break;
        case kOpRelease: release(group, jobs->states); break;
        case kOpReadStep: readStep(); break;
        default: break;
    }
    // Ops 2, 3, 6 and 8 save the group (3 and 8 have no action of their own).
    if (!m_internal && m_operation <= 8 && ((0x14Cu >> m_operation) & 1u) != 0) {
        ISaveRequests& saves = links.saveRequester();
        saves.requestSave({ESaveKind::OutputBoards});
        saves.requestSave({.kind = ESaveKind::OutputGroup, .group = group});
    }
}

QuickFileStatePtr CQuickFileOpHandle::stateForRange(const CQuickFileStates& states, uint8_t group, const char* op,
                                                    uint32_t& start, uint32_t& len, int64_t& size) {
    QuickFileStatePtr state = states.find(group);
    if (!state) return nullptr;
    start = le32(m_request, 24);
    len = le32(m_request, 28);
    size = state->getFileSize();
    // No answer is larger than a quick file can be, whatever lies on disk.
    if (!rangeInside(start, len, size) || len > kQuickFileMaxSize) {
        logging::error("{}: error parameter exists, op pos is error, fileSize {}, startAddr {}, opLen {}", op, size,
                       start, len);
        return nullptr;
    }
    return state;
}

void CQuickFileOpHandle::readFile(uint8_t group, const QuickFileJobsPtr& jobs, const SMediaLinks& links) {
    uint32_t start = 0;
    uint32_t len = 0;
    int64_t size = 0;
    QuickFileStatePtr state = stateForRange(jobs->states, group, "readFile", start, len, size);
    if (!state) return;
    const size_t recordLen = kReadRecordHead + len;
    if (m_route.overDescriptor() && CArmToHostAnswer::fragmentedSize(recordLen) > kDatagramAnswerLimit) {
        // A datagram's sender is not known to be who it claims: no large
        // answer goes back to it. The commands answer no status.
        jobs->datagramReadsRefused.fetch_add(1);
        logRefusal("{}: an answer of {} bytes is not sent for a datagram: read of {} bytes refused", "readFile",
                   CArmToHostAnswer::fragmentedSize(recordLen), len);
        return;
    }
    auto steps = std::make_shared<SQuickFileReadSteps>();
    steps->state = state;
    steps->route = m_route;
    steps->requestId = m_requestId;
    steps->links = links;
    steps->jobs = jobs;
    steps->start = start;
    std::memcpy(steps->head.data(), state->getFileInfo().data(), 16);
    putLe32(steps->head.data() + 28, start);
    putLe32(steps->head.data() + 32, static_cast<uint32_t>(size));
    steps->changes = state->changes();
    putLe32(steps->head.data() + 36, state->rangeCrc(start, len));
    steps->recordLen = recordLen;
    steps->count = CArmToHostAnswer::fragmentCount(recordLen);
    steps->total = static_cast<uint32_t>(CArmToHostAnswer::fragmentedSize(recordLen));
    {
        platform::LockGuard lock(jobs->mutex);
        steps->ticket = std::move(m_held);
    }
    steps->step();
}

void CQuickFileOpHandle::readStep() {
    std::shared_ptr<SQuickFileReadSteps> steps = std::move(m_steps);
    if (steps) steps->step();
}

void CQuickFileOpHandle::crcFile(uint8_t group, const CQuickFileStates& states) {
    uint32_t start = 0;
    uint32_t len = 0;
    int64_t size = 0;
    QuickFileStatePtr state = stateForRange(states, group, "crcFile", start, len, size);
    if (!state) return;
    state->checkCrc(start, len, le32(m_request, 32));
}

void CQuickFileOpHandle::writeFile(uint8_t group, CQuickFileStates& states) {
    const uint32_t start = le32(m_request, 24);
    const uint32_t len = le32(m_request, 28);
    const uint32_t fileSize = le32(m_request, 32);
    const size_t carried = m_request.size() - kHeadLen;
    QuickFileStatePtr state = states.find(group);
    const int64_t currentSize = state ? state->getFileSize() : 0;
    if (!pieceFits(start, len, fileSize, currentSize) || carried < len) {
        logging::error("{}: error parameter exists, op pos is error, fileSize {}, dataSize {}, startAddr {}, opLen {}",
                       "writeFile", fileSize, carried, start, len);
        return;
    }
    if (!state) {
        SQuickFileState::Info info{};
        std::memcpy(info.data(), m_request.data(), info.size());
        state = states.addIfAbsent(group, std::make_shared<SQuickFileState>(getQuickFilePath(group), info));
    }
    state->writeBlock(start, len, m_request.data() + kHeadLen);
}

void CQuickFileOpHandle::release(uint8_t group, CQuickFileStates& states) {
    QuickFileStatePtr state = states.find(group);
    if (!state) return;
    state->removeFile();
    states.erase(group);
}
