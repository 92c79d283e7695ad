/*
 * Turns upload requests into frames and sends them to registered TCP clients, each route at its
 * own pace. Requests become blocks in m_queue; waitForWork() takes them, distribute() adds them to
 * the sets of the routes, and step() has frames built on the loop and sends them. A route goes
 * from Idle to Waiting, Ready and Stepping, then back to Waiting while it has work or to Idle:
 * askForRoom() starts the wait and roomSignal() ends it. m_mutex guards the queue, the route map
 * and the states. It must be free when the router is asked for room, because the answer may come
 * back on the same thread.
 */
#include "protocol/ActiveUploadDataThread.h"

#include <chrono>
#include <cstring>

#include "platform/Log.h"

#include "core/FrameOutput.h"
#include "core/output/HostOutputThread.h"
#include "model/DeviceModel.h"
#include "model/board/DeviceSimulator.h"
#include "model/board/BoardTypes.h"
#include "model/board/InputBoardSimulator.h"
#include "model/board/MainBoardSimulator.h"
#include "model/board/OutputBoardSimulator.h"
#include "model/board/PreviewBoardSimulator.h"
#include "model/state/ProtocolModelView.h"
#include "platform/Locks.h"

// The worst case for one client: room is granted with kRoomAnswers still waiting, and a full step
// of frames comes on top. A change to one of these constants must keep the sum over the clients
// below the shared limit.
static_assert(CTcpHostServer::kClientLimit * (CTcpHostServer::kRoomAnswers + CActiveUploadDataThread::kFramesPerStep) <
                  CHostOutputThread::kAnswersTotalLimit,
              "pushes to every client at once must leave room in the answers every host shares");

namespace {

template <class T>
void appendBoards(BoardList& out, const std::vector<T*>& boards) {
    for (T* board : boards) out.push_back(board);
}

// The boards a block names, or every board, looked up in the model's tree.
void selectUploadBoards(const CDeviceSimulator& tree, const SUploadBlock& block, SBlockSelection& s) {
    // Overrides the flags and keys of the single kinds: with allBoards set, the boards named in
    // the block are not looked at.
    const bool all = block.allBoards != 0;
    if (all || block.allInputBoards) {
        appendBoards(s.inputBoards, tree.getInputBoardList(true));
    } else if (auto* board = tree.getInputBoardSimulator(block.inputBoard.slot, block.inputBoard.type, true)) {
        s.inputBoards.push_back(board);
    }
    if (all || block.allVideoOutputBoards) {
        appendBoards(s.videoOutputBoards, tree.getVideoOutputBoardList(true));
    } else if (auto* board = tree.getVideoOutputBoard(block.videoOutputBoard.slot, block.videoOutputBoard.type, true)) {
        s.videoOutputBoards.push_back(board);
    }
    if (all || block.allNetportBoards) {
        appendBoards(s.netportBoards, tree.getNetportBoardList(true));
        appendBoards(s.fiberBoards, tree.getFiberBoardList(true));
    } else {
        // Netport and fiber boards share the netportBoard key, so both trees are searched with it;
        // uploadBoardData() stores a fiber board there too.
        if (auto* board = tree.getNetportBoardSimulator(block.netportBoard.slot, block.netportBoard.type, true)) {
            s.netportBoards.push_back(board);
        }
        if (auto* board = tree.getFiberBoardSimulator(block.netportBoard.slot, block.netportBoard.type, true)) {
            s.fiberBoards.push_back(board);
        }
    }
    if (CPreviewBoardSimulator* preview = tree.getPreviewBoard(true)) {
        // The preview board has no key of its own in the block and is picked through otherBoard.
        if (all || (preview->getSlot() == block.otherBoard.slot && preview->getBoardType() == block.otherBoard.type)) {
            s.previewBoards.push_back(preview);
        }
    }
    if (all) {
        appendBoards(s.otherBoards, tree.getSubBoardList(true));
    } else {
        // Any of the four keys may name a sub board, so each is looked up; a key that matches none
        // adds nothing.
        for (const SUploadBoard& key : {block.inputBoard, block.videoOutputBoard, block.netportBoard, block.otherBoard}) {
            if (auto* board = tree.findSubBoard(key.slot, key.type, true)) s.otherBoards.push_back(board);
        }
    }
}

}  // namespace

