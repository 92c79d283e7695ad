#include "util/LocalTime.h"

#include <mutex>

namespace util {

std::time_t localMkTime(std::tm& local) {
    static std::mutex zoneMutex;
    std::lock_guard<std::mutex> lock(zoneMutex);
    return std::mktime(&local);
}

}  // namespace util
