#pragma once
// Clang's thread-safety analysis: what a lock guards and what a function
// needs held, checked at compile time (-Wthread-safety, an error in the clang
// trees). A member GUARDED_BY a mutex that is read or written without it
// fails the build. Other compilers see nothing.

#if defined(__clang__)
#define TAMRIK_TSA(x) __attribute__((x))
#else
#define TAMRIK_TSA(x)
#endif

#define CAPABILITY(x) TAMRIK_TSA(capability(x))
#define SCOPED_CAPABILITY TAMRIK_TSA(scoped_lockable)
#define GUARDED_BY(x) TAMRIK_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) TAMRIK_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TAMRIK_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TAMRIK_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TAMRIK_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TAMRIK_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TAMRIK_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TAMRIK_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) TAMRIK_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TAMRIK_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) TAMRIK_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS TAMRIK_TSA(no_thread_safety_analysis)
