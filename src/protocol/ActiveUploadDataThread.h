#pragma once
// The thread that pushes changed state to every host that registered for
// active uploads. Request operations (any thread) queue SUploadBlock keys;
// the thread sleeps on its condition variable until a push or the device
// becoming ready opens the gate, merges what is queued, resolves and builds
// the blocks on the loop thread (blocking post: no model pointer is used
// here), and sends each frame to every registered connection the send rule
// admits, addressed by buffer event and connection number, through the
// router's send side (core/FrameOutput.h). Request operations are
// thread-safe; the body runs on its own thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/threads/BaseThread.h"
#include "core/frames/FrameWrapper.h"
#include "core/links/TcpHostServer.h"
#include "protocol/upload/ActiveUploadData.h"
#include "protocol/upload/UploadBlock.h"

// One built upload: its frames and the route of the request behind it.
struct SBuiltUpload {
    std::vector<UploadFrame> frames;
    SFrameRoute route{};
};

// What the thread reaches outside itself; the composition root fills it,
// tests record. Every member may be called from the upload thread.
struct SUploadEnv {
    std::function<bool()> isReady;
    // Copies of the clients that take active uploads.
    std::function<std::vector<STcpClientContext>()> clients;
    // The client a route names (core/links/TcpHostServer.h), or null.
    std::function<std::shared_ptr<STcpClientContext>(const SFrameRoute&)> findClient;
    // Runs work on the loop thread and waits for it; false when not run.
    std::function<bool(std::function<void()>)> runOnLoop;
};

// The send rule: does `client` get an upload whose requester is `requester`
// (null: the request came over UDP, a serial line or from inside)?
bool uploadGoesTo(const STcpClientContext& client, const STcpClientContext* requester);
// The requester of a route: the client the route names, or null.
std::shared_ptr<STcpClientContext> requesterOfRoute(const SFrameRoute& route, const SUploadEnv& env);
// A block's keys resolved against the model (loop thread).
SUploadData makeUploadData(const SUploadBlock& block, uint32_t requesterObject);

class CActiveUploadDataThread : public CBaseThread {
public:
    // Blocks past this many queued collapse into one upload of everything.
    static constexpr size_t kQueueCap = 1024;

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
    size_t queuedBlocks();
    // A copy of what is queued (tests).
    std::vector<SUploadBlock> queued();

protected:
    void onStop() override;

private:
    static void body(void* self);
    void processUploads();
    // Waits until the gate opens (or the thread stops) and takes the queue.
    std::vector<SUploadBlock> waitAndTake();
    bool gateOpen();  // queue mutex held
    using Codes = std::vector<uint16_t>;
    void uploadProtocolBlocks(const Codes& codes, uint16_t requestId, const SFrameRoute& route,
                              const std::function<void(SUploadBlock&)>& fill = nullptr);
    void uploadBoardProtocolBlocks(SUploadBoard board, const Codes& codes, uint16_t requestId,
                                   const SFrameRoute& route);
    // After a board's video information changed: the blocks of its kind.
    void setBoardVideoInfo(SUploadBoard board, uint16_t requestId, const SFrameRoute& route);
    // The board batch of the board's kind (kind 2, 3 or 4).
    void uploadBoardData(SUploadBoard board, uint16_t requestId, const SFrameRoute& route);
    // A batch block of one output group, or of every group.
    void uploadGroupBatch(uint32_t batch, const SUploadRequest& request, bool oneGroup);
    std::vector<SBuiltUpload> buildUploads(const std::vector<SUploadBlock>& merged);
    size_t sendUploadFrames(const std::vector<STcpClientContext>& clients, const std::vector<SBuiltUpload>& uploads);

    SUploadEnv m_env;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<SUploadBlock> m_queue;
    bool m_stopping = false;
    uint16_t m_uploadNumber = 0;  // upload thread only
    std::atomic<uint64_t> m_wakeUps{0};
    std::atomic<uint64_t> m_passes{0};
    std::atomic<uint64_t> m_collapses{0};
};
