#include "core/EventThreads.h"

#include <event2/thread.h>

#include <mutex>

void ensureLibeventThreading() {
    static std::once_flag once;
    std::call_once(once, [] { evthread_use_pthreads(); });
}
