// The HTTP server's connections admitted as every table hosts share: many
// addresses each holding one connection, sorting before and after a
// bystander that keeps its kept-alive connection in use, cannot take it;
// a connection that gives way with a request begun is answered 503, never
// dropped unseen. What is asserted are counts and outcomes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/CommManager.h"
#include "monitor/MonitorManager.h"
#include "support/AdmissionAdversary.h"
#include "support/HostClient.h"
#include "support/HttpClient.h"
#include "support/Waits.h"

namespace httpadmission {

namespace adv = testsupport::adversary;

// The monitoring routes served on a free port.
class AdmissionHttp {
public:
    explicit AdmissionHttp(const SHttpServerLimits& limits) {
        comm.httpServer()->setLimits(limits);
        HttpRouteMap gets;
        monitor.getHttpGetInterfaces(gets);
        for (auto& [path, handler] : gets) comm.addHttpRoute(0, path, handler);
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = testsupport::freeTcpPort();
            comm.startHttp(port);
            (void)testsupport::waitUntil([&] { return comm.httpServer()->isListening(); }, 5000);
            if (comm.httpServer()->isListening()) break;
        }
    }
    ~AdmissionHttp() { comm.stopHttp(); }

    SHttpConnectionCounts counts() const { return comm.httpServer()->connectionCounts(); }

    MonitorManager monitor;
    CommManager comm;
    int port = 0;
};

constexpr const char* kCpuAnswer = R"({"ret":0,"message":"success","data":{"cpuRate":0.0}})";

// Asks the CPU route on a kept-alive connection: whether it was answered whole.
bool askCpu(testsupport::HostClient& client) {
    const std::string ask = "GET /monitor/device/cpu HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!client.send(std::vector<uint8_t>(ask.begin(), ask.end()))) return false;
    std::string answer;
    while (answer.find(kCpuAnswer) == std::string::npos) {
        const std::vector<uint8_t> more = client.readOnce(testsupport::kEventWaitMs);
        if (more.empty()) return false;
        answer.append(more.begin(), more.end());
    }
    return answer.rfind("HTTP/1.1 200", 0) == 0;
}

// The table under attack: connections to the server, the bystander's in use.
class ConnectionsUnderAttack final : public adv::ITable {
public:
    explicit ConnectionsUnderAttack(AdmissionHttp& http) : m_http(http) {}

    void bystanderTakes() override {
        bystander = std::make_unique<testsupport::HostClient>(adv::dotted(adv::bystander()));
        if (bystander->connectTcp(m_http.port)) answered += askCpu(*bystander) ? 1 : 0;
    }
    void bystanderUses() override {
        answered += askCpu(*bystander) ? 1 : 0;
        settle();
    }
    // A silent connection from a fresh address, held once the poller took it in.
    void attackerTakes(uint32_t source) override {
        const SHttpConnectionCounts before = m_http.counts();
        attackers.push_back(std::make_unique<testsupport::HostClient>(adv::dotted(source)));
        if (!attackers.back()->connectTcp(m_http.port)) return;
        (void)testsupport::waitUntil([&] {
            const SHttpConnectionCounts now = m_http.counts();
            return now.held > before.held || now.evicted > before.evicted ||
                   now.connectionsRefused > before.connectionsRefused;
        });
    }
    // Every attacker still held asks too: the bystander is the idlest of all.
    void attackersUse() override {
        for (auto& attacker : attackers) {
            if (!attacker->waitClosed(0)) attackerAnswers += askCpu(*attacker) ? 1 : 0;
        }
        settle();
    }

    std::unique_ptr<testsupport::HostClient> bystander;
    std::vector<std::unique_ptr<testsupport::HostClient>> attackers;
    int answered = 0;
    int attackerAnswers = 0;

private:
    // A client has its answer before the worker gives the connection back;
    // until then it is being served and never gives way, so a newcomer
    // then finds nothing to take on a loaded machine. Wait for every
    // worker to be done.
    void settle() {
        (void)testsupport::waitUntil([&] { return m_http.counts().busyWorkers == 0; });
    }

    AdmissionHttp& m_http;
};

}  // namespace httpadmission

using namespace httpadmission;

