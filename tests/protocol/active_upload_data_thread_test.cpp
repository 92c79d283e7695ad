// The upload thread in-process: recorded clients, an injected readiness
// flag, builds run in place of the loop, and the frames it sends recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <map>
#include <optional>
#include <thread>

#include "protocol/datablocks/datablocks_TestSupport.h"
#include "model/board/BoardPlug.h"
#include "model/output_group/OutputGroup.h"
#include "protocol/ActiveUploadDataThread.h"
#include "core/links/TcpHostServer.h"
#include "core/output/HostOutputThread.h"
#include "support/RunnerLoopDoor.h"
#include "support/FakeFrameOutput.h"
#include "support/FakeModelServices.h"
#include "support/Waits.h"

namespace {

bufferevent* fakeBev(uintptr_t n) { return reinterpret_cast<bufferevent*>(n * 0x100); }

STcpClientContext client(uintptr_t n, uint64_t serial, int32_t object, bool fromCurrent = false) {
    STcpClientContext c;
    c.bev = fakeBev(n);
    c.serial = serial;
    c.object = object;
    c.activeUploadData = true;
    c.bUploadDataFromCurrentObject = fromCurrent;
    return c;
}

SFrameRoute routeOf(const STcpClientContext& c) { return tcpRouteOf(c); }

struct Sent {
    bufferevent* bev;
    uint64_t serial;
    std::vector<uint8_t> bytes;
};

// Everything the thread reaches, recorded and controlled by the test: the
// model too, the case's own.
class Host {
public:
    testsupport::OwnModel own;
    std::atomic<bool> ready{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<STcpClientContext> clients;
    std::vector<Sent> sent;
    int builds = 0;
    testsupport::FakeFrameOutput output;  // what the thread sends
    // The loop: each build runs in place, counted.
    testsupport::RunnerLoopDoor loop{[this](const std::function<void()>& work) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++builds;
        }
        work();
        return true;
    }};

    Host() {
        output.onSendRaw = [this](const FrameWrapperPtr& frame) {
            Sent s{frame->route.connection, frame->route.serial,
                   std::vector<uint8_t>(frame->data, frame->data + frame->bufferSize)};
            EXPECT_EQ(frame->channelType, FrameChannelType_ATH_LAN);
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back(std::move(s));
            changed.notify_all();
        };
    }

    SUploadEnv env() {
        SUploadEnv e;
        e.model = &own.state;
        e.loop = &loop;
        e.output = &output;
        e.isReady = [this] { return ready.load(); };
        e.clients = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            return clients;
        };
        // As the TCP server names clients: buffer event and connection number.
        e.findClient = [this](const SFrameRoute& route) -> std::shared_ptr<STcpClientContext> {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& c : clients) {
                if (tcpRouteOf(c) == route) return std::make_shared<STcpClientContext>(c);
            }
            return nullptr;
        };
        return e;
    }

    // Waits (bounded) until a closing frame has gone out `uploads` times per
    // client given.
    bool waitClosingFrames(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return closing() >= count; });
    }
    size_t closingSent() {
        std::lock_guard<std::mutex> lock(mutex);
        return closing();
    }
    size_t closing() const {
        size_t n = 0;
        for (const Sent& s : sent) n += (s.bytes.size() == 32 && s.bytes[12] == 1) ? 1 : 0;
        return n;
    }
    std::vector<uint16_t> blockCodesTo(bufferevent* bev) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint16_t> codes;
        for (const Sent& s : sent) {
            if (s.bev == bev && s.bytes.size() >= 38 && le16(s.bytes, 22) == 0) codes.push_back(le16(s.bytes, 36));
        }
        return codes;
    }
    static uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return blocktest::le16(b, at); }
};

