// Compiled by ctest (thread_safety_annotations, clang only), never linked:
// with TAMRIK_READ_UNLOCKED a member guarded by a mutex is read without it,
// which -Wthread-safety as an error must refuse; without it the same read
// under the lock must compile.

#include "platform/Locks.h"

class CGuarded {
public:
    int read() {
#ifdef TAMRIK_READ_UNLOCKED
        return m_value;
#else
        platform::LockGuard lock(m_mutex);
        return m_value;
#endif
    }

private:
    platform::Mutex m_mutex;
    int m_value GUARDED_BY(m_mutex) = 0;
};

int readGuarded(CGuarded& guarded) { return guarded.read(); }
