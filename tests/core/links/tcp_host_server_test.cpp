// The TCP host server on a real event loop over loopback: heartbeat echo,
// cutting, bad lengths, the partial-frame limit, liveness, the client limit,
// answers to clients and the output high-water mark.

#include <gtest/gtest.h>

#include <event2/bufferevent.h>
#include <event2/event.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

#include "core/loop/EventThreads.h"
#include "core/loop/LoopTaskQueue.h"
#include "core/links/TcpHostServer.h"
#include "core/threads/WorkBoundary.h"
#include "core/workers/JobOrigin.h"
#include "support/ServiceFixture.h"
#include "support/AdmissionAdversary.h"
#include "support/HostClient.h"
#include "support/HostFrameBuilder.h"
#include "support/LogCapture.h"
#include "support/Waits.h"

using testsupport::HostClient;

namespace {

const std::vector<uint8_t> kHeartbeat = {0x99, 0x99, 0x00, 0x08, 0, 0, 0, 0};

std::vector<uint8_t> frameOfLength(size_t length, uint8_t fill = 0x11) {
    std::vector<uint8_t> f(length, fill);
    f[0] = 0x17;
    f[1] = 0x00;
    f[3] = static_cast<uint8_t>(length & 0xFF);
    f[4] = static_cast<uint8_t>((length >> 8) & 0xFF);
    return f;
}

class TcpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureLibeventThreading();
        m_base = event_base_new();
        ASSERT_NE(m_base, nullptr);
        m_server = std::make_unique<CTcpHostServer>(
            m_base, m_numbers,
            [this](const FrameWrapperPtr& frame) {
                // A handler whose allocation fails on frames of this fill.
                if (m_failFill != 0 && frame->bufferSize > 20 && frame->data[20] == m_failFill)
                    workboundary::failAllocation();
                // As the output manager does for every answer it queues.
                if (m_answerEveryFrame) m_server->noteAnswerQueued(frame->route);
                // As the worker pool does for a job queued for the frame.
                joborigin::Ticket ticket = m_jobEveryFrame ? joborigin::issue(1) : nullptr;
                std::lock_guard<std::mutex> lock(m_mutex);
                if (ticket) m_tickets.push_back(std::move(ticket));
                m_frames.push_back(frame);
                m_cv.notify_all();
            },
            [this](std::function<void()> work) { return m_tasks.post(std::move(work)); });
    }

    void start(std::chrono::milliseconds heartbeat = std::chrono::seconds(10)) {
        m_server->setHeartbeatInterval(heartbeat);
        ASSERT_TRUE(m_server->createTcpServer(39000));
        m_loop = std::thread([this] {
            m_tasks.attach(m_base, std::this_thread::get_id());
            event_base_loop(m_base, EVLOOP_NO_EXIT_ON_EMPTY);
        });
        // The loop is running once posted work runs.
        while (!m_tasks.postAndWait([] {})) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void TearDown() override {
        if (m_loop.joinable()) {
            m_tasks.postAndWait([this] {
                m_server->shutdown();
                event_base_loopbreak(m_base);
            });
            m_loop.join();
        }
        m_tasks.detach();
        m_server.reset();
        event_base_loop(m_base, EVLOOP_NONBLOCK);  // deferred client callbacks let go of their clients
        event_base_free(m_base);
    }

    // The server's clock stands still until the test moves it; each read
    // asks it once, which tells a test that its bytes have been read.
    void useManualClock() {
        const auto base = CTcpHostServer::Clock::now();
        m_server->setClock(SteadyClock([this, base] {
            ++m_clockReads;
            return base + std::chrono::milliseconds(m_elapsedMs.load());
        }));
    }

    // True once the server has read since the clock showed `readsBefore`.
    bool waitRead(int readsBefore) {
        return testsupport::waitUntil([&] { return m_clockReads.load() > readsBefore; });
    }

    bool waitFrames(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_frames.size() >= n; });
    }
    size_t frameCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }
    FrameWrapperPtr frameAt(size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.at(i);
    }
    bool waitClients(size_t n) {
        return testsupport::waitUntil([&] { return m_server->clientCount() == n; });
    }
    // Connections from sources of their own, perSource from each.
    void connectSpread(std::vector<std::unique_ptr<HostClient>>& clients, size_t count,
                       size_t perSource = CTcpHostServer::kClientsPerSource) {
        for (size_t i = 0; i < count; ++i) {
            const auto source = static_cast<unsigned>(i / perSource);
            clients.push_back(std::make_unique<HostClient>(testsupport::loopbackSource(source)));
            connect(*clients.back());
        }
    }
    void connect(HostClient& client) {
        const size_t before = m_server->clientCount();
        ASSERT_TRUE(client.connectTcp(m_server->boundPort()));
        ASSERT_TRUE(waitClients(before + 1));
    }
    // Frames routed so far from this address (network byte order).
    size_t routedFrom(uint32_t address) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(m_frames.begin(), m_frames.end(), [address](const FrameWrapperPtr& f) {
            return f->sourceAddress == address;
        }));
    }
    // The adversary against the client table: a bystander holding
    // `bystanders` connections, in use, against addresses holding one each
    // and newcomers while the attackers keep theirs busier.
    void runAdversary(testsupport::adversary::ESide side, size_t bystanders);
    // An answer to the route of a received frame.
    FrameWrapperPtr answerTo(const FrameWrapperPtr& request, std::vector<uint8_t> bytes) {
        auto answer = std::make_shared<_stFrameWrapper>(true);
        answer->setData(bytes.data(), static_cast<int64_t>(bytes.size()));
        answer->route = request->route;
        answer->channelType = FrameChannelType_HTA_LAN;
        return answer;
    }

    event_base* m_base = nullptr;
    CLoopTaskQueue m_tasks;
    CConnectionNumbers m_numbers;
    std::unique_ptr<CTcpHostServer> m_server;
    std::thread m_loop;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<FrameWrapperPtr> m_frames;
    std::atomic<int64_t> m_elapsedMs{0};
    std::atomic<int> m_clockReads{0};
    std::atomic<bool> m_answerEveryFrame{false};
    std::atomic<bool> m_jobEveryFrame{false};
    std::atomic<uint8_t> m_failFill{0};
    std::vector<joborigin::Ticket> m_tickets;  // under m_mutex
};

}  // namespace

