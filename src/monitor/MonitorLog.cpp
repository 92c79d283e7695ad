#include "monitor/MonitorLog.h"

#include <cstdarg>
#include <cstdio>

namespace monitorlog {

void write(logging::Level level, const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) return;
    // Every format is a call site of its own, with its own budget.
    const logging::Site site{__FILE__, static_cast<unsigned>(__LINE__), format};
    logging::writeAt(level, site, buffer);
}

}  // namespace monitorlog
