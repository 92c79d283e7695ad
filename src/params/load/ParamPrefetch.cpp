#include "params/load/ParamPrefetch.h"

#include <algorithm>
#include "platform/Locks.h"
#include <deque>
#include <map>
#include <system_error>
#include "platform/Thread.h"
#include "platform/WorkBoundary.h"
#include <vector>

#include "params/json/ParamDom.h"

// Named, not anonymous: the state, a member of the exported class, holds
// these records.
namespace paramprefetch {

struct SPrefetchedFile {
    std::string name;
    std::shared_ptr<const char> text;  // shared with the unpack, which writes and digests it
    size_t readableAfter = 0;
    CParamDoc doc;
    std::unique_ptr<CParamStaged> staged;
    bool started = false;  // a worker (or the taker) is parsing it
    bool done = false;
    bool valid = false;
    bool failed = false;  // out of memory: the loader reads the file itself
    size_t size = 0;
};

}  // namespace paramprefetch

using paramprefetch::SPrefetchedFile;

namespace {

// Parses and marks the file done; the caller holds the lock, which is let go
// for the parse.
// The analysis cannot follow a lock handed in by reference (the caller's
// own function is checked).
void parseUnlocked(SPrefetchedFile& f, const ParamStager& stager, platform::UniqueLock& lock)
    NO_THREAD_SAFETY_ANALYSIS {
    f.started = true;
    lock.unlock();
    // Each file is one turn of the worker, through the work boundary: a parse
    // that fails (out of memory above all) leaves the file to the loader,
    // which reads it itself, and the worker goes on with the next.
    if (workboundary::run("parameter prefetch", [&f] {
            f.valid = f.doc.parse(std::string_view(f.text.get(), f.size), f.readableAfter);
        }) != workboundary::EOutcome::Done) {
        f.valid = false;
        f.failed = true;
        f.doc = CParamDoc();
    }
    if (f.valid && stager &&
        workboundary::run("parameter staging", [&f, &stager] { f.staged = stager(f.name, f.doc); }) !=
            workboundary::EOutcome::Done) {
        f.staged.reset();  // the loader reads the document itself
    }
    f.text.reset();
    lock.lock();
    f.done = true;
}

}  // namespace

struct CParamPrefetch::SState {
    std::string dir;
    ParamStager stager;
    unsigned wanted = 0;
    platform::Mutex mutex;
    platform::Condition changed;
    std::deque<std::shared_ptr<SPrefetchedFile>> jobs;
    std::map<std::string, std::shared_ptr<SPrefetchedFile>> files;
    std::vector<platform::Thread> workers;
    size_t held = 0;  // bytes of the files offered and not taken
    size_t maxHeld = 0;
    bool stopping = false;

    void run() {
        platform::UniqueLock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            std::shared_ptr<SPrefetchedFile> file = std::move(jobs.front());
            jobs.pop_front();
            if (file->started) continue;  // the taker parses it itself
            parseUnlocked(*file, stager, lock);
            changed.notify_all();
        }
    }

    // The entry offered as path (dir/name), or files.end().
    std::map<std::string, std::shared_ptr<SPrefetchedFile>>::iterator find(const std::string& path) {
        if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 || path[dir.size()] != '/') {
            return files.end();
        }
        return files.find(path.substr(dir.size() + 1));
    }

    // Waits for the file's parse; one still queued is parsed here, which
    // beats waiting for a busy worker.
    void await(SPrefetchedFile& file, platform::UniqueLock& lock) NO_THREAD_SAFETY_ANALYSIS {
        if (!file.started) parseUnlocked(file, stager, lock);
        changed.wait(lock, [&] { return file.done; });
    }

    // Started on the first job: a load without large files starts none.
    void startWorkers() {
        while (workers.size() < wanted) {
            try {
                workers.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                wanted = static_cast<unsigned>(workers.size());  // the taker parses what is left
            }
        }
    }
};

unsigned CParamPrefetch::defaultWorkers() {
    const unsigned cores = platform::hardwareThreads();
    return cores >= 8 ? 3 : cores >= 4 ? 2 : 1;
}

CParamPrefetch::CParamPrefetch(std::string dir, unsigned workers, size_t maxHeldBytes)
    : m_state(std::make_unique<SState>()) {
    m_state->dir = std::move(dir);
    m_state->wanted = workers;
    m_state->maxHeld = maxHeldBytes;
}

CParamPrefetch::~CParamPrefetch() {
    {
        platform::LockGuard lock(m_state->mutex);
        m_state->stopping = true;
        // Dropped in place: a deque of one's own would allocate, and an
        // allocation that fails in a destructor ends the process (a load
        // that ran short of memory ends here).
        m_state->jobs.clear();
        m_state->changed.notify_all();
    }
    for (platform::Thread& t : m_state->workers) t.awaitEnd();
}

void CParamPrefetch::setStager(ParamStager stager) {
    platform::LockGuard lock(m_state->mutex);
    m_state->stager = std::move(stager);
}

bool CParamPrefetch::offer(const std::string& name, std::string&& text) {
    const size_t size = text.size();
    const size_t readableAfter = text.capacity() - size;
    auto owner = std::make_shared<std::string>(std::move(text));
    if (offer(name, std::shared_ptr<const char>(owner, owner->data()), size, readableAfter)) return true;
    text = std::move(*owner);
    return false;
}

bool CParamPrefetch::offer(const std::string& name, std::shared_ptr<const char> text, size_t size,
                           size_t readableAfter) {
    platform::LockGuard lock(m_state->mutex);
    // Texts and documents not yet taken are held together: past the bound
    // the file is left to its loader.
    if (m_state->stopping || size > m_state->maxHeld - std::min(m_state->held, m_state->maxHeld)) {
        return false;
    }
    auto file = std::make_shared<SPrefetchedFile>();
    file->name = name;
    file->size = size;
    file->text = std::move(text);
    file->readableAfter = readableAfter;
    m_state->held += file->size;
    m_state->files[name] = file;
    m_state->startWorkers();
    if (m_state->workers.empty()) return true;  // parsed by the taker
    m_state->jobs.push_back(file);
    m_state->changed.notify_one();
    return true;
}

CParamPrefetch::ETake CParamPrefetch::take(const std::string& path, CParamDoc& out,
                                           std::unique_ptr<CParamStaged>* staged) {
    platform::UniqueLock lock(m_state->mutex);
    const auto it = m_state->find(path);
    if (it == m_state->files.end()) return ETake::NotOffered;
    const std::shared_ptr<SPrefetchedFile> file = it->second;
    m_state->files.erase(it);
    m_state->held -= file->size;
    m_state->await(*file, lock);
    if (file->failed) return ETake::NotOffered;
    out = std::move(file->doc);
    if (staged != nullptr) *staged = std::move(file->staged);
    return file->valid ? ETake::Parsed : ETake::NotJson;
}

const CParamDoc* CParamPrefetch::peek(const std::string& path, bool& valid) {
    platform::UniqueLock lock(m_state->mutex);
    const auto it = m_state->find(path);
    if (it == m_state->files.end()) return nullptr;
    const std::shared_ptr<SPrefetchedFile> file = it->second;
    m_state->await(*file, lock);
    if (file->failed) return nullptr;
    valid = file->valid;
    return &file->doc;
}