TEST_F(TcpServerTest, HeartbeatAnsweredAndFramesAfterItRouted) {
    start();
    HostClient client;
    connect(client);
    std::vector<uint8_t> bytes = kHeartbeat;
    bytes[4] = 0x55;  // the answer is fixed, whatever the heartbeat carried
    const auto f1 = frameOfLength(16);
    const auto f2 = frameOfLength(40, 0x22);
    bytes.insert(bytes.end(), f1.begin(), f1.end());
    bytes.insert(bytes.end(), f2.begin(), f2.end());
    ASSERT_TRUE(client.send(bytes));
    EXPECT_EQ(client.read(8), kHeartbeat);
    ASSERT_TRUE(waitFrames(2));
    EXPECT_EQ(frameAt(0)->bufferSize, 16);
    EXPECT_EQ(frameAt(1)->bufferSize, 40);
    EXPECT_EQ(frameAt(1)->channelType, FrameChannelType_HTA_LAN);
    EXPECT_EQ(frameAt(1)->data[20], 0x22);
    EXPECT_TRUE(client.read(1, 100).empty());  // nothing but the heartbeat answer
}

// A frame whose handler runs out of memory is dropped alone, counted with a
// line: the frames after it on the same connection and the next read are
// handled, and the loop goes on.
TEST_F(TcpServerTest, AFrameWhoseHandlerRunsOutOfMemoryIsDroppedAloneAndCounted) {
    start();
    m_failFill = 0x66;
    testsupport::LogCapture log;
    const workboundary::SCounts before = workboundary::counts();
    HostClient client;
    connect(client);
    std::vector<uint8_t> bytes = frameOfLength(24, 0x11);
    const auto failing = frameOfLength(32, 0x66);
    const auto after = frameOfLength(40, 0x22);
    bytes.insert(bytes.end(), failing.begin(), failing.end());
    bytes.insert(bytes.end(), after.begin(), after.end());
    ASSERT_TRUE(client.send(bytes));
    ASSERT_TRUE(waitFrames(2));
    EXPECT_EQ(frameAt(0)->bufferSize, 24);
    EXPECT_EQ(frameAt(1)->bufferSize, 40);
    EXPECT_EQ(workboundary::counts().outOfMemory, before.outOfMemory + 1);
    EXPECT_TRUE(log.contains("TCP frame failed: out of memory"));
    // The connection and the loop still serve.
    ASSERT_TRUE(client.send(frameOfLength(16, 0x33)));
    ASSERT_TRUE(waitFrames(3));
    EXPECT_EQ(frameAt(2)->bufferSize, 16);
    EXPECT_EQ(m_server->clientCount(), 1u);
}

TEST_F(TcpServerTest, BadLengthsEmptyTheBufferAndTheConnectionStays) {
    useManualClock();
    start();
    HostClient client;
    connect(client);
    for (size_t bad : {15u, 16385u}) {
        auto bytes = frameOfLength(20);
        bytes[3] = static_cast<uint8_t>(bad & 0xFF);
        bytes[4] = static_cast<uint8_t>(bad >> 8);
        const int readsBefore = m_clockReads.load();
        ASSERT_TRUE(client.send(bytes));
        // Bytes already held when the bad length is seen go with it; the
        // heartbeat follows on its own once they have been read.
        ASSERT_TRUE(waitRead(readsBefore));
        ASSERT_TRUE(client.send(kHeartbeat));
        EXPECT_EQ(client.read(8), kHeartbeat) << bad;
    }
    ASSERT_TRUE(client.send(frameOfLength(16)));
    ASSERT_TRUE(waitFrames(1));
    EXPECT_EQ(frameCount(), 1u);
}

TEST_F(TcpServerTest, PartialFrameOlderThanTheLimitIsDropped) {
    testsupport::LogCapture log;
    useManualClock();
    start();
    HostClient client;
    connect(client);
    const int readsBefore = m_clockReads.load();
    const auto frame = frameOfLength(40);
    ASSERT_TRUE(client.send(std::vector<uint8_t>(frame.begin(), frame.begin() + 20)));
    ASSERT_TRUE(waitRead(readsBefore));
    m_elapsedMs = 1100;
    // What follows is read as the start of a new frame: a whole 16-byte
    // frame, which would only have completed nothing had the part stayed.
    ASSERT_TRUE(client.send(frameOfLength(16)));
    ASSERT_TRUE(waitFrames(1));
    EXPECT_EQ(frameAt(0)->bufferSize, 16);
    EXPECT_TRUE(log.contains("tcpReadCallBack tcp rcv overtime: "));
}

// Frames held for the loop's next turn are whole: however late that turn
// comes, none is dropped as a stale partial frame.
TEST_F(TcpServerTest, FramesHeldForTheNextTurnAreNotDroppedHoweverLateItComes) {
    testsupport::LogCapture log;
    // Every read of the server's clock finds it past the partial-frame limit.
    const auto base = CTcpHostServer::Clock::now();
    m_server->setClock(SteadyClock([this, base] { return base + ++m_clockReads * kTcpPartialFrameLimit * 2; }));
    start();
    HostClient client;
    connect(client);
    std::vector<uint8_t> heartbeats;
    for (size_t i = 0; i < 3 * CTcpHostServer::kFramesPerTurn; ++i) {
        heartbeats.insert(heartbeats.end(), kHeartbeat.begin(), kHeartbeat.end());
    }
    ASSERT_TRUE(client.send(heartbeats));
    EXPECT_EQ(client.read(heartbeats.size()), heartbeats);
    EXPECT_FALSE(log.contains("tcp rcv overtime"));
}

TEST_F(TcpServerTest, SilentClientDiesAndIsClosedOnItsHeartbeatTick) {
    start(std::chrono::milliseconds(300));
    HostClient silent;
    connect(silent);
    HostClient talker;
    connect(talker);
    // The talker keeps itself alive; the silent one expires and is closed
    // by its own tick, with no accept or send to trigger it.
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        ASSERT_TRUE(talker.send(kHeartbeat));
        ASSERT_EQ(talker.read(8), kHeartbeat);
        closed = silent.waitClosed(20);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(waitClients(1));
    ASSERT_TRUE(talker.send(kHeartbeat));
    EXPECT_EQ(talker.read(8), kHeartbeat);
}

