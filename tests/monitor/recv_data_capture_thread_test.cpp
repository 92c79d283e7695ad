#include <gtest/gtest.h>

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/ThreadLaunch.h"
#include "monitor/HttpApiReceiver.h"
#include "monitor/MonitorDataCapture.h"
#include "monitor/MonitorDataStorage.h"
#include "monitor/MonitorManager.h"
#include "monitor/RecvDataCaptureThread.h"
#include "monitor/SelfMessager.h"
#include "support/LogCapture.h"
#include "support/TempDataRoot.h"
#include "support/Waits.h"

using testsupport::LogCapture;
using testsupport::TempDataRoot;

namespace recvcapturetest {

using rcv_json = nlohmann::json;

// A card of the description: its index-dependent figures tell cards apart.
rcv_json card(int model, double voltage = 5.0) {
    return rcv_json{{"model", model}, {"voltage", voltage}, {"armMajorVersion", 2}, {"armMinorVersion", 7}};
}

// Two ports of three cards, port 0 on board 1 interface 0, port 1 on
// board 1 interface 1.
rcv_json twoPortsOfThree() {
    rcv_json ports = rcv_json::array();
    for (int p = 0; p < 2; ++p) {
        rcv_json cards = rcv_json::array();
        for (int i = 0; i < 3; ++i) cards.push_back(card(100 * p + i));
        ports.push_back(cards);
    }
    return rcv_json{{"devices", 1},
                    {"ports", ports},
                    {"marks",
                     {{"0", {{"boardId", 1}, {"boardType", 2}, {"interfaceId", 0}}},
                      {"1", {{"boardId", 1}, {"boardType", 2}, {"interfaceId", 1}}}}}};
}

// A monitoring service whose receiving-card capture passes every 200 ms.
struct RecvCaptureRig {
    RecvCaptureRig() { manager.getDataCaptureManager()->setRecvCycleSteps(1); }
    bool detectBoardAgainFlag() const { return manager.getDataCaptureManager()->detectBoardAgainFlag(); }

    void describe(const rcv_json& description) const { root.writeFile("/receiving-cards.json", description.dump()); }
    std::vector<SRcvCardRecord> stored() const {
        std::vector<SRcvCardRecord> out;
        manager.getDataStorageManager()->getRecvCardStore()->findInfos(SRcvCardQuery{}, out);
        return out;
    }
    std::string post(const std::string& path, const std::string& body) {
        HttpRouteMap posts;
        manager.getHttpPostInterfaces(posts);
        httplib::Request request;
        request.body = body;
        httplib::Response response;
        posts.at(path)(request, response);
        status = response.status;
        return response.body;
    }

    TempDataRoot root;
    MonitorManager manager;
    int status = 0;
};

}  // namespace recvcapturetest

using namespace recvcapturetest;

