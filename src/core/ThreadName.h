#pragma once
// Naming of the calling thread. Thread-safe.

#include <string>

// Gives the calling thread the first 15 characters of the name (the kernel's
// limit); a failure is logged with the whole name.
void setThreadName(const std::string& name);
