#include "platform/SharedDescriptor.h"

#include <unistd.h>
#include "platform/Locks.h"

namespace platform {

void CSharedDescriptor::reset(int fd) {
    Pin next;
    if (fd >= 0) {
        next = Pin(new int(fd), [](const int* held) {
            ::close(*held);
            delete held;
        });
    }
    Pin previous;
    {
        platform::LockGuard lock(m_mutex);
        // Cleared before the old descriptor can close, so that no reader sees
        // a number that is already closed.
        m_fd.store(fd >= 0 ? fd : -1);
        previous.swap(m_held);
        m_held = std::move(next);
    }
    // Closes here unless a writer still holds it; then its last pin closes it.
    previous.reset();
}

CSharedDescriptor::Pin CSharedDescriptor::pin(int fd) const {
    if (fd < 0) return {};
    platform::LockGuard lock(m_mutex);
    if (!m_held || *m_held != fd) return {};
    return m_held;
}

}  // namespace platform