TEST_F(TcpServerTest, ClientsThatDropTheirConnectionsAreReleasedAtOnce) {
    start();
    // Each gone before the next comes: none may keep its descriptor
    // waiting for an accept or a send.
    for (size_t i = 0; i < 8; ++i) {
        HostClient client;
        connect(client);
        client.close();
        ASSERT_TRUE(waitClients(0)) << i;
    }
}

TEST_F(TcpServerTest, OutOfDescriptorsTheListenerRestsAndLogsOnce) {
    testsupport::LogCapture log;
    start();
    ASSERT_TRUE(m_tasks.postAndWait([this] {
        m_server->acceptFailed(EMFILE);
        m_server->acceptFailed(EMFILE);  // while resting: nothing more
    }));
    EXPECT_EQ(m_server->acceptPauses(), 1u);
    EXPECT_EQ(log.count("tcp-life accept failed: "), 1u);
    // A host that comes meanwhile is taken once the listener rests no more.
    HostClient client;
    ASSERT_TRUE(client.connectTcp(m_server->boundPort()));
    ASSERT_TRUE(waitClients(1));
    EXPECT_FALSE(m_server->acceptPaused());
    ASSERT_TRUE(client.send(kHeartbeat));
    EXPECT_EQ(client.read(8), kHeartbeat);
}

// With the table full, hosts waiting in the backlog are accepted on the
// reserve descriptor and closed at once: they hear the refusal instead of
// waking the listener again and again.
TEST_F(TcpServerTest, OutOfDescriptorsWaitingHostsAreRefusedOnTheReserve) {
    start();
    HostClient waiting;
    ASSERT_TRUE(m_tasks.postAndWait([&] {
        // Connected while the loop is busy here: the host waits in the backlog.
        ASSERT_TRUE(waiting.connectTcp(m_server->boundPort()));
        m_server->acceptFailed(EMFILE);
    }));
    EXPECT_TRUE(waiting.waitClosed());
    EXPECT_EQ(m_server->refusedConnections(), 1u);
    EXPECT_EQ(m_server->clientCount(), 0u);
}

// A connection accepted with fewer free descriptors than the headroom is
// closed at once (one line a second at most), so that no host can take the
// descriptors the rest of the service needs; once there is room again the
// next host is served.
TEST_F(TcpServerTest, AConnectionWithoutDescriptorHeadroomIsClosedAtOnce) {
    testsupport::LogCapture log;
    std::atomic<int> limit{0};
    m_server->setDescriptorLimit([&limit] { return limit.load(); });
    useManualClock();  // the refusals fall in one second
    start();
    for (int i = 0; i < 3; ++i) {
        HostClient refused;
        ASSERT_TRUE(refused.connectTcp(m_server->boundPort()));
        EXPECT_TRUE(refused.waitClosed()) << i;
    }
    EXPECT_EQ(m_server->refusedConnections(), 3u);
    EXPECT_EQ(m_server->clientCount(), 0u);
    EXPECT_EQ(log.count("tcp-life descriptors short: connection from 127.0.0.1:"), 1u);
    limit = std::numeric_limits<int>::max();
    HostClient next;
    connect(next);
    ASSERT_TRUE(next.send(kHeartbeat));
    EXPECT_EQ(next.read(8), kHeartbeat);
}

TEST_F(TcpServerTest, ABufferThatCannotBeMadeClosesThatConnectionOnly) {
    std::atomic<int> made{0};
    m_server->setBufferEventFactory([&made](event_base* base, int fd) -> bufferevent* {
        if (made.fetch_add(1) == 0) return nullptr;
        return CTcpHostServer::newClientEvent(base, fd);
    });
    start();
    HostClient refused;
    ASSERT_TRUE(refused.connectTcp(m_server->boundPort()));
    EXPECT_TRUE(refused.waitClosed());
    HostClient next;
    connect(next);
    ASSERT_TRUE(next.send(kHeartbeat));
    EXPECT_EQ(next.read(8), kHeartbeat);
}

TEST_F(TcpServerTest, ConnectionsBeyondTheClientLimitAreRefusedAtOnceWithOneLine) {
    testsupport::LogCapture log;
    useManualClock();  // one window of the line budget
    start();
    std::vector<std::unique_ptr<HostClient>> clients;
    // One at a time (the listen backlog is short), sixteen sources holding
    // sixteen each, within their share.
    constexpr size_t kEach = 16;
    connectSpread(clients, CTcpHostServer::kClientLimit, kEach);
    constexpr size_t kBeyond = 20;
    for (size_t i = 0; i < kBeyond; ++i) {
        // A source holding as many as any other: no one gives way to it.
        HostClient refused(testsupport::loopbackSource(0));
        ASSERT_TRUE(refused.connectTcp(m_server->boundPort()));
        EXPECT_TRUE(refused.waitClosed()) << i;
    }
    EXPECT_EQ(m_server->limitRefusals(), kBeyond);
    EXPECT_EQ(m_server->sourceRefusals(), 0u);
    EXPECT_EQ(m_server->evictions(), 0u);
    EXPECT_EQ(m_server->clientCount(), CTcpHostServer::kClientLimit);
    EXPECT_EQ(log.count("The connection has reached the upper limit"), 1u);
    // Those held are served as before.
    ASSERT_TRUE(clients.back()->send(kHeartbeat));
    EXPECT_EQ(clients.back()->read(8), kHeartbeat);
}