// Clients are compared by object and not by address, because the candidates are copies. The
// requester is left out unless it has bUploadDataFromCurrentObject set; with a null requester
// nobody is left out on that ground.
bool uploadGoesTo(const STcpClientContext& client, const STcpClientContext* requester) {
    if (!client.alive || client.bev == nullptr || !client.activeUploadData) return false;
    if (requester != nullptr && client.object == requester->object && !client.bUploadDataFromCurrentObject) return false;
    return true;
}

std::shared_ptr<STcpClientContext> requesterOfRoute(const SFrameRoute& route, const SUploadEnv& env) {
    if (route.empty() || !env.findClient) return nullptr;
    return env.findClient(route);
}

// The result holds raw pointers to the model, its groups and its boards, so it must not outlive
// the loop call it is made in. buildStep() makes a new one for each stretch of frames.
// allOutputGroups wins over oneOutputGroup, and a group index that is not found leaves the group
// list empty.
SUploadData makeUploadData(IProtocolModelView& model, const SUploadBlock& block, uint32_t requesterObject) {
    SUploadData data;
    data.model = &model;
    if (block.bProtocolBlock == 1) {
        data.protocolBlocks.push_back(block.aProtocolBlock);
    } else {
        data.batchDataBlock = block.batchDataBlock;
    }
    data.requestId = block.requestId;
    data.requesterObject = requesterObject;
    if (block.allOutputGroups) {
        data.outputGroups = model.groupList().all();
    } else if (block.oneOutputGroup) {
        if (COutputGroup* group = model.groupList().find(block.groupIndex)) data.outputGroups.push_back(group);
    }
    SBlockSelection& s = data.selection;
    s.targetGroupIndex = block.targetGroupIndex;
    s.targetItemId = block.targetItemId;
    selectUploadBoards(model.tree(), block, s);
    s.workStatusKind = block.workStatusKind;
    s.uDiskFileKind = block.uDiskFileKind;
    s.rcvFileKind = block.rcvFileKind;
    s.itemKind = block.itemKind;
    s.ids = block.ids;
    return data;
}

CActiveUploadDataThread::CActiveUploadDataThread(SUploadEnv env)
    : CBaseThread(&CActiveUploadDataThread::body, this, "CActiveUploadDataThread"),
      m_env(std::move(env)),
      m_link(std::make_shared<SRoomLink>()) {
    m_link->owner = this;
}

IProtocolModelView& CActiveUploadDataThread::model() {
    return handedProtocolModelView(m_env.model, "CActiveUploadDataThread");
}

CActiveUploadDataThread::~CActiveUploadDataThread() {
    // Room requests the TCP server still holds outlive the thread: they find
    // nobody from here on.
    {
        // The callback of a room request calls roomSignal() with this mutex held, so taking it
        // waits for a signal already under way. Later ones see a null owner and return.
        platform::LockGuard lock(m_link->mutex);
        m_link->owner = nullptr;
    }
    // Called here, while the members the body uses still exist. By the time the base destructor
    // runs they are gone, and a virtual call would no longer reach onStop() of this class.
    stop();
    logging::info("CActiveUploadDataThread thread destroyed");
}

