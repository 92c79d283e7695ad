/*
 * Keeps a table per thread of the locks it holds and acts when a blocking call finds one still
 * held. The lock types report to acquired and released; assertNoLockHeld compares the count and
 * calls lockRuleBroken, which aborts or adds to a process-wide table of call sites that the
 * lockRuleBreaks functions sum. Condition takes its mutex off the thread's table during a wait, so
 * enter and leave must come in pairs. BusyClaim builds on both: its m_mutex covers the
 * bookkeeping, not the time the claim is held.
 */
#include "platform/Locks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "platform/Log.h"
#include "platform/LoopThreadMark.h"

#include "platform/StackTrace.h"

namespace {

// The locks a thread holds, in the order taken; past the room only the count
// goes on (the lines name the innermost lock they still know).
struct SHeld {
    const void* mutex;
    const char* name;
    const char* file;
    int line;
};
constexpr int kHeldRoom = 16;
thread_local SHeld t_held[kHeldRoom];
thread_local int t_heldCount = 0;

#ifdef NDEBUG
constexpr bool kRuleCountsByDefault = true;
#else
constexpr bool kRuleCountsByDefault = false;
#endif
std::atomic<bool> g_ruleCounting{kRuleCountsByDefault};

// One entry per primitive and call site that broke the rule (a short list);
// its own mutex is the standard one, outside the rule it keeps.
struct SBreakSite {
    uint64_t calls = 0;
    int64_t lastWarnMs = -1;
};
std::mutex g_sitesMutex;
std::map<std::tuple<std::string, std::string, int>, SBreakSite>& sites() {
    static auto* map = new std::map<std::tuple<std::string, std::string, int>, SBreakSite>();
    return *map;
}

// One warning a minute per call site, as the loop doors write.
constexpr int64_t kRuleWarnEveryMs = 60'000;

int64_t ruleNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The innermost lock held other than `own`, or null.
const SHeld* innermostOther(const void* own) {
    const int known = t_heldCount < kHeldRoom ? t_heldCount : kHeldRoom;
    bool ownSkipped = false;
    for (int i = known - 1; i >= 0; --i) {
        if (own != nullptr && !ownSkipped && t_held[i].mutex == own) {
            ownSkipped = true;
            continue;
        }
        return &t_held[i];
    }
    return nullptr;
}

std::string describe(const SHeld* held) {
    if (held == nullptr) return "a lock";
    std::string text = held->name != nullptr ? std::string("the lock ") + held->name : std::string("the lock");
    text += " taken at ";
    text += held->file;
    text += ":";
    text += std::to_string(held->line);
    return text;
}

}  // namespace