// Eight addresses holding their 32 each fill the table: a newcomer still
// gets in, and each comes at the cost of the largest holder's idlest
// connection not kept, never one of those in use and held longest.
TEST_F(TcpServerTest, EightAddressesHoldingEveryConnectionGiveWayToNewcomersIdlestFirst) {
    testsupport::LogCapture log;
    start();
    std::vector<std::unique_ptr<HostClient>> clients;
    connectSpread(clients, CTcpHostServer::kClientLimit);
    // Every held connection but one sends a frame: that one is the idlest.
    constexpr size_t kIdle = 37;  // of the second address
    for (size_t i = 0; i < clients.size(); ++i) {
        if (i != kIdle) {
            ASSERT_TRUE(clients[i]->send(frameOfLength(16))) << i;
        }
    }
    ASSERT_TRUE(waitFrames(clients.size() - 1));
    HostClient newcomer("127.0.0.9");
    ASSERT_TRUE(newcomer.connectTcp(m_server->boundPort()));
    ASSERT_TRUE(newcomer.send(kHeartbeat));
    EXPECT_EQ(newcomer.read(8), kHeartbeat);
    EXPECT_TRUE(clients[kIdle]->waitClosed());
    EXPECT_EQ(m_server->evictions(), 1u);
    EXPECT_EQ(m_server->limitRefusals(), 0u);
    uint32_t newcomerAddress = 0;
    uint32_t idleAddress = 0;
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.9", &newcomerAddress), 1);
    ASSERT_EQ(inet_pton(AF_INET, testsupport::loopbackSource(1).c_str(), &idleAddress), 1);
    EXPECT_EQ(m_server->clientsFrom(newcomerAddress), 1u);
    EXPECT_EQ(m_server->clientsFrom(idleAddress), CTcpHostServer::kClientsPerSource - 1);
    EXPECT_EQ(m_server->clientCount(), CTcpHostServer::kClientLimit);
    EXPECT_EQ(log.count("closed to make room"), 1u);
    // More newcomers from addresses of their own: each gets in, the
    // addresses holding the most give way in turn, of the connections not
    // kept: the half held longest and in use (the first four addresses')
    // keep their place.
    std::vector<std::unique_ptr<HostClient>> more;
    for (unsigned i = 0; i < 16; ++i) {
        more.push_back(std::make_unique<HostClient>("127.0.0." + std::to_string(10 + i)));
        ASSERT_TRUE(more.back()->connectTcp(m_server->boundPort()));
        ASSERT_TRUE(more.back()->send(kHeartbeat));
        EXPECT_EQ(more.back()->read(8), kHeartbeat) << i;
    }
    EXPECT_EQ(m_server->evictions(), 17u);
    EXPECT_EQ(m_server->limitRefusals(), 0u);
    for (unsigned source = 0; source < 8; ++source) {
        uint32_t address = 0;
        ASSERT_EQ(inet_pton(AF_INET, testsupport::loopbackSource(source).c_str(), &address), 1);
        const size_t expected = source == 1 ? CTcpHostServer::kClientsPerSource - 1
                                : source < 4 ? CTcpHostServer::kClientsPerSource
                                             : CTcpHostServer::kClientsPerSource - 4;
        EXPECT_EQ(m_server->clientsFrom(address), expected) << source;
    }
}

namespace adv = testsupport::adversary;

void TcpServerTest::runAdversary(adv::ESide side, size_t bystanders) {
    struct STableUnderAttack : adv::ITable {
        TcpServerTest* test = nullptr;
        size_t count = 0;
        std::vector<std::unique_ptr<HostClient>> bystanders;
        size_t bystanderFrames = 0;
        std::map<uint32_t, std::unique_ptr<HostClient>> attackers;
        std::map<uint32_t, size_t> attackerFrames;
        void useBystander() {
            for (auto& b : bystanders) {
                if (b->send(frameOfLength(16))) ++bystanderFrames;
            }
            ASSERT_TRUE(testsupport::waitUntil([&] { return test->routedFrom(adv::bystander()) == bystanderFrames; }));
        }
        void bystanderTakes() override {
            for (size_t i = 0; i < count; ++i) {
                bystanders.push_back(std::make_unique<HostClient>(adv::dotted(adv::bystander())));
                test->connect(*bystanders.back());
            }
            useBystander();
        }
        void bystanderUses() override { useBystander(); }
        void attackerTakes(uint32_t source) override {
            auto client = std::make_unique<HostClient>(adv::dotted(source));
            ASSERT_TRUE(client->connectTcp(test->m_server->boundPort()));
            ASSERT_TRUE(client->send(frameOfLength(16)));
            attackerFrames[source] = 1;
            attackers[source] = std::move(client);
            ASSERT_TRUE(testsupport::waitUntil([&] { return test->routedFrom(source) == 1; }));
        }
        void attackersUse() override {
            for (auto it = attackers.begin(); it != attackers.end();) {
                if (test->m_server->clientsFrom(it->first) == 0) {
                    it = attackers.erase(it);  // closed to make room
                    continue;
                }
                ASSERT_TRUE(it->second->send(frameOfLength(16)));
                ++attackerFrames[it->first];
                ++it;
            }
            ASSERT_TRUE(testsupport::waitUntil([&] {
                for (const auto& [source, client] : attackers) {
                    if (test->routedFrom(source) < attackerFrames[source]) return false;
                }
                return true;
            }));
        }
    } table;
    table.test = this;
    table.count = bystanders;
    adv::SPlan plan;
    plan.side = side;
    plan.bystanderFirst = true;
    plan.fill = CTcpHostServer::kClientLimit - bystanders;
    plan.rounds = 4;
    plan.perRound = 16;  // 64 newcomers
    adv::run(table, plan);
    table.useBystander();
    EXPECT_EQ(m_server->clientsFrom(adv::bystander()), bystanders);
    EXPECT_EQ(m_server->evictions(), plan.rounds * plan.perRound);
    EXPECT_EQ(m_server->limitRefusals(), 0u);
    EXPECT_EQ(routedFrom(adv::bystander()), table.bystanderFrames);
    EXPECT_EQ(table.bystanderFrames, bystanders * (plan.rounds + 2));
}

// Addresses holding one connection each, sorting before and after a
// bystander in use, and newcomers while they keep theirs busier than the
// bystander's (registered or not makes no difference): the bystander's
// connection is never closed, every frame of it is routed.
// Eviction alone is asked here: the liveness limit lies out of reach (a
// loaded machine's churn can take longer than the bystander's 10 s).
constexpr std::chrono::hours kLivenessOutOfReach{1};

TEST_F(TcpServerTest, ForgedChurnAgainstABystanderHoldingOneNeverClosesIt) {
    start(kLivenessOutOfReach);
    for (const adv::ESide side : {adv::ESide::Before, adv::ESide::After}) {
        SCOPED_TRACE(adv::sideName(side));
        runAdversary(side, 1);
        // A fresh server for the other side.
        TearDown();
        SetUp();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.clear();
        }
        start(kLivenessOutOfReach);
    }
}

// Sixty-four addresses against a host holding four connections in use:
// the host keeps all four.
TEST_F(TcpServerTest, ForgedChurnAgainstABystanderHoldingFourNeverClosesOne) {
    start(kLivenessOutOfReach);
    runAdversary(adv::ESide::Before, 4);
}