TEST(UploadSendRule, Table) {
    const STcpClientContext requester = client(1, 11, 5);
    struct Case {
        const char* name;
        STcpClientContext target;
        const STcpClientContext* requester;
        bool receives;
    };
    STcpClientContext dead = client(2, 12, 6);
    dead.alive = false;
    STcpClientContext noBev = client(3, 13, 6);
    noBev.bev = nullptr;
    STcpClientContext unregistered = client(4, 14, 6);
    unregistered.activeUploadData = false;
    const std::vector<Case> cases = {
        {"another object receives", client(5, 15, 6), &requester, true},
        {"the requester's object is skipped", client(6, 16, 5), &requester, false},
        {"unless it takes uploads from its own object", client(6, 16, 5, true), &requester, true},
        {"the requester itself is skipped", requester, &requester, false},
        {"the requester with the flag receives", client(1, 11, 5, true), &requester, true},
        {"a UDP or serial request goes to everyone", client(6, 16, 5), nullptr, true},
        {"a dead client never", dead, nullptr, false},
        {"a client without buffer event never", noBev, nullptr, false},
        {"a client not registered never", unregistered, nullptr, false},
    };
    for (const Case& c : cases) EXPECT_EQ(uploadGoesTo(c.target, c.requester), c.receives) << c.name;
}

TEST(UploadSendRule, TheRequesterIsMatchedOnBufferEventAndConnectionNumber) {
    Host host;
    host.clients = {client(1, 11, 5)};
    const SUploadEnv env = host.env();
    EXPECT_NE(requesterOfRoute(routeOf(client(1, 11, 5)), env), nullptr);
    // A later connection given the same buffer-event address.
    EXPECT_EQ(requesterOfRoute(routeOf(client(1, 99, 5)), env), nullptr);
    EXPECT_EQ(requesterOfRoute(SFrameRoute{}, env), nullptr);
}

TEST(UploadThread, BeforeReadyOnlyTheProgressBlockGoesOutAndDropsWhatCameBefore) {
    Host host;
    host.clients = {client(1, 11, 5)};
    CActiveUploadDataThread thread(host.env());
    thread.start();
    thread.requestUpload({.codes = {0x0061, 0x0062}});
    thread.requestUpload({.codes = {kStartupProgressBlock}});
    ASSERT_TRUE(host.waitClosingFrames(1));
    EXPECT_EQ(host.blockCodesTo(fakeBev(1)), (std::vector<uint16_t>{kStartupProgressBlock}));
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        ASSERT_EQ(host.sent.size(), 2u);
        EXPECT_EQ(host.sent[0].bytes.size(), 52u);
        EXPECT_EQ(host.sent[0].serial, 11u);
    }
    // A block after the progress block keeps the whole queue waiting. Both
    // are queued in one push, so the thread cannot take the first alone.
    thread.requestUpload({.codes = {kStartupProgressBlock, 0x0061}});
    EXPECT_EQ(thread.queuedBlocks(), 2u);
    host.ready = true;
    thread.notifyReadinessChanged();
    ASSERT_TRUE(host.waitClosingFrames(3));
    EXPECT_EQ(host.blockCodesTo(fakeBev(1)), (std::vector<uint16_t>{kStartupProgressBlock, kStartupProgressBlock, 0x0061}));
    thread.stop();
}

TEST(UploadThread, UploadNumbersClimbByOnePerUploadAndGoToEveryAdmittedClient) {
    Host host;
    host.ready = true;
    const STcpClientContext requester = client(1, 11, 5);
    host.clients = {requester, client(2, 12, 5), client(3, 13, 6), client(4, 14, 5, true)};
    CActiveUploadDataThread thread(host.env());
    thread.start();
    thread.requestUpload({.codes = {0x0061, 0x0062}, .reply = {.route = routeOf(requester), .requestId = 0x4321}});
    ASSERT_TRUE(host.waitClosingFrames(4));
    thread.stop();
    EXPECT_TRUE(host.blockCodesTo(fakeBev(1)).empty());
    EXPECT_TRUE(host.blockCodesTo(fakeBev(2)).empty());
    EXPECT_EQ(host.blockCodesTo(fakeBev(3)), (std::vector<uint16_t>{0x0061, 0x0062}));
    EXPECT_EQ(host.blockCodesTo(fakeBev(4)), (std::vector<uint16_t>{0x0061, 0x0062}));
    std::lock_guard<std::mutex> lock(host.mutex);
    std::vector<uint16_t> numbers;
    for (const Sent& s : host.sent) {
        if (s.bev != fakeBev(3)) continue;
        EXPECT_EQ(s.bytes[8], 5);  // the requester's object
        EXPECT_EQ(blocktest::le16(s.bytes, 13), 0x4321);
        if (s.bytes[12] == 1) numbers.push_back(blocktest::le16(s.bytes, 10));
    }
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[1], static_cast<uint16_t>(numbers[0] + 1));
}

