#pragma once
// The switch between the transports and the frame layer, and the service's
// monotonic clock. Its owner installs both sides for the router's life: the
// receive side (IFrameInput, for every link) runs on the main loop thread
// (UDP frames are posted there); the send side (IFrameOutput, for every frame
// builder and answer) and getElapsedUs() are thread-safe. The mutex is held
// only to pick the output manager: the hand-off itself (which may write a
// socket on the caller's thread) runs outside it, so no sender waits behind
// another's write; attachOutput waits for the hand-offs under way.

#include <chrono>
#include "platform/Locks.h"
#include <cstdint>
#include <functional>
#include <memory>

#include "core/FrameInput.h"
#include "core/FrameOutput.h"
#include "core/FrameTransport.h"
#include "core/frames/FrameWrapper.h"

class CBaseFrame;
class CHtaParser;
class CFtaParser;
class COutputBaseFrame;
class COutputManager;

class CFrameRouter : public IFrameInput, public IFrameOutput {
public:
    // The transport (the loop's links) outlives the router.
    explicit CFrameRouter(IFrameTransport& transport);
    ~CFrameRouter() override;
    CFrameRouter(const CFrameRouter&) = delete;
    CFrameRouter& operator=(const CFrameRouter&) = delete;

    // Parses and processes one received frame before it returns: host
    // channels (1, 2, 3, 4, 5, 7, 9) to the host parser, FPGA-format
    // channels (0, 6, 8) to the FPGA parser; anything else is dropped.
    void routeFrame(const FrameWrapperPtr& frame) override;
    // Where output frames go (null: they are dropped); set by the owner. A
    // change waits for the hand-offs to the previous manager under way, so
    // that the owner may free it once this returns (never on the loop).
    void attachOutput(COutputManager* output);
    // Queues one frame for output (wrapped in a raw output frame).
    void sendRawFrame(const FrameWrapperPtr& frame) override;
    // Queues a built serial or fast output frame.
    void sendOutputFrame(const std::shared_ptr<COutputBaseFrame>& frame) override;
    // Microseconds since the router was built; never decreases.
    int64_t getElapsedUs() const;

    // Hands each frame object either parser makes to `setup` once, before
    // its first frame (CAbstractParser::setFrameSetup); set by the owner
    // before the first frame is routed.
    void setFrameSetup(const std::function<void(CBaseFrame&)>& setup);

    // Forgets the partial sliced frames and the queued answers of a route
    // that went away (a closed TCP client); loop thread.
    void forgetRoute(const SFrameRoute& route) override;
    // Asks the transport whether the host route has room.
    bool whenRouteHasRoom(const SFrameRoute& route, std::function<void()> then) override;


private:
    // The output manager for one hand-off (null: none), counted as under way
    // until release().
    COutputManager* acquire();
    void release();

    IFrameTransport& m_transport;
    platform::Mutex m_mutex;  // guards the two below
    platform::Condition m_handOffsDone;
    COutputManager* m_output GUARDED_BY(m_mutex) = nullptr;
    int m_handOffs GUARDED_BY(m_mutex) = 0;  // hand-offs to m_output under way
    std::chrono::steady_clock::time_point m_origin;
    std::unique_ptr<CHtaParser> m_htaParser;
    std::unique_ptr<CFtaParser> m_ftaParser;
};
