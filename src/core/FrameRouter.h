#pragma once
// The switch between the transports and the frame layer, and the service's
// monotonic clock. routeFrame() runs on the main loop thread; the send side
// and getElapsedUs() are thread-safe.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/FrameWrapper.h"

class CFrameRouter {
public:
    CFrameRouter();
    ~CFrameRouter();
    CFrameRouter(const CFrameRouter&) = delete;
    CFrameRouter& operator=(const CFrameRouter&) = delete;

    // Parses and processes one received frame before it returns.
    void routeFrame(std::shared_ptr<_stFrameWrapper> frame);
    // Queues one frame for output.
    void sendRawFrame(std::shared_ptr<_stFrameWrapper> frame);
    // Microseconds since the router was built; never decreases.
    int64_t getElapsedUs() const;

private:
    std::mutex m_mutex;  // one hand-off to the output side at a time
    std::chrono::steady_clock::time_point m_origin;
};
