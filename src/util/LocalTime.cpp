/*
 * Converts local time through mktime, which also normalises the caller's fields in place.
 */
#include "util/LocalTime.h"

#include "platform/Locks.h"

namespace util {

std::time_t localMkTime(std::tm& local) {
    static platform::Mutex zoneMutex;
    platform::LockGuard lock(zoneMutex);
    return std::mktime(&local);
}

}  // namespace util
