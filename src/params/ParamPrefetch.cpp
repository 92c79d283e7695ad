/*
 * Parses parameter files on background threads while the loader goes on, and hands each parsed
 * document over once. offer() files the text under its name and queues it; take() collects the
 * document, waiting for a worker in the middle of it or parsing it on the calling thread when no
 * worker has begun. One mutex guards the queue, the map and the progress flags, while the parsing
 * itself runs unlocked.
 */
#include "params/ParamPrefetch.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "params/ParamDom.h"

namespace {

struct SPrefetchedFile {
    std::string text;
    CParamDoc doc;
    // Set under the mutex; whoever sets it alone may touch text and doc until done is set.
    bool started = false;  // a worker (or the taker) is parsing it
    bool done = false;
    bool valid = false;
};

void parseInto(SPrefetchedFile& f) {
    f.valid = f.doc.parse(f.text);
    // Swapping with an empty string gives the buffer back at once, where clear() could keep its
    // capacity.
    std::string().swap(f.text);
}

}  // namespace

struct CParamPrefetch::SState {
    std::string dir;
    unsigned wanted = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<SPrefetchedFile>> jobs;
    std::map<std::string, std::shared_ptr<SPrefetchedFile>> files;
    std::vector<std::thread> workers;
    bool stopping = false;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !jobs.empty(); });
            // Reached with an empty queue only when stopping is set, so this is the way a worker
            // ends.
            if (jobs.empty()) return;
            std::shared_ptr<SPrefetchedFile> file = std::move(jobs.front());
            jobs.pop_front();
            if (file->started) continue;  // the taker parses it itself
            file->started = true;
            lock.unlock();
            parseInto(*file);
            lock.lock();
            file->done = true;
            changed.notify_all();
        }
    }

    // Started on the first job: a load without large files starts none.
    void startWorkers() {
        while (workers.size() < wanted) {
            try {
                workers.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                // Lowering the target ends this loop and keeps later offers from trying again.
                wanted = static_cast<unsigned>(workers.size());  // the taker parses what is left
            }
        }
    }
};

unsigned CParamPrefetch::defaultWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, which gives one worker.
    return cores >= 4 ? 2 : 1;
}

CParamPrefetch::CParamPrefetch(std::string dir, unsigned workers) : m_state(std::make_unique<SState>()) {
    m_state->dir = std::move(dir);
    m_state->wanted = workers;
}

CParamPrefetch::~CParamPrefetch() {
    std::deque<std::shared_ptr<SPrefetchedFile>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
        // Emptying the queue lets each worker leave after the parse in hand; the joins below must
        // not hold the mutex, which the workers need to finish.
        dropped.swap(m_state->jobs);
        m_state->changed.notify_all();
    }
    for (std::thread& t : m_state->workers) t.join();
}

void CParamPrefetch::offer(const std::string& name, std::string&& text) {
    auto file = std::make_shared<SPrefetchedFile>();
    file->text = std::move(text);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->stopping) return;
    m_state->files[name] = file;
    m_state->startWorkers();
    if (m_state->workers.empty()) return;  // parsed by the taker
    m_state->jobs.push_back(file);
    m_state->changed.notify_one();
}

CParamPrefetch::ETake CParamPrefetch::take(const std::string& path, CParamDoc& out) {
    const std::string& dir = m_state->dir;
    // Accepts only paths below dir: with dir "/a/b", "/a/b/c.json" is looked up as "c.json", while
    // "/a/bc/d" fails the slash test.
    if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 || path[dir.size()] != '/') {
        return ETake::NotOffered;
    }
    std::shared_ptr<SPrefetchedFile> file;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const auto it = m_state->files.find(path.substr(dir.size() + 1));
    if (it == m_state->files.end()) return ETake::NotOffered;
    file = it->second;
    // Taken out of the map, so a second take of the same path gives NotOffered.
    m_state->files.erase(it);
    if (!file->started) {
        // Still queued: parsing it here beats waiting for a busy worker.
        file->started = true;
        lock.unlock();
        parseInto(*file);
        lock.lock();
        file->done = true;
    }
    m_state->changed.wait(lock, [&] { return file->done; });
    out = std::move(file->doc);
    return file->valid ? ETake::Parsed : ETake::NotJson;
}