void CActiveUploadDataThread::onStop() {
    {
        // Under the mutex, so that waitForWork() cannot read the flag as false and then go to
        // sleep after the notify has passed.
        platform::LockGuard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
}

void CActiveUploadDataThread::notifyReadinessChanged() {
    {
        // The empty locked block is needed: readiness is kept outside m_mutex. Once the lock has
        // been taken, the thread is either already waiting and gets the notify, or has yet to
        // check the gate and sees the new readiness. Without it the notify could fall between
        // check and wait and be lost.
        platform::LockGuard lock(m_mutex);
    }
    m_cv.notify_one();
}

size_t CActiveUploadDataThread::queuedBlocks() {
    platform::LockGuard lock(m_mutex);
    return m_queue.size();
}

std::vector<SUploadBlock> CActiveUploadDataThread::queued() {
    platform::LockGuard lock(m_mutex);
    return m_queue;
}

size_t CActiveUploadDataThread::pushRoutes() {
    platform::LockGuard lock(m_mutex);
    size_t n = 0;
    // Routes marked gone stay in the map until waitForWork() erases them, so they are left out
    // here.
    for (const auto& entry : m_routes) n += entry.second->gone ? 0 : 1;
    return n;
}

size_t CActiveUploadDataThread::pendingBlocks() {
    platform::LockGuard lock(m_mutex);
    size_t n = 0;
    for (const auto& entry : m_routes) {
        const SPushRoute& route = *entry.second;
        // Stepping: its set is the upload thread's until the step ends.
        if (route.gone || route.state == SPushRoute::EState::Stepping) continue;
        // A Waiting route with three blocks in its set and one upload half sent counts as 4.
        n += route.set.size() + (route.sending ? 1 : 0);
    }
    return n;
}

void CActiveUploadDataThread::pushUploadBlocks(const std::vector<SUploadBlock>& requested) {
    // The requester is named while its request is handled: a host that sends
    // a change and closes is gone by the time the change is pushed.
    std::vector<SUploadBlock> blocks = requested;
    for (SUploadBlock& block : blocks) {
        // Looked up before m_mutex is taken, so findClient does not run under it. If nobody is
        // found, the block keeps the requesterObject it came with.
        const auto requester = requesterOfRoute(block.route, m_env);
        if (requester) block.requesterObject = static_cast<uint32_t>(requester->object);
    }
    bool collapsed = false;
    {
        platform::LockGuard lock(m_mutex);
        for (const SUploadBlock& block : blocks) {
            // Output group batches are exempt from the duplicate check: an equal one already
            // queued does not stop another from being appended.
            const bool expands = block.bProtocolBlock == 0 && block.batchDataBlock == EUploadBatch_OutputGroups;
            auto equal = std::find_if(m_queue.begin(), m_queue.end(),
                                      [&](const SUploadBlock& queued) { return queued.sameUpload(block); });
            if (equal != m_queue.end() && !expands) {
                // The progress block must stay last for the gate to see it.
                if (!block.isCode(kStartupProgressBlock)) continue;
                // Other duplicates are dropped and the queued block keeps its place, but the
                // progress block moves to the end. With A, P, B queued, where P is the progress
                // block, pushing P gives A, B, P; gateOpen() looks at the last block alone.
                m_queue.erase(equal);
            }
            m_queue.push_back(block);
        }
        // Checked after the whole push has been appended: 1024 blocks stay as they are, 1025
        // collapse to one, or to two when the progress block is last. The size also makes the
        // index size() - 2 below valid.
        if (m_queue.size() > kQueueCap) {
            const bool progressLast = m_queue.back().isCode(kStartupProgressBlock);
            const SUploadBlock progress = m_queue.back();
            // The upload of everything answers the newest request: its id
            // and route go with it (the trailing progress block is the
            // device's own).
            const SUploadBlock& newest = progressLast ? m_queue[m_queue.size() - 2] : m_queue.back();
            // newest refers into m_queue, so its id and route have to be copied into the new block
            // before the clear().
            SUploadBlock all = batchBlock(EUploadBatch_All, newest.requestId, newest.route);
            m_queue.clear();
            all.allOutputGroups = 1;
            all.allBoards = 1;
            m_queue.push_back(all);
            if (progressLast) m_queue.push_back(progress);
            collapsed = true;
        }
    }
    m_cv.notify_one();
    if (collapsed) {
        m_collapses.fetch_add(1);
        logging::warn("{}: more than {} uploads queued, collapsed into one upload of everything",
                     "CActiveUploadDataThread", kQueueCap);
    }
}

// Maps each kind to the block fields that makeUploadData() later resolves. Kinds with codes give
// one block per code, with the lambda filling in the keys; batch kinds give a single block.
// BoardBlocks and BoardVideoInfo come back into this function with a more specific kind, so the
// recursion ends after one level.
void CActiveUploadDataThread::requestUpload(const SUploadRequest& r) {
    const uint16_t id = r.reply.requestId;
    const SUploadBoard board{r.slot, r.boardType};
    switch (r.kind) {
        case EUploadKind::Blocks:
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) { b.ids = r.ids; });
            break;
        case EUploadKind::GroupBlocks:
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) {
                b.oneOutputGroup = 1;
                b.groupIndex = r.group;
            });
            break;
        case EUploadKind::PresetSceneBlocks:
            // The group goes into the target fields, which end up in the selection. It does not
            // set oneOutputGroup, so it does not pick a group for outputGroups as GroupBlocks
            // does.
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) {
                b.targetGroupIndex = r.group;
                b.targetItemId = static_cast<uint16_t>(r.item);
            });
            break;
        case EUploadKind::GroupItemBlocks:
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) {
                b.oneOutputGroup = 1;
                b.groupIndex = r.group;
                // The meaning of r.item depends on the kind: itemKind here, the scene's
                // targetItemId above, workStatusKind or a file kind below. Some of these fields
                // are narrower, hence the casts.
                b.itemKind = static_cast<uint8_t>(r.item);
                b.ids = r.ids;
            });
            break;
        case EUploadKind::WorkProgress:
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) {
                b.workStatusKind = r.item;
                b.oneOutputGroup = 1;
                b.groupIndex = r.group;
            });
            break;
        case EUploadKind::UDiskFileBlocks:
            uploadProtocolBlocks(r.codes, id, r.reply.route,
                                 [&](SUploadBlock& b) { b.uDiskFileKind = static_cast<uint8_t>(r.item); });
            break;
        case EUploadKind::RcvFileBlocks:
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) { b.rcvFileKind = r.item; });
            break;
        case EUploadKind::InputBoardBlocks:
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) { b.inputBoard = board; });
            break;
        case EUploadKind::VideoOutputBoardBlocks:
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) { b.videoOutputBoard = board; });
            break;
        case EUploadKind::NetportBoardBlocks:
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) { b.netportBoard = board; });
            break;
        case EUploadKind::OtherBoardBlocks:
            uploadProtocolBlocks(r.codes, id, r.reply.route, [&](SUploadBlock& b) { b.otherBoard = board; });
            break;
        case EUploadKind::BoardBlocks: uploadBoardProtocolBlocks(board, r.codes, r.reply); break;
        case EUploadKind::BoardVideoInfo: setBoardVideoInfo(board, r.reply); break;
        case EUploadKind::BoardData: uploadBoardData(board, id, r.reply.route); break;
        case EUploadKind::All: {
            SUploadBlock block = batchBlock(EUploadBatch_All, id, r.reply.route);
            block.allOutputGroups = 1;
            block.allBoards = 1;
            pushUploadBlocks({block});
            break;
        }
        case EUploadKind::AllGroups: uploadGroupBatch(EUploadBatch_OutputGroups, r, false); break;
        case EUploadKind::GroupData: uploadGroupBatch(EUploadBatch_OutputGroups, r, true); break;
        case EUploadKind::GroupContent: uploadGroupBatch(EUploadBatch_OutputGroupContent, r, true); break;
        case EUploadKind::GroupScenes: uploadGroupBatch(EUploadBatch_PresetScenes, r, true); break;
    }
}

