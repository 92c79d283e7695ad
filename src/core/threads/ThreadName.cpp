#include "core/threads/ThreadName.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

#include "platform/Log.h"

void setThreadName(const std::string& name) {
    const std::string shortName = name.substr(0, 15);
    if (pthread_setname_np(pthread_self(), shortName.c_str()) != 0) {
        logging::error("setThreadName failed: {}", name);
    }
}

void setThreadTimerSlackMinimum() {
    // 1 ns is the least the kernel takes (0 would mean "back to the default").
    if (prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) != 0) {
        logging::warn("setThreadTimerSlackMinimum failed: {}", std::strerror(errno));
    }
}
