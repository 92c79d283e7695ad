#pragma once
// Naming of the calling thread, and its timer slack. Thread-safe.

#include <string>

// Gives the calling thread the first 15 characters of the name (the kernel's
// limit); a failure is logged with the whole name.
void setThreadName(const std::string& name);

// Sets the calling thread's timer slack to its minimum, so that its timed
// waits end at their deadline instead of up to 50 us later (the kernel's
// default). For threads that pace output; the rest of the process keeps the
// default. A failure is logged.
void setThreadTimerSlackMinimum();
