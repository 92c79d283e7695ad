#include "core/EventThreads.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <mutex>

void ensureLibeventThreading() {
    static std::once_flag once;
    std::call_once(once, [] { evthread_use_pthreads(); });
}

event_base* newNotifiableEventBase() {
    ensureLibeventThreading();
    event_base* base = event_base_new();
    if (base != nullptr) evthread_make_base_notifiable(base);
    return base;
}