TEST(UploadThread, AClosedOnlyClientCostsNothing) {
    Host host;
    host.ready = true;
    STcpClientContext gone = client(1, 11, 5);
    gone.alive = false;
    host.clients = {gone};
    CActiveUploadDataThread thread(host.env());
    thread.start();
    thread.requestUpload({.codes = {0x0061}});
    // The pass takes the block; nothing is built or sent.
    (void)testsupport::waitUntil([&] { return thread.queuedBlocks() == 0; });
    thread.stop();
    EXPECT_EQ(thread.queuedBlocks(), 0u);
    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_EQ(host.builds, 0);
    EXPECT_TRUE(host.sent.empty());
}

TEST(UploadThread, WhileNotReadyAndWithoutChangesItDoesNotWakeUp) {
    Host host;
    CActiveUploadDataThread thread(host.env());
    thread.start();
    thread.requestUpload({.codes = {0x0061}});  // waits for readiness
    thread.stop();
    // Woken by the push and by stop; never by a timeout.
    EXPECT_LE(thread.wakeUps(), 2u);
    EXPECT_LE(thread.passes(), 1u);
}

// The model's upload requests go to the thread as the running service's do.
class UploadingModel : public testsupport::FakeModelServices {
public:
    explicit UploadingModel(CActiveUploadDataThread& thread) : m_thread(thread) {}
    void requestUpload(const SUploadRequest& request) override { m_thread.requestUpload(request); }

private:
    CActiveUploadDataThread& m_thread;
};

TEST(UploadThread, AfterAnInputBoardPlugTheHostsGetEachGroupsLayers) {
    Host host;
    host.clients = {client(1, 11, 5)};
    carryOutModelEffects(unwiredModelServiceDefaults(), host.own.state.clearOutputGroups());
    COutputGroup* group = host.own.state.addOutputGroup(2, 0, 0);
    ASSERT_NE(group, nullptr);
    group->layers().ensureMinLayerCount();
    const size_t layers = group->layers().getLayers().size();
    ASSERT_GT(layers, 0u);
    CActiveUploadDataThread thread(host.env());
    thread.start();
    {
        UploadingModel model(thread);
        carryOutModelEffects(model, dealBoardPlugChanges(host.own.state, 1, 0, 0, 1, 0));
    }
    // Everything queued before the gate opens goes out in one pass.
    host.ready = true;
    thread.notifyReadinessChanged();
    const auto layerBlock = [&host]() -> std::optional<std::vector<uint8_t>> {
        for (const Sent& s : host.sent) {
            if (s.bytes.size() > 64 && Host::le16(s.bytes, 22) == 0 && Host::le16(s.bytes, 36) == 0x0036) return s.bytes;
        }
        return std::nullopt;
    };
    std::optional<std::vector<uint8_t>> block;
    {
        std::unique_lock<std::mutex> lock(host.mutex);
        ASSERT_TRUE(host.changed.wait_for(lock, std::chrono::seconds(10), [&] { return (block = layerBlock()).has_value(); }));
    }
    thread.stop();
    carryOutModelEffects(unwiredModelServiceDefaults(), host.own.state.clearOutputGroups());
    // The 0x0036 block as built: every layer of the group, each entry naming it.
    EXPECT_EQ(blocktest::le32(*block, 32 + 20), layers);
    EXPECT_EQ((*block)[32 + 32], 2);
}

// ---- push sets ----