// A connection evicted while frames it sent wait unread (its reading paused
// for its answers), read from its socket before the pause and written into
// the socket after it: every frame it wrote is routed before it closes.
TEST_F(TcpServerTest, AnEvictedConnectionsReceivedFramesAreRoutedBeforeItCloses) {
    useManualClock();
    m_answerEveryFrame = true;  // answers wait, never sent
    start();
    std::vector<std::unique_ptr<HostClient>> held;
    constexpr size_t kKept = CTcpHostServer::kClientLimit / 2;
    for (unsigned i = 0; i < kKept; ++i) {
        held.push_back(std::make_unique<HostClient>(testsupport::loopbackSource(i)));
        connect(*held.back());
    }
    m_elapsedMs = 1000;
    HostClient victim("127.0.0.5");
    connect(victim);
    constexpr size_t kSent = 100;
    std::vector<uint8_t> burst;
    for (size_t i = 0; i < kSent; ++i) {
        const std::vector<uint8_t> f = frameOfLength(16);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(victim.send(burst));
    ASSERT_TRUE(waitFrames(CTcpHostServer::kAnswersWaitingLimit + 1));
    m_elapsedMs = 2000;
    for (auto& c : held) ASSERT_TRUE(c->send(frameOfLength(16)));
    for (unsigned i = kKept; held.size() < CTcpHostServer::kClientLimit - 1; ++i) {
        held.push_back(std::make_unique<HostClient>(testsupport::loopbackSource(i)));
        connect(*held.back());
        ASSERT_TRUE(held.back()->send(frameOfLength(16)));
    }
    ASSERT_TRUE(waitFrames(CTcpHostServer::kAnswersWaitingLimit + 1 + CTcpHostServer::kClientLimit - 1));
    uint32_t victimAddress = 0;
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.5", &victimAddress), 1);
    ASSERT_EQ(routedFrom(victimAddress), CTcpHostServer::kAnswersWaitingLimit + 1);  // the rest wait unread
    // Written while its reading is paused: these wait in the socket, taken
    // by TCP (acknowledged) and never read.
    constexpr size_t kLate = 20;
    std::vector<uint8_t> late;
    for (size_t i = 0; i < kLate; ++i) {
        const std::vector<uint8_t> f = frameOfLength(16);
        late.insert(late.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(victim.send(late));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        int unacknowledged = -1;
        return ::ioctl(victim.fd(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    }));
    HostClient newcomer("127.0.0.9");
    ASSERT_TRUE(newcomer.connectTcp(m_server->boundPort()));
    ASSERT_TRUE(newcomer.send(kHeartbeat));
    EXPECT_EQ(newcomer.read(8), kHeartbeat);
    EXPECT_TRUE(victim.waitClosed());
    EXPECT_EQ(m_server->evictions(), 1u);
    EXPECT_EQ(routedFrom(victimAddress), kSent + kLate);
}

// Eight connections of one address pipelining share one turn of the loop:
// a bystander's frames wait behind no more of theirs than one connection's.
TEST_F(TcpServerTest, ConnectionsOfOneAddressShareOneTurnOfTheLoop) {
    start();
    constexpr size_t kBusy = 8;
    constexpr size_t kEach = 16;
    std::vector<std::unique_ptr<HostClient>> busy;
    for (size_t i = 0; i < kBusy; ++i) {
        busy.push_back(std::make_unique<HostClient>("127.0.0.2"));
        connect(*busy.back());
    }
    HostClient bystander("127.0.0.3");
    connect(bystander);
    // The loop holds still while every frame is sent, so that one turn finds them all.
    std::mutex gateMutex;
    std::condition_variable gate;
    bool open = false;
    bool held = false;
    m_tasks.post([&] {
        std::unique_lock<std::mutex> lock(gateMutex);
        held = true;
        gate.notify_all();
        gate.wait(lock, [&] { return open; });
    });
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
    }
    std::vector<uint8_t> burst;
    for (size_t i = 0; i < kEach; ++i) {
        const auto frame = frameOfLength(16);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    for (auto& client : busy) ASSERT_TRUE(client->send(burst));
    ASSERT_TRUE(bystander.send(burst));
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gate.notify_all();
    ASSERT_TRUE(waitFrames((kBusy + 1) * kEach));
    uint32_t bystanderAddress = 0;
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.3", &bystanderAddress), 1);
    size_t busyBefore = 0;
    size_t bystanders = 0;
    for (size_t i = 0; i < frameCount() && bystanders < kEach; ++i) {
        if (frameAt(i)->sourceAddress == bystanderAddress) {
            ++bystanders;
        } else {
            ++busyBefore;
        }
    }
    EXPECT_EQ(bystanders, kEach);
    // Two turns of the bystander's (8 frames each) against two of the
    // address's: 8 frames a turn shared by its connections.
    EXPECT_LE(busyBefore, 2 * CTcpHostServer::kFramesPerTurn);
}

TEST_F(TcpServerTest, OneAddressPastItsShareIsRefusedAndTheOthersStillComeIn) {
    testsupport::LogCapture log;
    useManualClock();  // one window of the line budget
    start();
    const std::string flooder = "127.0.0.2";
    std::vector<std::unique_ptr<HostClient>> held;
    for (size_t i = 0; i < CTcpHostServer::kClientsPerSource; ++i) {
        held.push_back(std::make_unique<HostClient>(flooder));
        connect(*held.back());
    }
    constexpr size_t kBeyond = 10;
    for (size_t i = 0; i < kBeyond; ++i) {
        HostClient refused(flooder);
        ASSERT_TRUE(refused.connectTcp(m_server->boundPort()));
        EXPECT_TRUE(refused.waitClosed()) << i;
    }
    uint32_t flooderAddress = 0;
    ASSERT_EQ(inet_pton(AF_INET, flooder.c_str(), &flooderAddress), 1);
    EXPECT_EQ(m_server->sourceRefusals(), kBeyond);
    EXPECT_EQ(m_server->limitRefusals(), 0u);
    EXPECT_EQ(m_server->clientsFrom(flooderAddress), CTcpHostServer::kClientsPerSource);
    EXPECT_EQ(log.count("connections from that address held"), 1u);
    // Another address comes in and is served, every time; so are those held.
    std::vector<std::unique_ptr<HostClient>> others;
    for (int i = 0; i < 10; ++i) {
        others.push_back(std::make_unique<HostClient>("127.0.0.3"));
        connect(*others.back());
        ASSERT_TRUE(others.back()->send(kHeartbeat));
        EXPECT_EQ(others.back()->read(8), kHeartbeat) << i;
    }
    ASSERT_TRUE(held.back()->send(kHeartbeat));
    EXPECT_EQ(held.back()->read(8), kHeartbeat);
    // Its frames carry the address their shares are counted by.
    ASSERT_TRUE(held.back()->send(frameOfLength(16)));
    ASSERT_TRUE(waitFrames(1));
    EXPECT_EQ(frameAt(0)->sourceAddress, flooderAddress);
    // A held connection that goes gives its address room for one more.
    held.front()->close();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return m_server->clientsFrom(flooderAddress) == CTcpHostServer::kClientsPerSource - 1; }));
    HostClient again(flooder);
    connect(again);
    EXPECT_EQ(m_server->sourceRefusals(), kBeyond);
}

