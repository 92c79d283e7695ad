#pragma once
// The thread that pushes changed state to every host that registered for
// active uploads. Request operations (any thread) queue SUploadBlock keys;
// the thread sleeps on its condition variable until a push, the device
// becoming ready or a route's room wakes it. A pass merges what is queued
// and adds each block to the push set (protocol/upload/PushSet.h) of every
// registered route the send rule admits: pushed updates are state, not a
// queue. A route drains in steps: once it has room (IFrameOutput::
// whenRouteHasRoom) the thread builds its next kFramesPerStep frames on the
// loop thread (blocking post: no model pointer is used here), from the model
// as it is then, and sends them to that route alone through the router's
// send side (core/FrameOutput.h). A route that goes away discards its set.
// Request operations are thread-safe; the body runs on its own thread.

#include <atomic>
#include "platform/Locks.h"
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/loop/LoopDoor.h"
#include "core/threads/BaseThread.h"
#include "core/frames/FrameWrapper.h"
#include "core/links/TcpHostServer.h"
#include "protocol/upload/ActiveUploadData.h"
#include "protocol/upload/PushSet.h"
#include "protocol/upload/UploadBlock.h"

// What the thread reaches outside itself; the composition root fills it,
// tests record. Every member may be called from the upload thread.
class IProtocolModelView;
class IFrameOutput;

struct SUploadEnv {
    std::function<bool()> isReady;
    // Copies of the clients that take active uploads.
    std::function<std::vector<STcpClientContext>()> clients;
    // The client a route names (core/links/TcpHostServer.h), or null.
    std::function<std::shared_ptr<STcpClientContext>(const SFrameRoute&)> findClient;
    // The model the blocks are built from, as the host protocol's view
    // (model/state/ProtocolModelView.h; loop thread); none is a wiring
    // fault: the blank model's (handedProtocolModelView), logged.
    IProtocolModelView* model = nullptr;
    // The loop that owns the model, where each step's frames are built
    // (null: the unwired default, logged once; nothing is built).
    ILoopDoor* loop = nullptr;
    // Where the uploads' frames go, and whose routes' room a step waits for
    // (the router); none: the unwired default, counted.
    IFrameOutput* output = nullptr;
};

// The send rule: does `client` get an upload whose requester is `requester`
// (null: the request came over UDP, a serial line or from inside)?
bool uploadGoesTo(const STcpClientContext& client, const STcpClientContext* requester);
// The requester of a route: the client the route names, or null.
std::shared_ptr<STcpClientContext> requesterOfRoute(const SFrameRoute& route, const SUploadEnv& env);
// A block's keys resolved against the model (loop thread).
SUploadData makeUploadData(IProtocolModelView& model, const SUploadBlock& block, uint32_t requesterObject);

class CActiveUploadDataThread : public CBaseThread {
public:
    // Blocks past this many queued collapse into one upload of everything.
    static constexpr size_t kQueueCap = 1024;
    // Frames one step sends to one route. A route's next step waits for its
    // room (no more than CTcpHostServer::kRoomAnswers answers waiting), so
    // pushes never hold more than kClientLimit x (kRoomAnswers +
    // kFramesPerStep) of the answers every host shares (checked in the .cpp).
    static constexpr size_t kFramesPerStep = 8;

    explicit CActiveUploadDataThread(SUploadEnv env = {});
    ~CActiveUploadDataThread() override;

    // ---- request operation (any thread) ----
    // Queues the blocks the request stands for. The board kinds that look
    // the board up in the board tree (BoardBlocks, BoardVideoInfo,
    // BoardData) need the caller's thread to own the model (the loop), as
    // every board change does.
    void requestUpload(const SUploadRequest& request);

    // Appends blocks (one step): equal blocks already queued are merged, as
    // the pass would; past the cap the queue becomes one upload-all.
    void pushUploadBlocks(const std::vector<SUploadBlock>& blocks);
    // Told when the device parameters become ready: opens the gate.
    void notifyReadinessChanged();