void CActiveUploadDataThread::uploadProtocolBlocks(const Codes& codes, uint16_t requestId, const SFrameRoute& route,
                                                   const std::function<void(SUploadBlock&)>& fill) {
    std::vector<SUploadBlock> blocks;
    for (uint16_t code : codes) {
        // Zero codes are skipped. If none is left, an empty list is pushed, which queues nothing
        // and just wakes the thread.
        if (code == 0) continue;
        SUploadBlock block = codeBlock(code, requestId, route);
        if (fill) fill(block);
        blocks.push_back(std::move(block));
    }
    // Pushed in one call and so under one lock: a pass takes the blocks of a request together.
    pushUploadBlocks(blocks);
}

void CActiveUploadDataThread::uploadGroupBatch(uint32_t batch, const SUploadRequest& request, bool oneGroup) {
    SUploadBlock block = batchBlock(batch, request.reply.requestId, request.reply.route);
    if (oneGroup) {
        block.oneOutputGroup = 1;
        block.groupIndex = request.group;
    } else {
        block.allOutputGroups = 1;
    }
    pushUploadBlocks({block});
}

// The kind decides which key field of the block gets the board. A board that is not found as
// input, video output or netport board goes out as OtherBoardBlocks, which selectUploadBoards()
// matches against the preview board and the sub boards.
void CActiveUploadDataThread::uploadBoardProtocolBlocks(SUploadBoard board, const Codes& codes,
                                                        const SReplyTarget& reply) {
    const CDeviceSimulator& tree = model().tree();
    EUploadKind kind = EUploadKind::OtherBoardBlocks;
    if (tree.getInputBoardSimulator(board.slot, board.type, true) != nullptr) {
        kind = EUploadKind::InputBoardBlocks;
    } else if (tree.getVideoOutputBoard(board.slot, board.type, true) != nullptr) {
        kind = EUploadKind::VideoOutputBoardBlocks;
    } else if (tree.getNetportBoardSimulator(board.slot, board.type, true) != nullptr) {
        kind = EUploadKind::NetportBoardBlocks;
    }
    requestUpload({.kind = kind,
                   .codes = codes,
                   .slot = board.slot,
                   .boardType = board.type,
                   .reply = reply});
}

