#include "platform/Allocator.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jemalloc's settings, read when it starts (before main) where jemalloc is
// the process's allocator: a thread of its own returns the pages freed for
// a second (dirty) to the system, at once rather than kept half-returned
// (muzzy), and four arenas serve every thread. Chosen by bench_memory (see
// docs/architecture.md, "Memory an idle service keeps"). No thread caches:
// jemalloc (5.3) makes a thread's cache at that thread's first allocation
// and, when that allocation fails, goes on using the cache it never made
// (a SIGSEGV near address 0); the HTTP workers and the timer thread first
// allocate when work comes, which may be when memory has run short.
// Without the caches such an allocation fails as any other (null,
// std::bad_alloc). Without jemalloc nobody reads it.
extern "C" {
__attribute__((used, visibility("default"))) const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:4,tcache:false";
}

namespace platform {

namespace {

// The settings this replaced, kept for bench_memory's reference: every
// allocation of 128 KiB or more mapped on its own (a fresh zero-filled
// mapping for each request body), two arenas, a trim after picture jobs.
constexpr int kPreviousMappedFromBytes = 128 * 1024;
constexpr int kPreviousArenas = 2;
// jemalloc's "all arenas" index in its control names.
constexpr unsigned kAllArenas = 4096;

using MallCtl = int (*)(const char*, void*, size_t*, void*, size_t);

enum class EMode { Jemalloc, Trimmed, Previous };

std::atomic<EMode> g_mode{EMode::Trimmed};

// jemalloc's control when it is the process's allocator (found at run
// time: a build linked without it, or under a sanitizer, has none).
MallCtl jemallocControl() {
    static const MallCtl control = reinterpret_cast<MallCtl>(::dlsym(RTLD_DEFAULT, "mallctl"));
    return control;
}

template <typename T>
bool readControl(const char* name, T& value) {
    size_t size = sizeof value;
    const MallCtl control = jemallocControl();
    return control != nullptr && control(name, &value, &size, nullptr, 0) == 0;
}

bool previousSettingsAsked() {
    const char* mode = std::getenv("TAMRIK_ALLOCATOR");
    return mode != nullptr && std::strcmp(mode, "previous") == 0;
}

}  // namespace

bool configureAllocator() {
    if (jemallocControl() != nullptr) {
        g_mode = EMode::Jemalloc;
        // What malloc_conf asks, also where the process's own settings came
        // first (a test's): a thread returns freed pages after a second.
        bool on = true;
        ssize_t dirtyMs = 1000;
        ssize_t muzzyMs = 0;
        const MallCtl control = jemallocControl();
        control("background_thread", nullptr, nullptr, &on, sizeof on);
        control("arenas.dirty_decay_ms", nullptr, nullptr, &dirtyMs, sizeof dirtyMs);
        control("arenas.muzzy_decay_ms", nullptr, nullptr, &muzzyMs, sizeof muzzyMs);
        unsigned arenas = 0;
        if (readControl("arenas.narenas", arenas)) {
            for (unsigned i = 0; i < arenas; ++i) {
                char name[64];
                std::snprintf(name, sizeof name, "arena.%u.dirty_decay_ms", i);
                control(name, nullptr, nullptr, &dirtyMs, sizeof dirtyMs);
                std::snprintf(name, sizeof name, "arena.%u.muzzy_decay_ms", i);
                control(name, nullptr, nullptr, &muzzyMs, sizeof muzzyMs);
            }
        }
        return true;
    }
    if (!previousSettingsAsked()) return true;
    g_mode = EMode::Previous;
    // Setting the threshold also turns off its rise after a large free.
    return ::mallopt(M_MMAP_THRESHOLD, kPreviousMappedFromBytes) == 1 &&
           ::mallopt(M_TRIM_THRESHOLD, kPreviousMappedFromBytes) == 1 && ::mallopt(M_ARENA_MAX, kPreviousArenas) == 1;
}

const char* allocatorName() {
    switch (g_mode.load()) {
        case EMode::Jemalloc: return "jemalloc, freed pages returned after 1 s by its own thread";
        case EMode::Previous: return "the C library's, previous settings (128 KiB mapping threshold, 2 arenas)";
        case EMode::Trimmed: break;
    }
    return "the C library's, trimmed at the end of each request and job";
}

namespace {

// The C library sets its allocator up on its first call, and that set-up
// is not safe from two threads at once. Under a sanitizer, whose own
// allocator serves every malloc, the first call may be a trim made by
// two workers together (seen as a crash inside malloc_trim): the first
// trim runs alone.
void trimCLibraryHeap() {
    static const bool setUp = (::malloc_trim(0), true);
    (void)setUp;
    ::malloc_trim(0);
}

}  // namespace

void returnFreedMemory() {
    // jemalloc returns what was freed by itself; the previous settings
    // trimmed after pictures only.
    if (g_mode.load(std::memory_order_relaxed) != EMode::Trimmed) return;
    trimCLibraryHeap();
}

void returnFreedPictureMemory() {
    if (g_mode.load(std::memory_order_relaxed) == EMode::Jemalloc) return;
    trimCLibraryHeap();
}

SAllocatorHeld allocatorHeld() {
    SAllocatorHeld held;
    if (jemallocControl() != nullptr) {
        // The statistics are a snapshot taken at each new epoch.
        uint64_t epoch = 1;
        jemallocControl()("epoch", nullptr, nullptr, &epoch, sizeof epoch);
        size_t resident = 0;
        size_t allocated = 0;
        size_t dirty = 0;
        size_t muzzy = 0;
        char name[64];
        std::snprintf(name, sizeof name, "stats.arenas.%u.pdirty", kAllArenas);
        const bool dirtyRead = readControl(name, dirty);
        std::snprintf(name, sizeof name, "stats.arenas.%u.pmuzzy", kAllArenas);
        const bool muzzyRead = readControl(name, muzzy);
        if (!readControl("stats.resident", resident) || !readControl("stats.allocated", allocated) || !dirtyRead ||
            !muzzyRead)
            return held;
        const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        held.known = true;
        held.jemalloc = true;
        held.systemBytes = resident;
        held.inUseBytes = allocated;
        held.freeBytes = (dirty + muzzy) * page;
        return held;
    }
    const struct mallinfo2 info = ::mallinfo2();
    held.systemBytes = info.arena + info.hblkhd;
    held.inUseBytes = info.uordblks + info.hblkhd;
    held.freeBytes = info.fordblks;
    held.known = held.systemBytes > 0;
    return held;
}

}  // namespace platform
