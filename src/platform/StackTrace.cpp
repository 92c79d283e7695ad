/*
 * Chooses at compile time whether the sanitizer runtime prints the caller's stack: clang is asked
 * through __has_feature, GCC through its __SANITIZE_ macros, and any other build gets an empty
 * function.
 */
#include "platform/StackTrace.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAMRIK_PLATFORM_STACK 1
#endif
#endif
#if !defined(TAMRIK_PLATFORM_STACK) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define TAMRIK_PLATFORM_STACK 1
#endif
#ifdef TAMRIK_PLATFORM_STACK
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform {

void printStackInSanitizerBuilds() noexcept {
#ifdef TAMRIK_PLATFORM_STACK
    __sanitizer_print_stack_trace();
#endif
}

}  // namespace platform