TEST(RecvCapture, CardsOfEveryPortAreServedInPortThenIndexOrder) {
    RecvCaptureRig rig;
    rcv_json description = twoPortsOfThree();
    description["ports"][0][1]["voltage"] = 5.1;
    description["ports"][1][2]["recvIndex"] = -2;
    rig.describe(description);
    rig.manager.monitorSwitchFun(0x101);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.stored().size() == 6; }));
    EXPECT_FALSE(rig.detectBoardAgainFlag());

    const rcv_json all = rcv_json::parse(rig.post("/monitor/receiver/infos", R"({"detectMode":0,"boardId":9})"));
    EXPECT_EQ(rig.status, 200);
    EXPECT_EQ(all["code"], 20000);
    const rcv_json& cards = all["data"]["rcvData"];
    ASSERT_EQ(cards.size(), 6u);
    std::vector<int> models;
    for (const rcv_json& c : cards) models.push_back(c["model"].get<int>());
    EXPECT_EQ(models, (std::vector<int>{0, 1, 2, 100, 101, 102}));
    EXPECT_EQ(cards[4]["interfaceId"], 1);
    // A negative index is written unsigned here, signed by the model route.
    EXPECT_EQ(cards[5]["recvIndex"].dump(), "4294967294");

    // The exact text of one card: keys in their order, the float widened.
    const std::string text = rig.post("/monitor/receiver/infos", R"({"detectMode":3,"boardId":1,"boardType":2,"interfaceId":0,"startRecvIndex":1,"endRecvIndex":1})");
    EXPECT_EQ(text,
              R"({"code":20000,"message":"success","data":{"rcvData":[{"boardId":1,"boardType":2,"interfaceId":0,"recvIndex":1,)"
              R"("model":1,"armMajorVersion":2,"armMinorVersion":7,"controlArea":{"x":0,"y":0,"width":0,"height":0},)"
              R"("monitor":{"voltage":5.099999904632568,"batteryVoltage":0.0,"externalVoltage1":0.0,"externalVoltage2":0.0,)"
              R"("bPower1Normal":false,"bPower2Normal":false,"bPower3Normal":false,"bPower4Normal":false,"bPower5Normal":false,)"
              R"("boardTemperature":0.0,"isNoTemperatureSensor":5.099999904632568,"temperature":0.0,"isNoHumiditySensor":0.0,)"
              R"("humidity":0.0,"bSmokeDetected":false,"bBoxDoorOpen":false,"bCableOK":0.0,"bFan1On":false,"fan1Speed":0,)"
              R"("bFan2On":false,"fan2Speed":0,"networkPackets":0,"errorPackets":0,"runTime":0,"avatarDoorLockStatus":false,)"
              R"("qlDoorLockStatus":false}}]}})");

    struct ModeCase {
        const char* body;
        size_t cards;
    };
    const ModeCase modes[] = {
        {R"({"detectMode":1,"boardId":1,"boardType":2})", 6},
        {R"({"detectMode":1,"boardId":1,"boardType":3})", 0},
        {R"({"detectMode":2,"boardId":1,"boardType":2,"interfaceId":1})", 3},
        {R"({"detectMode":3,"boardId":1,"boardType":2,"interfaceId":0,"startRecvIndex":1,"endRecvIndex":2})", 2},
        {R"({"detectMode":5})", 0},
        {R"({"detectMode":"1","boardId":7})", 6},  // not an integer: mode 0
        {R"({"detectMode":1.5,"boardId":1,"boardType":2})", 6},
        {R"({})", 6},
    };
    for (const ModeCase& mode : modes) {
        const rcv_json answer = rcv_json::parse(rig.post("/monitor/receiver/infos", mode.body));
        EXPECT_EQ(answer["data"]["rcvData"].size(), mode.cards) << mode.body;
    }
    EXPECT_EQ(rig.post("/monitor/receiver/infos", R"({"detectMode":5})"),
              R"({"code":20000,"message":"success","data":{"rcvData":[]}})");

    EXPECT_EQ(rig.post("/monitor/receiver/model", R"({"boardId":1,"boardType":2,"interfaceId":1,"startRecvIndex":-5,"endRecvIndex":1})"),
              R"({"ret":0,"message":"success","recvData":[{"recvIndex":0,"model":100},{"recvIndex":1,"model":101},{"recvIndex":-2,"model":102}]})");
    for (const char* bad : {"null", "[]", "5", "{", "", "\"x\""}) {
        for (const char* path : {"/monitor/receiver/infos", "/monitor/receiver/model"}) {
            EXPECT_EQ(rig.post(path, bad), "") << bad;
            EXPECT_EQ(rig.status, 405) << bad;
        }
    }
}

