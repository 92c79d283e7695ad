#pragma once
// The output thread that serves the host answers (and, beside them, the
// serial lines): paced exactly as its base, but its queue is kept by source
// address and by route, so that one busy host cannot hold another's answer,
// however many connections it opens. A batch is what was queued when it was
// taken, sent source by source in turn (each source's next element, taken
// from its routes in turn, then the next source's); an answer for a route
// that has nothing queued joins the batch being sent at the end of the
// current round, so it waits at most one element per busy source. An answer for a route that has
// elements in this batch waits for the next batch, as in the base. The
// answers waiting over all routes are bounded: beyond the bound an answer is
// refused (admit) before anyone counts it.
//
// Threads: as the base. The route queues are under m_mutex; the loop takes
// one element at a time from them, so a route dropped meanwhile (its host
// gone) loses everything it still had queued in one step.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <unordered_map>

#include "core/logging/LogBudget.h"
#include "core/output/OutputThread.h"

class CHostOutputThread : public CBaseOutputThread {
public:
    // An answer's route (core/frames/FrameRoute.h). Frames for the serial
    // lines share one route of their own.
    using RouteKey = SFrameRoute;
    static RouteKey routeOf(const _stFrameWrapper& frame);

    // Host answers queued over all routes, beyond which an answer is refused:
    // every client at its own limit (256 x 32) fits, so only producers that
    // are not held back by a host reading (uploads to many hosts) meet it.
    static constexpr size_t kAnswersTotalLimit = 8192;

    CHostOutputThread();

    // The source address (network byte order) of a route: a datagram's is in
    // the route; a TCP connection's is asked of this function (installed
    // before frames flow; unset, or 0 returned, every connection counts as
    // one source). Called without the queue's lock.
    using SourceOfFn = std::function<uint32_t(const SFrameRoute&)>;
    void setSourceOf(SourceOfFn sourceOf) { m_sourceOf = std::move(sourceOf); }

    void run() override;
    void setOutputFrame(const OutputFramePtr& frame) override;
    // False for a host answer that finds kAnswersTotalLimit answers queued
    // (counted, logged within a budget).
    bool admit(const OutputFramePtr& frame) override;
    // Drops every element still queued for the host route; returns how many.
    size_t dropRoute(const SFrameRoute& route) override;

    size_t queuedElements();
    uint64_t refusedAnswers() const { return m_refused.load(); }

private:
    struct SRoute {
        std::deque<OutputFramePtr> current;  // this batch's elements
        std::deque<OutputFramePtr> next;     // for the next batch
        bool inRotation = false;
        uint32_t source = 0;
    };
    // A source's routes with elements in this batch, in turn.
    struct SSource {
        std::list<RouteKey> routes;
        std::list<RouteKey>::iterator turn = routes.end();
    };

    // Waits for frames and for the batch gap, then turns every route's
    // waiting elements into this batch; false once stopped.
    bool takeRotation();
    // The next element in turn, or null once the batch is sent (m_mutex held).
    OutputFramePtr nextInTurn();
    // m_mutex held.
    void queueLocked(const OutputFramePtr& frame, const RouteKey& key, uint32_t source);
    // m_mutex held: the route (whose current elements are this batch's)
    // takes its turns within its source; a source new to the batch joins
    // before `at` in the rotation.
    void joinRotation(const RouteKey& key, SRoute& route, std::list<uint32_t>::iterator at);
    // m_mutex held: the route leaves its source's turns (and the source the
    // rotation when it has no route left).
    void leaveRotation(const RouteKey& key, uint32_t source);
    uint32_t sourceOf(const RouteKey& key) const;
    void forgetIfEmpty(const RouteKey& key);
    void clearLocked();

    std::unordered_map<RouteKey, SRoute, SFrameRouteHash> m_routes;
    std::list<RouteKey> m_waiting;   // routes with next-batch elements, by first arrival
    std::unordered_map<uint32_t, SSource> m_sources;  // sources with elements in this batch
    std::list<uint32_t> m_rotation;  // those sources, in turn
    std::list<uint32_t>::iterator m_turn = m_rotation.end();
    SourceOfFn m_sourceOf;
    bool m_batchOpen = false;
    size_t m_queued = 0;
    std::atomic<uint64_t> m_refused{0};
    CLogBudget m_refusalLog{1};
};
