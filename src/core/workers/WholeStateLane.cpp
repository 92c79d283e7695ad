/*
 * Grants one exclusive ticket at a time: a caller is refused at once or sleeps until the holder is
 * None, then records its work under the mutex and gets a handle whose deleter frees the lane.
 */
#include "core/workers/WholeStateLane.h"
#include "platform/Locks.h"

CWholeStateLane::CWholeStateLane() : m_state(std::make_shared<SState>()) {}

// Call only after setting the holder; the pointer just makes the ticket non-null, and the deleter
// deletes nothing.
CWholeStateLane::Ticket CWholeStateLane::ticketOf(const std::shared_ptr<SState>& state) {
    // The ticket keeps the lane's state, not the lane: a late release is harmless.
    return Ticket(state.get(), [state](void*) {
        {
            platform::LockGuard lock(state->mutex);
            state->holder = EWork::None;
        }
        state->freed.notify_all();
    });
}

CWholeStateLane::Ticket CWholeStateLane::tryEnter(EWork work) {
    {
        platform::LockGuard lock(m_state->mutex);
        if (m_state->holder != EWork::None) return nullptr;
        m_state->holder = work;
    }
    // Built after unlocking, since shared_ptr runs the deleter, which locks this mutex, if its own
    // allocation fails.
    return ticketOf(m_state);
}

CWholeStateLane::Ticket CWholeStateLane::enterWhenFree(EWork work) {
    {
        platform::UniqueLock lock(m_state->mutex);
        // A release wakes every waiter; the first to relock takes the lane, the others find it
        // held and sleep again.
        m_state->freed.wait(lock, [this] { return m_state->holder == EWork::None; });
        m_state->holder = work;
    }
    return ticketOf(m_state);
}

CWholeStateLane::EWork CWholeStateLane::holder() const {
    platform::LockGuard lock(m_state->mutex);
    return m_state->holder;
}

const char* CWholeStateLane::nameOf(EWork work) {
    switch (work) {
        case EWork::None: return "nothing";
        case EWork::ParamLoad: return "a parameter load";
        case EWork::Import: return "a backup import";
        case EWork::Restore: return "a restore";
        case EWork::BackUp: return "a backup";
        case EWork::FactoryReset: return "a factory reset";
    }
    return "work";
}
