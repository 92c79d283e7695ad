/*
 * Moves the calling thread to first-in-first-out scheduling through the platform layer, logging
 * the reason on failure.
 */
#include "core/system/MiscUtils.h"

#include <string>

#include "platform/Log.h"

#include "platform/Platform.h"

void CMiscUtils::setThreadPriority(int priority) {
    std::string error;
    if (!platform::setCurrentThreadFifoPriority(priority, &error)) {
        logging::error("CMiscUtils/setThreadPriority Failed to setschedparam {}", error);
    }
}