// The codes depend on which lookup finds the board first. A board that matches no branch queues
// nothing and is still logged.
void CActiveUploadDataThread::setBoardVideoInfo(SUploadBoard board, const SReplyTarget& reply) {
    const CDeviceSimulator& tree = model().tree();
    const auto boardBlocks = [&](EUploadKind kind, Codes codes) {
        requestUpload({.kind = kind,
                       .codes = std::move(codes),
                       .slot = board.slot,
                       .boardType = board.type,
                       .reply = reply});
    };
    if (tree.getInputBoardSimulator(board.slot, board.type, true) != nullptr) {
        if (isIpInputBoardType(board.type)) {
            boardBlocks(EUploadKind::InputBoardBlocks, {0x0020, 0x0024, 0x0023});
        } else {
            boardBlocks(EUploadKind::InputBoardBlocks, {0x0002, 0x0003, 0x000D});
        }
    } else if (tree.getVideoOutputBoard(board.slot, board.type, true) != nullptr) {
        boardBlocks(EUploadKind::VideoOutputBoardBlocks, {0x0090});
    } else if (tree.getNetportBoardSimulator(board.slot, board.type, true) != nullptr) {
        boardBlocks(EUploadKind::NetportBoardBlocks, {0x00A0, 0x00A1});
    } else if (CMainBoardSimulator* main = tree.getMainBoard(true);
               main != nullptr && main->getSlot() == board.slot && main->getBoardType() == board.type) {
        // The main board asks for ten blocks: two for the board itself, then four codes for each
        // of groups 0 and 1.
        boardBlocks(EUploadKind::OtherBoardBlocks, {0x0066, 0x0060});
        for (uint8_t group : {0, 1}) {
            requestUpload({.kind = EUploadKind::GroupBlocks,
                           .codes = {0x0055, 0x0056, 0x0057, 0x0054},
                           .group = group,
                           .reply = reply});
        }
    }
    logging::info("{}: slot={}, board={}", "setBoardVideoInfo", board.slot, board.type);
}

void CActiveUploadDataThread::uploadBoardData(SUploadBoard board, uint16_t requestId, const SFrameRoute& route) {
    const CDeviceSimulator& tree = model().tree();
    SUploadBlock block;
    if (tree.getInputBoardSimulator(board.slot, board.type, false) != nullptr) {
        block = batchBlock(EUploadBatch_InputBoard, requestId, route);
        block.inputBoard = board;
    } else if (tree.getVideoOutputBoard(board.slot, board.type, false) != nullptr) {
        block = batchBlock(EUploadBatch_OutputBoard, requestId, route);
        block.videoOutputBoard = board;
    } else if (tree.getNetportBoardSimulator(board.slot, board.type, false) != nullptr ||
               tree.getFiberBoardSimulator(board.slot, board.type, false) != nullptr) {
        // A fiber board uses the same batch and the same key as a netport board; makeUploadData()
        // then searches both lists with it.
        block = batchBlock(EUploadBatch_OutputBoard, requestId, route);
        block.netportBoard = board;
    } else {
        block = batchBlock(EUploadBatch_OtherBoard, requestId, route);
        block.otherBoard = board;
    }
    pushUploadBlocks({block});
}

