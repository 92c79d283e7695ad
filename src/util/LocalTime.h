#pragma once
// Local time conversions that every thread of the process may call at once.
// Thread-safe.

#include <ctime>

namespace util {

// std::mktime under one lock that every caller in the process takes:
// mktime re-reads the time zone on each call, under a lock of the C library
// that the thread checker cannot see, and the loop (a clock report, a clock
// set by a host), the save thread (a package's entry times) and the backup
// thread convert local times at the same moments.
std::time_t localMkTime(std::tm& local);

}  // namespace util