namespace platform {

namespace lockrule {

void acquired(const void* mutex, const char* name, const char* file, int line) {
    if (t_heldCount < kHeldRoom) t_held[t_heldCount] = SHeld{mutex, name, file, line};
    ++t_heldCount;
}

void released(const void* mutex) {
    if (t_heldCount <= 0) return;
    const int known = t_heldCount < kHeldRoom ? t_heldCount : kHeldRoom;
    // Past the room only the count falls: 18 becomes 17 and the 16 entries stay as they are.
    if (t_heldCount <= kHeldRoom) {
        // Usually the innermost; a UniqueLock may give back an outer one first.
        for (int i = known - 1; i >= 0; --i) {
            if (t_held[i].mutex != mutex) continue;
            // Closes the gap so that the rest keep their order: A, B, C with B released becomes A,
            // C.
            for (int j = i; j + 1 < known; ++j) t_held[j] = t_held[j + 1];
            break;
        }
    }
    --t_heldCount;
}

}  // namespace lockrule

int heldLockCount() { return t_heldCount; }

void lockRuleBroken(const char* what, const char* file, int line, const void* own) {
    const std::string lock = describe(innermostOther(own));
    const int others = t_heldCount - (own != nullptr ? 1 : 0);
    if (!g_ruleCounting.load(std::memory_order_relaxed)) {
        logging::critical("{}: a thread blocks while it holds {} ({} held, {}:{})", what, lock, others, file, line);
        logging::flush();
        std::fprintf(stderr, "%s: a thread blocks while it holds %s (%d held, %s:%d)\n", what, lock.c_str(), others,
                     file, line);
        platform::printStackInSanitizerBuilds();
        std::abort();
    }
    uint64_t calls = 0;
    bool warn = false;
    {
        // This scope ends before the warning is written, since logging takes locks of its own and
        // should not run under g_sitesMutex.
        std::lock_guard<std::mutex> guard(g_sitesMutex);
        SBreakSite& site = sites()[{what, file, line}];
        calls = ++site.calls;
        const int64_t now = ruleNowMs();
        // A negative time marks a site that has not warned yet. After a warning at 1,000 ms, a
        // call at 60,999 only counts and one at 61,000 warns again.
        if (site.lastWarnMs < 0 || now - site.lastWarnMs >= kRuleWarnEveryMs) {
            site.lastWarnMs = now;
            warn = true;
        }
    }
    if (warn) {
        logging::warn("{}: blocking call while holding {} ({} so far here, {}:{})", what, lock, calls, file, line);
    }
}

uint64_t lockRuleBreaks(const char* what) {
    uint64_t sum = 0;
    std::lock_guard<std::mutex> guard(g_sitesMutex);
    for (const auto& [key, site] : sites()) {
        if (std::get<0>(key) == what) sum += site.calls;
    }
    return sum;
}

uint64_t lockRuleBreaksTotal() {
    uint64_t sum = 0;
    std::lock_guard<std::mutex> guard(g_sitesMutex);
    for (const auto& [key, site] : sites()) sum += site.calls;
    return sum;
}

// The flag is shared by all threads; exchange hands back its old value, so nested guards restore
// it when destroyed in reverse order.
ScopedLockRuleCounting::ScopedLockRuleCounting() : m_previous(g_ruleCounting.exchange(true)) {}

ScopedLockRuleCounting::~ScopedLockRuleCounting() { g_ruleCounting.store(m_previous); }

Mutex& Condition::enter(UniqueLock& lock, const char* file, int line) {
    // The lock must be owned here: the wait goes on to adopt m_raw as already locked.
    Mutex& mutex = *lock.mutex();
    assertNoLockHeld("condition wait", file, line, &mutex);
    lockrule::released(&mutex);
    return mutex;
}

// The mutex goes back in as the innermost lock, with the place of the wait instead of that of the
// first lock call.
void Condition::leave(Mutex& mutex, const char* file, int line) { lockrule::acquired(&mutex, mutex.m_name, file, line); }

void BusyClaim::take(const char* file, int line) {
    // Asked before m_mutex is taken, so that the claim's own mutex is not counted, and asked even
    // when the claim is free.
    assertNoLockHeld("busy claim wait", file, line);
    const std::thread::id self = std::this_thread::get_id();
    UniqueLock lock(m_mutex, file, line);
    // Re-entry is settled first: a holder that went on to the wait below would wait for itself.
    if (m_depth > 0 && m_holder == self) {
        ++m_depth;
        return;
    }
    if (m_depth > 0 && onMarkedLoopThread()) {
        // The loop would wait for whoever holds it: a loop door. A claim
        // that is free costs the loop nothing.
        static SLoopDoor door{"busy claim wait", __FILE__, __LINE__};
        // The claim may change hands while m_mutex is given back for the door, so the loop below
        // reads m_depth afresh.
        lock.unlock();
        loopDoorReached(door);
        lock.lock(file, line);
    }
    while (m_depth > 0) m_free.wait(lock, file, line);
    m_holder = self;
    m_depth = 1;
}

bool BusyClaim::tryTake() {
    const std::thread::id self = std::this_thread::get_id();
    LockGuard lock(m_mutex);
    if (m_depth > 0 && m_holder != self) return false;
    m_holder = self;
    ++m_depth;
    return true;
}

void BusyClaim::give() {
    {
        LockGuard lock(m_mutex);
        // Only the give that matches the outermost take frees the claim: a depth of 2 falls to 1
        // and returns without waking a waiter.
        if (--m_depth > 0) return;
        m_holder = std::thread::id();
    }
    m_free.notify_one();
}

}  // namespace platform