// Also trims the queue. When the device is not ready, A, B, P with the progress block P last
// becomes P alone and the gate opens, while A, B stays queued and the gate stays shut until
// readiness is notified.
bool CActiveUploadDataThread::gateOpen() {
    if (m_queue.empty()) return false;
    if (m_env.isReady && m_env.isReady()) return true;
    if (!m_queue.back().isCode(kStartupProgressBlock)) return false;
    // Copied first, because assign() must not be given a reference to an element of the same
    // vector.
    const SUploadBlock progress = m_queue.back();
    m_queue.assign(1, progress);
    return true;
}

CActiveUploadDataThread::SWork CActiveUploadDataThread::waitForWork() {
    platform::UniqueLock lock(m_mutex);
    bool open = false;
    while (!m_stopping) {
        if (m_anyGone) {
            // Their sets go with them.
            for (auto it = m_routes.begin(); it != m_routes.end();) {
                // Erasing here only drops the map's share: a route still in m_ready lives on
                // through its pointer, and step() passes over it because gone is set.
                it = it->second->gone ? m_routes.erase(it) : std::next(it);
            }
            m_anyGone = false;
        }
        open = gateOpen();
        // Routes with room go ahead even when the gate is shut; the queue is then left untouched
        // for a later pass.
        if (open || !m_ready.empty()) break;
        m_cv.wait(lock);
        m_wakeUps.fetch_add(1);
    }
    SWork work;
    // On stop the work is empty, so the pass neither distributes nor steps.
    if (m_stopping) return work;
    if (open) work.taken.swap(m_queue);
    work.ready.swap(m_ready);
    // Set under the same lock that empties m_ready. From here the upload thread may use the set
    // without the mutex, and pendingBlocks() keeps away from it.
    for (const RoutePtr& route : work.ready) route->state = SPushRoute::EState::Stepping;
    return work;
}

void CActiveUploadDataThread::body(void* self) { static_cast<CActiveUploadDataThread*>(self)->processUploads(); }

void CActiveUploadDataThread::processUploads() {
    const SWork work = waitForWork();
    m_passes.fetch_add(1);
    // Runs before step(), so blocks added now to a route that is ready can still leave in this
    // pass.
    const bool pushed = !work.taken.empty() && distribute(work.taken);
    if (!work.ready.empty()) step(work.ready);
    // The rate limit after a pass that pushed: changes close together are
    // taken in one pass.
    if (pushed) idleWait(std::chrono::milliseconds(5));
}