TEST_F(TcpServerTest, AnswersGoToTheirClientAndQueriesSeeRegistrations) {
    testsupport::LogCapture log;
    start();
    HostClient a;
    connect(a);
    HostClient b;
    connect(b);
    ASSERT_TRUE(b.send(frameOfLength(16)));
    ASSERT_TRUE(waitFrames(1));
    const FrameWrapperPtr request = frameAt(0);
    m_server->sendDataToHost(answerTo(request, {1, 2, 3}));
    EXPECT_EQ(b.read(3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(a.read(1, 100).empty());

    const SFrameRoute& route = request->route;
    bufferevent* bev = route.connection;
    EXPECT_EQ(m_server->findBevByCommunicationObject(7), nullptr);
    EXPECT_TRUE(m_server->routeOfCommunicationObject(7).empty());
    m_server->setCommunicationObject(route, 7, true, false);
    EXPECT_TRUE(m_server->isCommunicationObject(route, 7));
    EXPECT_EQ(m_server->findBevByCommunicationObject(7), bev);
    EXPECT_EQ(m_server->routeOfCommunicationObject(7), route);
    EXPECT_EQ(m_server->uploadObjectRoute(), route);
    ASSERT_NE(m_server->clientOfRoute(route), nullptr);
    EXPECT_TRUE(m_server->isLocalConnection(route));  // the test's host connects over loopback
    ASSERT_NE(m_server->findUploadObjectContext(), nullptr);
    const auto uploads = m_server->getActiveUploadClients();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].bev, bev);
    EXPECT_EQ(uploads[0].ip, "127.0.0.1");

    // Once the client is gone it is released on its event, and an answer
    // for it is dropped with a log line; a flood of them writes one line
    // and counts the rest into the next.
    b.close();
    EXPECT_TRUE(waitClients(1));
    EXPECT_EQ(m_server->findBevByCommunicationObject(7), nullptr);
    EXPECT_EQ(m_server->findUploadObjectContext(), nullptr);
    EXPECT_TRUE(m_server->uploadObjectRoute().empty());
    EXPECT_EQ(m_server->clientOfRoute(route), nullptr);
    for (int i = 0; i < 1000; ++i) m_server->sendDataToHost(answerTo(request, {5}));
    EXPECT_EQ(m_server->goneRouteAnswers(), 1000u);
    EXPECT_LE(log.count("tcp-life sendDataToHost interfaceInfo not valid"), 3u);
    EXPECT_GE(log.count("tcp-life sendDataToHost interfaceInfo not valid"), 1u);
}

TEST_F(TcpServerTest, AnAnswerForAnEarlierConnectionNeverReachesALaterOne) {
    start();
    HostClient a;
    connect(a);
    ASSERT_TRUE(a.send(frameOfLength(16)));
    ASSERT_TRUE(waitFrames(1));
    const FrameWrapperPtr request = frameAt(0);

    // The same buffer event with another connection's number: as if the
    // address had been reused by a client that connected later.
    FrameWrapperPtr stale = answerTo(request, {9});
    stale->route.serial ^= 0x5A;
    m_server->sendDataToHost(stale);
    EXPECT_TRUE(a.read(1, 100).empty());

    // A route without a number still names whoever holds the buffer event.
    FrameWrapperPtr plain = answerTo(request, {7});
    plain->route.serial = 0;
    m_server->sendDataToHost(plain);
    m_server->sendDataToHost(answerTo(request, {8}));
    EXPECT_EQ(a.read(2), (std::vector<uint8_t>{7, 8}));
}

// A route kept for a client that has closed (by a job, an upload, the
// cascade) names nobody once a later client holds its buffer event's address:
// every operation on routes refuses it, while the later client's own route
// works. The address reuse is made by hand (the allocator decides it).
TEST_F(TcpServerTest, ARouteToAClosedClientReachesNoLaterClientAtItsAddress) {
    start();
    SFrameRoute closed;
    {
        HostClient early;
        connect(early);
        ASSERT_TRUE(early.send(frameOfLength(16)));
        ASSERT_TRUE(waitFrames(1));
        closed = frameAt(0)->route;
        early.close();
        ASSERT_TRUE(waitClients(0));
    }
    HostClient later;
    connect(later);
    ASSERT_TRUE(later.send(frameOfLength(16)));
    ASSERT_TRUE(waitFrames(2));
    const SFrameRoute live = frameAt(1)->route;
    ASSERT_NE(live.serial, closed.serial);
    SFrameRoute stale = live;
    stale.serial = closed.serial;

    m_server->setCommunicationObject(live, 7, true, false);
    m_server->setCommunicationObject(stale, 9, false, false);  // refused: the later client stays 7
    EXPECT_TRUE(m_server->isCommunicationObject(live, 7));
    EXPECT_FALSE(m_server->isCommunicationObject(stale, 7));
    EXPECT_EQ(m_server->routeOfCommunicationObject(7), live);
    EXPECT_NE(m_server->clientOfRoute(live), nullptr);
    EXPECT_EQ(m_server->clientOfRoute(stale), nullptr);
    EXPECT_EQ(m_server->clientOfRoute(closed), nullptr);
    EXPECT_TRUE(m_server->acceptsAnswer(live));
    EXPECT_FALSE(m_server->acceptsAnswer(stale));
    EXPECT_TRUE(m_server->isLocalConnection(live));
    EXPECT_FALSE(m_server->isLocalConnection(stale));
    int steps = 0;
    EXPECT_FALSE(m_server->whenRouteHasRoom(stale, [&steps] { ++steps; }));
    EXPECT_EQ(steps, 0);

    const uint64_t goneBefore = m_server->goneRouteAnswers();
    auto answerOn = [](const SFrameRoute& route, uint8_t byte) {
        auto answer = std::make_shared<_stFrameWrapper>(true);
        answer->setData(&byte, 1);
        answer->route = route;
        answer->channelType = FrameChannelType_ATH_LAN;
        return answer;
    };
    m_server->sendDataToHost(answerOn(stale, 1));
    m_server->sendDataToHost(answerOn(closed, 2));
    m_server->sendDataToHost(answerOn(live, 3));
    EXPECT_EQ(later.read(1), (std::vector<uint8_t>{3}));
    EXPECT_TRUE(later.read(1, 100).empty());
    EXPECT_EQ(m_server->goneRouteAnswers(), goneBefore + 2);
}