// Without a device every pass logs the failed search and keeps the list; a
// gap ends its port; a card without port mark is left out, the cards after
// it stay; a pass with ports but no cards empties the list.
TEST(RecvCapture, MissingDeviceGapsAndBadMarks) {
    RecvCaptureRig rig;
    LogCapture log;
    std::vector<SRcvCardRecord> kept(2);
    rig.manager.getDataStorageManager()->setRecvCardInfos(kept);
    rig.describe(rcv_json{{"devices", 0}});
    rig.manager.monitorSwitchFun(0x101);
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.count("getDeviceAllOutPort KeskGetDeviceCounts:0") >= 2; }));
    EXPECT_EQ(rig.stored().size(), 2u);
    EXPECT_TRUE(rig.detectBoardAgainFlag());

    rcv_json description = twoPortsOfThree();
    rcv_json port0 = rcv_json::array();
    for (int i = 0; i < 5; ++i) port0.push_back(card(i));
    port0.push_back(nullptr);
    port0.push_back(card(6));
    description["ports"][0] = port0;
    description["ports"][1][1]["absPortIndex"] = 7;  // no mark there
    rig.describe(description);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.stored().size() == 7; }));
    EXPECT_TRUE(log.contains("RecvDataCaptureThread getDeviceAllOutPort portcount:2"));
    EXPECT_TRUE(log.contains("KeskProcessorVGetPortMarkByAbsPortIndex error:-2 portIndex:7"));
    std::vector<int> models;
    for (const SRcvCardRecord& r : rig.stored()) models.push_back(r.info.model());
    EXPECT_EQ(models, (std::vector<int>{0, 1, 2, 3, 4, 100, 102}));

    description["ports"] = rcv_json::array({rcv_json::array(), rcv_json::array()});
    rig.describe(description);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.stored().empty(); }));
}

// A pause deletes the capture at once and brings a fresh one back after the
// delay; a second pause restarts the wait; a switch off between cancels the
// restart. A board change during the pause makes the next capture search.
TEST(RecvCapture, PausesAndBoardChanges) {
    RecvCaptureRig rig;
    LogCapture log;
    rig.describe(twoPortsOfThree());
    MonitorDataCaptureManager* captures = rig.manager.getDataCaptureManager();
    rig.manager.monitorSwitchFun(0x10101);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.stored().size() == 6; }));
    EXPECT_FALSE(rig.detectBoardAgainFlag());

    rig.manager.pauseRecvCapture(1500);
    EXPECT_FALSE(captures->hasCapture("recvCaptureThread"));
    EXPECT_TRUE(captures->isCaptureRunning("deviceCaptureThread"));
    // Board changes reach the flag while no capture exists, without a log line.
    rig.manager.bus().publish(monitorTopicName(kTopicMonitorBoardChange), MonitorMessage::tagMonitorBoardChange{0, 0, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(rig.detectBoardAgainFlag());
    rig.manager.bus().publish(monitorTopicName(kTopicMonitorBoardChange), MonitorMessage::tagMonitorBoardChange{1, 0, 0});
    ASSERT_TRUE(testsupport::waitUntil([&] { return rig.detectBoardAgainFlag(); }));
    EXPECT_FALSE(log.contains("MonitorDataCaptureManager::boardChangeMsg"));

    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    rig.manager.pauseRecvCapture(1500);  // 0.9 s + 1.5 s from the first
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(captures->hasCapture("recvCaptureThread"));  // the first delay has passed
    ASSERT_TRUE(testsupport::waitUntil([&] { return captures->isCaptureRunning("recvCaptureThread"); }));
    // The fresh capture searched again (the flag is cleared, then logged).
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.count("RecvDataCaptureThread getDeviceAllOutPort portcount:2") == 2; }));
    EXPECT_FALSE(rig.detectBoardAgainFlag());

    rig.manager.bus().publish(monitorTopicName(kTopicMonitorBoardChange), MonitorMessage::tagMonitorBoardChange{1, 0, 0});
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.count("MonitorDataCaptureManager::boardChangeMsg") == 1; }));

    rig.manager.pauseRecvCapture(300);
    rig.manager.monitorSwitchFun(0);
    EXPECT_FALSE(log.contains("MonitorDataCaptureManager::resetDetectBoardAgainFlag"));  // no capture left
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(captures->hasCapture("recvCaptureThread"));
    EXPECT_FALSE(rig.manager.restartPending());
}

