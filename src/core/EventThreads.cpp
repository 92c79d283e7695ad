/*
 * Makes libevent bases that other threads may wake, switching on pthread locking first because
 * libevent gives locks only to bases created afterwards.
 */
#include "core/EventThreads.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <mutex>

void ensureLibeventThreading() {
    static std::once_flag once;
    std::call_once(once, [] { evthread_use_pthreads(); });
}

event_base* newNotifiableEventBase(bool preciseTimer) {
    ensureLibeventThreading();
    event_base* base = nullptr;
    if (preciseTimer) {
        if (event_config* config = event_config_new()) {
            event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
            base = event_base_new_with_config(config);
            event_config_free(config);
        }
    }
    // Also reached when the precise-timer configuration or its base could not be made: the caller
    // then gets ordinary timer precision, not null.
    if (base == nullptr) base = event_base_new();
    if (base != nullptr) evthread_make_base_notifiable(base);
    return base;
}
