#pragma once
// A descriptor shared between its owner and writers on other threads. The
// owner can close it at any time; a writer that pinned it first keeps the
// descriptor open until its write returns, so the number is never closed
// (and reused by another open) under a write in progress. Thread-safe.

#include <atomic>
#include <memory>
#include "platform/Locks.h"

namespace platform {

class CSharedDescriptor {
public:
    // Keeps the descriptor alive while held; empty when nothing was pinned.
    using Pin = std::shared_ptr<const int>;

    CSharedDescriptor() = default;
    ~CSharedDescriptor() { reset(); }
    CSharedDescriptor(const CSharedDescriptor&) = delete;
    CSharedDescriptor& operator=(const CSharedDescriptor&) = delete;

    // Takes ownership of fd (-1: none). The descriptor held before stops
    // being current at once and closes when its last pin goes.
    void reset(int fd = -1);
    // The current descriptor, -1 when none.
    int get() const { return m_fd.load(); }
    // Pins the current descriptor when it is `fd`; empty otherwise.
    Pin pin(int fd) const;

private:
    mutable platform::Mutex m_mutex;  // guards m_held; held only to copy or swap it
    Pin m_held;
    std::atomic<int> m_fd{-1};
};

}  // namespace platform
