#pragma once
// The quick-file jobs' queue, the quick files' states they work on, and what
// they count. Jobs apply one at a time,
// in the order their commands arrived, as the host expects its pieces
// applied in order: pool threads may start them in any order, so whichever
// runs drains the queue and the others return. No pool thread waits for
// another job. The composition root owns the one queue of the service and
// hands it to the commands that post jobs and to the media workers; a turn
// or a read's next step keeps the queue it was posted to. A test builds its
// own. Only CQuickFileOpHandle changes it (under the mutex); the counters
// are atomics any thread reads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "media/QuickFileState.h"
#include "platform/Locks.h"

class CQuickFileOpHandle;

struct SQuickFileJobs {
    platform::Mutex mutex;
    std::deque<std::shared_ptr<CQuickFileOpHandle>> jobs;
    bool draining = false;
    size_t writeBytes = 0;  // of the write pieces in jobs
    uint64_t arrivals = 0;  // jobs queued so far: each one's number of arrival
    // Each group's quick file (thread-safe on its own: the data-block reads
    // and the parameter loads reach it too).
    CQuickFileStates states;

    // Refusals counted whatever the log budget let through, since the
    // queue was built: write pieces dropped past the bound, of those the
    // queued pieces given up to make room for another source's, reads
    // refused for a datagram's route, reads stopped because the file
    // changed under them.
    std::atomic<uint64_t> piecesDropped{0};
    std::atomic<uint64_t> piecesGivenUp{0};
    std::atomic<uint64_t> datagramReadsRefused{0};
    std::atomic<uint64_t> readsStopped{0};
};

using QuickFileJobsPtr = std::shared_ptr<SQuickFileJobs>;