    // ---- counters ----
    uint64_t wakeUps() const { return m_wakeUps.load(); }
    uint64_t passes() const { return m_passes.load(); }
    uint64_t queueCollapses() const { return m_collapses.load(); }
    // Changes that replaced a block already waiting in a route's set.
    uint64_t coalescedBlocks() const { return m_coalesced.load(); }
    // Push sets discarded because their route went away or stopped taking
    // uploads (with whatever they still held).
    uint64_t discardedSets() const { return m_discarded.load(); }
    size_t queuedBlocks();
    // A copy of what is queued (tests).
    std::vector<SUploadBlock> queued();
    // Routes that have a push set, and blocks waiting over all of them
    // (an upload being sent counts until its closing frame is out).
    size_t pushRoutes();
    size_t pendingBlocks();

protected:
    void onStop() override;

private:
    // One registered route: its push set and the upload it is sending.
    // `state`, `generation` and `set` are under m_mutex, except that while
    // the route is Stepping its set, like the rest, belongs to the upload
    // thread (and to the loop while a step is built, the thread waiting for
    // it). `gone` is set under m_mutex and read anywhere.
    struct SPushRoute {
        enum class EState { Idle, Waiting, Ready, Stepping };
        SFrameRoute route;
        EState state = EState::Idle;
        uint64_t generation = 0;  // of the room asked for last
        std::atomic<bool> gone{false};
        CPushSet set;
        bool sending = false;       // `current` is under way
        SUploadBlock current;       // the upload being sent
        size_t nextBlock = 0;       // of `current`
        uint16_t uploadNumber = 0;  // of `current`; the next one after it
        std::deque<UploadFrame> built;  // built, not yet sent
        bool hasWork() const { return sending || !set.empty() || !built.empty(); }
    };
    using RoutePtr = std::shared_ptr<SPushRoute>;
    // What a held room request reaches: the thread while it lives.
    struct SRoomLink {
        platform::Mutex mutex;
        CActiveUploadDataThread* owner = nullptr;
    };
    struct SWork {
        std::vector<SUploadBlock> taken;
        std::vector<RoutePtr> ready;
    };

    static void body(void* self);
    void processUploads();
    // Waits until the gate opens or a route has room (or the thread stops);
    // takes the queue and the routes ready for a step, and forgets the
    // routes that went away.
    SWork waitForWork();
    bool gateOpen();  // queue mutex held
    // Adds a pass's blocks to the sets of the routes that take them.
    bool distribute(const std::vector<SUploadBlock>& taken);
    // Builds (on the loop) and sends one step to each route.
    void step(const std::vector<RoutePtr>& routes);
    void buildStep(SPushRoute& route);
    // Asks the router to tell when the route has room; m_mutex not held.
    void askForRoom(const RoutePtr& route);
    // A room request fired (room) or was dropped uncalled (route gone).
    void roomSignal(const SFrameRoute& route, uint64_t generation, bool room);
    void discardLocked(SPushRoute& route);
    using Codes = std::vector<uint16_t>;
    void uploadProtocolBlocks(const Codes& codes, uint16_t requestId, const SFrameRoute& route,
                              const std::function<void(SUploadBlock&)>& fill = nullptr);
    void uploadBoardProtocolBlocks(SUploadBoard board, const Codes& codes, const SReplyTarget& reply);
    // After a board's video information changed: the blocks of its kind.
    void setBoardVideoInfo(SUploadBoard board, const SReplyTarget& reply);
    // The board batch of the board's kind (kind 2, 3 or 4).
    void uploadBoardData(SUploadBoard board, uint16_t requestId, const SFrameRoute& route);
    // A batch block of one output group, or of every group.
    void uploadGroupBatch(uint32_t batch, const SUploadRequest& request, bool oneGroup);

    SUploadEnv m_env;
    // The env's model, or the blank model's view (handedProtocolModelView).
    IProtocolModelView& model();
    platform::Mutex m_mutex;
    platform::Condition m_cv;
    std::vector<SUploadBlock> m_queue;
    bool m_stopping = false;
    // Push sets by route (the map under m_mutex), the routes with room for a
    // step, and whether a route went away since the last pass.
    std::unordered_map<SFrameRoute, RoutePtr, SFrameRouteHash> m_routes;
    std::vector<RoutePtr> m_ready;
    bool m_anyGone = false;
    std::shared_ptr<SRoomLink> m_link;
    std::atomic<uint64_t> m_wakeUps{0};
    std::atomic<uint64_t> m_passes{0};
    std::atomic<uint64_t> m_collapses{0};
    std::atomic<uint64_t> m_coalesced{0};
    std::atomic<uint64_t> m_discarded{0};
};