// The router's send side as the running service has it: answers wait per
// route and every route shares CHostOutputThread::kAnswersTotalLimit (past it
// an answer is refused); a route has room for a producer's next step while
// no more than CTcpHostServer::kRoomAnswers of its answers wait. deliver()
// plays the output thread and the hosts reading: one answer per route in
// turn, then the steps of the routes that have room again.
class SharedBoundOutput : public CUnwiredFrameOutput {
public:
    using Frames = std::vector<std::vector<uint8_t>>;

    void sendRawFrame(const FrameWrapperPtr& frame) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_total >= CHostOutputThread::kAnswersTotalLimit) {
            ++m_refused;
            return;
        }
        ++m_total;
        m_waiting[frame->route].emplace_back(frame->data, frame->data + frame->bufferSize);
    }
    bool whenRouteHasRoom(const SFrameRoute& route, std::function<void()> then) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_waiting[route].size() > CTcpHostServer::kRoomAnswers) {
                m_held[route].push_back(std::move(then));
                return true;
            }
        }
        then();
        return true;
    }
    // Answers delivered in this round.
    size_t deliver() {
        std::vector<std::function<void()>> steps;
        size_t delivered = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto& [route, waiting] : m_waiting) {
                if (waiting.empty()) continue;
                m_delivered[route].push_back(std::move(waiting.front()));
                waiting.pop_front();
                --m_total;
                ++delivered;
                auto held = m_held.find(route);
                if (held == m_held.end() || waiting.size() > CTcpHostServer::kRoomAnswers) continue;
                for (auto& step : held->second) steps.push_back(std::move(step));
                m_held.erase(held);
            }
        }
        for (auto& step : steps) step();
        return delivered;
    }
    size_t waitingTotal() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_total;
    }
    size_t refused() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_refused;
    }
    size_t routesHeld() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held.size();
    }
    Frames delivered(const SFrameRoute& route) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delivered[route];
    }

private:
    std::mutex m_mutex;
    std::map<SFrameRoute, std::deque<std::vector<uint8_t>>> m_waiting;
    std::map<SFrameRoute, std::vector<std::function<void()>>> m_held;
    std::map<SFrameRoute, Frames> m_delivered;
    size_t m_total = 0;
    size_t m_refused = 0;
};

// What a frame is, without the bytes a clock or a sensor moves: its
// length, its header after the checksum (requester, upload number, last
// flag, request id, block total, frame count and index) and its block code.
std::vector<uint8_t> frameShape(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> shape(frame.begin(), frame.begin() + std::min<size_t>(frame.size(), 38));
    shape[7] = 0;
    shape.push_back(static_cast<uint8_t>(frame.size() >> 8));
    return shape;
}

// The frames an upload of everything is, built once in place, numbered from 0.
SharedBoundOutput::Frames framesOfUploadAll(CDeviceSimulatorHelper& model, uint16_t requestId) {
    SUploadBlock all = batchBlock(EUploadBatch_All, requestId);
    all.allOutputGroups = 1;
    all.allBoards = 1;
    SharedBoundOutput::Frames frames;
    uint16_t number = 0;
    for (const SUploadBlock& block : mergeUploadBlocks({all})) {
        const SUploadData data = makeUploadData(model, block, 0);
        CActiveUploadData upload(data, number);
        for (UploadFrame& frame : upload.fillFrames(data)) frames.push_back(std::move(frame));
        number = upload.uploadNumber();
    }
    return frames;
}

