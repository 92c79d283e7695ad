#pragma once
// The one lane of the work that changes the whole stored state: imports,
// restores, backups, the factory reset and the parameter loads. Each takes
// the lane's ticket before it starts and holds it to its end; whatever asks
// while the lane is held is refused as busy (or, the start-up's load, waits
// its turn), so two of them never run side by side, never reset the model
// under each other or write one folder together.
//
// A ticket is a shared handle: released when its last holder lets go (the
// job that ends, the handle the pool frees after a failed run), and harmless
// if it outlives the lane. Thread-safe.

#include "platform/Locks.h"
#include <cstdint>
#include <memory>

class CWholeStateLane {
public:
    enum class EWork : uint8_t { None, ParamLoad, Import, Restore, BackUp, FactoryReset };
    using Ticket = std::shared_ptr<void>;

    CWholeStateLane();

    // The lane's ticket, or null while other work holds it.
    Ticket tryEnter(EWork work);
    // Waits until the lane is free, then takes it. Only for work that cannot
    // be refused and holds nothing the holder needs (the start-up's load on
    // a pool thread): the holder is bounded work that ends on a stop too.
    Ticket enterWhenFree(EWork work);
    // What holds the lane now (None: free).
    EWork holder() const;
    static const char* nameOf(EWork work);

private:
    struct SState {
        platform::Mutex mutex;
        platform::Condition freed;
        EWork holder = EWork::None;
    };
    static Ticket ticketOf(const std::shared_ptr<SState>& state);

    std::shared_ptr<SState> m_state;
};
