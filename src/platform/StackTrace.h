#pragma once
// The caller's stack on standard error, in sanitizer builds (elsewhere
// nothing): a guard's abort names its primitive, the stack says which path
// reached it. Thread-safe.

namespace platform {

void printStackInSanitizerBuilds() noexcept;

}  // namespace platform