TEST(UploadPushSets, AnUploadOfEverythingReachesEveryRegisteredRouteWholeWithoutFillingTheSharedBound) {
    Host host;
    host.ready = true;
    carryOutModelEffects(unwiredModelServiceDefaults(), host.own.state.clearOutputGroups());
    ASSERT_NE(host.own.state.addOutputGroup(2, 0, 0), nullptr);
    const SharedBoundOutput::Frames expected = framesOfUploadAll(host.own.state, 0x0068);
    ASSERT_GT(expected.size(), CTcpHostServer::kRoomAnswers + CActiveUploadDataThread::kFramesPerStep);
    // Enough registered hosts that the upload to all of them at once would
    // pass the bound every host shares (40 at least, as with a dozen control
    // clients and their tools open).
    const size_t routes = std::max<size_t>(40, CHostOutputThread::kAnswersTotalLimit / expected.size() + 1);
    ASSERT_LE(routes, CTcpHostServer::kClientLimit);
    for (size_t i = 0; i < routes; ++i) host.clients.push_back(client(10 + i, 10 + i, 1));
    const STcpClientContext bystander = client(1, 1, 255);  // not registered for uploads
    SharedBoundOutput output;
    SUploadEnv env = host.env();
    env.output = &output;
    CActiveUploadDataThread thread(env);
    thread.start();
    // A working-mode change that uploads everything, asked by a host that is
    // not registered.
    thread.requestUpload({.kind = EUploadKind::All, .reply = {.route = routeOf(bystander), .requestId = 0x0068}});

    // No host reads yet: every route holds its steps at its room, and the
    // shared bound keeps room for the bystander's answer.
    ASSERT_TRUE(testsupport::waitUntil([&] { return output.routesHeld() == routes; }));
    EXPECT_EQ(output.refused(), 0u);
    EXPECT_LE(output.waitingTotal(), routes * (CTcpHostServer::kRoomAnswers + CActiveUploadDataThread::kFramesPerStep));
    EXPECT_EQ(thread.pushRoutes(), routes);
    auto answer = std::make_shared<_stFrameWrapper>(true);
    const std::vector<uint8_t> read(40, 0xF1);
    answer->setData(read.data(), static_cast<int64_t>(read.size()));
    answer->route = routeOf(bystander);
    output.sendRawFrame(answer);  // the read's answer, through the same send side
    EXPECT_EQ(output.refused(), 0u) << "the bystander's read is answered while pushes are pending";

    // The hosts read: each gets every frame, in the order of one build.
    const auto complete = [&] {
        for (const STcpClientContext& c : host.clients) {
            if (output.delivered(routeOf(c)).size() < expected.size()) return false;
        }
        return true;
    };
    // Forty routes of a few hundred frames each take long on a loaded
    // machine: waited for while frames keep arriving.
    size_t deliveredInAll = 0;
    ASSERT_TRUE(testsupport::waitWhileMoving(
        [&] {
            while (const size_t n = output.deliver()) deliveredInAll += n;
            return complete();
        },
        [&] { return deliveredInAll; }));
    thread.stop();
    EXPECT_EQ(output.refused(), 0u);
    EXPECT_EQ(output.delivered(routeOf(bystander)).size(), 1u);
    for (const STcpClientContext& c : host.clients) {
        const SharedBoundOutput::Frames got = output.delivered(routeOf(c));
        ASSERT_EQ(got.size(), expected.size()) << "route " << c.serial;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(frameShape(got[i]), frameShape(expected[i])) << "route " << c.serial << " frame " << i;
        }
    }
    EXPECT_EQ(thread.pendingBlocks(), 0u);
    carryOutModelEffects(unwiredModelServiceDefaults(), host.own.state.clearOutputGroups());
}

TEST(UploadPushSets, AChangeToABlockAlreadyWaitingReplacesIt) {
    Host host;
    host.ready = true;
    host.clients = {client(1, 11, 5)};
    host.output.holdRouteSteps = true;  // the host does not read yet
    CActiveUploadDataThread thread(host.env());
    thread.start();
    // One pass each.
    thread.requestUpload({.codes = {0x0061}, .reply = {.requestId = 1}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return thread.pendingBlocks() == 1; }));
    thread.requestUpload({.codes = {0x0062}, .reply = {.requestId = 2}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return thread.pendingBlocks() == 2; }));
    thread.requestUpload({.codes = {0x0061}, .reply = {.requestId = 3}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return thread.coalescedBlocks() == 1; }));
    thread.requestUpload({.codes = {0x0061, 0x0062}, .reply = {.requestId = 4}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return thread.coalescedBlocks() == 3; }));
    // Within one pass the merge decides: one block for two ids is two uploads.
    thread.pushUploadBlocks({codeBlock(0x0063, 5), codeBlock(0x0063, 6)});
    ASSERT_TRUE(testsupport::waitUntil([&] { return thread.pendingBlocks() == 4; }));
    EXPECT_EQ(thread.coalescedBlocks(), 3u);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        host.output.releaseRouteSteps();
        return host.closingSent() >= 4;
    }));
    thread.stop();
    // Each block once, where it first changed, with the newest change's id.
    EXPECT_EQ(host.blockCodesTo(fakeBev(1)), (std::vector<uint16_t>{0x0061, 0x0062, 0x0063, 0x0063}));
    std::lock_guard<std::mutex> lock(host.mutex);
    ASSERT_EQ(host.sent.size(), 8u);
    const std::vector<uint16_t> ids = {4, 4, 4, 4, 5, 5, 6, 6};
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(blocktest::le16(host.sent[i].bytes, 13), ids[i]) << i;
}