// Switches and pauses from many threads at once: every start, stop and join
// stays serialised (run under the sanitizers).
TEST(RecvCapture, HammeredSwitchesAndPausesStayConsistent) {
    RecvCaptureRig rig;
    rig.describe(twoPortsOfThree());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&rig, t] {
            for (int i = 0; i < 30; ++i) {
                if ((i + t) % 3 == 0) {
                    rig.manager.monitorSwitchFun((i % 2) != 0 ? 0x10101u : 0u);
                } else {
                    rig.manager.pauseRecvCapture(i % 4);
                }
                rig.manager.bus().publish(monitorTopicName(kTopicMonitorBoardChange), MonitorMessage::tagMonitorBoardChange{1, 0, 0});
            }
        });
    }
    for (std::thread& t : threads) t.join();
    rig.manager.monitorSwitchFun(0x101);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rig.manager.getDataCaptureManager()->isCaptureRunning("recvCaptureThread") || rig.manager.restartPending(); }));
}

namespace recvcapturetest {

// The library call a capture is inside may take seconds on the device (a
// full card search): a switch off and on again returns while it lasts, and
// the new capture's thread starts only once the old one has reported that
// it is gone, so two captures never ask the library at once. The call is
// held here by a description that is a FIFO nobody has written yet.
TEST(RecvCapture, ASwitchDoesNotWaitForTheLibraryCallUnderWay) {
    RecvCaptureRig rig;
    const std::string description = rig.root.at("/receiving-cards.json");
    ASSERT_EQ(::mkfifo(description.c_str(), 0600), 0);
    MonitorDataCaptureManager* captures = rig.manager.getDataCaptureManager();
    rig.manager.monitorSwitchFun(0x101);
    // A writer opens only once the capture's search is reading the FIFO.
    int writer = -1;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        writer = ::open(description.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    }));
    std::atomic<int> switchesReturned{0};
    std::thread loop([&] {
        rig.manager.monitorSwitchFun(0);
        ++switchesReturned;
        rig.manager.monitorSwitchFun(0x101);
        ++switchesReturned;
    });
    const bool returned = testsupport::waitUntil([&] { return switchesReturned.load() == 2; });
    // Still inside the call: the new capture waits for the old thread's report.
    EXPECT_TRUE(captures->isCaptureRunning("recvCaptureThread"));
    EXPECT_EQ(captures->captureThreadsAlive(), 1);
    // The call ends: the description becomes a file for the next passes.
    const std::string text = twoPortsOfThree().dump();
    rig.root.writeFile("/receiving-cards.json.new", text);
    ASSERT_EQ(::rename(rig.root.at("/receiving-cards.json.new").c_str(), description.c_str()), 0);
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer);
    loop.join();
    EXPECT_TRUE(returned) << "the switch waited for the capture's library call";
    // The fresh capture runs its passes once the old thread has gone.
    EXPECT_TRUE(testsupport::waitUntil([&] { return rig.stored().size() == 6; }));
    EXPECT_EQ(captures->captureThreadsAlive(), 1);
}

// A capture whose thread cannot be made costs its samples only: the line is
// written, the switch returns, and a later switch starts it.
TEST(RecvCapture, ACaptureWithoutAThreadStaysOffAndALaterSwitchStartsIt) {
    RecvCaptureRig rig;
    LogCapture log;
    rig.describe(twoPortsOfThree());
    MonitorDataCaptureManager* captures = rig.manager.getDataCaptureManager();
    threadlaunch::failNext(1);
    rig.manager.monitorSwitchFun(0x101);
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains("recvCaptureThread: no thread for the capture"); }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !captures->isCaptureRunning("recvCaptureThread"); }));
    // The launcher takes back the thread it counted once the failed launch has returned.
    EXPECT_TRUE(testsupport::waitUntil([&] { return captures->captureThreadsAlive() == 0; }));
    rig.manager.monitorSwitchFun(0);
    rig.manager.monitorSwitchFun(0x101);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rig.stored().size() == 6; }));
}

}  // namespace recvcapturetest
