#include "media/QuickFileOpHandle.h"

#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

#include "platform/Log.h"

#include "core/loop/LoopCall.h"
#include "media/QuickFileState.h"
#include "model/DeviceModel.h"
#include "model/output_group/QuickFileLimits.h"
#include "model/state/DeviceSimulatorHelper.h"
#include "protocol/PostChangeServices.h"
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

// Jobs apply one at a time, in the order their commands arrived, as the
// host expects its pieces applied in order: pool threads may start them in
// any order, so whichever runs drains the queue and the others return. No
// pool thread waits for another job. The registry itself is locked only for
// lookups, so the loop's 0x008D read never waits for a job's file work.
struct SQuickFileJobQueue {
    std::mutex mutex;
    std::deque<std::shared_ptr<CQuickFileOpHandle>> jobs;
    bool draining = false;
};

// Never destroyed: the model, a static too, releases its groups' quick files
// while the process exits, after function-local statics may have gone.
SQuickFileJobQueue& jobQueue() {
    static auto* queue = new SQuickFileJobQueue;
    return *queue;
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

bool groupExists(uint8_t group) {
    bool found = false;
    runOnLoop([&] {
        CDeviceSimulatorHelper* model = getDeviceSimulatorHelper();
        found = model != nullptr && model->getOutputGroup(group) != nullptr;
    });
    return found;
}

}  // namespace

bool CQuickFileOpHandle::post(const std::shared_ptr<CQuickFileOpHandle>& job, const JobRunner& runJob) {
    enqueue(job);
    if (runJob(job)) return true;
    SQuickFileJobQueue& queue = jobQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (job->m_queued == EQueued::Waiting) std::erase(queue.jobs, job);
    job->m_queued = EQueued::Taken;
    return false;
}

void CQuickFileOpHandle::enqueue(const std::shared_ptr<CQuickFileOpHandle>& job) {
    SQuickFileJobQueue& queue = jobQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (job->m_queued != EQueued::No) return;
    job->m_queued = EQueued::Waiting;
    queue.jobs.push_back(job);
}

void CQuickFileOpHandle::run() {
    if (std::shared_ptr<CQuickFileOpHandle> self = weak_from_this().lock()) enqueue(self);
    drainQueue();
}

// A job that throws does not stop the ones behind it; the first failure is
// passed on once the queue is empty.
void CQuickFileOpHandle::drainQueue() {
    SQuickFileJobQueue& queue = jobQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.draining) return;
        queue.draining = true;
    }
    std::exception_ptr failure;
    for (;;) {
        std::shared_ptr<CQuickFileOpHandle> next;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.jobs.empty()) {
                queue.draining = false;
                break;
            }
            next = std::move(queue.jobs.front());
            queue.jobs.pop_front();
            next->m_queued = EQueued::Taken;
        }
        try {
            next->apply();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void CQuickFileOpHandle::apply() {
    if (m_request.size() < kHeadLen) m_request.resize(kHeadLen, 0);
    const uint8_t group = m_request[1];
    if (!m_internal && !groupExists(group)) return;
    switch (m_operation) {
        case kOpRead: readFile(group); break;
        case kOpCrcCheck: crcFile(group); break;
        case kOpWrite: writeFile(group); break;
        case kOpRelease: release(group); break;
        default: break;
    }
    // Ops 2, 3, 6 and 8 save the group (3 and 8 have no action of their own).
    if (!m_internal && m_operation <= 8 && ((0x14Cu >> m_operation) & 1u) != 0) {
        paramSaveRequests().saveOutputBoardParams();
        paramSaveRequests().saveOutputGroupParam(group);
    }
}

QuickFileStatePtr CQuickFileOpHandle::stateForRange(uint8_t group, const char* op, uint32_t& start, uint32_t& len,
                                                    int64_t& size) {
    QuickFileStatePtr state = getQuickFileState(group);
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

void CQuickFileOpHandle::readFile(uint8_t group) {
    uint32_t start = 0;
    uint32_t len = 0;
    int64_t size = 0;
    QuickFileStatePtr state = stateForRange(group, "readFile", start, len, size);
    if (!state) return;
    std::vector<uint8_t> record(kReadRecordHead + len, 0);
    std::memcpy(record.data(), state->getFileInfo().data(), 16);
    putLe32(record.data() + 28, start);
    putLe32(record.data() + 32, static_cast<uint32_t>(size));
    uint32_t crc = 0;
    state->readBlock(start, len, record.data() + kReadRecordHead, crc);
    putLe32(record.data() + 36, crc);
    CArmToHostAnswer::sendQuickFileFragments(record.data(), record.size(), m_requestId, m_route);
}

void CQuickFileOpHandle::crcFile(uint8_t group) {
    uint32_t start = 0;
    uint32_t len = 0;
    int64_t size = 0;
    QuickFileStatePtr state = stateForRange(group, "crcFile", start, len, size);
    if (!state) return;
    state->checkCrc(start, len, le32(m_request, 32));
}

void CQuickFileOpHandle::writeFile(uint8_t group) {
    const uint32_t start = le32(m_request, 24);
    const uint32_t len = le32(m_request, 28);
    const uint32_t fileSize = le32(m_request, 32);
    const size_t carried = m_request.size() - kHeadLen;
    QuickFileStatePtr state = getQuickFileState(group);
    const int64_t currentSize = state ? state->getFileSize() : 0;
    if (!pieceFits(start, len, fileSize, currentSize) || carried < len) {
        logging::error("{}: error parameter exists, op pos is error, fileSize {}, dataSize {}, startAddr {}, opLen {}",
                       "writeFile", fileSize, carried, start, len);
        return;
    }
    if (!state) {
        SQuickFileState::Info info{};
        std::memcpy(info.data(), m_request.data(), info.size());
        state = addQuickFileStateIfAbsent(group, std::make_shared<SQuickFileState>(getQuickFilePath(group), info));
    }
    state->writeBlock(start, len, m_request.data() + kHeadLen);
}

void CQuickFileOpHandle::release(uint8_t group) {
    QuickFileStatePtr state = getQuickFileState(group);
    if (!state) return;
    state->removeFile();
    eraseQuickFileState(group);
}
