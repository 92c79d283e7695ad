/*
 * Asks the platform for FIFO scheduling of the calling thread; a refusal is logged but not
 * reported to the caller.
 */
#include "core/MiscUtils.h"

#include <string>

#include <spdlog/spdlog.h>

#include "platform/Platform.h"

void CMiscUtils::setThreadPriority(int priority) {
    std::string error;
    if (!platform::setCurrentThreadFifoPriority(priority, &error)) {
        spdlog::error("CMiscUtils/setThreadPriority Failed to setschedparam {}", error);
    }
}
