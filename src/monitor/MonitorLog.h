#pragma once
// The monitoring classes format their log texts printf-style into a
// 2048-byte buffer (a longer text is cut) and log them as they stand,
// each format with the budget of a call site (platform/Log.h): warnings and
// errors always, info lines while the thread handles input.

#include "platform/Log.h"

namespace monitorlog {

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void write(logging::Level level, const char* format, ...);

}  // namespace monitorlog