bool CActiveUploadDataThread::distribute(const std::vector<SUploadBlock>& taken) {
    std::vector<SUploadBlock> merged = mergeUploadBlocks(taken);
    std::vector<STcpClientContext> clients = m_env.clients ? m_env.clients() : std::vector<STcpClientContext>{};
    // With a null requester the rule keeps just the clients that take uploads at all. One that has
    // switched them off therefore counts as unregistered below, and its set is discarded.
    std::erase_if(clients, [](const STcpClientContext& c) { return !uploadGoesTo(c, nullptr); });
    // Runs parallel to merged: requesters[i] belongs to merged[i], and null means nobody is left
    // out.
    std::vector<std::shared_ptr<STcpClientContext>> requesters;
    for (SUploadBlock& block : merged) {
        requesters.push_back(requesterOfRoute(block.route, m_env));
        // Named again now if the requester is still there; the push is built
        // later, when the requester may be gone.
        if (requesters.back()) block.requesterObject = static_cast<uint32_t>(requesters.back()->object);
    }
    std::vector<RoutePtr> asking;
    bool pushed = false;
    {
        platform::LockGuard lock(m_mutex);
        // A route no longer registered (gone, or registered without uploads)
        // discards its set.
        for (auto& entry : m_routes) {
            const bool registered = std::any_of(clients.begin(), clients.end(), [&](const STcpClientContext& c) {
                return tcpRouteOf(c) == entry.first;
            });
            if (!registered) discardLocked(*entry.second);
        }
        for (const STcpClientContext& client : clients) {
            const SFrameRoute key = tcpRouteOf(client);
            RoutePtr& route = m_routes[key];
            // A route seen for the first time has a null pointer from operator[]. One marked gone
            // is replaced and not revived, since others may still hold the old object.
            if (!route || route->gone) {
                route = std::make_shared<SPushRoute>();
                route->route = key;
            }
            bool added = false;
            // Taken once per route before the loop, so that the boundary between older blocks and
            // those of this pass does not move as blocks are added.
            const size_t earlier = route->set.size();
            for (size_t i = 0; i < merged.size(); ++i) {
                if (!uploadGoesTo(client, requesters[i].get())) continue;
                if (route->set.add(merged[i], earlier)) m_coalesced.fetch_add(1);
                added = true;
            }
            pushed = pushed || added;
            // Only an Idle route asks. A Waiting or Ready one has its request out or answered, and
            // a Stepping one is seen to at the end of step(), so its new blocks go along without a
            // second request.
            if (added && route->state == SPushRoute::EState::Idle) {
                // Must come before askForRoom(): the answer may arrive during that call, and
                // roomSignal() accepts it only in the Waiting state.
                route->state = SPushRoute::EState::Waiting;
                asking.push_back(route);
            }
        }
    }
    for (const RoutePtr& route : asking) askForRoom(route);
    return pushed;
}

// Only marks the route, so callers can go on iterating over m_routes; waitForWork() erases it
// later. A second call does nothing, which keeps the count at one per set. Needs m_mutex held.
void CActiveUploadDataThread::discardLocked(SPushRoute& route) {
    if (route.gone) return;
    route.gone = true;
    m_anyGone = true;
    m_discarded.fetch_add(1);
}

namespace {

// A room request held by the router: fired once when the route has room;
// dropped uncalled when the route has gone, which its destructor reports.
struct SRoomToken {
    std::function<void(bool room)> signal;
    std::atomic<bool> fired{false};
    void fire() {
        // exchange() lets one caller through, so repeated or concurrent calls signal once.
        if (!fired.exchange(true)) signal(true);
    }
    ~SRoomToken() {
        if (!fired.load()) signal(false);
    }
};

}  // namespace

void CActiveUploadDataThread::askForRoom(const RoutePtr& route) {
    uint64_t generation = 0;
    {
        platform::LockGuard lock(m_mutex);
        // Each request gets a new number. If request 4 is answered after request 5 has gone out,
        // roomSignal() finds 4 unequal to 5 and ignores it.
        generation = ++route->generation;
    }
    // The last holder to let go of the token triggers the report. That can be this function as it
    // returns, which is another reason why m_mutex must not be held here.
    auto token = std::make_shared<SRoomToken>();
    // The weak pointer keeps a held request from prolonging the link's life. The lock order is the
    // link's mutex, then m_mutex in roomSignal(); taking them the other way round could deadlock.
    token->signal = [link = std::weak_ptr<SRoomLink>(m_link), key = route->route, generation](bool room) {
        const std::shared_ptr<SRoomLink> held = link.lock();
        if (!held) return;
        platform::LockGuard lock(held->mutex);
        if (held->owner != nullptr) held->owner->roomSignal(key, generation, room);
    };
    // Runs at once when the route has room now (on this thread, no lock
    // held); dropped, and so reported, when it has gone.
    handedFrameOutput(m_env.output).whenRouteHasRoom(route->route, [token] { token->fire(); });
}

