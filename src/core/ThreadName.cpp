/*
 * Names the calling thread through pthread_setname_np, which refuses a longer name outright
 * instead of shortening it, hence the cut.
 */
#include "core/ThreadName.h"

#include <pthread.h>

#include <spdlog/spdlog.h>

void setThreadName(const std::string& name) {
    const std::string shortName = name.substr(0, 15);
    if (pthread_setname_np(pthread_self(), shortName.c_str()) != 0) {
        spdlog::error("setThreadName failed: {}", name);
    }
}
