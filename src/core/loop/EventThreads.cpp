#include "core/loop/EventThreads.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <cstdlib>
#include "platform/Locks.h"

#include "platform/Log.h"
#include "platform/StdDescriptors.h"

namespace {

// libevent calls this on an error it cannot go on from, then exits. Exiting
// runs the destructors on whatever thread hit the error (a pool thread would
// join itself): the reason is logged and the process ends at once instead.
void onLibeventFatal(int code) {
    logging::critical("libevent fatal error {}: the process ends", code);
    logging::flush();
    std::_Exit(code);
}

}  // namespace

void ensureLibeventThreading() {
    static std::once_flag once;
    std::call_once(once, [] {
        evthread_use_pthreads();
        event_set_fatal_callback(&onLibeventFatal);
    });
}

event_base* newNotifiableEventBase(bool preciseTimer) {
    ensureLibeventThreading();
    if (!platform::descriptorsAvailable(kEventBaseDescriptors)) {
        logging::error("event base not made: fewer than {} descriptors free", kEventBaseDescriptors);
        return nullptr;
    }
    event_base* base = nullptr;
    if (preciseTimer) {
        if (event_config* config = event_config_new()) {
            event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
            base = event_base_new_with_config(config);
            event_config_free(config);
        }
    }
    if (base == nullptr) base = event_base_new();
    if (base == nullptr) {
        logging::error("event base not made");
        return nullptr;
    }
    // A base other threads cannot wake would hold their events back.
    if (evthread_make_base_notifiable(base) != 0) {
        logging::error("event base not made: it cannot be woken");
        event_base_free(base);
        return nullptr;
    }
    return base;
}
