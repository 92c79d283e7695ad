#pragma once
// The switch between the transports and the frame layer, and the service's
// monotonic clock. Its owner installs both sides for the router's life: the
// receive side (IFrameInput, for every link) runs on the main loop thread
// (UDP frames are posted there); the send side (IFrameOutput, for every frame
// builder and answer) and getElapsedUs() are thread-safe: the mutex makes
// each hand-off to the output manager whole, one at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/FrameInput.h"
#include "core/FrameOutput.h"
#include "core/frames/FrameWrapper.h"

class CHtaParser;
class CFtaParser;
class COutputBaseFrame;
class COutputManager;

class CFrameRouter : public IFrameInput, public IFrameOutput {
public:
    CFrameRouter();
    ~CFrameRouter() override;
    CFrameRouter(const CFrameRouter&) = delete;
    CFrameRouter& operator=(const CFrameRouter&) = delete;

    // Parses and processes one received frame before it returns: host
    // channels (1, 2, 3, 4, 5, 7, 9) to the host parser, FPGA-format
    // channels (0, 6, 8) to the FPGA parser; anything else is dropped.
    void routeFrame(const FrameWrapperPtr& frame) override;
    // Where output frames go (null: they are dropped); set by the owner.
    void attachOutput(COutputManager* output);
    // Queues one frame for output (wrapped in a raw output frame).
    void sendRawFrame(const FrameWrapperPtr& frame) override;
    // Queues a built serial or fast output frame.
    void sendOutputFrame(const std::shared_ptr<COutputBaseFrame>& frame) override;
    // Microseconds since the router was built; never decreases.
    int64_t getElapsedUs() const;

    // Forgets the partial sliced frames and the queued answers of a route
    // that went away (a closed TCP client); loop thread.
    void forgetRoute(const SFrameRoute& route) override;
    // Asks the host link (CLibevent) whether the route has room.
    bool whenRouteHasRoom(const SFrameRoute& route, std::function<void()> then) override;


private:
    std::mutex m_mutex;  // one hand-off to the output side at a time
    COutputManager* m_output = nullptr;  // guarded by m_mutex
    std::chrono::steady_clock::time_point m_origin;
    std::unique_ptr<CHtaParser> m_htaParser;
    std::unique_ptr<CFtaParser> m_ftaParser;
};