// A bystander's kept-alive connection, held the longest and in use, among
// addresses each holding one connection (the table full), with newcomers
// from fresh addresses sorting before or after it each round and the
// attackers' connections more recently used than its own. Before, a
// newcomer closed the connection held longest in the poller's order:
// the bystander's, every round. Now it is kept, every request on it is
// answered, and each newcomer takes the place of an attacker's.
TEST(HttpAdmission, ManyAddressesEachHoldingOneNeverTakeABystandersConnection) {
    for (const adv::ESide side : {adv::ESide::Before, adv::ESide::After}) {
        SCOPED_TRACE(adv::sideName(side));
        SHttpServerLimits limits;
        limits.maxConnections = 12;
        limits.firstByteTimeoutMs = 60000;
        limits.keepAliveTimeoutMs = 60000;
        limits.keepAliveMaxCount = 100;
        AdmissionHttp http(limits);
        ASSERT_TRUE(http.comm.httpServer()->isListening());
        ConnectionsUnderAttack table(http);
        adv::SPlan plan;
        plan.side = side;
        plan.bystanderFirst = true;
        plan.fill = limits.maxConnections - 1;
        plan.rounds = 4;
        plan.perRound = 3;
        adv::run(table, plan);
        table.bystanderUses();

        EXPECT_EQ(table.answered, static_cast<int>(plan.rounds) + 2);
        EXPECT_FALSE(table.bystander->waitClosed(50));
        const SHttpConnectionCounts counts = http.counts();
        EXPECT_EQ(counts.evicted, plan.rounds * plan.perRound);
        EXPECT_EQ(counts.connectionsRefused, 0u);
        EXPECT_GT(table.attackerAnswers, 0);
    }
}

// Connections of one address, each with a request head begun (in use):
// past the bound the one that gives way to another address's newcomer
// (its newest, past the half of the table kept) is answered 503 before
// the close, and the longest held keep their place. Before, the longest
// held was closed without a word, its request dropped unseen.
TEST(HttpAdmission, AConnectionGivingWayWithARequestBegunIsAnswered503) {
    SHttpServerLimits limits;
    limits.maxConnections = 4;
    limits.firstByteTimeoutMs = 60000;
    limits.headTimeoutMs = 60000;
    limits.requestTimeoutMs = 60000;
    AdmissionHttp http(limits);
    ASSERT_TRUE(http.comm.httpServer()->isListening());
    const std::string begun = "GET /monitor/device/cpu HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<std::unique_ptr<testsupport::HostClient>> heavy;
    for (size_t i = 0; i < limits.maxConnections; ++i) {
        heavy.push_back(std::make_unique<testsupport::HostClient>("127.0.0.2"));
        ASSERT_TRUE(heavy.back()->connectTcp(http.port));
        ASSERT_TRUE(heavy.back()->send(std::vector<uint8_t>(begun.begin(), begun.end())));
        const unsigned long long held = i + 1;
        ASSERT_TRUE(testsupport::waitUntil([&] { return http.counts().held == held; }));
    }
    testsupport::HostClient newcomer("127.0.0.3");
    ASSERT_TRUE(newcomer.connectTcp(http.port));
    ASSERT_TRUE(testsupport::waitUntil([&] { return http.counts().evicted == 1; }));

    int answered503 = 0;
    int closed = 0;
    for (auto& client : heavy) {
        const std::vector<uint8_t> answer = client->readOnce(200);
        const std::string text(answer.begin(), answer.end());
        answered503 += text.rfind("HTTP/1.1 503", 0) == 0 ? 1 : 0;
        closed += client->waitClosed(testsupport::kEventWaitMs / 10) ? 1 : 0;
    }
    EXPECT_EQ(answered503, 1);
    EXPECT_EQ(closed, 1);
    // The two held longest are kept.
    EXPECT_FALSE(heavy[0]->waitClosed(0));
    EXPECT_FALSE(heavy[1]->waitClosed(0));
    // The newcomer is served.
    const std::string rest = "\r\n";
    ASSERT_TRUE(heavy[0]->send(std::vector<uint8_t>(rest.begin(), rest.end())));
    EXPECT_TRUE(askCpu(newcomer));
}