TEST(UploadPushSets, PastItsCapASetBecomesOneUploadOfEverythingAndKeepsWhatThatDoesNotCover) {
    CPushSet set;
    SUploadBlock progress = codeBlock(0x008A, 7);  // a work kind's progress: not in the upload of everything
    progress.workStatusKind = 2;
    set.add(progress);
    for (uint32_t id = 0; set.collapses() == 0; ++id) {
        SUploadBlock picture = codeBlock(0x0BB1, 8);
        picture.ids = {id};
        set.add(picture);
        ASSERT_LE(set.size(), CPushSet::kCap + 1);
    }
    std::vector<uint32_t> kinds;
    for (const SUploadBlock& b : set.blocks()) kinds.push_back(b.bProtocolBlock ? b.aProtocolBlock : b.batchDataBlock);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{EUploadBatch_Boards, EUploadBatch_Device, EUploadBatch_OutputGroupList,
                                            EUploadBatch_OutputGroupContent, EUploadBatch_PresetScenes, 0x008A}));
    EXPECT_EQ(set.blocks().front().requestId, 8);  // the newest change answers for it
    EXPECT_EQ(set.blocks().back().workStatusKind, 2u);
}

TEST(UploadPushSets, ARouteThatGoesAwayDiscardsItsSet) {
    Host host;
    host.ready = true;
    const STcpClientContext leaving = client(1, 11, 5);
    const STcpClientContext staying = client(2, 12, 6);
    const STcpClientContext unregistering = client(3, 13, 7);
    host.clients = {leaving, staying, unregistering};
    host.output.holdRouteSteps = true;
    CActiveUploadDataThread thread(host.env());
    thread.start();
    thread.requestUpload({.codes = {0x0061, 0x0062}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return host.output.heldRouteSteps() == 3; }));
    EXPECT_EQ(thread.pendingBlocks(), 6u);
    // The TCP server drops a leaving client's held steps uncalled.
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.clients.erase(host.clients.begin());
        host.clients.back().activeUploadData = false;  // registers again, without uploads
    }
    EXPECT_EQ(host.output.dropRouteSteps(routeOf(leaving)), 1u);
    ASSERT_TRUE(testsupport::waitUntil([&] { return thread.discardedSets() == 1; }));
    EXPECT_EQ(thread.pendingBlocks(), 4u);
    // The next pass finds the third route no longer taking uploads.
    thread.requestUpload({.codes = {0x0063}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return thread.discardedSets() == 2; }));
    EXPECT_EQ(thread.pushRoutes(), 1u);
    EXPECT_EQ(thread.pendingBlocks(), 3u);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        host.output.releaseRouteSteps();
        return thread.pendingBlocks() == 0 && host.closingSent() >= 3;
    }));
    thread.stop();
    EXPECT_TRUE(host.blockCodesTo(fakeBev(1)).empty());
    EXPECT_EQ(host.blockCodesTo(fakeBev(2)), (std::vector<uint16_t>{0x0061, 0x0062, 0x0063}));
    EXPECT_TRUE(host.blockCodesTo(fakeBev(3)).empty());
}

}  // namespace