TEST_F(TcpServerTest, ClientThatStopsReadingIsClosedAtTheHighWaterMark) {
    start();
    HostClient lazy;
    connect(lazy);
    ASSERT_TRUE(lazy.send(frameOfLength(16)));
    ASSERT_TRUE(waitFrames(1));
    const FrameWrapperPtr request = frameAt(0);
    const std::vector<uint8_t> big(16384, 0x33);
    for (size_t sent = 0; sent < 3 * CTcpHostServer::kOutputHighWater && m_server->clientCount() > 0;
         sent += big.size()) {
        m_server->sendDataToHost(answerTo(request, big));
    }
    EXPECT_TRUE(waitClients(0));
}

TEST_F(TcpServerTest, HeartbeatsOfAClientThatNeverReadsStopItsReadingUntilItReadsAndNoneIsLost) {
    testsupport::LogCapture log;
    // The server's socket gets a send buffer of fixed size: left to the
    // kernel it grows to megabytes, and the server's own unsent bound comes
    // only after half a million heartbeats (60,000 loop turns, minutes of a
    // loaded sanitizer build).
    m_server->setBufferEventFactory([](event_base* base, int fd) {
        const int serverSendBuffer = 131072;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &serverSendBuffer, sizeof(serverSendBuffer));
        return CTcpHostServer::newClientEvent(base, fd);
    });
    start();
    // A small send buffer: the kernel holds little of what is sent. The
    // receive buffer stays the kernel's own: set small, the answers queued in
    // it (counted by their segments' memory, and these segments are small)
    // pass it, and the kernel then drops all that arrives, the server's
    // acknowledgements too, so the client's sending waits on retransmissions
    // backed off for a minute and more while the server has read it all.
    HostClient lazy;
    ASSERT_TRUE(lazy.connectTcp(m_server->boundPort()));
    ASSERT_TRUE(waitClients(1));
    int small = 16384;
    setsockopt(lazy.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    std::vector<uint8_t> burst;
    for (int i = 0; i < 8192; ++i) burst.insert(burst.end(), kHeartbeat.begin(), kHeartbeat.end());
    // Heartbeats only, never a read, until the server stopped reading for
    // its unsent answers and the sockets' buffers are full.
    size_t sent = 0;
    int blocked = 0;
    // About 65,000 heartbeats (the sockets' buffers, then the unsent bound),
    // at a few frames a loop turn, each batch of answers a hand-over between
    // the loop and the output thread: a sanitizer build sharing two cores
    // with other suites took more than a minute, so it has four.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (std::chrono::steady_clock::now() < end) {
        const size_t at = sent % burst.size();
        const ssize_t n = ::send(lazy.fd(), burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            blocked = 0;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (log.contains("unsent full: reading paused") && ++blocked > 100) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            FAIL() << "closed by the server after " << sent << " bytes";
        }
    }
    ASSERT_TRUE(log.contains("unsent full: reading paused")) << sent << " " << log.count("reading paused") << " "
                                                             << log.count("overtime") << " " << log.count("heartbeat package");
    EXPECT_EQ(m_server->highWaterCloses(), 0u);
    EXPECT_EQ(m_server->clientCount(), 1u);
    // Reading its answers, it is read again: every heartbeat is answered,
    // the one cut short once its last bytes follow.
    const size_t whole = sent - sent % kHeartbeat.size();
    std::vector<uint8_t> answers = lazy.read(whole, 30000);
    ASSERT_EQ(answers.size(), whole) << log.count("reading paused") << " " << log.count("overtime") << " "
                                     << log.count("heartbeat package");
    if (whole != sent) {
        ASSERT_TRUE(lazy.send(std::vector<uint8_t>(kHeartbeat.begin() + static_cast<long>(sent - whole), kHeartbeat.end())));
        const std::vector<uint8_t> last = lazy.read(kHeartbeat.size());
        answers.insert(answers.end(), last.begin(), last.end());
    }
    for (size_t i = 0; i < answers.size(); i += kHeartbeat.size()) {
        ASSERT_TRUE(std::equal(kHeartbeat.begin(), kHeartbeat.end(), answers.begin() + static_cast<long>(i))) << i;
    }
}

// The server stopping a client's reading does not make it silent: past its
// interval, a paused client whose heartbeats wait unread stays (and has them
// all answered once it is read again); one that sent nothing since goes.
TEST_F(TcpServerTest, APausedClientWhoseHeartbeatsWaitUnreadOutlivesItsInterval) {
    m_answerEveryFrame = true;
    useManualClock();
    start(std::chrono::milliseconds(100));
    HostClient beating;
    connect(beating);
    HostClient silent;
    connect(silent);
    // One frame past the answers-waiting limit: neither is read further.
    constexpr size_t kPausing = CTcpHostServer::kAnswersWaitingLimit + 1;
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < kPausing; ++i) {
        const auto f = frameOfLength(16);
        frames.insert(frames.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(beating.send(frames));
    ASSERT_TRUE(waitFrames(kPausing));
    ASSERT_TRUE(silent.send(frames));
    ASSERT_TRUE(waitFrames(2 * kPausing));
    std::vector<uint8_t> heartbeats;
    for (int i = 0; i < 3; ++i) heartbeats.insert(heartbeats.end(), kHeartbeat.begin(), kHeartbeat.end());
    ASSERT_TRUE(beating.send(heartbeats));
    ASSERT_TRUE(m_tasks.postAndWait([] {}));
    m_elapsedMs = 1000;
    // The silent one's tick reads the clock once and closes it; every later
    // read is a tick of the beating one.
    const int readsBefore = m_clockReads.load();
    EXPECT_TRUE(silent.waitClosed());
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_clockReads.load() >= readsBefore + 2; }));
    ASSERT_TRUE(m_tasks.postAndWait([] {}));
    ASSERT_TRUE(m_tasks.postAndWait([] {}));
    EXPECT_EQ(m_server->clientCount(), 1u);
    for (size_t i = 0; i < kPausing; ++i) m_server->sendDataToHost(answerTo(frameAt(i), {0x5A}));
    const std::vector<uint8_t> answers = beating.read(kPausing + heartbeats.size());
    ASSERT_EQ(answers.size(), kPausing + heartbeats.size());
    // Read again once enough answers left, its heartbeats' answers fall among the rest.
    std::vector<uint8_t> echoed;
    for (const uint8_t byte : answers) {
        if (byte != 0x5A) echoed.push_back(byte);
    }
    EXPECT_EQ(echoed, heartbeats);
}

