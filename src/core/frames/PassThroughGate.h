#pragma once
// One pass-through route (the receiving cards behind the FPGA, the cascaded
// devices): the peers behind it answer with nothing that names the request,
// so the route carries one request at a time and its answers go to the host
// and connection that sent it. A request that finds the route taken waits
// in a short queue (each source may hold only its share of it, so that one
// flooding host cannot keep another's request out) or is refused as busy.
//
// The request in flight owns the route until an answer comes or the wait
// runs out. An answered owner keeps taking answers (a request to every port
// has many) but gives way at once to the next request. A claim is an owner
// that never waits for its turn and gives way the same: a frame passed on
// elsewhere whose answers may come this way too. An answer with no owner is
// dropped (by the caller, with a budgeted line).
//
// A connection that closes keeps its request in flight until it is
// answered or times out; the answer is then refused by the output side,
// which never delivers to a closed connection or a successor of it.
//
// Thread-safe; the send functions run outside the lock, on the thread that
// submitted, answered or expired.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "core/frames/ReplyTarget.h"
#include "core/logging/LogBudget.h"
#include "platform/Locks.h"

class CPassThroughGate {
public:
    using Clock = std::chrono::steady_clock;
    using SendFn = std::function<void()>;

    enum class ESubmit { Sent, Queued, Busy };

    // How long a request owns the route unanswered: the 6 s the receiving
    // cards' exchange holds the monitoring capture off.
    static constexpr std::chrono::milliseconds kAnswerWait{6000};
    // Requests waiting behind the one in flight, and one source's share.
    static constexpr size_t kQueueMax = 8;
    static constexpr size_t kQueuePerSource = 4;

    struct SStats {
        uint64_t sent = 0;
        uint64_t queued = 0;
        uint64_t refused = 0;
        uint64_t timedOut = 0;
        uint64_t answered = 0;
        uint64_t unowned = 0;  // answers with no owner
    };

    // `name` leads the gate's log lines ("receiving-card", "cascade").
    explicit CPassThroughGate(const char* name);

    // Sends at once when the route is free (or its owner gives way), queues
    // behind the owner when the source's share has room, or refuses.
    ESubmit submit(const SReplyTarget& owner, SendFn send, Clock::time_point now = Clock::now());
    // The same, but a request that may go at once is left to the caller to
    // send (Sent; `later` is not run), so that it keeps its place among the
    // caller's other output; `later` is kept only when Queued.
    ESubmit request(const SReplyTarget& owner, SendFn later, Clock::time_point now = Clock::now());
    // Takes the route for answers without waiting (see above); never queues.
    void claim(const SReplyTarget& owner, Clock::time_point now = Clock::now());
    // An answer came: its host, or none. A waiting request goes out next.
    std::optional<SReplyTarget> answer(Clock::time_point now = Clock::now());
    // Releases an owner whose wait ran out and sends the next; the loop's
    // one-second tick calls it. The number of requests released unanswered.
    size_t expire(Clock::time_point now = Clock::now());

    // Forgets the owner and the requests waiting, unsent: as at start.
    void clear();

    // The current owner (not known() when none): what a reader of the old
    // single reply target sees.
    SReplyTarget owner() const;
    size_t queued() const;
    SStats stats() const;

private:
    struct SRequest {
        SReplyTarget owner;
        SendFn send;
    };
    // Under the lock: releases the owner and promotes the next request; the
    // send to run after the lock is returned.
    SendFn promoteLocked(Clock::time_point now);
    // Takes the route or a place in the queue (moving `send` there), or
    // refuses; runs a request released by an expired owner.
    ESubmit enter(const SReplyTarget& owner, SendFn& send, Clock::time_point now);
    void expireLocked(Clock::time_point now, size_t& released, SendFn& next);
    size_t queuedFromLocked(const SFrameRoute& source) const;
    void logOutcome(size_t timedOut, size_t refusedWaiting, bool unowned);

    const char* m_name;
    CLogBudget m_log{CLogBudget::kNoiseLinesPerSecond};
    mutable platform::Mutex m_mutex;
    std::optional<SReplyTarget> m_owner;
    bool m_givesWay = false;  // answered already, or a claim
    Clock::time_point m_deadline{};
    std::deque<SRequest> m_queue;
    SStats m_stats;
};