void CActiveUploadDataThread::roomSignal(const SFrameRoute& key, uint64_t generation, bool room) {
    {
        platform::LockGuard lock(m_mutex);
        auto it = m_routes.find(key);
        if (it == m_routes.end()) return;
        SPushRoute& route = *it->second;
        // A dropped request discards the route without a look at state or generation; the
        // generation matters only when room is granted.
        if (!room) {
            discardLocked(route);
        } else if (route.state == SPushRoute::EState::Waiting && route.generation == generation && !route.gone) {
            route.state = SPushRoute::EState::Ready;
            m_ready.push_back(it->second);
        } else {
            return;
        }
    }
    // Wakes the thread in both cases: to step a route that is ready, or to erase one that has
    // gone.
    m_cv.notify_one();
}

// The upload thread blocks while the loop builds, so the two do not touch a route's frames at the
// same time and capturing by reference is sound. An upload of 20 frames with nothing else waiting
// leaves as 8, 8 and 4, with a new request for room before each further step.
void CActiveUploadDataThread::step(const std::vector<RoutePtr>& routes) {
    // Built on the loop, which owns the model; sent from here.
    const bool built = handedLoopDoor(m_env.loop).runAndWait([&] {
        for (const RoutePtr& route : routes) {
            if (!route->gone) buildStep(*route);
        }
    });
    if (!built) logging::warn("{}: the loop did not build {} steps", "CActiveUploadDataThread", routes.size());
    size_t sent = 0;
    std::vector<RoutePtr> asking;
    for (const RoutePtr& route : routes) {
        // gone is read again before each frame, so a route discarded in the middle of a step stops
        // there.
        for (size_t n = 0; n < kFramesPerStep && !route->built.empty() && !route->gone; ++n) {
            const UploadFrame& frame = route->built.front();
            auto wrapper = std::make_shared<_stFrameWrapper>(true);
            wrapper->setData(frame.data(), static_cast<int64_t>(frame.size()));
            // A connection closed meanwhile, or a new one at the same
            // address, is refused by the TCP sender.
            wrapper->route = route->route;
            wrapper->channelType = FrameChannelType_ATH_LAN;
            wrapper->debug = "send";
            handedFrameOutput(m_env.output).sendRawFrame(wrapper);
            // Removed last, because frame refers to this element.
            route->built.pop_front();
            ++sent;
        }
        // Taken only after the route's frames are out, so sending does not run under the mutex.
        platform::LockGuard lock(m_mutex);
        if (route->gone) continue;
        // Also true when nothing could be built, since the set or the upload under way is still
        // there; the route then asks again and the work is not lost.
        if (route->hasWork()) {
            route->state = SPushRoute::EState::Waiting;
            asking.push_back(route);
        } else {
            route->state = SPushRoute::EState::Idle;
        }
    }
    logging::debug("{}: send frame cnt={}", "upload", sent);
    for (const RoutePtr& route : asking) askForRoom(route);
    // Not built (the loop is going away): no hurry for the next try.
    if (!built) idleWait(std::chrono::milliseconds(5));
}

// Runs on the loop. Fills built up to kFramesPerStep, going on to the next block of the set when
// an upload ends early, so several short uploads can share a step.
void CActiveUploadDataThread::buildStep(SPushRoute& route) {
    while (route.built.size() < kFramesPerStep) {
        if (!route.sending) {
            if (route.set.empty()) return;
            // Out of the set from here on: the same block added while this one is being sent waits
            // in the set as a new upload.
            route.current = route.set.takeFront();
            route.sending = true;
            route.nextBlock = 0;
        }
        // Resolved again on each turn, so boards or groups removed since the last step are not
        // reached through old pointers. The stored requesterObject is used because the requester
        // may have left.
        const SUploadData data = makeUploadData(model(), route.current, route.current.requesterObject);
        CActiveUploadData upload(data, route.uploadNumber);
        // Asks only for what still fits: with 5 frames built, at most 3 more. nextBlock carries
        // the position over to the next step.
        CActiveUploadData::SStep step = upload.fillStep(data, route.nextBlock, kFramesPerStep - route.built.size());
        for (UploadFrame& frame : step.frames) route.built.push_back(std::move(frame));
        route.nextBlock = step.next;
        if (step.done) {
            route.sending = false;
            // Taken over only when the upload is done, so each step of one upload starts from the
            // same number and the next upload continues from the result.
            route.uploadNumber = upload.uploadNumber();
        }
    }
}