TEST_F(TcpServerTest, ClientWithTooManyJobsQueuedIsNotReadUntilOneEnds) {
    m_jobEveryFrame = true;
    start();
    HostClient host;
    connect(host);
    constexpr size_t kFrames = 12;
    std::vector<uint8_t> all;
    for (size_t i = 0; i < kFrames; ++i) {
        const auto f = frameOfLength(16, static_cast<uint8_t>(i));
        all.insert(all.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(host.send(all));
    ASSERT_TRUE(waitFrames(CTcpHostServer::kJobsPendingLimit));
    // Nothing more is read while its jobs wait: a heartbeat sent after them
    // is not answered either.
    ASSERT_TRUE(host.send(kHeartbeat));
    EXPECT_TRUE(host.read(8, 200).empty());
    EXPECT_EQ(frameCount(), CTcpHostServer::kJobsPendingLimit);
    EXPECT_EQ(m_server->jobsPending(frameAt(0)->route), CTcpHostServer::kJobsPendingLimit);
    // Jobs ending let it be read again, until every frame has come.
    for (int spins = 0; frameCount() < kFrames && spins < 5000; ++spins) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tickets.clear();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(frameCount(), kFrames);
    for (size_t i = 0; i < kFrames; ++i) EXPECT_EQ(frameAt(i)->data[5], static_cast<uint8_t>(i));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tickets.clear();
    }
    EXPECT_EQ(host.read(8), kHeartbeat);
}

TEST_F(TcpServerTest, AProducerStepWaitsForRoomOnItsRouteAndIsDroppedWithItsClient) {
    m_answerEveryFrame = true;
    start();
    HostClient host;
    connect(host);
    std::vector<uint8_t> all;
    for (size_t i = 0; i < CTcpHostServer::kRoomAnswers + 4; ++i) {
        const auto f = frameOfLength(16);
        all.insert(all.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(host.send(all));
    ASSERT_TRUE(waitFrames(CTcpHostServer::kRoomAnswers + 4));
    // More answers wait than a step may find: the step waits.
    std::atomic<int> steps{0};
    ASSERT_TRUE(m_server->whenRouteHasRoom(frameAt(0)->route, [&steps] { ++steps; }));
    EXPECT_EQ(steps.load(), 0);
    for (size_t i = 0; i < 4; ++i) m_server->sendDataToHost(answerTo(frameAt(i), {0x5A}));
    EXPECT_EQ(steps.load(), 1);
    // Room now: at once.
    ASSERT_TRUE(m_server->whenRouteHasRoom(frameAt(0)->route, [&steps] { ++steps; }));
    EXPECT_EQ(steps.load(), 2);
    // A step held when the client goes is dropped uncalled, and a gone
    // route takes none.
    for (size_t i = 0; i < 4; ++i) m_server->noteAnswerQueued(frameAt(0)->route);
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    ASSERT_TRUE(m_server->whenRouteHasRoom(frameAt(0)->route, [held, &steps] { ++steps; }));
    held.reset();
    EXPECT_FALSE(watch.expired());
    host.close();
    ASSERT_TRUE(waitClients(0));
    // The client goes from the table first, and is freed on the loop after.
    EXPECT_TRUE(testsupport::waitUntil([&watch] { return watch.expired(); }));
    EXPECT_EQ(steps.load(), 2);
    EXPECT_FALSE(m_server->whenRouteHasRoom(frameAt(0)->route, [&steps] { ++steps; }));
    EXPECT_EQ(steps.load(), 2);
}

TEST_F(TcpServerTest, PipeliningClientIsNotReadWhileItsAnswersWaitAndLosesNothing) {
    testsupport::LogCapture log;
    m_answerEveryFrame = true;
    start();
    HostClient host;
    connect(host);
    constexpr size_t kFrames = 2000;
    std::vector<uint8_t> all;
    for (size_t i = 0; i < kFrames; ++i) {
        auto f = frameOfLength(16, static_cast<uint8_t>(i));
        f[12] = static_cast<uint8_t>(i >> 8);
        all.insert(all.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(host.send(all));
    // Read up to the limit, then paused.
    ASSERT_TRUE(waitFrames(CTcpHostServer::kAnswersWaitingLimit + 1));
    (void)testsupport::waitUntil([&] { return log.contains("reading paused"); });
    ASSERT_TRUE(log.contains("reading paused"));
    const size_t whenPaused = frameCount();
    EXPECT_EQ(whenPaused, CTcpHostServer::kAnswersWaitingLimit + 1);
    EXPECT_LT(whenPaused, kFrames);
    EXPECT_EQ(m_server->answersWaiting(frameAt(0)->route), whenPaused);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(frameCount(), whenPaused);  // nothing read while they wait

    // Answering drains the wait; reading resumes and every frame arrives, in order.
    size_t answered = 0;
    for (int spins = 0; answered < kFrames && spins < 20000; ++spins) {
        const size_t routed = frameCount();
        if (answered == routed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        for (; answered < routed; ++answered) m_server->sendDataToHost(answerTo(frameAt(answered), {0x5A}));
    }
    ASSERT_EQ(frameCount(), kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        ASSERT_EQ(frameAt(i)->data[5], static_cast<uint8_t>(i)) << i;
        ASSERT_EQ(frameAt(i)->data[12], static_cast<uint8_t>(i >> 8)) << i;
    }
    EXPECT_EQ(host.read(kFrames).size(), kFrames);
    EXPECT_EQ(m_server->answersWaiting(frameAt(0)->route), 0u);
}
